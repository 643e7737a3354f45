// The numeric input dialog: one whole number between a minimum and a
// maximum, typed (any expression), stepped, dragged or picked from the
// Min/Cur/Def/Max buttons. Its logic works in 64-bit integers.
#pragma once

#include <QDialog>
#include <QSlider>

#include <cstdint>
#include <functional>
#include <string>

#include "expr/ParserMessages.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QFrame;

// With an apply procedure the dialog is modeless and reports every change.
using TApplyValue = std::function<void(std::int64_t value)>;

// Modal without onApply: true and Value = the accepted number on OK, false
// and Value unchanged otherwise. Modeless with onApply: shows the dialog,
// returns true at once; the values arrive through onApply.
bool GetNumber64(const std::string& Prompt, std::int64_t& Value, std::int64_t Min, std::int64_t Def,
                 std::int64_t Max, TApplyValue OnApply = nullptr);
// The same for 32-bit callers: stores the low 32 bits of the result.
bool GetNumber(const std::string& Prompt, std::int32_t& Value, std::int32_t Min, std::int32_t Def,
               std::int32_t Max, TApplyValue OnApply = nullptr);

// The main window's "Write Threshold...": the threshold between 0 and 32767,
// default 512, prompt "Save Threshold". True when the user accepted.
bool GetWriteThreshold(std::int32_t& Threshold);

// The track bar's tick frequency for a range: about 20 ticks over it.
std::int64_t TrackBarTickFrequency(std::int64_t Min, std::int64_t Max);

// A track bar that marks one position (the opening value) as a zero-width
// selection.
class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TTrackBar(QWidget* parent);
  void SetSelection(int position);
  int Selection() const { return FSelection; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int FSelection = 0;
};

class TfGetInt : public QDialog {
  Q_OBJECT
 public:
  explicit TfGetInt(QWidget* parent = nullptr);

  // Re-initialises every field and control for one call.
  void Init(const std::string& prompt, std::int64_t value, std::int64_t min, std::int64_t def,
            std::int64_t max, TApplyValue onApply);

  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  std::int64_t DefValue = 0;
  std::int64_t CurValue = 0;
  std::int64_t NowValue = 0;
  TApplyValue OnApply;
  TParserMessages Messages;

  QLabel* LabelInput;
  QLineEdit* EditInput;
  QToolButton* UpButton;  // the arrow pair UpDown
  QToolButton* DownButton;
  QPushButton* ButtonMin;
  QPushButton* ButtonCur;
  QPushButton* ButtonDef;
  QPushButton* ButtonMax;
  QLabel* LabelNow;
  QPlainTextEdit* EditError;
  QFrame* Bevel1;
  TTrackBar* TrackBar;
  QLabel* LabelMin;
  QLabel* LabelMax;
  QPushButton* ButtonOk;
  QPushButton* ButtonCancel;

  // Handlers, public so they can be driven directly.
  void EditInputChange();
  void TrackBarChange();
  void ButtonMinClick();
  void ButtonCurClick();
  void ButtonDefClick();
  void ButtonMaxClick();
  void UpDownChangingEx(bool up);
  void ButtonOkClick();
  void ButtonCancelClick();
  // Closing without OK; in modeless use the applied changes are undone.
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateTrackBar();
  void UpdateEdit();
  void UpdateButtons();
  void Apply();
  void SetNow(std::int64_t value);
  int S(int logical) const;

  double FScale = 1.0;
};

// The dialog once created (it is kept for later calls), else nullptr.
TfGetInt* NumberDialog();
