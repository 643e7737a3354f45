#include "audio/uMain.h"

#include "audio/uDeviceMenu.h"
#include "audio/uLevelMeter.h"
#include "audio/uWaveOps.h"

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

#include <QCoreApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/uDIniFile.h"
#include "core/uFiles.h"
#include "core/uLog.h"
#include "core/uParams.h"
#include "core/uProjectInfo.h"
#include "kit/uRWControls.h"
#include "expr/Errors.h"
#include "expr/uInputFormat.h"
#include "expr/uOutputFormat.h"
#include "kit/uDButton.h"
#include "kit/uDEdit.h"
#include "kit/NumberField.h"
#include "messages/uGetInt.h"
#include "messages/uMsg.h"
#include "platform/uSessionLock.h"
#include "platform/uShellOpen.h"
#include "platform/uWaveDevice.h"
#include "visual/VisualSettings.h"
#include "visual/uDTimer.h"
#include "visual/uVisual.h"
#include "wave/uSounds.h"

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
  CreateStreamMenu();
  CreateControls();
  CreateLevelMeter();
  FormCreate();
}

TfMain::~TfMain() { FormDestroy(); }

void TfMain::CreateControls() {
  // Every accelerator of the window is unique, menus included: Alt+F and
  // Alt+O open File and Options, so the labels and buttons use other letters.
  TDClient* c = Client();
  const QStringList counts{"1", "2", "4", "8", "16", "32", "64", "128", "256"};

  ButtonStart = new TDButton(tr("&Start"), c);
  c->Place(ButtonStart, 8, 8, 73, 25);
  ButtonStop = new TDButton(tr("S&top"), c);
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

  LabelOutput = new QLabel(tr("O&utput Buffers"), c);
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

  LabelFrequency = new QLabel(tr("Fr&equency [Hz]"), c);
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

  // The settings keys come from these names.
  const std::pair<QObject*, const char*> names[] = {
      {ButtonStart, "ButtonStart"},       {ButtonStop, "ButtonStop"},
      {ButtonResetBuffer, "ButtonResetBuffer"}, {LabelInput, "LabelInput"},
      {PanelInput, "PanelInput"},         {ComboBoxInBuffers, "ComboBoxInBuffers"},
      {LabelOutput, "LabelOutput"},       {PanelOutput, "PanelOutput"},
      {ComboBoxOutBuffers, "ComboBoxOutBuffers"}, {LabelDelay, "LabelDelay"},
      {PanelDelay, "PanelDelay"},         {ComboBoxDelay, "ComboBoxDelay"},
      {ComboBoxIn, "ComboBoxIn"},         {ComboBoxOut, "ComboBoxOut"},
      {chkWriteToFile, "chkWriteToFile"}, {ComboBoxWave, "ComboBoxWave"},
      {lblStatus, "lblStatus"},           {LabelBufferSize, "LabelBufferSize"},
      {ComboBoxBuffer, "ComboBoxBuffer"}, {LabelDepht, "LabelDepht"},
      {ComboBoxBits, "ComboBoxBits"},     {LabelFrequency, "LabelFrequency"},
      {ComboBoxFrequency, "ComboBoxFrequency"}, {LabelVolume, "LabelVolume"},
      {tbVolume, "tbVolume"}};
  for (const auto& [object, name] : names) object->setObjectName(QString::fromLatin1(name));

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
  RecordOnlyIfLocked1->setObjectName(QStringLiteral("RecordOnlyIfLocked1"));
  Options1->addSeparator();
  WriteThreshold1 = Options1->addAction(tr("Write Threshold..."));
  CalibrateThreshold1 = Options1->addAction(tr("Calibrate Threshold"));
  Options1->addSeparator();
  Stereo1 = Options1->addAction(tr("Stereo"));
  Stereo1->setObjectName(QStringLiteral("Stereo1"));
  Stereo1->setCheckable(true);
  View1 = MainMenu1->addMenu(tr("&View"));
  Visualization1 = View1->addAction(tr("Visualization"));
  Visualization1->setCheckable(true);
  Visualization1->setObjectName(QStringLiteral("Visualization1"));
  Help1 = MainMenu1->addMenu(tr("&Help"));
}

// The meter's height; the window grows by it, and no other control moves.
constexpr int LevelMeterHeight = 14;

void TfMain::CreateLevelMeter() {
  TDClient* c = Client();
  LevelMeter = new TLevelMeter(c);
  c->Place(LevelMeter, 16, 246, 223, LevelMeterHeight);
  SetFixedClientSize(267, 246 + LevelMeterHeight);
}

void TfMain::CreateStreamMenu() {
  Options1->addSeparator();
  LimitDelay1 = Options1->addAction(tr("Limit Delay"));
  LimitDelay1->setObjectName(QStringLiteral("LimitDelay1"));
  LimitDelay1->setCheckable(true);
  LimitDelay1->setChecked(true);
  // The lists are read afresh whenever a submenu opens: devices come and go.
  InputDevice1 = Options1->addMenu(tr("Input Device"));
  InputDevice1->setObjectName(QStringLiteral("InputDevice1"));
  OutputDevice1 = Options1->addMenu(tr("Output Device"));
  OutputDevice1->setObjectName(QStringLiteral("OutputDevice1"));
  connect(InputDevice1, &QMenu::aboutToShow, this, [this] {
    FillDeviceMenu(InputDevice1, true, InDevice, [this](const std::string& d) { InDevice = d; });
  });
  connect(OutputDevice1, &QMenu::aboutToShow, this, [this] {
    FillDeviceMenu(OutputDevice1, false, OutDevice, [this](const std::string& d) { OutDevice = d; });
  });
}

namespace {

// Hands the devices' events to the window's handlers.
class TWaveReceiver : public QObject {
 public:
  explicit TWaveReceiver(TfMain* main) : QObject(main), Main(main) {}

 protected:
  void customEvent(QEvent* event) override {
    if (!Main->WaveEvent(event)) QObject::customEvent(event);
  }

 private:
  TfMain* const Main;
};

// A change handler's conversion error reaches the user; the variable keeps
// its value.
template <typename F>
void Convert(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    ReportError(e.what());
  }
}

std::string Text(const QComboBox* c) { return c->currentText().toStdString(); }

// The fields' conversions, in the user's number format and within the
// fields' limits; a text a field refuses throws.
std::uint32_t BufferCountFromText(const std::string& T) { return UIntFromText(T, true, 1, 32, 65536); }
std::uint32_t BufferSizeFromText(const std::string& T) { return UIntFromText(T, true, 4, 4096, 32768); }
long double ToneFromText(const std::string& T) { return FloatFromText(T, true, nullptr, 0.001L, 1000, 96000); }
std::uint32_t DelayFromText(const std::string& T) { return UIntFromText(T, true, 1, 300, 2000); }
std::uint32_t SampleRateFromText(const std::string& T) { return UIntFromText(T, true, 1, 44100, 96000); }
// The stored volume, in the settings file's number format.
std::int32_t VolumeFromText(const std::string& T) { return IntFromText(T, false, 0, 100, 1000); }

// Sees the application's quit request before Qt closes the windows for it.
class TQuitWatcher : public QObject {
 public:
  TQuitWatcher(QObject* parent, std::function<void()> onQuit) : QObject(parent), OnQuit(std::move(onQuit)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) OnQuit();
    return false;
  }

 private:
  std::function<void()> OnQuit;
};

// The counters are shown after every buffer but rarely change; formatting
// and repainting an unchanged value would cost more than the sample path.
// True if the value changed.
bool ShowCount(TDEdit* field, std::int64_t value) {
  if (field->number() == value) return false;
  field->setNumber(value, QString::fromStdString(IntText(value, nsLocale)));
  return true;
}

// Recordings go to the per-user data folder unless the user chose another;
// the stored value keeps "%appdata%" unexpanded.
std::string DefaultOutputPath() {
  return "%appdata%/" + GetProjectInfo(piCompanyName) + "/" + GetProjectInfo(piInternalName) + "/";
}

}  // namespace

void TfMain::ConnectHandlers() {
  connect(ButtonStart, &QAbstractButton::clicked, this, &TfMain::ButtonStartClick);
  connect(ButtonStop, &QAbstractButton::clicked, this, &TfMain::ButtonStopClick);
  connect(ButtonResetBuffer, &QAbstractButton::clicked, this, &TfMain::ButtonResetBufferClick);
  // The number fields take a typed value on Enter, on leaving the field and
  // on a choice from the list; while typing they only mark a bad text.
  const auto field = [](QComboBox* combo, auto convert, std::function<void()> commit) {
    new TNumberField(combo, [convert](const std::string& text) { convert(text); }, std::move(commit));
  };
  field(ComboBoxInBuffers, BufferCountFromText, [this] { ComboBoxInBuffersChange(); });
  field(ComboBoxOutBuffers, BufferCountFromText, [this] { ComboBoxOutBuffersChange(); });
  field(ComboBoxBuffer, BufferSizeFromText, [this] { ComboBoxBufferChange(); });
  field(ComboBoxWave, ToneFromText, [this] { ComboBoxWaveChange(); });
  field(ComboBoxDelay, DelayFromText, [this] { ComboBoxDelayChange(); });
  field(ComboBoxFrequency, SampleRateFromText, {});  // read when a stream starts
  connect(ComboBoxIn, &QComboBox::activated, this, &TfMain::ComboBoxInSelect);
  connect(ComboBoxOut, &QComboBox::activated, this, &TfMain::ComboBoxOutSelect);
  connect(tbVolume, &QSlider::valueChanged, this, &TfMain::tbVolumeChange);
  connect(Stereo1, &QAction::triggered, this, &TfMain::Stereo1Click);
  connect(RecordOnlyIfLocked1, &QAction::triggered, this, &TfMain::RecordOnlyIfLocked1Click);
  connect(OutputDirectory1, &QAction::triggered, this, &TfMain::OutputDirectory1Click);
  connect(BrowseOutputFolder1, &QAction::triggered, this, &TfMain::BrowseOutputFolder1Click);
  connect(WriteThreshold1, &QAction::triggered, this, &TfMain::WriteThreshold1Click);
  connect(CalibrateThreshold1, &QAction::triggered, this, &TfMain::CalibrateThreshold1Click);
  connect(Visualization1, &QAction::triggered, this, &TfMain::Visualization1Click);
}

void TfMain::ConnectStream() {
  Stream.Ops = WaveDeviceOps(WaveReceiver);
  // The modes and the recording switches reach the stream at once; it reads
  // them at its next buffer.
  const auto modes = [this] {
    Stream.InMode = ComboBoxIn->currentIndex();
    Stream.OutMode = static_cast<TOutMode>(ComboBoxOut->currentIndex());
    Stream.WriteToFile = chkWriteToFile->isChecked();
    Stream.RecordOnlyIfLocked = RecordOnlyIfLocked1->isChecked();
    Stream.LimitDelay = LimitDelay1->isChecked();
  };
  modes();
  connect(ComboBoxIn, &QComboBox::currentIndexChanged, this, modes);
  connect(ComboBoxOut, &QComboBox::currentIndexChanged, this, modes);
  connect(chkWriteToFile, &QCheckBox::toggled, this, modes);
  connect(RecordOnlyIfLocked1, &QAction::toggled, this, modes);
  connect(LimitDelay1, &QAction::toggled, this, modes);
}

void TfMain::FormCreate() {
  WaveReceiver = new TWaveReceiver(this);
  CountShowTimer = new QTimer(this);
  CountShowTimer->setSingleShot(true);
  CountShowTimer->setInterval(250);
  connect(CountShowTimer, &QTimer::timeout, this, [this] {
    // A value that came meanwhile is shown now and starts the next pause.
    if (ShowPendingCounts()) CountShowTimer->start();
  });
  // Session lock and unlock arrive as the codes 7 and 8; without a bus
  // nothing arrives and nothing is shown.
  AppClock();  // the clock's first reading is taken at start-up
  SessionWatcher = new TSessionLockWatcher(this);
  connect(SessionWatcher, &TSessionLockWatcher::SessionChange, this,
          [this](quint32 code) { WMWtsSessionChange(code); });
  SetBackground(bgGradient);
  ConnectHandlers();
  // Quitting closes every window, the visualisation too, before the
  // settings are written for the last time: the View setting keeps what the
  // user left. (The program never refuses its own quit requests, so the
  // item is not needed afterwards.)
  new TQuitWatcher(this, [this] {
    if (fVisual) fVisual->MainVisualizationItem = nullptr;
  });
  // The settings object calls back for the periodic save, for a reload after
  // an outside change and at the end, so the window's settings survive even
  // a killed program.
  if (AppIni) {
    SettingsIni = AppIni;
    AppIni->RegisterRW(this, [this](bool Save) {
      if (Save)
        RWOptions(true);
      else
        LoadOptions();
    });
  } else {
    LoadOptions();
  }
  RegisterParam("Record", "Start recording to file", [this](const std::string&) { StartAudio(); });
}

void TfMain::LoadOptions() {
  RWOptions(false);
  ConnectStream();
  ComboBoxInBuffersChange();
  ComboBoxOutBuffersChange();
  ComboBoxBufferChange();
  ComboBoxWaveChange();
  ComboBoxDelayChange();
  ComboBoxInSelect();
  ComboBoxOutSelect();
  tbVolumeChange();
  // After a reload the visualisation window follows the settings too.
  if (fVisual) fVisual->ShowSettings();
  if (isVisible() && !isMinimized() && Visualization1->isChecked() != (fVisual && fVisual->isVisible()))
    Visualization1Click();
}

void TfMain::FormShow() {
  // The item remembers that the visualisation was open. Coming back from the
  // tray must not hide a visualisation window that stayed open meanwhile.
  if (Visualization1->isChecked() && !isMinimized() && !(fVisual && fVisual->isVisible())) Visualization1Click();
  ShowTrayIcon(false);
}

bool TfMain::FormCloseQuery() {
  RWOptions(true);
  if (ExitRequested || !isVisible() || Idle()) return true;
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

void TfMain::FormDestroy() {
  // Stores the settings; the visualisation window is still as the user left it.
  if (SettingsIni && SettingsIni == AppIni) SettingsIni->UnregisterRW(this);
  SettingsIni = nullptr;
  if (fVisual) {
    fVisual->close();
    delete fVisual;  // owned by this window; freed before the window's other parts
    fVisual = nullptr;
  }
}

// --- Settings ---------------------------------------------------------------


void TfMain::RWOptions(bool Save) {
  if (!AppIni) return;
  TDIniFile& ini = *AppIni;
  const std::string sec = "Options";
  // The combo boxes' change handlers stay quiet while they are read;
  // FormCreate calls them afterwards.
  for (QComboBox* c : {ComboBoxIn, ComboBoxOut, ComboBoxInBuffers, ComboBoxOutBuffers, ComboBoxDelay, ComboBoxWave,
                       ComboBoxBuffer, ComboBoxBits, ComboBoxFrequency})
    RWComboBox(ini, sec, Save, c);
  RWCheckBox(ini, sec, Save, chkWriteToFile);
  RWMenuItem(ini, sec, Save, Stereo1);
  if (!Save) OutputPath = DefaultOutputPath();
  ini.RWString(sec, "OutputPath", Save, OutputPath);
  RWMenuItem(ini, sec, Save, RecordOnlyIfLocked1);
  if (Save) {
    ini.RWInteger(sec, "Volume", Save, Path.Volume);
  } else {
    // Read as a number within the track bar's range, so that a value beyond
    // it ("1e308") is reported as a typed one is; the volume then keeps its
    // value.
    const std::string stored = ini.ReadString(sec, "Volume", "");
    if (!stored.empty()) Convert([&] { Path.Volume = VolumeFromText(stored); });
    const QSignalBlocker b(tbVolume);
    tbVolume->setValue(Path.Volume);
  }
  ini.RWInteger(sec, "Write Threshold", Save, Path.Threshold);
  RWMenuItem(ini, sec, Save, LimitDelay1);
  ini.RWString(sec, "InDevice", Save, InDevice);
  ini.RWString(sec, "OutDevice", Save, OutDevice);
  RWMenuItem(ini, "View", Save, Visualization1);
  RWGraphOptions(ini, Save);
  RWFormPos(ini, Save, this);
}

// --- Change handlers --------------------------------------------------------

void TfMain::ComboBoxInBuffersChange() {
  Convert([&] { InBufferCount = BufferCountFromText(Text(ComboBoxInBuffers)); });
}

void TfMain::ComboBoxOutBuffersChange() {
  Convert([&] { OutBufferCount = BufferCountFromText(Text(ComboBoxOutBuffers)); });
}

void TfMain::ComboBoxBufferChange() {
  Convert([&] {
    InBufferSize = BufferSizeFromText(Text(ComboBoxBuffer));
    OutBufferSize = InBufferSize;
  });
}

void TfMain::ComboBoxWaveChange() {
  Convert([&] { Path.ToneFrequency = ToneFromText(Text(ComboBoxWave)); });
}

void TfMain::ComboBoxDelayChange() {
  Convert([&] { DelayValue = DelayFromText(Text(ComboBoxDelay)); });
}

void TfMain::ComboBoxInSelect() { ComboBoxInBuffers->setEnabled(ComboBoxIn->currentIndex() > 0); }

void TfMain::ComboBoxOutSelect() {
  ComboBoxWave->setVisible(ComboBoxOut->currentIndex() == omFrequency);
  ComboBoxOutBuffers->setEnabled(ComboBoxOut->currentIndex() > 0);
}

void TfMain::tbVolumeChange() {
  Path.Volume = tbVolume->value();
  LabelVolume->setText(tr("Input Volume: ") + QString::fromStdString(IntText(Path.Volume, nsLocale)) + "%");
  LabelVolume->adjustSize();
}

void TfMain::Stereo1Click() {
  // QAction toggles its own check mark when triggered.
}

void TfMain::RecordOnlyIfLocked1Click() {
  // QAction toggles its own check mark when triggered.
}

void TfMain::ButtonResetBufferClick() { Stream.ResetBuffer(); }

void TfMain::OutputDirectory1Click() {
  const QString title = tr("Select where sound files will be saved.");
  const QString chosen = QFileDialog::getExistingDirectory(this, title, QString::fromStdString(FullPath(OutputPath)));
  if (chosen.isEmpty()) return;
  OutputPath = chosen.toStdString();
  if (OutputPath.back() != '/') OutputPath += '/';
}

void TfMain::BrowseOutputFolder1Click() { ShellOpen(FullPath(OutputPath)); }

void TfMain::Visualization1Click() {
  if (!fVisual) {
    fVisual = new TfVisual(this);
    fVisual->MainVisualizationItem = Visualization1;
    fVisual->SetStreamRunning(!Idle() && !Stream.Starting());
  }
  fVisual->setVisible(!fVisual->isVisible());
}

void TfMain::WriteThreshold1Click() { GetWriteThreshold(Path.Threshold); }

void TfMain::CalibrateThreshold1Click() {
  TCalibrationSteps steps;
  steps.StartAudio = [this] { StartAudio(); };
  steps.WaitAndProcess = [](unsigned ms) {
    // The device keeps filling queued buffers meanwhile; they are measured
    // when the pending events are handled.
    QThread::msleep(ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  };
  steps.StopAudio = [this] { StopAudio(); };
  steps.PlayDoneSound = [] { PlayWindowsSound("SystemAsterisk"); };
  steps.SetBusyCursor = [](bool busy) {
    if (busy)
      QApplication::setOverrideCursor(Qt::WaitCursor);
    else
      QApplication::restoreOverrideCursor();
  };
  CalibrateThreshold(Calibration, Path.Threshold, steps);
}

// --- The stream ---------------------------------------------------------------

void TfMain::ShowInputCount(std::int32_t InQueued) {
  PendingInput = InQueued;
  ShowCounters();
}

void TfMain::ShowOutputCount(std::int32_t OutQueued, std::int64_t DelayMs) {
  PendingOutput = OutQueued;
  PendingDelay = DelayMs;
  ShowCounters();
}

bool TfMain::ShowPendingCounts() {
  bool changed = ShowCount(PanelInput, PendingInput);
  changed = ShowCount(PanelOutput, PendingOutput) || changed;
  changed = ShowCount(PanelDelay, PendingDelay) || changed;
  return changed;
}

void TfMain::ShowCounters() {
  // The delay estimate moves by a millisecond or two with almost every
  // buffer, and the queue counts step down and up again between a played
  // buffer and its refill whenever capture comes a little after it (at
  // 4 x 1024 bytes that repainted a field 86 times a second and doubled the
  // UI thread's CPU). Shown at most four times a second, the repaints stay
  // off the audio path, and the fields always end on the latest values.
  if (!CountShowTimer->isActive() && ShowPendingCounts()) CountShowTimer->start();
}

void TfMain::ShowRecordStatus(const std::string& Caption, const std::string& Hint) {
  lblStatus->setText(Caption.empty() ? QString() : tr(Caption.c_str()));
  lblStatus->setToolTip(QString::fromStdString(Hint));
}

void TfMain::StreamStateChanged() {
  const bool idle = Stream.Idle();
  // Running and past its start: the format is fixed and Stop is offered.
  const bool running = !idle && !Stream.Stopping() && !Stream.Starting();
  ButtonStart->setEnabled(idle);
  ButtonStop->setEnabled(running);
  ComboBoxBits->setEnabled(!running);
  Stereo1->setEnabled(!running);
  ComboBoxFrequency->setEnabled(!running);
  if (fVisual) fVisual->SetStreamRunning(!idle && !Stream.Starting());
  if (idle) LevelMeter->Reset();
}

void TfMain::CapturedBuffer(const std::uint8_t* Data, std::uint32_t Length, std::uint32_t Recorded, int Bits) {
  if (fVisual && VisualizesInput()) fVisual->VisualizeBuffer(Data, static_cast<int>(Length), Bits);
  // Nobody sees the meter of a hidden or minimised window: no work for it.
  if (LevelMeter->isVisible() && !isMinimized()) LevelMeter->AddBuffer(Data, Recorded, Bits);
}

void TfMain::PlayedBuffer(const std::uint8_t* Data, std::uint32_t Length, int Bits) {
  if (fVisual && VisualizesOutput()) fVisual->VisualizeBuffer(Data, static_cast<int>(Length), Bits);
}

void TfMain::StartAudio() {
  if (!Stream.Idle()) return;
  // The controls' values as they are now; the rate is converted only here.
  try {
    Stream.SamplesPerSec = SampleRateFromText(Text(ComboBoxFrequency));
  } catch (const std::exception& e) {
    ReportError(e.what());
    return;
  }
  Stream.BitsPerSample = static_cast<std::uint16_t>(8 * (ComboBoxBits->currentIndex() + 1));
  Stream.Channels = Stereo1->isChecked() ? 2 : 1;
  Stream.OutputPath = OutputPath;
  SetWaveDeviceNames(InDevice, OutDevice);
  Stream.StartAudio();
}

void TfMain::StopAudio() { Stream.StopAudio(); }

void TfMain::MMWimData(WAVEHDR* Header) { Stream.MMWimData(Header); }

void TfMain::MMWomDone(WAVEHDR* Header) { Stream.MMWomDone(Header); }

void TfMain::DeviceFailed(const std::string& Text) { Stream.DeviceFailed(Text); }

void TfMain::ShutdownAudio(int timeoutMs) {
  if (Stream.Idle()) return;
  Stream.StopAudio();
  QDeadlineTimer deadline(timeoutMs);
  while (!Stream.Idle() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  // A device that never gave its buffers back must not keep the recording
  // open: its header is complete after every buffer, so closing is safe.
  if (!Stream.Idle()) Stream.Recorder.StopRecording();
}

void TfMain::WMWtsSessionChange(std::uint32_t Code) { Recorder.SessionChange(Code); }

bool TfMain::WaveEvent(QEvent* event) {
  const auto type = event->type();
  if (type == WaveEventType(MM_WIM_DATA)) {
    MMWimData(static_cast<TWaveEvent*>(event)->Header());
  } else if (type == WaveEventType(MM_WOM_DONE)) {
    MMWomDone(static_cast<TWaveEvent*>(event)->Header());
  } else if (type == WaveEventType(MM_WIM_ERROR) || type == WaveEventType(MM_WOM_ERROR)) {
    DeviceFailed(static_cast<TWaveEvent*>(event)->ErrorText());
  } else {
    return false;
  }
  return true;
}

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

void TfMain::BringForward() {
  if (!isHidden() && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) return;
  TrayIconClick();
}
