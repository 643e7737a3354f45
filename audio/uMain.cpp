#include "audio/uMain.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSlider>
#include <QSystemTrayIcon>

#include "kit/uDButton.h"
#include "kit/uDEdit.h"

bool ExitRequested = false;

namespace {

QComboBox* MakeCombo(QWidget* parent, bool editable, const QStringList& items, const QString& text) {
  auto* c = new QComboBox(parent);
  c->setEditable(editable);
  c->addItems(items);
  if (editable) {
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setEditText(text);
  } else {
    c->setCurrentIndex(static_cast<int>(items.indexOf(text)));
  }
  return c;
}

QFrame* Bevel(QWidget* parent, bool horizontal) {
  auto* f = new QFrame(parent);
  f->setFrameShape(horizontal ? QFrame::HLine : QFrame::VLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

QIcon ProgramIcon() {
  // A small speaker-and-wave picture drawn at run time, so the program needs
  // no picture file to show its tray icon.
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(40, 90, 160));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(2, 2, 28, 28, 6, 6);
  p.setPen(QPen(Qt::white, 2.5));
  for (int i = 0; i < 3; ++i) p.drawArc(6 - i * 5, 8 - i * 5, 12 + i * 10, 16 + i * 10, -45 * 16, 90 * 16);
  return QIcon(pm);
}

}  // namespace

TfMain::TfMain(QWidget* parent) : TDForm(parent) {
  setObjectName(QStringLiteral("fMain"));
  setWindowTitle(QApplication::applicationName().isEmpty() ? QStringLiteral("Sonavi")
                                                           : QApplication::applicationName());
  // Fixed single border: minimise box and system menu only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowIcon(ProgramIcon());
  CreateMenu();
  CreateControls();
  SetFixedClientSize(267, 246);
  FormCreate();
}

TfMain::~TfMain() { FormDestroy(); }

void TfMain::CreateControls() {
  TDClient* c = Client();
  const QStringList counts{"1", "2", "4", "8", "16", "32", "64", "128", "256"};

  ButtonStart = new TDButton(tr("&Start"), c);
  c->Place(ButtonStart, 8, 8, 73, 25);
  ButtonStop = new TDButton(tr("&Stop"), c);
  c->Place(ButtonStop, 88, 8, 73, 25);
  ButtonStop->setEnabled(false);
  ButtonResetBuffer = new TDButton(tr("&Reset Buffer"), c);
  c->Place(ButtonResetBuffer, 176, 8, 75, 25);

  LabelInput = new QLabel(tr("&Input Buffers"), c);
  c->Place(LabelInput, 8, 48);
  PanelInput = new TDEdit(c);
  c->Place(PanelInput, 8, 64, 41, 21);
  ComboBoxInBuffers = MakeCombo(c, true, counts, "8");
  c->Place(ComboBoxInBuffers, 48, 64, 49, 21);
  LabelInput->setBuddy(ComboBoxInBuffers);

  LabelOutput = new QLabel(tr("&Output Buffers"), c);
  c->Place(LabelOutput, 120, 48);
  PanelOutput = new TDEdit(c);
  c->Place(PanelOutput, 120, 64, 41, 21);
  ComboBoxOutBuffers = MakeCombo(c, true, counts, "8");
  c->Place(ComboBoxOutBuffers, 160, 64, 49, 21);
  LabelOutput->setBuddy(ComboBoxOutBuffers);

  LabelDelay = new QLabel(tr("Delay [ms]"), c);
  c->Place(LabelDelay, 208, 48);
  PanelDelay = new TDEdit(c);
  c->Place(PanelDelay, 208, 64, 57, 21);
  ComboBoxDelay = MakeCombo(c, true, {"300", "500", "1000", "2000"}, "300");
  c->Place(ComboBoxDelay, 216, 88, 49, 21);
  ComboBoxDelay->setVisible(false);

  ComboBoxIn = MakeCombo(c, false, {tr("Disabled"), tr("Enabled")}, tr("Enabled"));
  c->Place(ComboBoxIn, 8, 88, 89, 21);
  ComboBoxOut = MakeCombo(c, false, {tr("Disabled"), tr("Frequency [Hz]"), tr("As Input")}, tr("As Input"));
  c->Place(ComboBoxOut, 120, 88, 97, 21);

  chkWriteToFile = new QCheckBox(tr("Write To File"), c);
  c->Place(chkWriteToFile, 8, 112, 104, 17);
  ComboBoxWave = MakeCombo(c, true, {"20", "50", "100", "200", "500", "1000", "2000", "5000", "10000", "20000"},
                           "1000");
  c->Place(ComboBoxWave, 120, 112, 97, 21);

  lblStatus = new QLabel(c);
  QFont bold = lblStatus->font();
  bold.setBold(true);
  lblStatus->setFont(bold);
  c->Place(lblStatus, 8, 128, 105, 13);

  LabelBufferSize = new QLabel(tr("&Buffer Size [B]"), c);
  c->Place(LabelBufferSize, 8, 152);
  QStringList sizes;
  for (int s = 4; s <= 32768; s *= 2) sizes << QString::number(s);
  ComboBoxBuffer = MakeCombo(c, true, sizes, "4096");
  c->Place(ComboBoxBuffer, 8, 168, 81, 21);
  LabelBufferSize->setBuddy(ComboBoxBuffer);

  LabelDepht = new QLabel(tr("&Depth [bits]"), c);
  c->Place(LabelDepht, 96, 152);
  ComboBoxBits = MakeCombo(c, false, {"8", "16"}, "16");
  c->Place(ComboBoxBits, 96, 168, 65, 21);
  LabelDepht->setBuddy(ComboBoxBits);

  LabelFrequency = new QLabel(tr("&Frequency [Hz]"), c);
  c->Place(LabelFrequency, 168, 152);
  ComboBoxFrequency =
      MakeCombo(c, true, {"8000", "11025", "16000", "22050", "32000", "44100", "48000"}, "44100");
  c->Place(ComboBoxFrequency, 168, 168, 81, 21);
  LabelFrequency->setBuddy(ComboBoxFrequency);

  LabelVolume = new QLabel(tr("Input Volume"), c);
  c->Place(LabelVolume, 8, 192);
  tbVolume = new QSlider(Qt::Horizontal, c);
  tbVolume->setRange(0, 1000);
  tbVolume->setPageStep(10);
  tbVolume->setTickInterval(10);
  tbVolume->setTickPosition(QSlider::TicksBelow);
  tbVolume->setValue(100);
  c->Place(tbVolume, 16, 208, 223, 37);

  Bevel(c, true)->setGeometry(c->S(8), c->S(40), c->S(249), 2);
  Bevel(c, true)->setGeometry(c->S(8), c->S(144), c->S(241), 2);
  Bevel(c, false)->setGeometry(c->S(168), c->S(8), 2, c->S(25));
  Bevel(c, false)->setGeometry(c->S(112), c->S(48), 2, c->S(81));

  // Tab order as the window lists it.
  QWidget* order[] = {ButtonStart,  ButtonStop,    ButtonResetBuffer, PanelInput,        ComboBoxInBuffers,
                      PanelOutput,  ComboBoxOutBuffers, PanelDelay,  ComboBoxIn,        ComboBoxOut,
                      ComboBoxDelay, chkWriteToFile, ComboBoxWave,    ComboBoxBuffer,    ComboBoxBits,
                      ComboBoxFrequency, tbVolume};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfMain::CreateMenu() {
  QMenuBar* MainMenu1 = MenuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
  File1 = MainMenu1->addMenu(tr("&File"));
  Options1 = MainMenu1->addMenu(tr("&Options"));
  BrowseOutputFolder1 = Options1->addAction(tr("Browse Output Folder"));
  OutputDirectory1 = Options1->addAction(tr("Output Folder..."));
  RecordOnlyIfLocked1 = Options1->addAction(tr("Record Only If Locked"));
  RecordOnlyIfLocked1->setCheckable(true);
  Options1->addSeparator();
  WriteThreshold1 = Options1->addAction(tr("Write Threshold..."));
  CalibrateThreshold1 = Options1->addAction(tr("Calibrate Threshold"));
  Options1->addSeparator();
  Stereo1 = Options1->addAction(tr("Stereo"));
  Stereo1->setCheckable(true);
  View1 = MainMenu1->addMenu(tr("&View"));
  Visualization1 = View1->addAction(tr("Visualization"));
  Visualization1->setCheckable(true);
  Help1 = MainMenu1->addMenu(tr("&Help"));
}

void TfMain::FormCreate() {
  SetBackground(bgGradient);
  Idle = true;
}

void TfMain::FormShow() { ShowTrayIcon(false); }

bool TfMain::FormCloseQuery() {
  if (ExitRequested || !isVisible() || Idle) return true;
  // Audio runs and the user closed the visible window: live on in the tray.
  // A desktop without a tray would leave no way back, so there the window
  // only goes to the task bar.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    hide();
    ShowTrayIcon(true);
  } else {
    showMinimized();
  }
  return false;
}

void TfMain::FormDestroy() {}

void TfMain::showEvent(QShowEvent* event) {
  TDForm::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TfMain::closeEvent(QCloseEvent* event) {
  if (FormCloseQuery()) {
    event->accept();
    QApplication::quit();
  } else {
    event->ignore();
  }
}

void TfMain::ShowTrayIcon(bool visible) {
  if (!TrayIcon) {
    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setToolTip(QApplication::applicationName());
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) TrayIconClick();
    });
    connect(TrayIcon, &QSystemTrayIcon::messageClicked, this, &TfMain::TrayIconClick);
  }
  TrayIcon->setVisible(visible);
  if (visible) {
    TrayIcon->showMessage(QApplication::applicationName(), tr("Click here to open application form."),
                          QSystemTrayIcon::Information, 10000);
  }
}

void TfMain::TrayIconClick() {
  if (isHidden()) {
    show();
  } else {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
  }
}
