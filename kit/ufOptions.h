// The options dialog: one editor per row of an option table, laid out in
// columns that fit the screen, with the defaults shown per row ("<<"), the
// templates "Previous" and "Default" (and the caller's), and Apply, which
// hands every changed value back to the caller.
#pragma once

#include <QDialog>
#include <QRect>

#include <string>
#include <vector>

#include "kit/uOptions.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

// The arithmetic of the layout, in the dialog's logical pixels: how many
// columns the work area allows, how many rows fit below each other, and the
// columns and rows per column chosen for RowCount rows.
struct TOptionsLayout {
  int ColumnLimit = 1;
  int RowsThatFit = 1;
  int Columns = 1;
  int RowsPerColumn = 0;
};
// Frame*: the dialog's size less its client size; Top: the bottom of the top
// bevel, where the rows begin.
TOptionsLayout ComputeOptionsLayout(int RowCount, int WorkWidth, int WorkHeight, int FrameWidth, int FrameHeight,
                                    int OkHeight, int Top);

inline constexpr int OptionColumnWidth = 318;
inline constexpr int OptionRowHeight = 32;

class TfOptions : public QDialog {
  Q_OBJECT
 public:
  explicit TfOptions(QWidget* parent = nullptr);
  ~TfOptions() override;

  // Takes the table, the templates, the callback and the caller's values
  // (the "previous" values, written back by Apply), then builds the rows for
  // the work area and shows the values.
  void Setup(const TOptions& Options, const std::vector<TOptionTemplate>& Templates, TOptionChanged Callback,
             TParams& Values, const QRect& WorkArea);

  // The editors' and buttons' state.
  void ShowValue(int Row, const TParam& Value);
  void ShowValues(const TParams& Values);
  // Checks the row's editor into Value; true when that changed Value. Marks
  // the editor wrong (grey) and sets its hint.
  bool CheckEditor(int Row, TParam& Value);
  void ComputeApplyState();
  bool EditorWrong(int Row) const;

  // Handlers, public so they can be driven directly.
  void ButtonEllipsisClick(int Row);
  void ButtonDefaultClick(int Row);
  void ComboBoxTemplateChange();
  void ButtonApplyClick();
  void ButtonOKClick();

  struct TRow {
    QLabel* Label = nullptr;
    QWidget* Editor = nullptr;
    QPushButton* Ellipsis = nullptr;  // "..."
    QPushButton* Default = nullptr;   // "<<"
  };
  std::vector<TRow> Rows;
  QLabel* LabelTemplate;
  QComboBox* ComboBoxTemplate;
  QFrame* Bevel1;
  QFrame* Bevel2;
  QPushButton* ButtonOK;
  QPushButton* ButtonCancel;
  QPushButton* ButtonApply;
  TOptionsLayout Layout;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildRows(const QRect& WorkArea);
  void EditorChanged();
  void SetHint(int Row, const std::string& Hint);
  void MarkWrong(int Row, bool Wrong);
  std::string DefaultHint(int Row) const;
  int S(int Logical) const;

  TOptions FOptions;
  std::vector<TOptionTemplate> FTemplates;
  TOptionChanged FCallback;
  TParams* FValues = nullptr;
  bool FShowing = false;  // false while values are being put into the editors
  std::vector<bool> FWrong;
  double FScale = 1.0;
};

// Shows the dialog modally over the main window and returns true when it was
// closed with OK. Values are the caller's values, changed by Apply and OK.
bool ShowOptions(const std::string& Caption, const TOptions& Options, const std::vector<TOptionTemplate>& Templates,
                 TOptionChanged Callback, TParams& Values);
