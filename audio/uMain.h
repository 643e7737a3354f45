// The main window: the whole user interface of the audio engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/uAudioStream.h"
#include "kit/uDForm.h"

class QAction;
class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QLabel;
class QMenu;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class TDButton;
class TDEdit;
class TLevelMeter;
class TfVisual;
class TDIniFile;
class TSessionLockWatcher;

class TfMain : public TDForm, private TStreamView {
  Q_OBJECT
 public:
  explicit TfMain(QWidget* parent = nullptr);
  ~TfMain() override;

  // Controls, named as in the settings file.
  TDButton* ButtonStart;
  TDButton* ButtonStop;
  TDButton* ButtonResetBuffer;
  QLabel* LabelInput;
  TDEdit* PanelInput;
  QComboBox* ComboBoxInBuffers;
  QLabel* LabelOutput;
  TDEdit* PanelOutput;
  QComboBox* ComboBoxOutBuffers;
  QLabel* LabelDelay;
  TDEdit* PanelDelay;
  QComboBox* ComboBoxDelay;
  QComboBox* ComboBoxIn;
  QComboBox* ComboBoxOut;
  QCheckBox* chkWriteToFile;
  QComboBox* ComboBoxWave;
  QLabel* lblStatus;
  QLabel* LabelBufferSize;
  QComboBox* ComboBoxBuffer;
  QLabel* LabelDepht;
  QComboBox* ComboBoxBits;
  QLabel* LabelFrequency;
  QComboBox* ComboBoxFrequency;
  QLabel* LabelVolume;
  QSlider* tbVolume;
  // Under the volume slider: the captured sound's peak after the volume.
  TLevelMeter* LevelMeter = nullptr;

  QMenu* File1;
  QMenu* Options1;
  QMenu* View1;
  QMenu* Help1;
  QAction* BrowseOutputFolder1;
  QAction* OutputDirectory1;
  QAction* RecordOnlyIfLocked1;
  QAction* WriteThreshold1;
  QAction* CalibrateThreshold1;
  QAction* Stereo1;
  QAction* Visualization1;
  QAction* LimitDelay1;
  QMenu* InputDevice1;
  QMenu* OutputDevice1;

  // The stream: devices, queues, buffers, delay line and recording. The
  // window only shows it and hands it the values of its controls.
  TAudioStream Stream{{}, this};
  // The stream's values under the names the handlers and settings use.
  std::uint32_t& InBufferCount = Stream.InBufferCount;
  std::uint32_t& OutBufferCount = Stream.OutBufferCount;
  std::uint32_t& InBufferSize = Stream.InBufferSize;
  std::uint32_t& OutBufferSize = Stream.OutBufferSize;
  TSamplePath& Path = Stream.Path;
  TRecorder& Recorder = Stream.Recorder;
  TCalibration& Calibration = Stream.Calibration;
  bool Idle() const { return Stream.Idle(); }

  QSystemTrayIcon* TrayIcon = nullptr;
  std::uint32_t DelayValue = 300;  // kept in the settings, read by nothing else
  std::string OutputPath;
  // The chosen devices as ALSA device strings ("": the default device).
  std::string InDevice;
  std::string OutDevice;

  TfVisual* fVisual = nullptr;
  TSessionLockWatcher* SessionWatcher = nullptr;

  void StartAudio();
  void StopAudio();
  // Stops a running stream and waits (at most `timeoutMs`) until every buffer
  // came back and the stream closed, so a recording is closed before the
  // window goes; used when the program ends.
  void ShutdownAudio(int timeoutMs = 3000);
  // Runs the handler of a device event; false for other events.
  bool WaveEvent(QEvent* event);
  void MMWimData(WAVEHDR* Header);
  void MMWomDone(WAVEHDR* Header);
  void WMWtsSessionChange(std::uint32_t Code);
  void RWOptions(bool Save);
  // Reads the settings and applies them as the change handlers do (at
  // creation and after a reload).
  void LoadOptions();

  void ShowTrayIcon(bool visible);
  void TrayIconClick();
  // A second start of the program: the window comes forward, out of the
  // tray too; one the user minimised stays so, unless minimising stands in
  // for the tray (a desktop without one).
  void BringForward();

  // Handlers.
  void ButtonStartClick() { StartAudio(); }
  void ButtonStopClick() { StopAudio(); }
  void ButtonResetBufferClick();
  void ComboBoxInBuffersChange();
  void ComboBoxOutBuffersChange();
  void ComboBoxBufferChange();
  void ComboBoxWaveChange();
  void ComboBoxDelayChange();
  void ComboBoxInSelect();
  void ComboBoxOutSelect();
  void tbVolumeChange();
  void Stereo1Click();
  void RecordOnlyIfLocked1Click();
  void OutputDirectory1Click();
  void BrowseOutputFolder1Click();
  void WriteThreshold1Click();
  void CalibrateThreshold1Click();
  void Visualization1Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void CreateStreamMenu();
  void CreateLevelMeter();
  void ConnectHandlers();
  void ConnectStream();
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormDestroy();

  // What the window shows of the stream.
  void StreamStateChanged() override;
  void ShowInputCount(std::int32_t InQueued) override;
  void ShowOutputCount(std::int32_t OutQueued, std::int64_t DelayMs) override;
  void ShowRecordStatus(const std::string& Caption, const std::string& Hint) override;
  void CapturedBuffer(const std::uint8_t* Data, std::uint32_t Length, std::uint32_t Recorded, int Bits) override;
  void PlayedBuffer(const std::uint8_t* Data, std::uint32_t Length, int Bits) override;
  void DeviceFailed(const std::string& Text);
  // The settings object this window registered with.
  TDIniFile* SettingsIni = nullptr;
  // Receives the devices' events: a plain object, so they skip the window's
  // event filters (the menu bar's) and widget event handling.
  QObject* WaveReceiver = nullptr;
  // The three counters are shown at most every 250 ms (ShowCounters).
  QTimer* CountShowTimer = nullptr;
  std::int64_t PendingInput = 0;
  std::int64_t PendingOutput = 0;
  std::int64_t PendingDelay = 0;
  // Shows what changed; true if anything did.
  bool ShowPendingCounts();
  // Shows the latest values at once unless a pause is running; then they
  // follow at its end.
  void ShowCounters();
};

// True only while the common Exit command closes the main window.
extern bool ExitRequested;
