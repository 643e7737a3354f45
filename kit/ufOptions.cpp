/*
 * Builds and runs a dialog of option rows whose editors hold the pending state. Setup takes the
 * tables and a pointer to the caller's values, BuildRows creates the widgets of each row, and
 * ShowValue writes a value into an editor. CheckEditor goes the other way: it reads an editor back
 * into a value, marks it and refreshes its hint. ComputeApplyState runs CheckEditor on copies to
 * set the Apply and "<<" buttons, whereas ButtonApplyClick runs it on the caller's values and then
 * calls the callback. FShowing silences the editors' signals while values are written, so whoever
 * calls ShowValue has to call ComputeApplyState afterwards.
 */
#include "kit/ufOptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"
#include "kit/uDForm.h"
#include "kit/uInputDialogs.h"
#include "kit/uRWControls.h"
#include "kit/uWindowBackground.h"
#include "messages/DialogHooks.h"
#include "messages/uGetInt.h"
#include "messages/uTranslateForm.h"

// Starts with a column count taken from RowCount and adds columns until the rows fit or the width
// is used up. With 20 rows the start is 20 / 16 + 1 = 2 columns of 10 rows; if RowsThatFit is 10
// and ColumnLimit is 3, the loop goes on to 3 columns of 7.
TOptionsLayout ComputeOptionsLayout(int RowCount, int WorkWidth, int WorkHeight, int FrameWidth, int FrameHeight,
                                    int OkHeight, int Top) {
  TOptionsLayout L;
  // Both divisions truncate toward zero, as C++ integer division does.
  L.ColumnLimit = (WorkWidth - FrameWidth - 8) / OptionColumnWidth;
  // The 24 is the same allowance for gaps around the buttons that BuildRows adds to the client
  // height, so the two must change together.
  L.RowsThatFit = (WorkHeight - FrameHeight - OkHeight - Top - 24) / OptionRowHeight;
  L.Columns = std::max(1, RowCount / 16 + 1);
  // Rounds up, so that a shorter last column still finds room: 20 rows in 3 columns give 22 / 3 =
  // 7. No rows give 0.
  const auto PerColumn = [RowCount](int Columns) { return (RowCount + Columns - 1) / Columns; };
  L.RowsPerColumn = PerColumn(L.Columns);
  // Because of >=, a column that would fill the height exactly is split as well. At ColumnLimit
  // the loop ends even if there are still too many rows.
  while (L.RowsPerColumn >= L.RowsThatFit && L.Columns < L.ColumnLimit) {
    ++L.Columns;
    L.RowsPerColumn = PerColumn(L.Columns);
  }
  return L;
}

namespace {

std::string Translate(const std::string& Text) { return DialogTranslate(Text); }
QString QTranslate(const std::string& Text) { return QString::fromStdString(DialogTranslate(Text)); }

// The range test depends on the order of the TVisualStyle values: a kind inserted between vsString
// and vsColor gets a "..." button too.
bool HasEllipsis(TVisualStyle Kind) {
  return Kind == vsSpin || Kind == vsFloat || (Kind >= vsString && Kind <= vsColor);
}

std::string TimeText(std::int64_t Ms) { return DurationText(4, -3, false, std::max<std::int64_t>(Ms, 0), nsLocale); }

}  // namespace

// Creates just the widgets that do not depend on the option table; the rows and all positions
// follow in Setup. The template box is connected to activated, which fires on a user's choice and
// not on setCurrentIndex, so filling the box in Setup does not run the handler.
TfOptions::TfOptions(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fOptions"));
  FScale = FontScale(font());
  LabelTemplate = new QLabel(QTranslate("Template:"), this);
  ComboBoxTemplate = new QComboBox(this);
  ComboBoxTemplate->setObjectName(QStringLiteral("ComboBoxTemplate"));
  Bevel1 = new QFrame(this);
  Bevel2 = new QFrame(this);
  for (QFrame* B : {Bevel1, Bevel2}) {
    B->setFrameShape(QFrame::HLine);
    B->setFrameShadow(QFrame::Sunken);
  }
  ButtonOK = new QPushButton(QTranslate("OK"), this);
  ButtonOK->setObjectName(QStringLiteral("ButtonOK"));
  ButtonOK->setDefault(true);
  ButtonCancel = new QPushButton(QTranslate("Cancel"), this);
  ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
  ButtonApply = new QPushButton(QTranslate("Apply"), this);
  ButtonApply->setObjectName(QStringLiteral("ButtonApply"));
  connect(ButtonOK, &QPushButton::clicked, this, &TfOptions::ButtonOKClick);
  connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonApply, &QPushButton::clicked, this, &TfOptions::ButtonApplyClick);
  connect(ComboBoxTemplate, &QComboBox::activated, this, &TfOptions::ComboBoxTemplateChange);
}

// Counterpart of the RWFormPos call in Setup, with the flag reversed. Both are skipped while
// AppIni is null.
TfOptions::~TfOptions() {
  if (AppIni) RWFormPos(*AppIni, true, this);
}

// Turns logical pixels into real ones, rounded to the nearest: at a scale of 1.25, 8 becomes 10
// and 25 becomes 31.
int TfOptions::S(int Logical) const { return static_cast<int>(std::lround(Logical * FScale)); }

// Keeps a pointer to Values, not a copy, so the caller's vector must outlive the dialog. The rows
// have to exist before ShowValues fills them, and ShowValues has to run before ComputeApplyState
// reads them back.
void TfOptions::Setup(const TOptions& Options, const std::vector<TOptionTemplate>& Templates,
                      TOptionChanged Callback, TParams& Values, const QRect& WorkArea) {
  FOptions = Options;
  FTemplates = Templates;
  FCallback = std::move(Callback);
  FValues = &Values;
  // Later code indexes the values by option number without a check, so a shorter vector is
  // extended here, in the caller's own object.
  if (FValues->size() < FOptions.size()) FValues->resize(FOptions.size());
  ComboBoxTemplate->clear();
  ComboBoxTemplate->addItem(QTranslate("Previous"));
  ComboBoxTemplate->addItem(QTranslate("Default"));
  for (const auto& T : FTemplates) ComboBoxTemplate->addItem(QString::fromStdString(T.Name));
  ComboBoxTemplate->setCurrentIndex(0);
  BuildRows(WorkArea);
  TranslateForm(this);
  if (AppIni) RWFormPos(*AppIni, false, this);
  ShowValues(*FValues);
  ComputeApplyState();
}

// Lays out from top to bottom: template line, bevel, rows, buttons. Widths that depend on the
// finished client width are set at the end.
void TfOptions::BuildRows(const QRect& WorkArea) {
  const int ButtonW = S(75), ButtonH = std::max(S(25), ButtonOK->sizeHint().height());
  const int ComboH = ComboBoxTemplate->sizeHint().height();
  LabelTemplate->adjustSize();
  LabelTemplate->move(S(8), S(8) + (ComboH - LabelTemplate->height()) / 2);
  ComboBoxTemplate->move(LabelTemplate->x() + LabelTemplate->width() + S(8), S(8));
  Bevel1->setGeometry(S(8), S(8) + ComboH + S(8), 0, 2);
  const int Top = Bevel1->y() + Bevel1->height();  // B

  // The arithmetic runs in logical pixels, like the fixed sizes it uses.
  const QSize Frame = frameGeometry().size() - size();
  // The inverse of S, cutting off fractions, so that ComputeOptionsLayout gets the same units as
  // its constants.
  const auto L = [this](int Pixels) { return static_cast<int>(Pixels / FScale); };
  Layout = ComputeOptionsLayout(static_cast<int>(FOptions.size()), L(WorkArea.width()), L(WorkArea.height()),
                                L(Frame.width()), L(Frame.height()), L(ButtonH), L(Top));

  const int RowH = S(OptionRowHeight);
  int RightEnd = 0;
  Rows.assign(FOptions.size(), TRow());
  FWrong.assign(FOptions.size(), false);
  for (std::size_t i = 0; i < FOptions.size(); ++i) {
    const TOption& O = FOptions[i];
    const int Index = static_cast<int>(i);
    // Rows fill one column downwards before the next begins: with 10 rows per column, index 12
    // lands in column 1 at row 2.
    const int Column = Layout.RowsPerColumn > 0 ? Index / Layout.RowsPerColumn : 0;
    const int InColumn = Layout.RowsPerColumn > 0 ? Index % Layout.RowsPerColumn : 0;
    const int ColumnStart = S(8 + OptionColumnWidth * Column);
    const int RowTop = Top + RowH * InColumn;
    const auto Centre = [RowTop, RowH](int Height) { return RowTop + (RowH - Height) / 2; };
    TRow& R = Rows[i];
    const QString Caption = QTranslate(OptionCaption(O.Name));
    int X = ColumnStart;
    // A button row shows its caption on the button itself and so has neither a label nor a "<<"
    // button; code that uses those pointers must allow for null.
    if (O.Kind != vsButton) {
      R.Label = new QLabel(Caption, this);
      R.Label->setAttribute(Qt::WA_TranslucentBackground);
      R.Label->adjustSize();
      R.Label->move(X, Centre(R.Label->height()));
      R.Label->installEventFilter(this);
      X += R.Label->width() + S(8);
    }
    // The 20 pixels less are the width of the "..." button, so the "<<" buttons line up in both
    // cases: 254 + 20 + 8 and 274 + 8 are both 282.
    const int EditorEnd = ColumnStart + S(HasEllipsis(O.Kind) ? 254 : 274);
    QWidget* E = nullptr;
    switch (O.Kind) {
      case vsCheck: {
        auto* C = new QCheckBox(QStringLiteral(" "), this);
        connect(C, &QCheckBox::toggled, this, &TfOptions::EditorChanged);
        E = C;
        break;
      }
      case vsCombo: {
        auto* C = new QComboBox(this);
        C->setMaxVisibleItems(16);
        for (const auto& Item : ComboItems(O)) C->addItem(QString::fromStdString(Item));
        // O.Minimum is the value of the first item: with a minimum of 2 and a default of 5, item 3
        // is selected. ShowValue subtracts the minimum in the same way and CheckEditor adds it
        // back. The signal is connected afterwards, so this selection goes unnoticed.
        C->setCurrentIndex(O.Default - O.Minimum);
        connect(C, &QComboBox::currentIndexChanged, this, &TfOptions::EditorChanged);
        E = C;
        break;
      }
      case vsButton: {
        auto* B = new QPushButton(Caption, this);
        // A button row has no value to apply; its click goes straight to the callback, without
        // waiting for Apply.
        connect(B, &QPushButton::clicked, this, [this, Index] {
          if (FCallback) FCallback(Index);
        });
        E = B;
        break;
      }
      case vsStrings: {
        auto* M = new QPlainTextEdit(this);
        M->setLineWrapMode(QPlainTextEdit::NoWrap);
        M->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        M->setFixedHeight(S(32));
        connect(M, &QPlainTextEdit::textChanged, this, &TfOptions::EditorChanged);
        E = M;
        break;
      }
      default: {
        auto* Edit = new QLineEdit(this);
        connect(Edit, &QLineEdit::textChanged, this, &TfOptions::EditorChanged);
        E = Edit;
        break;
      }
    }
    E->setObjectName(QString::fromStdString(OptionComponentName(O.Name)));
    const int EH = O.Kind == vsStrings ? S(32) : E->sizeHint().height();
    // The editor takes what the label leaves: a 100 pixel label at scale 1 leaves 274 - 108 = 166.
    // A very long caption still leaves a width of 20.
    E->setGeometry(X, Centre(EH), std::max(EditorEnd - X, S(20)), EH);
    R.Editor = E;
    X = EditorEnd;
    if (HasEllipsis(O.Kind)) {
      R.Ellipsis = new QPushButton(QStringLiteral("..."), this);
      R.Ellipsis->setObjectName(QStringLiteral("Ellipsis%1").arg(Index));
      R.Ellipsis->setGeometry(X, RowTop + S(6), S(20), S(20));
      // A floating-point row has no dialog of its own.
      R.Ellipsis->setEnabled(O.Kind != vsFloat);
      connect(R.Ellipsis, &QPushButton::clicked, this, [this, Index] { ButtonEllipsisClick(Index); });
      X += S(20);
    }
    X += S(8);
    if (O.Kind != vsButton) {
      R.Default = new QPushButton(QStringLiteral("<<"), this);
      R.Default->setObjectName(QStringLiteral("Default%1").arg(Index));
      R.Default->setGeometry(X, RowTop + S(6), S(20), S(20));
      // Stays hidden until ComputeApplyState finds a value that differs from the default.
      R.Default->setVisible(false);
      connect(R.Default, &QPushButton::clicked, this, [this, Index] { ButtonDefaultClick(Index); });
      X += S(20) + S(8);
    }
    // Needs the row's widgets in place, since the hint is set on each of them.
    SetHint(Index, DefaultHint(Index));
    RightEnd = X;
  }

  // Wide enough for the three buttons with a gap of 8 on both sides of each: at scale 1 at least 3
  // * 75 + 32 = 257.
  const int ClientW = std::max(RightEnd, 3 * ButtonW + S(32));
  const int ClientH = Layout.RowsPerColumn * RowH + ButtonH + Top + S(24);
  setFixedSize(ClientW, ClientH);
  const int ButtonTop = ClientH - S(8) - ButtonH;
  ButtonApply->setGeometry(ClientW - S(8) - ButtonW, ButtonTop, ButtonW, ButtonH);
  ButtonCancel->setGeometry(ButtonApply->x() - S(8) - ButtonW, ButtonTop, ButtonW, ButtonH);
  ButtonOK->setGeometry(ButtonCancel->x() - S(8) - ButtonW, ButtonTop, ButtonW, ButtonH);
  Bevel2->setGeometry(S(8), ButtonTop - S(8) - 2, ClientW - S(16), 2);
  Bevel1->setGeometry(S(8), Bevel1->y(), ClientW - S(16), 2);
  ComboBoxTemplate->resize(ClientW - S(8) - ComboBoxTemplate->x(), ComboH);
}

// Gives the hint a row starts with. Number, time and colour rows get just the word here;
// CheckEditor replaces it with a text that contains the value. A combo default outside the item
// list adds nothing.
std::string TfOptions::DefaultHint(int Row) const {
  const TOption& O = FOptions[static_cast<std::size_t>(Row)];
  std::string Hint = Translate("Default:") + " ";
  switch (O.Kind) {
    case vsCheck: Hint += O.Default != 0 ? "true" : "false"; break;
    case vsCombo: {
      const auto Items = ComboItems(O);
      const std::int64_t I = static_cast<std::int64_t>(O.Default) - O.Minimum;
      if (I >= 0 && I < static_cast<std::int64_t>(Items.size())) Hint += Items[static_cast<std::size_t>(I)];
      break;
    }
    case vsString:
    case vsFilename:
    case vsDirectory:
    case vsStrings: Hint += O.DefaultText; break;
    default: break;
  }
  return Hint;
}

// Sets the hint on every widget of the row, so it shows wherever the mouse rests. Widgets the row
// does not have are null and skipped.
void TfOptions::SetHint(int Row, const std::string& Hint) {
  const QString H = QString::fromStdString(Hint);
  TRow& R = Rows[static_cast<std::size_t>(Row)];
  for (QWidget* W : {static_cast<QWidget*>(R.Label), R.Editor, static_cast<QWidget*>(R.Ellipsis),
                     static_cast<QWidget*>(R.Default)})
    if (W) W->setToolTip(H);
}

// Starts from the application's palette each time, so calling it with false removes an earlier
// mark completely.
void TfOptions::MarkWrong(int Row, bool Wrong) {
  FWrong[static_cast<std::size_t>(Row)] = Wrong;
  QWidget* E = Rows[static_cast<std::size_t>(Row)].Editor;
  QPalette P = QApplication::palette(E);
  if (Wrong) {
    // Grey text on a background tinted from it.
    const QColor Grey = P.color(QPalette::Disabled, QPalette::Text);
    QColor Back = Grey.lighter(190);
    // Lightening multiplies the brightness, so a black grey would stay black and the text would
    // vanish into it; a fixed light colour steps in.
    if (Back == Grey) Back = QColor(0xE8, 0xE8, 0xE8);
    P.setColor(QPalette::Text, Grey);
    P.setColor(QPalette::Base, Back);
  }
  E->setPalette(P);
}

bool TfOptions::EditorWrong(int Row) const { return FWrong.at(static_cast<std::size_t>(Row)); }

// Writes one value into its editor without touching the stored values. The casts rely on BuildRows
// having made the matching widget for the option's kind.
void TfOptions::ShowValue(int Row, const TParam& V) {
  const TOption& O = FOptions[static_cast<std::size_t>(Row)];
  QWidget* E = Rows[static_cast<std::size_t>(Row)].Editor;
  // Restored at the end instead of set to true, so the first fill in Setup stays silent from row
  // to row until ShowValues finishes.
  const bool Was = FShowing;
  FShowing = false;
  const auto SetText = [E](const std::string& T) { static_cast<QLineEdit*>(E)->setText(QString::fromStdString(T)); };
  switch (O.Kind) {
    case vsCheck: static_cast<QCheckBox*>(E)->setChecked(V.Num != 0); break;
    case vsSpin: SetText(IntText(V.Num, nsLocale)); break;
    case vsFloat: SetText(FloatText(V.Float, nsLocale)); break;
    case vsCombo: static_cast<QComboBox*>(E)->setCurrentIndex(V.Num - O.Minimum); break;
    case vsButton: break;
    case vsString:
    case vsFilename:
    case vsDirectory: SetText(V.Text); break;
    case vsStrings: static_cast<QPlainTextEdit*>(E)->setPlainText(QString::fromStdString(V.Text)); break;
    case vsTime: SetText(TimeText(V.Num)); break;
    case vsColor: SetText(ColorToText(V.Num)); break;
    default: break;
  }
  FShowing = Was;
}

// Stops at the shorter of the two lists, so a template with fewer values leaves the remaining rows
// as they are. Setting FShowing at the end is also what first lets the editors report changes.
void TfOptions::ShowValues(const TParams& Values) {
  for (std::size_t i = 0; i < FOptions.size() && i < Values.size(); ++i) ShowValue(static_cast<int>(i), Values[i]);
  FShowing = true;
}

// Value comes in holding the value to compare with and goes out holding what the editor says. A
// wrong mark does not hold anything back: a file name that does not exist is grey, yet it is still
// stored in Value and counts as a change.
bool TfOptions::CheckEditor(int Row, TParam& Value) {
  const TOption& O = FOptions[static_cast<std::size_t>(Row)];
  QWidget* E = Rows[static_cast<std::size_t>(Row)].Editor;
  const TParam Before = Value;
  const auto Text = [E]() { return static_cast<QLineEdit*>(E)->text().toStdString(); };
  bool Wrong = false;
  std::string Hint;
  TParserMessages Messages;
  // Must run after the conversion, because it looks at the messages that left behind. Any message
  // marks the row wrong and becomes its hint; otherwise the hint reads like "Default: 5 [0..10]".
  const auto RangeHint = [&](const std::string& Def, const std::string& Min, const std::string& Max) {
    Hint = Messages.Count() > 0 ? Messages.Text() : Translate("Default:") + " " + Def + " [" + Min + ".." + Max + "]";
    Wrong = Messages.Count() > 0;
  };
  switch (O.Kind) {
    case vsCheck:
      // A Boolean changes with its truth: a stored 1 is as true as -1.
      if (static_cast<QCheckBox*>(E)->isChecked() != (Value.Num != 0))
        Value.Num = static_cast<QCheckBox*>(E)->isChecked() ? -1 : 0;
      break;
    case vsCombo: Value.Num = static_cast<QComboBox*>(E)->currentIndex() + O.Minimum; break;
    case vsButton: return false;
    case vsString: Value.Text = Text(); break;
    case vsFilename:
      Value.Text = Text();
      Wrong = !FileExists(FullPath(Value.Text));
      break;
    case vsDirectory:
      Value.Text = Text();
      Wrong = !FolderExists(FullPath(Value.Text));
      break;
    case vsStrings: Value.Text = static_cast<QPlainTextEdit*>(E)->toPlainText().toStdString(); break;
    case vsSpin:
      Value.Num = IntFromText(Text(), true, O.Minimum, O.Default, O.Maximum, 1, &Messages);
      RangeHint(IntText(O.Default, nsLocale), IntText(O.Minimum, nsLocale), IntText(O.Maximum, nsLocale));
      break;
    case vsFloat:
      Value.Float = static_cast<double>(FloatFromText(Text(), true, &Messages, O.Minimum, O.Default, O.Maximum));
      RangeHint(FloatText(O.Default, nsLocale), FloatText(O.Minimum, nsLocale), FloatText(O.Maximum, nsLocale));
      break;
    case vsTime: {
      // The limits are clipped at 0 before they become unsigned; a minimum of -1 would otherwise
      // turn into 4294967295.
      const auto Lo = static_cast<std::uint32_t>(std::max(O.Minimum, 0));
      const auto Hi = static_cast<std::uint32_t>(std::max(O.Maximum, 0));
      const auto Def = static_cast<std::uint32_t>(std::max(O.Default, 0));
      Value.Num = static_cast<std::int32_t>(DurationFromText(Text(), Lo, Def, Hi, true, &Messages));
      RangeHint(TimeText(Def), TimeText(Lo), TimeText(Hi));
      break;
    }
    case vsColor: {
      std::string Error;
      // A separate variable, so that text which is not a colour leaves Value.Num as it was and the
      // row does not count as changed.
      TColor C = Value.Num;
      if (TextToColor(Text(), C, Error)) {
        Value.Num = C;
        Hint = Translate("Default:") + " " + ColorToText(O.Default);
      } else {
        Wrong = true;
        Hint = Error;
      }
      break;
    }
    default: return false;
  }
  // Kinds that set no hint here keep the one from DefaultHint.
  if (!Hint.empty()) SetHint(Row, Hint);
  MarkWrong(Row, Wrong);
  return !(Value == Before);
}

// Reads every editor into a copy, so the stored values stay as they are until Apply. The side
// effects of CheckEditor are wanted: marks and hints of all rows are refreshed too. "<<" follows
// the edited value, not the stored one.
void TfOptions::ComputeApplyState() {
  bool Changed = false;
  for (std::size_t i = 0; i < FOptions.size(); ++i) {
    if (FOptions[i].Kind == vsButton) continue;
    TParam V = (*FValues)[i];
    if (CheckEditor(static_cast<int>(i), V)) Changed = true;
    Rows[i].Default->setVisible(!OptionIsDefault(FOptions[i], V));
  }
  ButtonApply->setEnabled(Changed);
}

// sender() is set while a signal is being delivered. Called in another way, no row matches and
// just ComputeApplyState runs.
void TfOptions::EditorChanged() {
  if (!FShowing) return;
  const QObject* From = sender();
  for (std::size_t i = 0; i < Rows.size(); ++i) {
    if (Rows[i].Editor != From) continue;
    TParam V = (*FValues)[i];
    CheckEditor(static_cast<int>(i), V);
  }
  ComputeApplyState();
}

void TfOptions::ButtonEllipsisClick(int Row) {
  const TOption& O = FOptions[static_cast<std::size_t>(Row)];
  TParam V = (*FValues)[static_cast<std::size_t>(Row)];
  // Reads the editor first, so the dialog opens with what is typed there now and not with the last
  // applied value.
  CheckEditor(Row, V);
  const std::string Caption = OptionCaption(O.Name);
  bool Accepted = false;
  switch (O.Kind) {
    // No OnApply is passed, so GetNumber runs modally and V.Num is final when it returns.
    case vsSpin: Accepted = GetNumber(Translate(Caption), V.Num, O.Minimum, O.Default, O.Maximum); break;
    case vsString: Accepted = GetText(Caption, V.Text, false); break;
    case vsStrings: Accepted = GetText(Caption, V.Text, true); break;
    case vsFilename: Accepted = GetFileName(Caption, V.Text); break;
    case vsDirectory: Accepted = GetFolder(Caption, V.Text); break;
    case vsTime: Accepted = GetTime(Caption, V.Num, O.Minimum, O.Default, O.Maximum); break;
    case vsColor: Accepted = GetColor(Caption, V.Num); break;
    case vsCheck:
      V.Num = V.Num != 0 ? 0 : -1;
      Accepted = true;
      break;
    default: break;
  }
  if (!Accepted) return;
  // The result goes into the editor alone; it reaches the caller's values with Apply or OK.
  ShowValue(Row, V);
  ComputeApplyState();
}

// Puts the default into the editor; the stored value changes with Apply or OK.
void TfOptions::ButtonDefaultClick(int Row) {
  TParam V = (*FValues)[static_cast<std::size_t>(Row)];
  SetOptionDefault(FOptions[static_cast<std::size_t>(Row)], V);
  ShowValue(Row, V);
  ComputeApplyState();
}

// Entries 0 and 1 are built in, and the caller's templates follow, so index 3 shows FTemplates[1].
// "Previous" means the values last applied, since Apply overwrites them.
void TfOptions::ComboBoxTemplateChange() {
  const int I = ComboBoxTemplate->currentIndex();
  if (I == 0) {
    ShowValues(*FValues);
  } else if (I == 1) {
    TParams Defaults = *FValues;
    for (std::size_t i = 0; i < FOptions.size(); ++i) SetOptionDefault(FOptions[i], Defaults[i]);
    ShowValues(Defaults);
  } else if (I - 2 < static_cast<int>(FTemplates.size())) {
    ShowValues(FTemplates[static_cast<std::size_t>(I - 2)].Values);
  }
  // Also after a caller's template, so Apply and OK take what it shows.
  ComputeApplyState();
}

// Here CheckEditor works on the caller's values themselves, so its result both stores and detects
// the change. ComputeApplyState then compares the editors with the new values.
void TfOptions::ButtonApplyClick() {
  std::vector<int> Changed;
  for (std::size_t i = 0; i < FOptions.size(); ++i) {
    if (FOptions[i].Kind == vsButton) continue;
    if (CheckEditor(static_cast<int>(i), (*FValues)[i])) Changed.push_back(static_cast<int>(i));
  }
  // Every value is in place before the first is reported.
  for (int i : Changed)
    if (FCallback) FCallback(i);
  ComputeApplyState();
}

void TfOptions::ButtonOKClick() {
  // A disabled Apply button means that no editor differs from its stored value, so there is
  // nothing to report.
  if (ButtonApply->isEnabled()) ButtonApplyClick();
  accept();
}

void TfOptions::paintEvent(QPaintEvent*) { PaintWindowBackground(this); }

// A click on a label moves the focus to its editor. The event is passed on afterwards, not
// swallowed.
bool TfOptions::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    for (const TRow& R : Rows)
      if (R.Label == watched && R.Editor) R.Editor->setFocus(Qt::MouseFocusReason);
  }
  return QDialog::eventFilter(watched, event);
}

// False does not mean that Values is unchanged: Apply followed by Cancel keeps what was applied.
// The dialog lives just for this call, so its pointer to Values cannot outlast it.
bool ShowOptions(const std::string& Caption, const TOptions& Options, const std::vector<TOptionTemplate>& Templates,
                 TOptionChanged Callback, TParams& Values) {
  QWidget* Owner = DialogMainWindow();
  TfOptions Dialog(Owner);
  Dialog.setWindowTitle(QTranslate(Caption));
  QScreen* Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
  const QRect WorkArea = Screen ? Screen->availableGeometry() : QRect(0, 0, 1024, 768);
  Dialog.Setup(Options, Templates, std::move(Callback), Values, WorkArea);
  return Dialog.exec() == QDialog::Accepted;
}
