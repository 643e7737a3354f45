// The message dialog: shows every message and question of the program,
// keeps the process-wide message history, and answers for the report/ask
// API of messages/uMsg.h once installed as its presenter.
#pragma once

#include <QColor>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/uTypes.h"
#include "messages/uMsg.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class TDTimer;

// One message of the history.
struct TIgnore {
  TMessageLevel Level = mlInformation;
  bool Retry = false;
  std::uint8_t AnswerForAll = 0;  // 0 none, 1 "Use Answer for All", 2 "Never Show"
  std::string Text;               // untranslated, unfilled
  std::vector<std::string> Params;
  std::int32_t Answer = -1;  // position of the chosen caption, -1 while unanswered
  std::vector<std::string> Buttons;
  double Created = 0;         // local date-time, days since 1899-12-30
  std::uint16_t TimeLeft = 15;  // seconds; 0 once answered or clicked into
};

// Every message shown or suppressed during the run, oldest first.
const std::vector<TIgnore>& MessageHistory();
// 0 at start, 1 after any "Use Answer for All", 2 after any "Never Show".
std::uint8_t MessageAnswerMode();

// Installs the dialog as the presenter of the report/ask API; the program
// calls it once at start-up, after the QApplication exists.
void InstallMessageDialog();
// Removes it again (messages then go to the log and standard error).
void UninstallMessageDialog();

// The presenter itself: ShowMessageDialog's algorithm.
TMessageAnswer PresentMessage(const TMessageRequest& request);

// "View Messages...": the history on its newest entry, or "No message found."
void ShowMessageHistory();

// A colour of the 1530-step wheel (red, yellow, green, cyan, blue, magenta).
QColor WheelColor(int position);
// The colour of the parameter at position index (from 0) on a text colour.
QColor ParameterColor(int index, const QColor& textColor);

// Forgets the history and the answer mode, as in a fresh run.
void ResetMessageDialog();
// The millisecond tick count of the countdown (CLOCK_MONOTONIC); replaceable
// so the countdown can be driven without waiting.
void SetMessageDialogClock(std::function<std::int64_t()> clock);

class TfMsgDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TfMsgDlg(QWidget* parent = nullptr);
  ~TfMsgDlg() override;

  // The entry shown (index into MessageHistory()).
  int ShownIndex() const { return FShown; }
  void ShowEntry(int index);
  // Opening: countdown reset, newest entry, timer on.
  void Open();
  // A message arrived while open: the count and paging follow.
  void HistoryGrew();
  // Whether the last closing was the countdown's.
  bool TimedOut() const { return FTimedOut; }

  // Handlers, public so they can be driven directly.
  void AnswerClick(int position);
  void ButtonLeftClick();
  void ButtonRightClick();
  void ButtonExitClick();
  void EditIndexChange();
  void Timer1Timer();
  void UserActivity();
  void SetShift(bool down);
  bool ShiftDown() const { return FShift; }

  QLabel* LabelMessage;
  QPushButton* ButtonLeft;
  QLineEdit* EditIndex;
  QPushButton* ButtonRight;
  QLabel* LabelX;
  QLabel* PanelCount;
  QLabel* Image;
  QLabel* LabelTimeLeft;
  QLabel* PanelTimeLeft;
  QLabel* LabelCreated;
  QLabel* PanelCreated;
  QTextEdit* MemoMsg;
  QPushButton* ButtonExit;
  QPushButton* ButtonAll;
  QFrame* Bevel1;
  TDTimer* Timer1;
  std::vector<QPushButton*> AnswerButtons;  // "Button0", "Button1", ...

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Watch(QWidget* w);
  void UpdateTimeLeft();
  void UpdateShiftCaptions();
  void FillMemo(const TIgnore& entry);
  int S(int logical) const;

  double FScale = 1.0;
  int FShown = 0;
  double FDefaultTabStop = 80;  // the text area's own tab distance
  bool FShift = false;
  bool FTimedOut = false;
  bool FSettingIndex = false;
};

// The dialog while one is open, else nullptr.
TfMsgDlg* CurrentMessageDialog();
