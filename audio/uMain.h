// The main window: the whole user interface of the audio engine.
#pragma once

#include "kit/uDForm.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QSlider;
class QSystemTrayIcon;
class TDButton;
class TDEdit;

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

  // No audio stream exists.
  bool Idle = true;
  QSystemTrayIcon* TrayIcon = nullptr;

  void ShowTrayIcon(bool visible);
  void TrayIconClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void CreateMenu();
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormDestroy();
};

// True only while the common Exit command closes the main window.
extern bool ExitRequested;
