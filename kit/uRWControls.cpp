#include "kit/uRWControls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QWidget>

#include "core/uDIniFile.h"

namespace {

std::string Name(const QObject* O) { return O->objectName().toStdString(); }

const TEnumInfo WindowStateInfo{"TWindowState", {"wsNormal", "wsMinimized", "wsMaximized"}};
enum TWindowState : std::uint8_t { wsNormal, wsMinimized, wsMaximized };

bool Sizeable(const QWidget* Form) { return Form->minimumSize() != Form->maximumSize(); }

// The main window the dialogs centre over: the first visible top-level
// TDForm-like window that is not the form itself.
const QWidget* MainWindowFor(const QWidget* Form) {
  for (const QWidget* W : QApplication::topLevelWidgets())
    if (W != Form && W->objectName() == QLatin1String("fMain")) return W;
  return nullptr;
}

QPoint CentredPosition(const QWidget* Form, const QSize& Size) {
  QRect Area;
  if (const QWidget* Main = MainWindowFor(Form)) {
    Area = Main->frameGeometry();
  } else {
    const QScreen* Screen = Form->screen() ? Form->screen() : QGuiApplication::primaryScreen();
    Area = Screen ? Screen->availableGeometry() : QRect(0, 0, Size.width(), Size.height());
  }
  // Half differences rounded toward zero.
  return {Area.left() + (Area.width() - Size.width()) / 2, Area.top() + (Area.height() - Size.height()) / 2};
}

}  // namespace

void RWComboBox(TDIniFile& Ini, const std::string& Section, bool Save, QComboBox* Combo) {
  if (!Combo) return;
  const QSignalBlocker Block(Combo);
  const std::string Key = ControlKeyName(Name(Combo));
  if (!Combo->isEditable()) {
    const int Index = Ini.RWIntegerValue(Section, Key, Save, Combo->currentIndex(), Combo->currentIndex());
    // A stored index beyond the list leaves the current choice.
    if (!Save && Index >= -1 && Index < Combo->count()) Combo->setCurrentIndex(Index);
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
  const bool Resizable = Sizeable(Form);
  const Qt::WindowStates States = Form->windowState();
  TWindowState State = States & Qt::WindowMaximized ? wsMaximized : wsNormal;
  if (Resizable) {
    Ini.RWEnum(Section, WindowStateInfo, Save, State);
    if (State == wsMinimized) State = wsNormal;
  }
  if (Save && (States & Qt::WindowMaximized) && Resizable) return;

  // Normal bounds: a maximised window's restore geometry is its normal one.
  const QRect Normal = (States & Qt::WindowMaximized) ? Form->normalGeometry() : Form->geometry();
  std::int32_t Left = Form->pos().x(), Top = Form->pos().y();
  std::int32_t Width = Normal.isValid() ? Normal.width() : Form->width();
  std::int32_t Height = Normal.isValid() ? Normal.height() : Form->height();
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
  if (Resizable) Form->resize(Width, Height);
  Form->move(Left, Top);
  if (Resizable) {
    Qt::WindowStates New = Form->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized);
    if (State == wsMaximized) New |= Qt::WindowMaximized;
    Form->setWindowState(New);
  }
}
