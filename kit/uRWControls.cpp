#include "kit/uRWControls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "core/uDIniFile.h"
#include "expr/uInputFormat.h"
#include "messages/uMsg.h"

namespace {

std::string Name(const QObject* O) { return O->objectName().toStdString(); }

const TEnumInfo WindowStateInfo{"TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}};
enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };

bool Sizeable(const QWidget* Form) { return Form->minimumSize() != Form->maximumSize(); }

// The main window the other windows centre over, if it is not the form itself.
const QWidget* MainWindowFor(const QWidget* Form) {
  for (const QWidget* W : QApplication::topLevelWidgets())
    if (W != Form && W->objectName() == QLatin1String("fMain")) return W;
  return nullptr;
}

// What the window manager adds around the client area; none until it has
// framed the window.
QMargins FrameMargins(const QWidget* W) {
  const QRect F = W->frameGeometry(), G = W->geometry();
  return {G.left() - F.left(), G.top() - F.top(), F.right() - G.right(), F.bottom() - G.bottom()};
}

// The frame a window will get: its own once it has been framed, otherwise
// that of the visible main window (the desktop decorates both alike).
QMargins ExpectedFrameMargins(const QWidget* Form) {
  const QMargins Own = FrameMargins(Form);
  if (!Own.isNull()) return Own;
  const QWidget* Main = MainWindowFor(Form);
  return Main && Main->isVisible() ? FrameMargins(Main) : QMargins();
}

QRect WorkArea(const QWidget* Form) {
  const QScreen* Screen = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
  return Screen ? Screen->availableGeometry() : QRect();
}

QPoint CentredPosition(const QWidget* Form, const QSize& Outer) {
  const QWidget* Main = MainWindowFor(Form);
  const QRect Area = Main ? Main->frameGeometry() : WorkArea(Form);
  if (!Area.isValid()) return {};
  // Half differences rounded toward zero.
  return {Area.left() + (Area.width() - Outer.width()) / 2, Area.top() + (Area.height() - Outer.height()) / 2};
}

// A window can be dragged back as long as a piece of its top edge (the title
// bar) lies in the work area of some screen.
bool Reachable(const QRect& Frame) {
  const int Grip = std::min(32, Frame.width());
  for (const QScreen* Screen : QGuiApplication::screens()) {
    const QRect A = Screen->availableGeometry();
    if (Frame.top() >= A.top() && Frame.top() <= A.bottom() - 8 && Frame.right() >= A.left() + Grip - 1 &&
        Frame.left() <= A.right() - Grip + 1)
      return true;
  }
  return false;
}

// The position that puts the frame into the nearest work area, as far as it
// fits.
QPoint IntoNearestWorkArea(const QRect& Frame) {
  const QScreen* Nearest = nullptr;
  std::int64_t NearestDistance = std::numeric_limits<std::int64_t>::max();
  for (const QScreen* Screen : QGuiApplication::screens()) {
    const QPoint D = Screen->availableGeometry().center() - Frame.center();
    const std::int64_t Distance = std::int64_t{D.x()} * D.x() + std::int64_t{D.y()} * D.y();
    if (Distance < NearestDistance) {
      NearestDistance = Distance;
      Nearest = Screen;
    }
  }
  if (!Nearest) return Frame.topLeft();
  const QRect A = Nearest->availableGeometry();
  return {std::clamp(Frame.left(), A.left(), std::max(A.left(), A.right() + 1 - Frame.width())),
          std::clamp(Frame.top(), A.top(), std::max(A.top(), A.bottom() + 1 - Frame.height()))};
}

// Finishes a placement once the window manager has framed the window, when
// its frame was not known at loading time: a resizable window gets the
// stored outer size (so it does not grow by a frame at every start), a
// window brought back onto the work area gets there frame and all. Then it
// goes away.
class TFramedPlacement : public QObject {
 public:
  TFramedPlacement(QWidget* Form, std::optional<QSize> Outer, bool IntoWorkArea)
      : QObject(Form), FForm(Form), FOuter(Outer), FIntoWorkArea(IntoWorkArea) {
    Form->installEventFilter(this);
  }
  void Drop() {
    FForm->removeEventFilter(this);
    deleteLater();
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched != FForm) return false;
    switch (Event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
        if (const QMargins M = FrameMargins(FForm); !M.isNull() && FForm->isVisible()) {
          Drop();
          if (FForm->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) break;
          if (FOuter) FForm->resize(FOuter->shrunkBy(M));
          if (FIntoWorkArea) FForm->move(IntoNearestWorkArea(QRect(FForm->pos(), FForm->size().grownBy(M))));
        }
        break;
      case QEvent::Hide:
        Drop();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  QWidget* FForm;
  std::optional<QSize> FOuter;
  bool FIntoWorkArea;
};

}  // namespace

void RWComboBox(TDIniFile& Ini, const std::string& Section, bool Save, QComboBox* Combo) {
  if (!Combo) return;
  const QSignalBlocker Block(Combo);
  const std::string Key = ControlKeyName(Name(Combo));
  if (!Combo->isEditable()) {
    const int Default = Combo->currentIndex();
    int Index = Ini.RWIntegerValue(Section, Key, Save, Default, Default);
    if (Save || Combo->count() == 0) return;
    if (Index < 0 || Index >= Combo->count()) {
      // No such item: the key's default, and the message a typed value out
      // of range gets.
      try {
        Index = IntFromText(std::to_string(Index), false, 0, Default, Combo->count() - 1);
      } catch (const std::exception& E) {
        ReportError(E.what());
      }
      Index = Default;
    }
    Combo->setCurrentIndex(Index);
  } else {
    const std::string Text = Combo->currentText().toStdString();
    const std::string Value = Ini.RWStringValue(Section, Key, Save, Text, Text);
    if (!Save) Combo->setCurrentText(QString::fromStdString(Value));
  }
}

void RWCheckBox(TDIniFile& Ini, const std::string& Section, bool Save, QCheckBox* Check) {
  if (!Check) return;
  const bool Checked = Ini.RWBooleanValue(Section, ControlKeyName(Name(Check)), Save, Check->isChecked(),
                                          Check->isChecked());
  if (!Save) Check->setChecked(Checked);
}

void RWMenuItem(TDIniFile& Ini, const std::string& Section, bool Save, QAction* Item) {
  if (!Item) return;
  const bool Checked = Ini.RWBooleanValue(Section, TrimTrailingDigits(Name(Item)), Save, Item->isChecked(),
                                          Item->isChecked());
  if (!Save) Item->setChecked(Checked);
}

void RWFormPos(TDIniFile& Ini, bool Save, QWidget* Form) {
  if (!Form) return;
  const std::string Section = Name(Form);
  // The layout decides a fixed window's size: it must be final before the
  // window is centred and before it is placed, since a resize after the
  // window exists would make the stored frame position its client position.
  if (!Save)
    if (QLayout* Layout = Form->layout()) Layout->activate();
  const bool Resizable = Sizeable(Form);
  const Qt::WindowStates States = Form->windowState();
  TWindowState State = States & Qt::WindowMaximized ? wsMaximized : wsNormal;
  if (Resizable) {
    Ini.RWEnum(Section, WindowStateInfo, Save, State);
    if (State == wsMinimized) State = wsNormal;
  }
  if (Save && (States & Qt::WindowMaximized) && Resizable) return;

  // Stored are the frame's position and the outer size, the client area
  // plus what the window manager draws around it.
  const QMargins Margins = ExpectedFrameMargins(Form);
  const QRect Normal = (States & Qt::WindowMaximized) && Form->normalGeometry().isValid() ? Form->normalGeometry()
                                                                                         : Form->geometry();
  const QSize Outer = Normal.size().grownBy(Margins);
  std::int32_t Left = Form->pos().x(), Top = Form->pos().y();
  std::int32_t Width = Outer.width(), Height = Outer.height();
  if (Resizable) {
    Ini.RWInteger(Section, "Width", Save, Width);
    Ini.RWInteger(Section, "Height", Save, Height);
  }
  if (!Save) {
    const QPoint Centre = CentredPosition(Form, QSize(Width, Height));
    Left = Centre.x();
    Top = Centre.y();
  }
  Ini.RWInteger(Section, "Left", Save, Left);
  Ini.RWInteger(Section, "Top", Save, Top);
  if (Save) return;
  if (Resizable) Form->resize(QSize(Width, Height).shrunkBy(Margins));
  // A window's position is that of its frame (also before it is shown).
  QRect Frame(QPoint(Left, Top), QSize(Width, Height));
  const bool Lost = !Reachable(Frame);
  if (Lost) Frame.moveTopLeft(IntoNearestWorkArea(Frame));
  Form->move(Frame.topLeft());
  for (QObject* Child : Form->children())
    if (auto* Pending = dynamic_cast<TFramedPlacement*>(Child)) Pending->Drop();
  if (FrameMargins(Form).isNull() && (Resizable || Lost))
    new TFramedPlacement(Form, Resizable ? std::optional<QSize>(QSize(Width, Height)) : std::nullopt, Lost);
  if (Resizable) {
    Qt::WindowStates New = Form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    if (State == wsMaximized) New |= Qt::WindowMaximized;
    Form->setWindowState(New);
  }
}
