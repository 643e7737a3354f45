/*
 * Builds and runs a modal editor for the sound events, working on copies so that nothing reaches
 * Sounds, SoundsEnabled or Music until Apply or OK. FormShow fills DSounds from Sounds, and the
 * menu actions change only DSounds. ButtonApplyClick writes the result back, and Cancel simply
 * closes. The two lists are matched by index, and the rows of the tree follow the same order, so a
 * row number serves for all three. DSounds lives outside the dialog, so the destructor has to
 * clear what the dialog left in it.
 */
#include "wave/ufSounds.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>

#include <memory>
#include <sstream>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "expr/uOutputFormat.h"
#include "kit/uRWControls.h"
#include "messages/DialogHooks.h"
#include "messages/uTranslateForm.h"
#include "wave/uSounds.h"

namespace {

QString Tr(const char* Text) { return QString::fromStdString(DialogTranslate(Text)); }

// Brings Exists and Length in line with FileName, so it has to run after every change of the name.
// An empty name counts as not existing, and a missing file gets length 0 without being measured.
void RefreshFile(TDSound& D) {
  const std::string Full = FullPath(D.FileName);
  D.Exists = !D.FileName.empty() && FileExists(Full);
  D.Length = D.Exists ? FileDuration(Full) : 0;
}

}  // namespace

void ShowSoundsDialog() {
  RegisterSoundsOptions();
  auto Dialog = std::make_unique<TfSounds>(DialogMainWindow());
  Dialog->exec();
}

TfSounds::TfSounds(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("fSounds"));
  setWindowTitle(Tr("Sounds"));
  setSizeGripEnabled(true);
  FScale = DialogScale(this);

  DViewSounds = new QTreeWidget(this);
  DViewSounds->setObjectName(QStringLiteral("DViewSounds"));
  DViewSounds->setRootIsDecorated(false);
  DViewSounds->setSelectionMode(QAbstractItemView::ExtendedSelection);
  DViewSounds->setAllColumnsShowFocus(true);
  DViewSounds->setContextMenuPolicy(Qt::CustomContextMenu);
  DViewSounds->setHeaderLabels({Tr("Event"), Tr("Enabled"), Tr("File Name"), Tr("Length")});
  // Without this the header would stretch Length to fill the list, overriding the width set or
  // restored for it.
  DViewSounds->header()->setStretchLastSection(false);
  DViewSounds->headerItem()->setTextAlignment(colLength, Qt::AlignRight | Qt::AlignVCenter);

  PopupMenuSounds = new QMenu(this);
  PopupMenuSounds->setObjectName(QStringLiteral("PopupMenuSounds"));
  // The inner lambda copies Action because it runs long after this call has returned. It captures
  // this rather than AddItem's own locals.
  const auto AddItem = [this](const char* Name, const char* Caption, TSoundAction Action) {
    QAction* Item = PopupMenuSounds->addAction(Tr(Caption));
    Item->setObjectName(QString::fromLatin1(Name));
    Item->setData(static_cast<int>(Action));
    connect(Item, &QAction::triggered, this, [this, Action] { Select1Click(Action); });
    return Item;
  };
  Preview1 = AddItem("Preview1", "Preview", saPreview);
  Enable1 = AddItem("Enable1", "Enable", saEnable);
  Disable1 = AddItem("Disable1", "Disable", saDisable);
  Select1 = AddItem("Select1", "Select...", saSelect);
  SetDefault1 = AddItem("SetDefault1", "Set Default", saSetDefault);
  SetBeep1 = AddItem("SetBeep1", "Set Beep", saSetBeep);
  Enable1->setCheckable(true);
  Disable1->setCheckable(true);
  PopupMenuSounds->setDefaultAction(Preview1);
  // The check marks are set before the menu opens. The position arrives in viewport coordinates,
  // hence the mapping through viewport() and not through the list itself.
  connect(DViewSounds, &QWidget::customContextMenuRequested, this, [this](const QPoint& At) {
    PopupMenuSoundsPopup();
    PopupMenuSounds->popup(DViewSounds->viewport()->mapToGlobal(At));
  });
  connect(DViewSounds, &QTreeWidget::itemDoubleClicked, this, [this] { Select1Click(saPreview); });

  // Auto-default is switched off so that a focused button does not take over the Enter key from
  // OK, which is made the default below.
  const auto AddButton = [this](const char* Name, const char* Caption) {
    auto* B = new QPushButton(Tr(Caption), this);
    B->setObjectName(QString::fromLatin1(Name));
    B->setAutoDefault(false);
    return B;
  };
  ButtonSounds = AddButton("ButtonSounds", "&Sounds");
  ButtonMusic = AddButton("ButtonMusic", "&Music");
  ButtonSounds->setCheckable(true);
  ButtonMusic->setCheckable(true);
  ButtonOK = AddButton("ButtonOK", "&OK");
  ButtonCancel = AddButton("ButtonCancel", "&Cancel");
  ButtonApply = AddButton("ButtonApply", "&Apply");
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, [this] {
    ButtonApplyClick();
    accept();
  });
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonApply, &QPushButton::clicked, this, &TfSounds::ButtonApplyClick);

  TranslateForm(this);
  setMinimumSize(S(458), S(160));
  resize(S(520), S(240));
  // A hidden widget gets its resize event only when it is about to be shown, so the layout is done
  // by hand here. The column widths below need the list's real width.
  FormResize();
  // The file names take what the other columns leave of the list.
  DViewSounds->setColumnWidth(colEvent, S(114));
  DViewSounds->setColumnWidth(colEnabled, S(56));
  // S(234) is the sum of the other three columns, 114 + 56 + 64. At scale 1 the list is 520 - 16 =
  // 504 wide, which leaves 270 less the frame for the file names, and never less than 60.
  DViewSounds->setColumnWidth(colFileName,
                              std::max(DViewSounds->width() - 2 * DViewSounds->frameWidth() - S(234), S(60)));
  DViewSounds->setColumnWidth(colLength, S(64));

  // Both registrations keep callbacks that hold this, so the destructor must withdraw them before
  // the dialog is gone.
  if (AppIni) AppIni->RegisterRW(this, [this](bool Save) { RWOptions(Save); });
  SetSoundsDialogHooks({[this] { FormShow(); }, [this] { reject(); }});
}

TfSounds::~TfSounds() {
  SetSoundsDialogHooks({});
  if (AppIni) AppIni->UnregisterRW(this);
  // What Select... loaded and Apply did not take is not needed any more.
  for (TDSound& D : DSounds) D.Wave.reset();
}

// Scales a design measure to pixels, rounding to nearest for values that are not negative: at
// scale 1.25, 114 gives 142.5 and so 143.
int TfSounds::S(int Logical) const { return static_cast<int>(Logical * FScale + 0.5); }

void TfSounds::RWOptions(bool Save) {
  if (!AppIni) return;
  RWFormPos(*AppIni, Save, this);
  // The list's column widths, in column order.
  std::string Widths;
  // Builds a comma-separated list such as "114,56,268,64". The current widths are also what is
  // passed in when loading.
  for (int i = 0; i < DViewSounds->columnCount(); ++i)
    Widths += (i ? "," : "") + std::to_string(DViewSounds->columnWidth(i));
  Widths = AppIni->RWStringValue("fSounds", "Columns", Save, Widths, Widths);
  if (Save) return;
  std::istringstream In(Widths);
  std::string Part;
  // Stops at whichever ends first, columns or parts, so a shorter list leaves the remaining
  // columns as they are.
  for (int i = 0; i < DViewSounds->columnCount() && std::getline(In, Part, ','); ++i) {
    try {
      const int W = std::stoi(Part);
      // Zero would hide a column and a huge number would push the others out of view, so only 1 to
      // 9999 is accepted.
      if (W > 0 && W < 10000) DViewSounds->setColumnWidth(i, W);
    } catch (const std::exception&) {
      // A damaged value keeps the designed width.
    }
  }
}

void TfSounds::showEvent(QShowEvent* Event) {
  FormShow();
  QDialog::showEvent(Event);
}

void TfSounds::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  FormResize();
}

void TfSounds::paintEvent(QPaintEvent*) { PaintDialogBackground(this); }

// Buttons hang from the bottom edge, OK, Cancel and Apply also from the right, and the list takes
// the rest. At 520 by 240 and scale 1, Top is 208, Apply spans 436 to 512 and the list is 192
// high, with margins of 8. At the minimum width of 458, OK starts at 206, still clear of Music,
// which ends at 168.
void TfSounds::FormResize() {
  const int W = width();
  const int H = height();
  const int Top = H - S(32);
  ButtonOK->setGeometry(W - S(252), Top, S(76), S(24));
  ButtonCancel->setGeometry(W - S(168), Top, S(76), S(24));
  ButtonApply->setGeometry(W - S(84), Top, S(76), S(24));
  ButtonSounds->setGeometry(S(8), Top, S(76), S(24));
  ButtonMusic->setGeometry(S(8) + S(76) + S(8), Top, S(76), S(24));
  DViewSounds->setGeometry(S(8), S(8), W - S(16), Top - S(8) - S(8));
}

// Starts over from the events, so edits not yet applied are dropped, including any loaded wave.
void TfSounds::FormShow() {
  ButtonSounds->setChecked(SoundsEnabled);
  ButtonMusic->setChecked(Music);
  DSounds.resize(Sounds.size());
  for (std::size_t i = 0; i < Sounds.size(); ++i) {
    TDSound& D = DSounds[i];
    D.FileName = Sounds[i].FileName;
    D.Enabled = Sounds[i].Enabled;
    D.Wave.reset();
    RefreshFile(D);
  }
  RefreshRows();
}

// Adds or removes rows only when the count differs and otherwise refills the existing items, so
// the selection survives an action. An item taken out of the tree belongs to the caller, hence the
// delete.
void TfSounds::RefreshRows() {
  while (DViewSounds->topLevelItemCount() > static_cast<int>(Sounds.size()))
    delete DViewSounds->takeTopLevelItem(DViewSounds->topLevelItemCount() - 1);
  while (DViewSounds->topLevelItemCount() < static_cast<int>(Sounds.size()))
    DViewSounds->addTopLevelItem(new QTreeWidgetItem());
  for (std::size_t i = 0; i < Sounds.size() && i < DSounds.size(); ++i) {
    const TDSound& D = DSounds[i];
    QTreeWidgetItem* Item = DViewSounds->topLevelItem(static_cast<int>(i));
    // The font is built anew from the list's font each time, so a strike-out disappears once its
    // reason is gone. A struck event name means disabled, a struck file name means the file was
    // not found.
    const auto Cell = [&](int Column, const std::string& Text, bool StruckOut) {
      Item->setText(Column, QString::fromStdString(Text));
      QFont F = DViewSounds->font();
      F.setStrikeOut(StruckOut);
      Item->setFont(Column, F);
    };
    Cell(colEvent, Sounds[i].Name, !D.Enabled);
    Cell(colEnabled, DialogTranslate(D.Enabled ? "Yes" : "No"), false);
    Cell(colFileName, D.FileName, !D.Exists);
    Cell(colLength, DurationText(0, 3, false, static_cast<std::int64_t>(D.Length), nsLocale), false);
    Item->setTextAlignment(colLength, Qt::AlignRight | Qt::AlignVCenter);
  }
}

// Collects the selected rows first, then acts on each in list order. With saSelect, three selected
// rows open the file dialog three times in turn.
void TfSounds::Select1Click(TSoundAction Action) {
  std::vector<int> Rows;
  for (int i = 0; i < DViewSounds->topLevelItemCount(); ++i)
    if (DViewSounds->topLevelItem(i)->isSelected() && static_cast<std::size_t>(i) < DSounds.size()) Rows.push_back(i);
  for (const int Row : Rows) {
    TDSound& D = DSounds[static_cast<std::size_t>(Row)];
    switch (Action) {
      case saPreview:
        // One after another without waiting: the last one is heard.
        if (D.FileName.empty()) PlayWindowsSound(3);
        else PlaySoundFile(D.FileName);
        break;
      case saEnable:
      case saDisable: D.Enabled = Action == saEnable; break;
      case saSelect: ChooseFile(Row); break;
      case saSetDefault:
        D.FileName = Sounds[static_cast<std::size_t>(Row)].DefaultFileName;
        RefreshFile(D);
        break;
      case saSetBeep:
        D.FileName.clear();
        RefreshFile(D);
        break;
    }
  }
  // A preview changes no record, so it neither marks the events as changed nor redraws the rows.
  if (Action == saPreview || Rows.empty()) return;
  EventsChanged = true;
  RefreshRows();
}

void TfSounds::ChooseFile(int Row) {
  TDSound& D = DSounds[static_cast<std::size_t>(Row)];
  QFileDialog Dialog(this, QString::fromStdString(Sounds[static_cast<std::size_t>(Row)].Name));
  Dialog.setObjectName(QStringLiteral("SelectSoundDialog"));
  Dialog.setFileMode(QFileDialog::ExistingFile);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  Dialog.setNameFilters({Tr("Sound Wave") + QStringLiteral(" (*.wav)"), Tr("All Files") + QStringLiteral(" (*)")});
  const QString Start = QString::fromStdString(FullPath(D.FileName));
  Dialog.setDirectory(QString::fromStdString(ExtractFilePath(FullPath(D.FileName))));
  if (!D.FileName.empty()) Dialog.selectFile(Start);
  // Cancelling leaves the record untouched.
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return;
  D.FileName = Dialog.selectedFiles().first().toStdString();
  // The wave is loaded now and parked in the record, and Apply later hands over this object
  // instead of reading the file again.
  D.Wave = std::make_unique<TWave>();
  D.Wave->LoadFromFile(D.FileName);
  RefreshFile(D);
}

// The marks show the state of the current row only, although the actions work on all selected
// rows. Clicking a checkable action flips its mark, so both are set afresh here; without a current
// row they are disabled and unchecked.
void TfSounds::PopupMenuSoundsPopup() {
  const int Row = DViewSounds->currentItem() ? DViewSounds->indexOfTopLevelItem(DViewSounds->currentItem()) : -1;
  const bool HasRow = Row >= 0 && static_cast<std::size_t>(Row) < DSounds.size();
  Enable1->setEnabled(HasRow);
  Disable1->setEnabled(HasRow);
  Enable1->setChecked(HasRow && DSounds[static_cast<std::size_t>(Row)].Enabled);
  Disable1->setChecked(HasRow && !DSounds[static_cast<std::size_t>(Row)].Enabled);
}

void TfSounds::ButtonApplyClick() {
  SoundsEnabled = ButtonSounds->isChecked();
  Music = ButtonMusic->isChecked();
  for (std::size_t i = 0; i < Sounds.size() && i < DSounds.size(); ++i) {
    TSound& Event = Sounds[i];
    TDSound& D = DSounds[i];
    Event.FileName = D.FileName;
    if (D.Wave) {
      // The move leaves D.Wave empty, so a second Apply, or OK after Apply, takes the other branch
      // and loads the wave from its file.
      Event.Wave = std::move(D.Wave);
    } else if (!Event.FileName.empty()) {
      Event.Wave = std::make_unique<TWave>();
      Event.Wave->LoadFromFile(Event.FileName);
    }
    Event.Enabled = D.Enabled;
  }
}
