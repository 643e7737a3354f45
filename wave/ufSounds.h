// The Sounds dialog: lists the sound events with their files and lengths,
// and previews, enables, disables and re-assigns them (context menu or
// double click), with the switches for all sounds and for music.
#pragma once

#include <QDialog>

class QAction;
class QMenu;
class QPushButton;
class QTreeWidget;

// Registers the sound settings if not done yet, shows the dialog modally
// over the main window and frees it afterwards.
void ShowSoundsDialog();

class TfSounds : public QDialog {
  Q_OBJECT
 public:
  explicit TfSounds(QWidget* Parent = nullptr);
  ~TfSounds() override;

  // Column positions of the list.
  enum { colEvent, colEnabled, colFileName, colLength };
  // The context menu actions by tag.
  enum TSoundAction { saPreview, saEnable, saDisable, saSelect, saSetDefault, saSetBeep };

  QTreeWidget* DViewSounds;
  QMenu* PopupMenuSounds;
  QAction* Preview1;
  QAction* Enable1;
  QAction* Disable1;
  QAction* Select1;
  QAction* SetDefault1;
  QAction* SetBeep1;
  QPushButton* ButtonSounds;
  QPushButton* ButtonMusic;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;
  QPushButton* ButtonApply;

  // Loads the working records from the events and shows them.
  void FormShow();
  // Applies one context menu action to every selected row.
  void Select1Click(TSoundAction Action);
  // Enables and checks Enable and Disable for the current row.
  void PopupMenuSoundsPopup();
  // Hands the working records and the switches to the events.
  void ButtonApplyClick();

 protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void paintEvent(QPaintEvent* Event) override;

 private:
  int S(int Logical) const;
  void RWOptions(bool Save);
  void FormResize();
  void RefreshRows();
  void ChooseFile(int Row);
  double FScale = 1.0;
};
