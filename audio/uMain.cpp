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
  CreateControls();
  SetFixedClientSize(267, 246);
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

namespace {

// One queued buffer: its header and its data block, taken when queued and
// handed back when the device returns it. The header's dwUser points back
// to the whole, so the handler that gets the header owns both again.
struct TQueuedBuffer {
  WAVEHDR Header;
  std::unique_ptr<char[]> Data;
  std::uint32_t Capacity = 0;
};

// Returned buffers kept for the next ones (UI thread only): a stream takes
// and returns dozens a second, all of the same size.
std::vector<std::unique_ptr<TQueuedBuffer>>& SpareBuffers() {
  static std::vector<std::unique_ptr<TQueuedBuffer>> spare;
  return spare;
}

std::unique_ptr<TQueuedBuffer> NewBuffer(std::uint32_t Size) {
  auto& spare = SpareBuffers();
  std::unique_ptr<TQueuedBuffer> b;
  if (!spare.empty() && spare.back()->Capacity == Size) {
    b = std::move(spare.back());
    spare.pop_back();
    b->Header = WAVEHDR{};
    // As a new block would be: a device that reports frames it did not
    // write (the file device past its input) gives silence, not old sound.
    std::memset(b->Data.get(), 0, Size);
  } else {
    b = std::make_unique<TQueuedBuffer>();
    b->Data = std::make_unique<char[]>(Size);
    b->Capacity = Size;
  }
  b->Header.lpData = b->Data.get();
  b->Header.dwBufferLength = Size;
  b->Header.dwUser = reinterpret_cast<std::uintptr_t>(b.get());
  return b;
}

void RecycleBuffer(std::unique_ptr<TQueuedBuffer> b) {
  auto& spare = SpareBuffers();
  // Only the current size is worth keeping.
  if (!spare.empty() && spare.back()->Capacity != b->Capacity) spare.clear();
  if (spare.size() < 64) spare.push_back(std::move(b));
}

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

std::unique_ptr<TQueuedBuffer> TakeBuffer(WAVEHDR* Header) {
  return std::unique_ptr<TQueuedBuffer>(reinterpret_cast<TQueuedBuffer*>(Header->dwUser));
}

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
void ShowCount(TDEdit* field, std::int64_t value) {
  if (field->number() == value) return;
  field->setNumber(value, QString::fromStdString(IntText(value, nsLocale)));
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

void TfMain::FormCreate() {
  WaveReceiver = new TWaveReceiver(this);
  DelayShowTimer = new QTimer(this);
  DelayShowTimer->setSingleShot(true);
  DelayShowTimer->setInterval(250);
  connect(DelayShowTimer, &QTimer::timeout, this, [this] {
    // A value that came meanwhile is shown now and starts the next pause.
    if (PanelDelay->number() == PendingDelay) return;
    ShowCount(PanelDelay, PendingDelay);
    DelayShowTimer->start();
  });
  // Session lock and unlock arrive as the codes 7 and 8; without a bus
  // nothing arrives and nothing is shown.
  AppClock();  // the clock's first reading is taken at start-up
  SessionWatcher = new TSessionLockWatcher(this);
  connect(SessionWatcher, &TSessionLockWatcher::SessionChange, this,
          [this](quint32 code) { WMWtsSessionChange(code); });
  SetBackground(bgGradient);
  Idle = true;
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

void TfMain::ButtonResetBufferClick() {
  Path.Backlog.Reset();
  if (!Idle) ShowOutputCount();
}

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
    fVisual->StreamRunning = [this] { return !Idle; };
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

void TfMain::CheckResult(const char* Text) {
  if (LastResult != MMSYSERR_NOERROR) ReportError(Text);
}

void TfMain::ShowInputCount() { ShowCount(PanelInput, InQueued); }

void TfMain::ShowOutputCount() {
  ShowCount(PanelOutput, OutQueued);
  const std::uint32_t rate = Format ? Format->nAvgBytesPerSec : 0;
  PendingDelay = DelayEstimate(OutBufferSize, OutQueued, Path.Backlog.Waiting(), rate);
  // The estimate moves by a millisecond or two with almost every buffer;
  // showing it at most four times a second keeps the repaints off the audio
  // path, and the field always ends on the latest value.
  if (!DelayShowTimer->isActive() && PanelDelay->number() != PendingDelay) {
    ShowCount(PanelDelay, PendingDelay);
    DelayShowTimer->start();
  }
}

void TfMain::StartAudio() {
  if (!Idle) return;
  ++HandlerDepth;
  std::uint32_t rate = 44100;
  try {
    rate = SampleRateFromText(Text(ComboBoxFrequency));
  } catch (const std::exception& e) {
    --HandlerDepth;
    ReportError(e.what());
    return;
  }
  const auto bits = static_cast<std::uint16_t>(Calibration.Calibrating ? 16 : 8 * (ComboBoxBits->currentIndex() + 1));
  Format = MakePcmWaveFormat(Stereo1->isChecked() ? 2 : 1, rate, bits);
  const int inMode = ComboBoxIn->currentIndex();
  const int outMode = ComboBoxOut->currentIndex();
  // The stream exists from here on: a second start from inside an error
  // report below (the button, "Record") finds it and does nothing, and
  // buffers returned inside such a report are refilled and counted as in any
  // other handler.
  Stopping = false;
  Idle = false;
  ButtonStart->setEnabled(false);

  if (inMode == 1 && chkWriteToFile->isChecked()) Recorder.StartRecording(OutputPath, *Format);

  if (inMode != 0) {
    MMRESULT r = waveInOpen(nullptr, 0, &*Format, nullptr, 0, WAVE_FORMAT_QUERY);
    LastResult = r;
    CheckResult("Record format not supported");
    if (r == MMSYSERR_NOERROR) {
      HWAVEIN h = nullptr;
      r = waveInOpen(&h, 0, &*Format, WaveReceiver, 0, CALLBACK_WINDOW);
      LastResult = r;
      CheckResult("Problem creating record handle");
      if (r == MMSYSERR_NOERROR) InHandle = h;
    }
  }
  if (outMode != omDisabled) {
    MMRESULT r = waveOutOpen(nullptr, 0, &*Format, nullptr, 0, WAVE_FORMAT_QUERY);
    LastResult = r;
    CheckResult("Play format not supported");
    if (r == MMSYSERR_NOERROR) {
      HWAVEOUT h = nullptr;
      r = waveOutOpen(&h, 0, &*Format, WaveReceiver, 0, CALLBACK_WINDOW);
      LastResult = r;
      CheckResult("Problem creating play handle");
      if (r == MMSYSERR_NOERROR) OutHandle = h;
    }
  }

  InQueued = 0;
  ShowInputCount();
  OutQueued = 0;
  ShowOutputCount();
  Path.Backlog.Clear();

  if (InHandle) {
    LastResult = waveInStart(InHandle);
    CheckResult("Start error");
    AddInBuffers();
  }
  if (OutHandle) AddOutBuffers();

  ComboBoxBits->setEnabled(false);
  Stereo1->setEnabled(false);
  ComboBoxFrequency->setEnabled(false);
  ButtonStop->setEnabled(true);
  if (fVisual) fVisual->DTimer1->SetEnabled(true);
  --HandlerDepth;
}

void TfMain::AddInBuffers() {
  while (InHandle && !Stopping && InQueued < static_cast<std::int64_t>(InBufferCount)) {
    auto buffer = NewBuffer(InBufferSize);
    WAVEHDR* h = &buffer->Header;
    const HWAVEIN handle = InHandle;
    MMRESULT r = waveInPrepareHeader(handle, h, sizeof(WAVEHDR));
    LastResult = r;
    CheckResult("In Prepare error");
    if (r != MMSYSERR_NOERROR) break;
    r = waveInAddBuffer(handle, h, sizeof(WAVEHDR));
    LastResult = r;
    if (r != MMSYSERR_NOERROR) {
      waveInUnprepareHeader(handle, h, sizeof(WAVEHDR));
      CheckResult("Add buffer error");
      break;
    }
    buffer.release();  // the device has it until it comes back
    ++InQueued;
  }
}

void TfMain::AddOutBuffers() {
  while (OutHandle && !Stopping && OutQueued < static_cast<std::int64_t>(OutBufferCount)) {
    auto buffer = NewBuffer(OutBufferSize);
    WAVEHDR* h = &buffer->Header;
    // Once capture has delivered, a buffer that finds less than its size
    // waiting plays silence and the sound behind it comes later for good:
    // the debug log says so, to tell such stalls from a growing delay.
    if (ComboBoxOut->currentIndex() == omAsInput && Path.Backlog.Written() > 0 &&
        Path.Backlog.Waiting() < h->dwBufferLength && LogAccepts(mlDebug))
      LogAdd("Output ran short of captured sound: " + std::to_string(Path.Backlog.Waiting()) + " bytes waited, " +
                 std::to_string(h->dwBufferLength) + " needed",
             mlDebug);
    Path.FillOutput(reinterpret_cast<std::uint8_t*>(h->lpData), h->dwBufferLength,
                    static_cast<TOutMode>(ComboBoxOut->currentIndex()), Format->wBitsPerSample,
                    Format->nSamplesPerSec);
    const HWAVEOUT handle = OutHandle;
    MMRESULT r = waveOutPrepareHeader(handle, h, sizeof(WAVEHDR));
    LastResult = r;
    CheckResult("Out Prepare error");
    if (r != MMSYSERR_NOERROR) break;
    r = waveOutWrite(handle, h, sizeof(WAVEHDR));
    LastResult = r;
    if (r != MMSYSERR_NOERROR) {
      waveOutUnprepareHeader(handle, h, sizeof(WAVEHDR));
      CheckResult("Wave out error");
      break;
    }
    buffer.release();
    ++OutQueued;
  }
}

void TfMain::MMWimData(WAVEHDR* Header) {
  auto buffer = TakeBuffer(Header);
  ++HandlerDepth;
  --InQueued;
  auto* data = reinterpret_cast<std::uint8_t*>(Header->lpData);
  const std::uint32_t n = Header->dwBytesRecorded;
  const int bits = Format ? Format->wBitsPerSample : 16;
  ApplyVolume(data, n, bits, Path.Volume);
  if (Calibration.Calibrating) Calibration.MeasurePeak(data, n, static_cast<std::uint16_t>(bits));
  if (ComboBoxIn->currentIndex() == 1 && n > 0) {
    Recorder.RecordBuffer(data, n, chkWriteToFile->isChecked(), RecordOnlyIfLocked1->isChecked(),
                          [&] { return Path.WriteGate(data, n, bits); });
    if (Recorder.StatusCaption() != ShownCaption) {
      ShownCaption = Recorder.StatusCaption();
      lblStatus->setText(tr(ShownCaption.c_str()));
    }
    if (Recorder.StatusHint() != ShownHint) {
      ShownHint = Recorder.StatusHint();
      lblStatus->setToolTip(QString::fromStdString(ShownHint));
    }
    Path.Backlog.Enter(data, n, ComboBoxOut->currentIndex() == omAsInput);
  }
  if (fVisual && VisualizesInput()) fVisual->VisualizeBuffer(data, static_cast<int>(Header->dwBufferLength), bits);
  LastResult = waveInUnprepareHeader(InHandle, Header, sizeof(WAVEHDR));
  CheckResult("In Un Prepare error");
  RecycleBuffer(std::move(buffer));
  if (!Stopping) AddInBuffers();
  ShowInputCount();
  --HandlerDepth;
  CloseIfDrained();
}

void TfMain::MMWomDone(WAVEHDR* Header) {
  auto buffer = TakeBuffer(Header);
  ++HandlerDepth;
  --OutQueued;
  const int bits = Format ? Format->wBitsPerSample : 16;
  if (fVisual && VisualizesOutput())
    fVisual->VisualizeBuffer(Header->lpData, static_cast<int>(Header->dwBufferLength), bits);
  LastResult = waveOutUnprepareHeader(OutHandle, Header, sizeof(WAVEHDR));
  CheckResult("Out Un Prepare error");
  RecycleBuffer(std::move(buffer));
  if (!Stopping) AddOutBuffers();
  ShowOutputCount();
  --HandlerDepth;
  CloseIfDrained();
}

void TfMain::CloseIfDrained() {
  if (HandlerDepth == 0 && !Idle && InQueued == 0 && OutQueued == 0) CloseAudio();
}

void TfMain::StopAudio() {
  if (Stopping) return;
  if (OutHandle) waveOutReset(OutHandle);
  if (InHandle) waveInReset(InHandle);
  ButtonStop->setEnabled(false);
  ComboBoxBits->setEnabled(true);
  Stereo1->setEnabled(true);
  ComboBoxFrequency->setEnabled(true);
  Stopping = true;
  // Inside a handler (a device failing during its report) the outermost
  // handler closes the stream when it is done.
  if (InQueued == 0 && OutQueued == 0 && HandlerDepth == 0) CloseAudio();
}

void TfMain::CloseAudio() {
  Recorder.StopRecording();
  lblStatus->setText(QString());
  lblStatus->setToolTip(QString());
  ShownCaption.clear();
  ShownHint.clear();
  Idle = true;
  if (InHandle) {
    waveInClose(InHandle);
    InHandle = nullptr;
  }
  if (OutHandle) {
    waveOutClose(OutHandle);
    OutHandle = nullptr;
  }
  Format.reset();
  if (fVisual) fVisual->DTimer1->SetEnabled(false);
  Path.Backlog.Clear();
  SpareBuffers().clear();
  ButtonStart->setEnabled(true);
}

void TfMain::DeviceFailed(const std::string& Text) {
  // Stop first, so that the buffers the failed device returns are not queued
  // again while the report is shown; the stream then closes by itself.
  StopAudio();
  ReportError(Text);
}

void TfMain::ShutdownAudio(int timeoutMs) {
  if (Idle) return;
  StopAudio();
  QDeadlineTimer deadline(timeoutMs);
  while (!Idle && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
  // A device that never gave its buffers back must not keep the recording
  // open: its header is complete after every buffer, so closing is safe.
  if (!Idle) Recorder.StopRecording();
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
