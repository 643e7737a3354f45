/*
 * Asks for a whole number with a text field, arrow buttons, a slider and four preset buttons that
 * all act on one value, NowValue. Each control changes NowValue, brings the others into line and
 * ends in Apply, which reports the value to OnApply if there is one. The Update methods block
 * signals while they write to a control; without that, every change would come back as a new
 * input. GetNumber64 keeps one dialog for all calls and must run Init before showing it. With an
 * OnApply it is modeless and reports as it goes; without one it is modal and returns the value at
 * the end.
 */
#include "messages/uGetInt.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <algorithm>
#include <limits>

#include "expr/uInputFormat.h"
#include "messages/DialogHooks.h"
#include "messages/uTranslateForm.h"

namespace {

// Becomes null when the owner window deletes the dialog; the next GetNumber64 then creates a new
// one.
QPointer<TfGetInt> Dialog;

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Tr(const char* s) { return Q(DialogTranslate(s)); }
QString Number(std::int64_t v) { return QString::number(static_cast<qlonglong>(v)); }

constexpr std::int64_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t Int32Max = std::numeric_limits<std::int32_t>::max();

// "&&" stands for one "&"; every other "&" only marks the accelerator.
std::string WithoutAccelerators(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&') {
      // "&Save && Exit" becomes "Save & Exit". A single "&" at the very end is dropped.
      if (i + 1 < s.size() && s[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// Divides the range into about 20 steps, rounded up: 0..100 gives (100 + 19) / 20 = 5. An empty or
// reversed range gives 0.
std::int64_t TrackBarTickFrequency(std::int64_t Min, std::int64_t Max) {
  // The difference in unsigned arithmetic: the full 64-bit range stays exact.
  const std::uint64_t span = Max > Min ? static_cast<std::uint64_t>(Max) - static_cast<std::uint64_t>(Min) : 0;
  // The cap keeps the result small enough for the int that Init casts it to: at most 53687092.
  const std::int64_t limited = static_cast<std::int64_t>(std::min<std::uint64_t>(span, 1073741823));
  return (limited + 19) / 20;
}

// ------------------------------------------------------------------ TTrackBar

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::TicksBelow);
}

// A position outside the slider's range is allowed and simply draws no mark.
void TTrackBar::SetSelection(int position) {
  FSelection = position;
  update();
}

void TTrackBar::paintEvent(QPaintEvent* event) {
  QSlider::paintEvent(event);
  if (FSelection < minimum() || FSelection > maximum()) return;
  // The opening value: a small mark above the groove.
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const int span = width() - handle.width();
  // The middle of the handle travels the width less one handle, so the mark uses the same path. At
  // width 320 with a 20 pixel handle, 50 of 0..100 lies at 150 + 10 = 160, right above the handle
  // when it stands there.
  const int x = QStyle::sliderPositionFromValue(minimum(), maximum(), FSelection, span) + handle.width() / 2;
  QPainter p(this);
  p.setPen(palette().color(QPalette::Highlight));
  p.setBrush(palette().color(QPalette::Highlight));
  const QPoint tip(x, 4);
  const QPoint points[] = {tip, tip + QPoint(-3, -4), tip + QPoint(3, -4)};
  p.drawPolygon(points, 3);
}

// ------------------------------------------------------------------- TfGetInt

TfGetInt::TfGetInt(QWidget* parent) : QDialog(parent) {
  // Builds the fixed layout once; all that depends on a request (limits, texts, field length) is
  // set in Init, because the dialog is used again.
  setObjectName(QStringLiteral("fGetInt"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  FScale = DialogScale(this);

  LabelInput = new QLabel(Tr("&Value"), this);
  LabelInput->move(S(8), S(8));
  EditInput = new QLineEdit(this);
  EditInput->setGeometry(S(8), S(24), S(137), S(19));
  EditInput->setMaxLength(15);
  LabelInput->setBuddy(EditInput);
  LabelInput->adjustSize();

  UpButton = new QToolButton(this);
  UpButton->setArrowType(Qt::UpArrow);
  UpButton->setGeometry(S(144), S(24), S(17), S(19) / 2);
  DownButton = new QToolButton(this);
  DownButton->setArrowType(Qt::DownArrow);
  // Takes the rest of the height instead of another half, so an odd height leaves no gap: 19
  // splits into 9 and 10.
  DownButton->setGeometry(S(144), S(24) + S(19) / 2, S(17), S(19) - S(19) / 2);
  for (QToolButton* b : {UpButton, DownButton}) {
    b->setAutoRepeat(true);
    // Keeps the focus in the field, so typing can go on after a click on an arrow.
    b->setFocusPolicy(Qt::NoFocus);
  }

  ButtonMin = new QPushButton(Tr("&Min"), this);
  ButtonMin->setGeometry(S(168), S(18), S(48), S(18));
  ButtonCur = new QPushButton(Tr("C&ur"), this);
  ButtonCur->setGeometry(S(224), S(6), S(48), S(18));
  ButtonDef = new QPushButton(Tr("&Def"), this);
  ButtonDef->setGeometry(S(224), S(28), S(48), S(18));
  ButtonMax = new QPushButton(Tr("M&ax"), this);
  ButtonMax->setGeometry(S(280), S(18), S(48), S(18));

  LabelNow = new QLabel(this);
  LabelNow->setGeometry(S(11), S(45), S(125), S(13));

  EditError = new QPlainTextEdit(this);
  EditError->setGeometry(S(8), S(62), S(321), S(33));
  EditError->setReadOnly(true);
  EditError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  EditError->setFocusPolicy(Qt::NoFocus);

  Bevel1 = new QFrame(this);
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Bevel1->setGeometry(S(6), S(102), S(324), S(32));
  TrackBar = new TTrackBar(this);
  TrackBar->setGeometry(S(8), S(104), S(320), S(28));

  LabelMin = new QLabel(this);
  LabelMin->setGeometry(S(16), S(136), S(113), S(13));
  LabelMax = new QLabel(this);
  LabelMax->setGeometry(S(208), S(136), S(113), S(13));
  LabelMax->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  const int width = S(335);
  const int height = S(193);
  ButtonOk = new QPushButton(Tr("&OK"), this);
  ButtonOk->setGeometry(width - S(168), height - S(32), S(76), S(24));
  ButtonOk->setDefault(true);
  ButtonCancel = new QPushButton(Tr("&Cancel"), this);
  ButtonCancel->setGeometry(width - S(84), height - S(32), S(76), S(24));
  // Otherwise whichever of these buttons has the focus would become the default and take the Enter
  // key from OK.
  for (QPushButton* b : {ButtonMin, ButtonCur, ButtonDef, ButtonMax, ButtonCancel}) b->setAutoDefault(false);
  setFixedSize(width, height);

  const std::pair<QWidget*, const char*> names[] = {
      {EditInput, "EditInput"}, {UpButton, "UpDown"},   {ButtonMin, "ButtonMin"}, {ButtonCur, "ButtonCur"},
      {ButtonDef, "ButtonDef"}, {ButtonMax, "ButtonMax"}, {LabelNow, "LabelNow"}, {EditError, "EditError"},
      {TrackBar, "TrackBar"},   {Bevel1, "Bevel1"},     {LabelMin, "LabelMin"},   {LabelMax, "LabelMax"},
      {ButtonOk, "ButtonOk"},   {ButtonCancel, "ButtonCancel"}};
  for (const auto& [w, name] : names) w->setObjectName(QString::fromLatin1(name));
  DownButton->setObjectName(QStringLiteral("UpDownDown"));

  // textChanged also fires for setText, which is why UpdateEdit and Init block the field's
  // signals.
  connect(EditInput, &QLineEdit::textChanged, this, [this] { EditInputChange(); });
  connect(TrackBar, &QSlider::valueChanged, this, [this] { TrackBarChange(); });
  connect(ButtonMin, &QPushButton::clicked, this, [this] { ButtonMinClick(); });
  connect(ButtonCur, &QPushButton::clicked, this, [this] { ButtonCurClick(); });
  connect(ButtonDef, &QPushButton::clicked, this, [this] { ButtonDefClick(); });
  connect(ButtonMax, &QPushButton::clicked, this, [this] { ButtonMaxClick(); });
  connect(UpButton, &QToolButton::clicked, this, [this] { UpDownChangingEx(true); });
  connect(DownButton, &QToolButton::clicked, this, [this] { UpDownChangingEx(false); });
  connect(ButtonOk, &QPushButton::clicked, this, [this] { ButtonOkClick(); });
  connect(ButtonCancel, &QPushButton::clicked, this, [this] { ButtonCancelClick(); });
  // The arrow keys in the field step the value like the arrow buttons.
  EditInput->installEventFilter(this);
  TranslateForm(this);
}

int TfGetInt::S(int logical) const { return static_cast<int>(logical * FScale + 0.5); }

void TfGetInt::paintEvent(QPaintEvent*) { PaintDialogBackground(this); }

// Returning true keeps the two arrow keys from the field itself; all other events go on as usual.
bool TfGetInt::eventFilter(QObject* watched, QEvent* event) {
  if (watched == EditInput && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      UpDownChangingEx(key == Qt::Key_Up);
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Prepares the dialog for a new request. The closing EditInputChange runs the opening value
// through the normal path, so a modeless caller gets its first OnApply call before the dialog is
// shown.
void TfGetInt::Init(const std::string& prompt, std::int64_t value, std::int64_t min, std::int64_t def,
                    std::int64_t max, TApplyValue onApply) {
  OnApply = std::move(onApply);
  MinValue = min;
  DefValue = def;
  // A maximum below the minimum shrinks the range to the minimum, 10..5 to 10..10, because
  // std::clamp needs ordered limits.
  MaxValue = std::max(max, min);
  // The value the dialog opens with, which "Cur" and reject go back to. It is clamped: 40000 in
  // 0..32767 becomes 32767.
  CurValue = std::clamp(value, MinValue, MaxValue);
  NowValue = CurValue;
  Messages.Clear();
  setWindowTitle(Q(DialogTranslate(WithoutAccelerators(prompt))));
  LabelMin->setText(Number(MinValue));
  LabelMax->setText(Number(MaxValue));
  LabelNow->setText(Number(NowValue));
  // Fifteen characters, or as many as the limits need, so that every
  // value of the range can be shown.
  {
    const QSignalBlocker block(EditInput);  // a shorter limit cuts the old text
    EditInput->setMaxLength(
        static_cast<int>(std::max<qsizetype>({15, Number(MinValue).size(), Number(MaxValue).size()})));
  }

  // The bar covers what fits into 32 bits; the dialog's logic does not.
  {
    // Changing the range can move the slider, and an unblocked valueChanged would overwrite
    // NowValue with the clipped position.
    const QSignalBlocker block(TrackBar);
    const int frequency = static_cast<int>(TrackBarTickFrequency(MinValue, MaxValue));
    TrackBar->setTickInterval(frequency);
    // The frequency is 0 for a range of one value, and a page step has to be at least 1.
    TrackBar->setPageStep(std::max(1, frequency));
    const std::int64_t low = std::clamp(MinValue, Int32Min, Int32Max);
    // Clamping to low as the lower bound keeps the range ordered even if it lies wholly outside 32
    // bits: 3000000000..4000000000 leaves both ends at 2147483647.
    const std::int64_t high = std::clamp(std::min(MaxValue, Int32Max), low, Int32Max);
    TrackBar->setRange(static_cast<int>(low), static_cast<int>(high));
    TrackBar->SetSelection(static_cast<int>(std::clamp(CurValue, low, high)));
  }
  UpdateTrackBar();
  UpdateButtons();
  UpdateEdit();
  EditInputChange();
  EditInput->setFocus();
}

// The bar shows the nearest position it can. With the signal blocked, a NowValue of 5000000000
// survives although the bar stands at 2147483647.
void TfGetInt::UpdateTrackBar() {
  const QSignalBlocker block(TrackBar);
  TrackBar->setValue(static_cast<int>(std::clamp(NowValue, Int32Min, Int32Max)));
}

void TfGetInt::UpdateEdit() {
  const QSignalBlocker block(EditInput);
  EditInput->setText(Number(NowValue));
  // Selected, so that the next key typed replaces the number.
  EditInput->selectAll();
}

void TfGetInt::UpdateButtons() {
  ButtonMin->setEnabled(NowValue != MinValue);
  ButtonCur->setEnabled(NowValue != CurValue);
  ButtonDef->setEnabled(NowValue != DefValue);
  ButtonMax->setEnabled(NowValue != MaxValue);
  LabelNow->setText(Number(NowValue));
  // Paints at once, so the new number is visible even if the OnApply call that follows takes long.
  LabelNow->repaint();
}

void TfGetInt::Apply() {
  if (OnApply) OnApply(NowValue);
}

// Runs on each change of the text. UpdateEdit is left out on purpose, as it would rewrite the
// field under the user's cursor.
void TfGetInt::EditInputChange() {
  try {
    // NowValue goes in where Init's callers give a default, so the current value is what the
    // conversion can fall back on.
    NowValue = Int64FromText(EditInput->text().toStdString(), true, &Messages, MinValue, NowValue, MaxValue, 1);
  } catch (const std::exception& e) {
    // A fault inside a function (1/0, an overflow): the value stays.
    Messages.Add(0, 0, 0, 0, e.what(), mlError);
  }
  EditError->setPlainText(Q(Messages.Text()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  // Emptied after display, so the next change starts without old messages.
  Messages.Clear();
  UpdateButtons();
  UpdateTrackBar();
  Apply();
}

// Runs when the user moves the bar, as the code's own moves are blocked. The bar itself is not
// updated again.
void TfGetInt::TrackBarChange() {
  NowValue = TrackBar->value();
  UpdateButtons();
  UpdateEdit();
  Apply();
}

// The common path of the preset and arrow buttons. It does not check the value against the limits,
// and because both updates are silent it calls Apply just once.
void TfGetInt::SetNow(std::int64_t value) {
  NowValue = value;
  UpdateTrackBar();
  UpdateEdit();
  UpdateButtons();
  Apply();
}

void TfGetInt::ButtonMinClick() { SetNow(MinValue); }
void TfGetInt::ButtonCurClick() { SetNow(CurValue); }
void TfGetInt::ButtonDefClick() { SetNow(DefValue); }
void TfGetInt::ButtonMaxClick() { SetNow(MaxValue); }

// Compares before it adds, so a step at the end of the 64-bit range cannot overflow.
void TfGetInt::UpDownChangingEx(bool up) {
  if (up && NowValue < MaxValue)
    SetNow(NowValue + 1);
  else if (!up && NowValue > MinValue)
    SetNow(NowValue - 1);
}

void TfGetInt::ButtonOkClick() { accept(); }

void TfGetInt::ButtonCancelClick() { reject(); }

// Reached by Cancel, by Esc and by closing the window. Modal use has no OnApply and nothing to
// take back, since the caller's variable has not been written yet.
void TfGetInt::reject() {
  // Modeless use: take back what was applied.
  if (OnApply && NowValue != CurValue) OnApply(CurValue);
  QDialog::reject();
}

// ---------------------------------------------------------------- entry points

TfGetInt* NumberDialog() { return Dialog.data(); }

// In modeless use it returns true at once and leaves Value alone; results arrive through OnApply.
// In modal use Value changes just when OK is pressed.
bool GetNumber64(const std::string& Prompt, std::int64_t& Value, std::int64_t Min, std::int64_t Def,
                 std::int64_t Max, TApplyValue OnApply) {
  if (!Dialog) {
    QWidget* owner = DialogMainWindow();
    Dialog = new TfGetInt(owner);
    // Without an owner it goes with the application.
    if (!owner) QObject::connect(qApp, &QCoreApplication::aboutToQuit, Dialog.data(), [] { delete Dialog.data(); });
  }
  TfGetInt* d = Dialog.data();
  // Flags and modality take effect when a window is shown, so a dialog still open from a modeless
  // call is hidden first. Hiding does not go through reject, so the earlier caller keeps the value
  // last applied.
  if (d->isVisible()) d->hide();
  // Has to be read before OnApply is moved into Init, which may leave it empty.
  const bool modeless = static_cast<bool>(OnApply);
  d->setWindowFlag(Qt::WindowStaysOnTopHint, modeless);
  d->setWindowModality(modeless ? Qt::NonModal : Qt::ApplicationModal);
  d->Init(Prompt, Value, Min, Def, Max, std::move(OnApply));
  if (modeless) {
    d->show();
    d->raise();
    d->activateWindow();
    return true;
  }
  // The owner may be destroyed while exec runs and take the dialog with it; d must not be used
  // then.
  if (d->exec() != QDialog::Accepted || !Dialog) return false;
  Value = d->NowValue;
  return true;
}

bool GetNumber(const std::string& Prompt, std::int32_t& Value, std::int32_t Min, std::int32_t Def,
               std::int32_t Max, TApplyValue OnApply) {
  std::int64_t value = Value;
  // Noted before the move, as in GetNumber64.
  const bool modeless = static_cast<bool>(OnApply);
  if (!GetNumber64(Prompt, value, Min, Def, Max, std::move(OnApply))) return false;
  // Keeps the low 32 bits, which leaves any value that fits unchanged: -5 stays -5. In modeless
  // use there is no result yet to copy.
  if (!modeless) Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
  return true;
}

// Modal, as no OnApply is given; Threshold keeps its value on Cancel.
bool GetWriteThreshold(std::int32_t& Threshold) { return GetNumber("Save Threshold", Threshold, 0, 512, 32767); }
