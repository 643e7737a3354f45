/*
 * Shows messages in a modal Qt dialog and keeps those without a stored answer in a history the
 * user can page through. PresentMessage looks for an answer given "for all", then appends a
 * TIgnore entry and, if no dialog is up, runs a TfMsgDlg. The dialog writes the choice into the
 * entry, where PresentMessage reads it back by index. History, answer mode, open flag and tick
 * values are shared file-wide, and calls from other threads are forwarded to the application's
 * thread. Open must run before exec, since it selects the entry and starts the countdown.
 */
#include "messages/uMsgDlg.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QToolTip>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "core/uLog.h"
#include "expr/Errors.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"
#include "messages/DialogHooks.h"
#include "messages/uTranslateForm.h"
#include "visual/uDTimer.h"

namespace {

// Entries are appended while a dialog is up, which can move them in memory, so code that runs an
// event loop must keep an index and not a reference.
std::vector<TIgnore>& History() {
  static std::vector<TIgnore> h;
  return h;
}

// 0 asks normally, 1 reuses answers given "for all", 2 shows nothing more. An answer can only
// raise it; ResetMessageDialog sets it back to 0.
std::uint8_t AnswerMode = 0;
bool DialogOpen = false;  // a window is up (or being put up) for a message
// Becomes null by itself when the dialog is deleted, so no code has to clear it.
QPointer<TfMsgDlg> OpenDialog;
// Both ticks are milliseconds from Tick; their difference is the time without activity.
std::int64_t TickNow = 0;
std::int64_t LastActivity = 0;

std::function<std::int64_t()>& TickClock() {
  static std::function<std::int64_t()> clock;
  return clock;
}

// The monotonic clock keeps a change of the system time from closing a dialog early or late. 2 s
// and 500000000 ns give 2500. A clock set through SetMessageDialogClock takes its place.
std::int64_t Tick() {
  if (TickClock()) return TickClock()();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Tr(const char* s) { return Q(DialogTranslate(s)); }

const char* LevelSound(TMessageLevel level) {
  switch (level) {
    case mlConfirmation: return "SystemQuestion";
    case mlDebug:
    case mlInformation:
    case mlWarning: return "SystemExclamation";
    case mlError:
    case mlFatalError: return "SystemHand";
    case mlNone: break;
  }
  return nullptr;
}

// A fatal error carries the program's own icon where there is one, else the same icon as an error.
QIcon LevelIcon(TMessageLevel level) {
  QStyle* style = QApplication::style();
  switch (level) {
    case mlConfirmation: return style->standardIcon(QStyle::SP_MessageBoxQuestion);
    case mlDebug: return style->standardIcon(QStyle::SP_ComputerIcon);
    case mlInformation: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    case mlWarning: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case mlError: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case mlFatalError:
      if (!QApplication::windowIcon().isNull()) return QApplication::windowIcon();
      return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case mlNone: break;
  }
  return {};
}

// The shown text in pieces: plain text and the parameters that go into it.
struct TPiece {
  QString Text;
  int Param = -1;  // index of the parameter, -1 for plain text
};

// Fills %1, %2, ... (1 <= i <= parameters) with the parameters in
// apostrophes; a percent sign that begins no such placeholder stays. The
// longest run of digits that names a parameter wins, so %12 with twelve
// parameters is the twelfth.
std::vector<TPiece> SplitMessage(const QString& text, const std::vector<std::string>& params) {
  std::vector<TPiece> pieces;
  QString plain;
  const int n = static_cast<int>(params.size());
  int i = 0;
  while (i < text.size()) {
    // Without parameters every percent sign is plain text.
    if (text[i] == u'%' && n > 0) {
      // At most nine digits are taken, so the number fits an int.
      int end = i + 1;
      while (end < text.size() && text[end].isDigit() && end - i <= 9) ++end;
      int index = -1;
      // Drops digits from the end until the number names a parameter. "%12" with three parameters
      // fails as 12, then matches as 1, and the "2" stays as text.
      for (int e = end; e > i + 1 && index < 0; --e) {
        const int v = text.mid(i + 1, e - i - 1).toInt();
        if (v >= 1 && v <= n) {
          index = v - 1;
          end = e;
        }
      }
      if (index >= 0) {
        // The apostrophes go into the plain pieces so that only the parameter is bold: "Open %1!"
        // with a.txt gives "Open '", "a.txt" and "'!". Scanning goes on behind the placeholder, so
        // a "%2" inside a parameter is shown as it is.
        plain += u'\'';
        pieces.push_back({plain, -1});
        plain.clear();
        pieces.push_back({Q(params[static_cast<std::size_t>(index)]), index});
        plain += u'\'';
        i = end;
        continue;
      }
    }
    plain += text[i];
    ++i;
  }
  pieces.push_back({plain, -1});
  return pieces;
}

QString ShownText(const TIgnore& entry) {
  // System error texts are shown as the system gave them.
  const bool system = entry.Text.rfind("Error Code", 0) == 0;
  return Q(system ? entry.Text : DialogTranslate(entry.Text));
}

// Gives the caption as drawn, for measuring its width: "Yes to &All" becomes "Yes to All", and a
// doubled ampersand becomes a single one.
QString WithoutAccelerators(const QString& caption) {
  QString out;
  for (int i = 0; i < caption.size(); ++i) {
    if (caption[i] == u'&') {
      if (i + 1 < caption.size() && caption[i + 1] == u'&') out += u'&';
      ++i;
      if (i < caption.size() && caption[i] != u'&') out += caption[i];
      continue;
    }
    out += caption[i];
  }
  return out;
}

// Entries are appended in order of arrival, so the first hit is the oldest; -1 means that each has
// its answer.
int FirstUnanswered() {
  const auto& h = History();
  for (int i = 0; i < static_cast<int>(h.size()); ++i)
    if (h[static_cast<std::size_t>(i)].Answer < 0) return i;
  return -1;
}

// The next tab position after x.
int NextTab(int x, int tab) { return (x / tab + 1) * tab; }

// The tab distance that puts every text after a tab into one column: the
// widest cell before a tab plus a gap, so a table such as the parameter
// help lines up whatever the font; 0 for a text without tabs.
int TabColumn(const QString& text, const QFontMetrics& fm) {
  // Stays -1 only without any tab; an empty cell before a tab gives 0 and still sets a column.
  int widest = -1;
  for (const QString& line : text.split(u'\n')) {
    const QStringList cells = line.split(u'\t');
    // The last cell of a line is left out, as no tab follows it.
    for (int c = 0; c + 1 < cells.size(); ++c) widest = std::max(widest, fm.horizontalAdvance(cells[c]));
  }
  return widest < 0 ? 0 : widest + fm.horizontalAdvance(QStringLiteral("MM"));
}

// Puts the window in the middle of the main window, or of the work area of
// the screen it is on when there is none.
void Centre(QWidget* w) {
  const QWidget* main = DialogMainWindow();
  QRect area;
  if (main && main->isVisible()) {
    area = main->frameGeometry();
  } else {
    // The screen under the mouse pointer is taken; if the pointer is on none, the primary screen
    // stands in.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) area = screen->availableGeometry();
  }
  if (area.isValid()) w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

QRect WorkArea(const QWidget* w) {
  QScreen* screen = w->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  // The fixed size keeps the limits in ShowEntry usable when there is no screen at all.
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

const std::vector<TIgnore>& MessageHistory() { return History(); }
std::uint8_t MessageAnswerMode() { return AnswerMode; }
TfMsgDlg* CurrentMessageDialog() { return OpenDialog.data(); }

// Stored answers live in the history entries, so clearing the history forgets them too.
void ResetMessageDialog() {
  History().clear();
  AnswerMode = 0;
}

void SetMessageDialogClock(std::function<std::int64_t()> clock) { TickClock() = std::move(clock); }

// Six sections of 255 steps, each moving one channel while the others rest at 0 or 255. The double
// remainder brings negative positions into range: -1 becomes 1529, which is (255, 0, 1).
QColor WheelColor(int position) {
  const int p = ((position % 1530) + 1530) % 1530;
  if (p < 255) return QColor(255, p, 0);
  if (p < 510) return QColor(510 - p, 255, 0);
  if (p < 765) return QColor(0, 255, p - 510);
  if (p < 1020) return QColor(0, 1020 - p, 255);
  if (p < 1275) return QColor(p - 1020, 0, 255);
  return QColor(255, 0, 1530 - p);
}

// Neighbouring parameters lie 128 steps apart on the wheel, so twelve of them go about once round.
// Averaging with the text colour keeps them close to it: on black text index 0 gives (127, 0, 0)
// and index 1 gives (127, 64, 0).
QColor ParameterColor(int index, const QColor& textColor) {
  const QColor w = WheelColor((128 * index) % 1530);
  return QColor((textColor.red() + w.red()) / 2, (textColor.green() + w.green()) / 2,
                (textColor.blue() + w.blue()) / 2);
}

// ------------------------------------------------------------------ TfMsgDlg

TfMsgDlg::TfMsgDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fMsgDlg"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  // Must come before the first call of S, which multiplies by it.
  FScale = DialogScale(this);

  Bevel1 = new QFrame(this);
  Bevel1->setFrameShape(QFrame::Box);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(S(8), S(6), S(145), S(58));

  LabelMessage = new QLabel(this);
  LabelMessage->move(S(14), S(9));
  ButtonLeft = new QPushButton(QStringLiteral("<"), this);
  ButtonLeft->setGeometry(S(14), S(28), S(22), S(22));
  EditIndex = new QLineEdit(this);
  EditIndex->setGeometry(S(38), S(28), S(42), S(22));
  EditIndex->setAlignment(Qt::AlignRight);
  ButtonRight = new QPushButton(QStringLiteral(">"), this);
  ButtonRight->setGeometry(S(82), S(28), S(22), S(22));
  LabelX = new QLabel(QStringLiteral("/"), this);
  LabelX->setGeometry(S(107), S(28), S(8), S(22));
  PanelCount = new QLabel(this);
  PanelCount->setGeometry(S(115), S(28), S(32), S(22));
  PanelCount->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PanelCount->setAlignment(Qt::AlignCenter);

  ButtonExit = new QPushButton(this);
  ButtonExit->setGeometry(S(8), S(70), S(145), S(23));

  Image = new QLabel(this);
  Image->setGeometry(S(160), S(8), S(32), S(32));

  LabelTimeLeft = new QLabel(this);
  LabelTimeLeft->move(S(200), S(4));
  PanelTimeLeft = new QLabel(this);
  PanelTimeLeft->setGeometry(S(200), S(20), S(105), S(20));
  PanelTimeLeft->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PanelTimeLeft->setAlignment(Qt::AlignCenter);
  LabelCreated = new QLabel(this);
  LabelCreated->move(S(313), S(4));
  PanelCreated = new QLabel(this);
  PanelCreated->setGeometry(S(313), S(20), S(120), S(20));
  PanelCreated->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  PanelCreated->setAlignment(Qt::AlignCenter);

  MemoMsg = new QTextEdit(this);
  MemoMsg->setReadOnly(true);
  MemoMsg->setAcceptRichText(false);
  MemoMsg->setLineWrapMode(QTextEdit::WidgetWidth);
  MemoMsg->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Kept because ShowEntry changes the tab distance for texts with tabs and needs this value for
  // the others.
  FDefaultTabStop = MemoMsg->tabStopDistance();

  ButtonAll = new QPushButton(this);
  ButtonAll->setCheckable(true);
  ButtonAll->setAutoDefault(false);
  ButtonAll->setGeometry(S(8), S(104), S(145), S(23));

  // Leaves the Enter key to the first answer button, which ShowEntry makes the default.
  for (QPushButton* b : {ButtonLeft, ButtonRight, ButtonExit}) b->setAutoDefault(false);
  ButtonLeft->setProperty("tag", 0);
  ButtonRight->setProperty("tag", 1);
  const std::pair<QWidget*, const char*> names[] = {
      {LabelMessage, "LabelMessage"}, {ButtonLeft, "ButtonLeft"},     {EditIndex, "EditIndex"},
      {ButtonRight, "ButtonRight"},   {LabelX, "LabelX"},             {PanelCount, "PanelCount"},
      {ButtonExit, "ButtonExit"},     {Image, "Image"},               {LabelTimeLeft, "LabelTimeLeft"},
      {PanelTimeLeft, "PanelTimeLeft"}, {LabelCreated, "LabelCreated"}, {PanelCreated, "PanelCreated"},
      {MemoMsg, "MemoMsg"},           {ButtonAll, "ButtonAll"},       {Bevel1, "Bevel1"}};
  for (const auto& [w, name] : names) w->setObjectName(QString::fromLatin1(name));

  Timer1 = new TDTimer(this, true);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  // Stays off until Open has selected an entry to count down for.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->Loaded();
  Timer1->OnTimer = [this](TDTimer*) { Timer1Timer(); };

  connect(ButtonLeft, &QPushButton::clicked, this, [this] { ButtonLeftClick(); });
  connect(ButtonRight, &QPushButton::clicked, this, [this] { ButtonRightClick(); });
  connect(ButtonExit, &QPushButton::clicked, this, [this] { ButtonExitClick(); });
  connect(EditIndex, &QLineEdit::textChanged, this, [this] { EditIndexChange(); });

  LabelMessage->setText(Tr("Message"));
  LabelTimeLeft->setText(Tr("Time to Close:"));
  LabelCreated->setText(Tr("Created:"));
  for (QLabel* l : {LabelMessage, LabelTimeLeft, LabelCreated}) l->adjustSize();
  UpdateShiftCaptions();
  TranslateForm(this);

  setMouseTracking(true);
  // Runs after all the child widgets above exist, since Watch walks the children; answer buttons
  // are created later and are watched one by one in ShowEntry.
  Watch(this);
  resize(S(439), S(135));
}

TfMsgDlg::~TfMsgDlg() = default;

// Rounds positive sizes to the nearest pixel: 23 at a scale of 1.5 is 34.5 and gives 35.
int TfMsgDlg::S(int logical) const { return static_cast<int>(logical * FScale + 0.5); }

void TfMsgDlg::Watch(QWidget* w) {
  w->setMouseTracking(true);
  if (w != this) w->installEventFilter(this);
  // A text edit gets its mouse events through its viewport, so the filter has to sit there as
  // well.
  if (auto* area = qobject_cast<QTextEdit*>(w)) {
    area->viewport()->setMouseTracking(true);
    area->viewport()->installEventFilter(this);
  }
  for (QObject* child : w->children())
    if (auto* cw = qobject_cast<QWidget*>(child)) Watch(cw);
}

// With Shift held, "for all" switches further messages off and the exit button ends the process at
// once, so the captions must follow FShift.
void TfMsgDlg::UpdateShiftCaptions() {
  ButtonAll->setText(Tr(FShift ? "Never Show" : "&Use Answer for All"));
  ButtonExit->setText(Tr(FShift ? "Terminate" : "&Close Program"));
}

void TfMsgDlg::SetShift(bool down) {
  if (down == FShift) return;
  FShift = down;
  UpdateShiftCaptions();
}

bool TfMsgDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::HoverMove:
    case QEvent::Enter: UserActivity(); break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      // The key is only noted, not consumed; the filter sees it even when a child widget has the
      // focus.
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Shift) SetShift(event->type() == QEvent::KeyPress);
      break;
    case QEvent::MouseButtonPress:
      // Stops the countdown for the whole showing, whichever entry is paged to, because only Open
      // starts the timer again.
      if (watched == LabelTimeLeft || watched == PanelTimeLeft) {
        Timer1->SetEnabled(false);
        return true;  // not also a click into the window
      }
      break;
    default: break;
  }
  return QDialog::eventFilter(watched, event);
}

void TfMsgDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Shift) SetShift(true);
  if (event->key() == Qt::Key_Escape) {
    // Esc chooses the last answer button, the cancel button.
    const auto& entry = History()[static_cast<std::size_t>(FShown)];
    if (entry.Answer < 0 && !entry.Buttons.empty())
      AnswerClick(static_cast<int>(entry.Buttons.size()) - 1);
    else
      reject();
    // Returning keeps QDialog from also closing on Esc, which would shut the window although
    // AnswerClick may have moved on to the next unanswered message.
    return;
  }
  QDialog::keyPressEvent(event);
}

void TfMsgDlg::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Shift) SetShift(false);
  QDialog::keyReleaseEvent(event);
}

// Called for a message that arrives while the dialog is up. The shown entry stays, so the user is
// not interrupted; AnswerClick brings up the new one later.
void TfMsgDlg::HistoryGrew() {
  PanelCount->setText(Q(IntText(static_cast<std::int64_t>(History().size()), nsLocale)));
  ButtonRight->setEnabled(FShown + 1 < static_cast<int>(History().size()));
}

// Accepting and rejecting both hide the window, so no later tick can close it a second time.
void TfMsgDlg::hideEvent(QHideEvent* event) {
  Timer1->SetEnabled(false);
  QDialog::hideEvent(event);
}

void TfMsgDlg::mousePressEvent(QMouseEvent* event) {
  // A click into the window: no countdown for this entry.
  if (FShown >= 0 && FShown < static_cast<int>(History().size())) {
    // Zero means no time limit, both for the display and for Timer1Timer.
    History()[static_cast<std::size_t>(FShown)].TimeLeft = 0;
    UpdateTimeLeft();
  }
  QDialog::mousePressEvent(event);
}

void TfMsgDlg::paintEvent(QPaintEvent*) { PaintDialogBackground(this); }

// Setting both ticks to the same moment makes the idle time zero, so the display goes back to the
// full time.
void TfMsgDlg::UserActivity() {
  TickNow = Tick();
  LastActivity = TickNow;
}

void TfMsgDlg::UpdateTimeLeft() {
  if (FShown < 0 || FShown >= static_cast<int>(History().size())) return;
  const std::int64_t t = History()[static_cast<std::size_t>(FShown)].TimeLeft;
  if (t > 0) {
    // With 15 seconds the display starts from 14999 ms; after 4000 ms without activity 10999 are
    // left. It never goes below zero.
    const std::int64_t ms = std::max<std::int64_t>(0, t * 1000 - 1 - (TickNow - LastActivity));
    PanelTimeLeft->setText(Q(DurationText(1, 0, false, ms, nsLocale)));
  } else {
    PanelTimeLeft->clear();
  }
}

void TfMsgDlg::Timer1Timer() {
  TickNow = Tick();
  UpdateTimeLeft();
  if (FShown < 0 || FShown >= static_cast<int>(History().size())) return;
  const std::int64_t t = History()[static_cast<std::size_t>(FShown)].TimeLeft;
  // The limit belongs to the entry on display, not to the one the dialog was opened for. FTimedOut
  // is set before the close so that PresentMessage can tell a time-out from a dismissal; the entry
  // stays unanswered.
  if (t > 0 && LastActivity + t * 1000 < TickNow) {
    FTimedOut = true;
    reject();
  }
}

void TfMsgDlg::FillMemo(const TIgnore& entry) {
  MemoMsg->clear();
  QTextCursor cursor(MemoMsg->document());
  QTextCharFormat normal;
  normal.setForeground(MemoMsg->palette().color(QPalette::Text));
  const QColor textColor = palette().color(QPalette::WindowText);
  for (const TPiece& piece : SplitMessage(ShownText(entry), entry.Params)) {
    if (piece.Param < 0) {
      cursor.insertText(piece.Text, normal);
    } else {
      QTextCharFormat bold = normal;
      bold.setFontWeight(QFont::Bold);
      bold.setForeground(ParameterColor(piece.Param, textColor));
      cursor.insertText(piece.Text, bold);
    }
  }
  // A long text opens at its beginning.
  MemoMsg->moveCursor(QTextCursor::Start);
}

void TfMsgDlg::ShowEntry(int index) {
  auto& history = History();
  if (history.empty()) return;
  index = std::clamp(index, 0, static_cast<int>(history.size()) - 1);
  FShown = index;
  const TIgnore& entry = history[static_cast<std::size_t>(index)];

  // setText triggers EditIndexChange, which would otherwise take the new number for user input and
  // act on it.
  FSettingIndex = true;
  EditIndex->setText(QString::number(index + 1));
  FSettingIndex = false;
  PanelCount->setText(Q(IntText(static_cast<std::int64_t>(history.size()), nsLocale)));
  PanelCreated->setText(Q(DateTimeText(entry.Created, 0, nsLocale)));
  setWindowTitle(Tr(MessageLevelName(entry.Level)));
  Image->setPixmap(LevelIcon(entry.Level).pixmap(S(32), S(32)));

  // Width: the widest line of the filled text, bold parameters included.
  QFont boldFont = MemoMsg->font();
  boldFont.setBold(true);
  const QFontMetrics fm(MemoMsg->font());
  const QFontMetrics fmBold(boldFont);
  const std::vector<TPiece> pieces = SplitMessage(ShownText(entry), entry.Params);
  QString plainText;
  for (const TPiece& piece : pieces) plainText += piece.Text;
  const int tab = TabColumn(plainText, fm);
  MemoMsg->setTabStopDistance(tab > 0 ? tab : FDefaultTabStop);
  const int tabStop = static_cast<int>(MemoMsg->tabStopDistance());
  int width = S(441);
  int lines = 1;
  // Carried from piece to piece, since one line may be made of plain text, a parameter and plain
  // text again; only a line break resets it.
  int lineWidth = 0;
  for (const TPiece& piece : pieces) {
    const QStringList parts = piece.Text.split(u'\n');
    for (int p = 0; p < parts.size(); ++p) {
      if (p > 0) {
        // The 172 units are the 160 to the left of the text plus 12 for the margins.
        width = std::max(width, lineWidth + S(172));
        lineWidth = 0;
        ++lines;
      }
      const QStringList cells = parts[p].split(u'\t');
      for (int c = 0; c < cells.size(); ++c) {
        // A tab jumps to the next multiple of the tab distance: with 100, a width of 130 goes to
        // 200, and exactly 200 goes to 300. The lower bound of 1 avoids a division by zero.
        if (c > 0) lineWidth = NextTab(lineWidth, std::max(1, tabStop));
        lineWidth += (piece.Param < 0 ? fm : fmBold).horizontalAdvance(cells[c]);
      }
    }
  }
  // The last line has no line break behind it, so it is measured here.
  width = std::max(width, lineWidth + S(172));

  // Answer buttons, right-aligned in one row.
  const int count = static_cast<int>(entry.Buttons.size());
  // Buttons are made on demand and reused by later entries; surplus ones are hidden below. Each
  // position equals the index into entry.Buttons, which AnswerClick stores as the answer.
  while (static_cast<int>(AnswerButtons.size()) < count) {
    const int position = static_cast<int>(AnswerButtons.size());
    auto* b = new QPushButton(this);
    b->setObjectName(QStringLiteral("Button%1").arg(position));
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setProperty("tag", position);
    connect(b, &QPushButton::clicked, this, [this, position] { AnswerClick(position); });
    Watch(b);
    AnswerButtons.push_back(b);
  }
  std::vector<int> widths;
  int total = 0;
  const QFontMetrics fmButton(font());
  for (int i = 0; i < count; ++i) {
    const QString caption = Tr(entry.Buttons[static_cast<std::size_t>(i)].c_str());
    const int w = std::max(S(81), fmButton.horizontalAdvance(WithoutAccelerators(caption)) + S(10));
    widths.push_back(w);
    // Each button brings a gap of 8 units, the last one serving as the right margin.
    total += w + S(8);
  }
  width = std::max(width, S(160) + total);

  // Height of the text: its lines plus one, at least three; a scroll bar
  // once it would not fit the work area.
  const QRect area = WorkArea(this);
  const int frameWidth = std::max(0, frameGeometry().width() - geometry().width());
  const int frameHeight = std::max(0, frameGeometry().height() - geometry().height());
  int height = std::max(lines + 1, 3) * fm.lineSpacing() + S(6);
  const int wHeight = fm.boundingRect(QLatin1Char('W')).height();
  // Whole multiples of the height of "W", at least one. With a work area 768 high, no frame, a
  // scale of 1 and a "W" of 12, 640 / 12 gives 53, so 636 + 6 = 642.
  const int maxHeight =
      wHeight * std::max(1, (area.height() - 2 * frameHeight - S(128)) / std::max(1, wHeight)) + S(6);
  if (height > maxHeight) {
    height = maxHeight;
    MemoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Room for the scroll bar, so that it does not take width from the text and cause wrapping.
    width += MemoMsg->verticalScrollBar()->sizeHint().width() + S(2);
  } else {
    // Wrapping of a very long line can still need one.
    MemoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  }
  // Comes after every widening step, so the window stays within the work area; longer lines then
  // wrap.
  width = std::min(width, area.width() - 2 * frameWidth);
  MemoMsg->setGeometry(S(160), S(48), width - S(162), height);
  FillMemo(entry);

  const int y = S(48) + height + S(8);
  // The size is fixed for each entry and set anew when another one is shown. The 31 units are the
  // button height of 23 and a margin of 8.
  setFixedSize(width, y + S(31));
  ButtonAll->move(S(8), y);
  ButtonAll->setChecked(entry.AnswerForAll != 0);
  // An answered entry can be looked at but no longer changed; its answer buttons are disabled in
  // the same way below.
  ButtonAll->setEnabled(entry.Answer < 0);
  int x = width - total;
  QWidget* previous = ButtonAll;
  for (int i = 0; i < static_cast<int>(AnswerButtons.size()); ++i) {
    QPushButton* b = AnswerButtons[static_cast<std::size_t>(i)];
    if (i >= count) {
      b->hide();
      continue;
    }
    b->setText(Tr(entry.Buttons[static_cast<std::size_t>(i)].c_str()));
    b->setGeometry(x, y, widths[static_cast<std::size_t>(i)], S(23));
    x += widths[static_cast<std::size_t>(i)] + S(8);
    b->setDefault(i == 0);
    // The buttons are checkable so that the answer given shows as pressed when the entry is viewed
    // again.
    b->setChecked(entry.Answer == i);
    b->setEnabled(entry.Answer < 0);
    b->show();
    setTabOrder(previous, b);
    previous = b;
  }
  ButtonLeft->setEnabled(index > 0);
  ButtonRight->setEnabled(index + 1 < static_cast<int>(history.size()));
  UpdateTimeLeft();
  // Disabled buttons cannot take the focus, so it is set only while the entry is open for an
  // answer.
  if (count > 0 && entry.Answer < 0) AnswerButtons[0]->setFocus();
}

void TfMsgDlg::Open() {
  FTimedOut = false;
  TickNow = Tick();
  LastActivity = TickNow;
  // Starts at the newest entry. Centre has to follow, as ShowEntry sets the window size it works
  // from.
  ShowEntry(static_cast<int>(History().size()) - 1);
  Centre(this);
  UpdateTimeLeft();
  Timer1->SetEnabled(true);
}

void TfMsgDlg::AnswerClick(int position) {
  auto& history = History();
  if (FShown < 0 || FShown >= static_cast<int>(history.size())) return;
  TIgnore& entry = history[static_cast<std::size_t>(FShown)];
  // An answer is final, and a position beyond this entry's buttons is ignored.
  if (entry.Answer >= 0 || position < 0 || position >= static_cast<int>(entry.Buttons.size())) return;
  entry.Answer = position;
  if (ButtonAll->isChecked()) {
    // FShift knows only key events this dialog has seen; the modifiers also cover a Shift that was
    // already down when it opened.
    const bool shift = FShift || (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    entry.AnswerForAll = shift ? 2 : 1;
    // The maximum keeps a later plain "for all" from lowering mode 2 to 1.
    AnswerMode = std::max(AnswerMode, entry.AnswerForAll);
  } else {
    entry.AnswerForAll = 0;
  }
  // Without this, paging back to an answered entry would start its countdown and could close the
  // dialog.
  entry.TimeLeft = 0;
  // Every message still unanswered waits for its answer, the oldest first:
  // those that arrived while this one was shown and those an earlier
  // showing left.
  const int next = FirstUnanswered();
  if (next >= 0) {
    // The next message gets its full time, as the countdown restarts here while the dialog stays
    // open.
    TickNow = Tick();
    LastActivity = TickNow;
    ShowEntry(next);
  } else {
    accept();
  }
}

void TfMsgDlg::ButtonLeftClick() {
  if (FShown > 0) ShowEntry(FShown - 1);
}

void TfMsgDlg::ButtonRightClick() {
  if (FShown + 1 < static_cast<int>(History().size())) ShowEntry(FShown + 1);
}

void TfMsgDlg::EditIndexChange() {
  if (FSettingIndex) return;
  const int count = static_cast<int>(History().size());
  try {
    const int n = IntFromText(EditIndex->text().toStdString(), true, 1, FShown + 1, count, 1, nullptr);
    // The field counts from 1, FShown from 0.
    if (n - 1 != FShown) {
      // ShowEntry rewrites the field and so moves the cursor; putting it back lets the user go on
      // typing.
      const int cursor = EditIndex->cursorPosition();
      ShowEntry(n - 1);
      EditIndex->setCursorPosition(cursor);
    }
  } catch (const std::exception& e) {
    // The entry shown stays; the reason shows at the field.
    QToolTip::showText(EditIndex->mapToGlobal(QPoint(0, EditIndex->height())), Q(e.what()), EditIndex);
  }
}

void TfMsgDlg::ButtonExitClick() {
  const bool shift = FShift || (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
  QWidget* main = DialogMainWindow();
  if (shift || !main) {
    // Logged first because _Exit ends the process without running destructors or exit handlers.
    // Without a main window there is nothing to close, so that case ends here too.
    LogAdd("Terminated from the message dialog", mlWarning);
    std::_Exit(1);
  }
  // The normal shut-down, once this dialog's loop has returned.
  reject();
  QMetaObject::invokeMethod(main, &QWidget::close, Qt::QueuedConnection);
}

// ------------------------------------------------------------------ presenter

TMessageAnswer PresentMessage(const TMessageRequest& request) {
  auto* app = QCoreApplication::instance();
  if (app && QThread::currentThread() != app->thread()) {
    // Background threads wait for the user-interface thread's answer.
    TMessageAnswer answer;
    // The lambda may refer to locals because this thread is blocked until it has run. On the
    // application's own thread such a call would deadlock, hence the test above.
    QMetaObject::invokeMethod(app, [&] { answer = PresentMessage(request); }, Qt::BlockingQueuedConnection);
    return answer;
  }
  auto& history = History();
  // Answers given "for all" apply until dialogs are switched off; after
  // "Never Show" questions get no answer.
  if (AnswerMode == 1) {
    // Searched from the newest, so the latest answer "for all" wins. Parameters are not compared,
    // and a match adds no history entry.
    for (auto it = history.rbegin(); it != history.rend(); ++it)
      if (it->AnswerForAll != 0 && it->Retry == request.Retry && it->Level == request.Level &&
          it->Text == request.Text)
        return {it->Answer, false, true};
  }
  TIgnore entry;
  entry.Level = request.Level;
  entry.Retry = request.Retry;
  entry.Text = request.Text;
  entry.Params = request.Params;
  entry.Buttons = request.Buttons;
  entry.Created = NowDateTime();
  // The field has 16 bits: without the cap, 70000 seconds would wrap to 4464.
  entry.TimeLeft = static_cast<std::uint16_t>(std::min<unsigned>(request.TimeOut, 65535));
  // Added before it is decided whether a dialog appears, so messages that are not shown can still
  // be found in the history.
  history.push_back(std::move(entry));
  const int index = static_cast<int>(history.size()) - 1;
  if (OpenDialog) OpenDialog->HistoryGrew();
  // A message arriving while a dialog is up returns without an answer at once. What the user
  // chooses for it later reaches only the history and, if given "for all", later questions of the
  // same kind.
  if (AnswerMode == 2 || DialogOpen || TerminationRequested() || !qobject_cast<QApplication*>(app))
    return {-1, false};

  // Set before the sound and the construction, so a message raised by either is only recorded and
  // opens no second dialog. The guard object clears it on every way out.
  DialogOpen = true;
  struct TClosed {
    ~TClosed() { DialogOpen = false; }
  } closed;
  if (const char* sound = LevelSound(request.Level)) DialogPlaySound(sound);
  // The dialog is a child of the main window and may be deleted with it during exec; the pointer
  // is then null, the time-out counts as false and the delete does nothing.
  QPointer<TfMsgDlg> dialog = new TfMsgDlg(DialogMainWindow());
  OpenDialog = dialog;
  dialog->Open();
  dialog->exec();
  const bool timedOut = dialog && dialog->TimedOut();
  delete dialog.data();
  // Read by index, because messages added during exec may have moved the entries.
  const int answer = History()[static_cast<std::size_t>(index)].Answer;
  // The user may have answered this message and let the dialog time out on a later one, so a
  // time-out counts only without an answer.
  return {answer, answer < 0 && timedOut};
}

void InstallMessageDialog() { SetMessagePresenter(PresentMessage); }

void UninstallMessageDialog() {
  // Removed before the dialog is closed, so that messages raised from then on go to standard error
  // and not to a new dialog.
  SetMessagePresenter(nullptr);
  if (OpenDialog) OpenDialog->reject();
}

void ShowMessageHistory() {
  if (History().empty()) {
    ShowMessageDialogSet("No message found.", {}, mlInformation, DlgSet(dbOK));
    return;
  }
  // The open dialog already lets the user page through the history.
  if (DialogOpen) return;
  DialogOpen = true;
  struct TClosed {
    ~TClosed() { DialogOpen = false; }
  } closed;
  QPointer<TfMsgDlg> dialog = new TfMsgDlg(DialogMainWindow());
  OpenDialog = dialog;
  // Messages left unanswered can still be answered in this view, but no caller is waiting; the
  // answer is only stored in the entry.
  dialog->Open();
  dialog->exec();
  delete dialog.data();
}
