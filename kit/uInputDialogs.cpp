/*
 * Runs the modal dialogs that edit a text, a time, a colour or a path, and converts between stored
 * colours and QColor. GetText and GetTime create a TInputDialog, add their widgets to its Layout,
 * call Finish and then exec; the other three use Qt's ready-made dialogs. The caller's variable is
 * written only after acceptance, and DialogParent supplies the parent window throughout.
 */
#include "kit/uInputDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/uFiles.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"
#include "kit/uDForm.h"
#include "kit/uWindowBackground.h"
#include "messages/DialogHooks.h"
#include "messages/uTranslateForm.h"

namespace {

QString Tr(const char* Text) { return QString::fromStdString(DialogTranslate(Text)); }

// A plain dialog with the kit's background and OK/Cancel at the bottom.
class TInputDialog : public QDialog {
 public:
  // The buttons are created here but join Layout only in Finish, after the widgets that the caller
  // adds in between.
  TInputDialog(const std::string& Caption, QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QString::fromStdString(DialogTranslate(Caption)));
    Layout = new QVBoxLayout(this);
    Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->button(QDialogButtonBox::Ok)->setText(Tr("OK"));
    Buttons->button(QDialogButtonBox::Cancel)->setText(Tr("Cancel"));
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  }
  // Call once, after the last widget is added: the buttons then land at the bottom, and
  // TranslateForm gets the complete dialog.
  void Finish() {
    Layout->addWidget(Buttons);
    TranslateForm(this);
  }
  QVBoxLayout* Layout;
  QDialogButtonBox* Buttons;

 protected:
  void paintEvent(QPaintEvent*) override { PaintWindowBackground(this); }
};

}  // namespace

// A modal dialog that is already open comes first, so a dialog started from it is stacked on it
// and not on the window behind.
QWidget* DialogParent() {
  if (QWidget* Active = QApplication::activeModalWidget()) return Active;
  if (QWidget* Active = QApplication::activeWindow()) return Active;
  return DialogMainWindow();
}

bool GetText(const std::string& Caption, std::string& Text, bool MultiLine) {
  TInputDialog Dialog(Caption, DialogParent());
  QLineEdit* Line = nullptr;
  QPlainTextEdit* Memo = nullptr;
  if (MultiLine) {
    Memo = new QPlainTextEdit(QString::fromStdString(Text), &Dialog);
    Memo->setObjectName(QStringLiteral("MemoText"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    Dialog.Layout->addWidget(Memo);
    Dialog.resize(Dialog.fontMetrics().averageCharWidth() * 60, Dialog.fontMetrics().height() * 16);
  } else {
    Line = new QLineEdit(QString::fromStdString(Text), &Dialog);
    Line->setObjectName(QStringLiteral("EditText"));
    Line->setMinimumWidth(Dialog.fontMetrics().averageCharWidth() * 50);
    Dialog.Layout->addWidget(Line);
  }
  Dialog.Finish();
  if (Dialog.exec() != QDialog::Accepted) return false;
  // Exactly one of Memo and Line was created, depending on MultiLine.
  Text = (Memo ? Memo->toPlainText() : Line->text()).toStdString();
  return true;
}

bool GetTime(const std::string& Caption, std::int32_t& Milliseconds, std::int32_t Min, std::int32_t Def,
             std::int32_t Max) {
  // Negative limits are raised to 0 before the cast, since -1 would turn into 4294967295. The
  // clamp of Def needs Lo <= Hi, so Max must not be below Min once both are raised.
  const auto Lo = static_cast<std::uint32_t>(std::max(Min, 0));
  const auto Hi = static_cast<std::uint32_t>(std::max(Max, 0));
  const auto D = static_cast<std::uint32_t>(std::clamp(Def, static_cast<std::int32_t>(Lo), static_cast<std::int32_t>(Hi)));
  const auto Text = [](std::uint32_t Ms) {
    return QString::fromStdString(DurationText(4, -3, false, Ms, nsLocale));
  };
  TInputDialog Dialog(Caption, DialogParent());
  auto* Range = new QLabel(Text(Lo) + QStringLiteral(" .. ") + Text(Hi), &Dialog);
  auto* Edit = new QLineEdit(Text(static_cast<std::uint32_t>(std::max(Milliseconds, 0))), &Dialog);
  Edit->setObjectName(QStringLiteral("EditTime"));
  Edit->setMinimumWidth(Dialog.fontMetrics().averageCharWidth() * 40);
  auto* Error = new QLabel(&Dialog);
  Error->setObjectName(QStringLiteral("LabelError"));
  Error->setWordWrap(true);
  Dialog.Layout->addWidget(Range);
  Dialog.Layout->addWidget(Edit);
  Dialog.Layout->addWidget(Error);
  Dialog.Finish();
  std::uint32_t Value = 0;
  // Converts the typed text into Value and shows the parser's messages under the field. The
  // messages only inform: they don't disable OK, and Value takes whatever DurationFromText
  // returns.
  const auto Check = [&] {
    TParserMessages Messages;
    Value = DurationFromText(Edit->text().toStdString(), Lo, D, Hi, true, &Messages);
    Error->setText(QString::fromStdString(Messages.Text()));
  };
  QObject::connect(Edit, &QLineEdit::textChanged, &Dialog, Check);
  // textChanged is not emitted for the text given to the constructor, so the starting value is
  // checked by hand.
  Check();
  if (Dialog.exec() != QDialog::Accepted) return false;
  Check();
  Milliseconds = static_cast<std::int32_t>(Value);
  return true;
}

bool GetColor(const std::string& Caption, TColor& Color) {
  const QColor Chosen = QColorDialog::getColor(ColorToQColor(Color), DialogParent(),
                                               QString::fromStdString(DialogTranslate(Caption)));
  // An invalid colour is how QColorDialog reports a cancelled choice.
  if (!Chosen.isValid()) return false;
  // A system colour is replaced by the plain RGB value chosen, so it no longer follows the
  // palette.
  Color = QColorToColor(Chosen);
  return true;
}

bool GetFileName(const std::string& Caption, std::string& Path) {
  const QString Chosen = QFileDialog::getOpenFileName(DialogParent(), QString::fromStdString(DialogTranslate(Caption)),
                                                      QString::fromStdString(FullPath(Path)));
  // Qt returns an empty name when the user cancels, so Path keeps its old value.
  if (Chosen.isEmpty()) return false;
  Path = Chosen.toStdString();
  return true;
}

bool GetFolder(const std::string& Caption, std::string& Path) {
  const QString Chosen = QFileDialog::getExistingDirectory(
      DialogParent(), QString::fromStdString(DialogTranslate(Caption)), QString::fromStdString(FullPath(Path)));
  if (Chosen.isEmpty()) return false;
  // Unlike a file name, the chosen folder passes through IncludeTrailingSlash before it is stored.
  Path = IncludeTrailingSlash(Chosen.toStdString());
  return true;
}

// A plain colour holds red in its low byte, then green, then blue, so 0x0000FF is red and 0xFF0000
// is blue. For a system colour the low byte is an index that selects a palette role: 0xFF000005
// gives 5, the palette's Base.
QColor ColorToQColor(TColor Color) {
  const auto U = static_cast<std::uint32_t>(Color);
  if (!IsSystemColor(Color)) return QColor(static_cast<int>(U & 0xFF), static_cast<int>((U >> 8) & 0xFF),
                                           static_cast<int>((U >> 16) & 0xFF));
  // The desktop's palette stands for the system colours.
  const QPalette P = QApplication::palette();
  switch (U & 0xFF) {
    case 1: return P.color(QPalette::Dark);
    case 2: case 13: case 27: case 29: return P.color(QPalette::Highlight);
    case 3: case 12: case 28: return P.color(QPalette::Mid);
    case 4: case 30: return P.color(QPalette::Window);
    case 5: return P.color(QPalette::Base);
    case 6: case 21: return P.color(QPalette::Shadow);
    case 7: return P.color(QPalette::WindowText);
    case 8: return P.color(QPalette::Text);
    case 9: case 14: return P.color(QPalette::HighlightedText);
    case 16: return P.color(QPalette::Dark);
    case 17: return P.color(QPalette::Disabled, QPalette::Text);
    case 18: return P.color(QPalette::ButtonText);
    case 19: return P.color(QPalette::Disabled, QPalette::WindowText);
    case 20: return P.color(QPalette::Light);
    case 22: return P.color(QPalette::Midlight);
    case 23: return P.color(QPalette::ToolTipText);
    case 24: return P.color(QPalette::ToolTipBase);
    case 26: return P.color(QPalette::Link);
    default: return P.color(QPalette::Button);  // 0, 10, 11, 15 and unknown indexes
  }
}

// The reverse for plain colours: red 255, green 128, blue 0 becomes 0x0080FF. Alpha is dropped and
// the top byte stays 0, so a palette colour does not turn back into its system index.
TColor QColorToColor(const QColor& Color) {
  const QColor C = Color.toRgb();
  return static_cast<TColor>(static_cast<std::uint32_t>(C.red()) | (static_cast<std::uint32_t>(C.green()) << 8) |
                             (static_cast<std::uint32_t>(C.blue()) << 16));
}
