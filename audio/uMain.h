// The main window: the whole user interface of the audio engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/uRecord.h"
#include "audio/uSamplePath.h"
#include "kit/uDForm.h"
#include "platform/uWaveDevice.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class TDButton;
class TDEdit;
class TfVisual;
class TDIniFile;
class TSessionLockWatcher;

class TfMain : public TDForm {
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

  // The stream.
  HWAVEIN InHandle = nullptr;
  HWAVEOUT OutHandle = nullptr;
  std::int32_t InQueued = 0;   // capture buffers handed to the device, not yet returned
  std::int32_t OutQueued = 0;  // playback buffers handed to the device, not yet returned
  TCalibration Calibration;
  QSystemTrayIcon* TrayIcon = nullptr;
  std::optional<PCMWAVEFORMAT> Format;
  bool Stopping = false;  // returned buffers are not queued again
  bool Idle = true;       // no audio stream exists

  // Values the controls maintain.
  std::uint32_t InBufferCount = 8, OutBufferCount = 8;
  std::uint32_t InBufferSize = 4096, OutBufferSize = 4096;
  std::uint32_t DelayValue = 300;  // kept in the settings, read by nothing else
  std::string OutputPath;
  MMRESULT LastResult = MMSYSERR_NOERROR;

  // Sample path (volume, delay line, tone, threshold with hold) and recording.
  TSamplePath Path;
  TRecorder Recorder;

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
  void ConnectHandlers();
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormDestroy();

  void CloseAudio();
  void AddInBuffers();
  void AddOutBuffers();
  void CheckResult(const char* Text);
  void ShowInputCount();
  void ShowOutputCount();
  void DeviceFailed(const std::string& Text);
  // Closes the stream when no buffer is outstanding, but only from the
  // outermost handler: a handler nested in another one's error report must
  // not tear down the devices under it.
  void CloseIfDrained();
  int HandlerDepth = 0;
  // The settings object this window registered with.
  TDIniFile* SettingsIni = nullptr;
  // Receives the devices' events: a plain object, so they skip the window's
  // event filters (the menu bar's) and widget event handling.
  QObject* WaveReceiver = nullptr;
  // The status caption (untranslated) and hint last shown.
  std::string ShownCaption;
  std::string ShownHint;
  // The delay field is shown at most every 250 ms.
  QTimer* DelayShowTimer = nullptr;
  std::int64_t PendingDelay = 0;
};

// True only while the common Exit command closes the main window.
extern bool ExitRequested;
