// The options dialog on real widgets (offscreen platform): its layout
// arithmetic, the "<<" buttons and Apply, templates and wrong input.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

#include "kit/ufOptions.h"

namespace {

// The global options' table: eight Booleans and colours around a day count.
TOptions NineRows() {
  // The tests below pick rows by index, so the order matters: row 3 is the only Boolean that is
  // off by default, row 6 is the colour and row 8 the day count with its range 0..365.
  TOptions T = {{"", vsCheck, -1, 0, 0, ""}, {"", vsCheck, -1, 0, 0, ""}, {"", vsCheck, -1, 0, 0, ""},
                {"", vsCheck, 0, 0, 0, ""},  {"", vsCheck, -1, 0, 0, ""}, {"", vsCheck, -1, 0, 0, ""},
                {"", vsColor, 0x00FF00, 0, 0, ""}, {"", vsCheck, -1, 0, 0, ""}, {"", vsSpin, 14, 0, 365, ""}};
  FillOptionNames(T, {"goStartMenuIcon", "goDesktopIcon", "goQuickLaunchIcon", "goRunAfterStartUp",
                      "goShowSplashScreenWhenApplicationStarts", "goWindowBackgroundTexture",
                      "goWindowBackgroundColor", "goAutomaticallyCheckForUpdate", "goCheckForUpdateDaysPeriod"});
  return T;
}

TParams Defaults(const TOptions& T) {
  // One slot per row, all at their defaults, so a dialog opened on the result starts with nothing
  // to apply.
  TParams V(T.size());
  for (std::size_t i = 0; i < T.size(); ++i) SetOptionDefault(T[i], V[i]);
  return V;
}

const QRect Tall(0, 0, 1600, 1200);

struct Dialog {
  explicit Dialog(const TOptions& T, TParams& Values, const QRect& Work = Tall,
                  const std::vector<TOptionTemplate>& Templates = {}) {
    // The callback keeps a pointer to this object, so a Dialog must not be copied or moved after
    // construction. Values is the caller's own list, which Apply and OK write to, so it has to
    // outlive the dialog.
    D.Setup(T, Templates, [this](int Row) { Reported.push_back(Row); }, Values, Work);
  }
  TfOptions D;
  std::vector<int> Reported;
};

TEST(OptionsLayout, ColumnsGrowUntilTheRowsFitOrTheWidthIsUsed) {
  // With these sizes (Width - 16) / 318 limits the columns and (Height - 118) / 32 gives the rows
  // that fit. For 800 x 600 the limit is 2, yet the result is 3: the limit only stops further
  // growth and does not cut the starting count. For 2000 x 400 it is 6, with 8 rows fitting, and
  // the result is 6 columns of 7 rows.
  const struct {
    int Rows, Width, Height;
    int Columns, PerColumn;
  } Cases[] = {
      {9, 1280, 900, 1, 9},    // the global options: one column
      {40, 800, 600, 3, 14},   // starts at 40 div 16 + 1 columns and fits
      {40, 2000, 400, 6, 7},   // short screen: columns until the rows fit
      {40, 1000, 400, 3, 14},  // ... or until the width is used up
      {1, 300, 200, 1, 1},
  };
  for (const auto& C : Cases) {
    // Frame 8 x 30, OK button 25 high, rows from 39 down.
    const TOptionsLayout L = ComputeOptionsLayout(C.Rows, C.Width, C.Height, 8, 30, 25, 39);
    EXPECT_EQ(L.Columns, C.Columns) << C.Rows << " rows on " << C.Width << " x " << C.Height;
    EXPECT_EQ(L.RowsPerColumn, C.PerColumn) << C.Rows << " rows on " << C.Width << " x " << C.Height;
  }
  // The limits, truncated toward zero.
  const TOptionsLayout L = ComputeOptionsLayout(40, 1000, 400, 8, 30, 25, 39);
  // 984 / 318 gives 3 and 282 / 32 gives 8. The 14 rows per column are too many for this height,
  // but the starting 3 columns already use up the width.
  EXPECT_EQ(L.ColumnLimit, (1000 - 8 - 8) / 318);
  EXPECT_EQ(L.RowsThatFit, (400 - 30 - 25 - 39 - 24) / 32);
}

TEST(OptionsDialog, NineRowsInOneColumnGrowTheDialogByARowHeightEach) {
  const TOptions Nine = NineRows();
  TParams V9 = Defaults(Nine);
  Dialog A(Nine, V9);
  EXPECT_EQ(A.D.Layout.Columns, 1);
  EXPECT_EQ(A.D.Layout.RowsPerColumn, 9);
  // The step is measured on the widgets, since their heights depend on the style. Both editors are
  // check boxes, so the distance between their centres is exactly one row.
  const int RowStep = A.D.Rows[1].Editor->geometry().center().y() - A.D.Rows[0].Editor->geometry().center().y();
  // Dropping only the last row makes the difference in height between the two dialogs the cost of
  // a single row.
  TOptions Eight(Nine.begin(), Nine.end() - 1);
  TParams V8 = Defaults(Eight);
  Dialog B(Eight, V8);
  EXPECT_EQ(A.D.height() - B.D.height(), RowStep);
  // Names and the "<<" buttons.
  EXPECT_EQ(A.D.Rows[8].Editor->objectName(), "CheckForUpdateDaysPeriod");
  EXPECT_EQ(A.D.Rows[8].Default->objectName(), "Default8");
  // The tooltip shows the colour by name: 0x00FF00 is clLime.
  EXPECT_EQ(A.D.Rows[6].Editor->toolTip(), "Default: clLime");
}

TEST(OptionsDialog, FortyRowsOnASmallScreenSpreadIntoColumns) {
  TOptions T;
  std::vector<std::string> Ids;
  for (int i = 0; i < 40; ++i) {
    T.push_back({"", vsCheck, 0, 0, 0, ""});
    Ids.push_back("goOption" + std::to_string(i));
  }
  FillOptionNames(T, Ids);
  TParams V = Defaults(T);
  Dialog A(T, V, QRect(0, 0, 2600, 420));
  // 40 rows start at 40 div 16 + 1 = 3 columns of up to 14 rows, so more than 3 columns, and fewer
  // than 14 rows in each, prove that the low screen made them grow.
  ASSERT_GT(A.D.Layout.Columns, 3);
  const int PerColumn = A.D.Layout.RowsPerColumn;
  EXPECT_LT(PerColumn, 14);
  // The division rounds up so that a partly filled last column counts: 7 rows per column would
  // give 46 / 7 = 6.
  EXPECT_EQ(A.D.Layout.Columns, (40 + PerColumn - 1) / PerColumn);
  // Each column starts at the same height, one column width to the right.
  const auto& First = A.D.Rows[0];
  // Rows run down a column before the next one starts, so the row with index PerColumn is at the
  // top of the second column.
  const auto& NextColumn = A.D.Rows[static_cast<std::size_t>(PerColumn)];
  EXPECT_EQ(NextColumn.Label->y(), First.Label->y());
  EXPECT_GT(NextColumn.Label->x(), First.Label->x());
  EXPECT_GE(A.D.width(), A.D.Layout.Columns * OptionColumnWidth);
}

TEST(OptionsDialog, ChangeAndBackHidesTheDefaultButtonAndDisablesApply) {
  const TOptions T = NineRows();
  TParams V = Defaults(T);
  Dialog A(T, V);
  auto* Box = static_cast<QCheckBox*>(A.D.Rows[0].Editor);
  EXPECT_FALSE(A.D.ButtonApply->isEnabled());
  // isHidden() looks at the button's own state. isVisible() would also be false just because the
  // dialog is not on the screen, and would prove nothing here.
  EXPECT_TRUE(A.D.Rows[0].Default->isHidden());
  Box->click();
  EXPECT_TRUE(A.D.ButtonApply->isEnabled());
  EXPECT_FALSE(A.D.Rows[0].Default->isHidden());
  Box->click();
  EXPECT_FALSE(A.D.ButtonApply->isEnabled());
  EXPECT_TRUE(A.D.Rows[0].Default->isHidden());

  // Booleans as read from the settings file hold 1: not a change.
  TParams Loaded = Defaults(T);
  for (TParam& P : Loaded)
    if (P.Num == -1) P.Num = 1;
  Dialog L(T, Loaded);
  EXPECT_FALSE(L.D.ButtonApply->isEnabled());
  // The handler is called directly because clicking a disabled button does nothing. Apply itself
  // must treat 1 and -1 as the same value and report no row.
  L.D.ButtonApplyClick();
  EXPECT_TRUE(L.Reported.empty());

  // "<<" shows the default again.
  auto* Days = static_cast<QLineEdit*>(A.D.Rows[8].Editor);
  Days->setText("30");
  EXPECT_FALSE(A.D.Rows[8].Default->isHidden());
  A.D.Rows[8].Default->click();
  EXPECT_EQ(Days->text(), "14");
  EXPECT_FALSE(A.D.ButtonApply->isEnabled());
  // "<<" only changes the editor. Nothing is reported for any of the edits above, since neither
  // Apply nor OK was used.
  EXPECT_TRUE(A.Reported.empty());
}

TEST(OptionsDialog, DefaultTemplateThenOKReportsEveryDifferingRow) {
  const TOptions T = NineRows();
  TParams V = Defaults(T);
  // Rows 1, 3 and 8 are moved off their defaults, so switching to the default template changes
  // exactly these three.
  V[1].Num = 0;
  V[3].Num = -1;
  V[8].Num = 100;
  Dialog A(T, V);
  A.D.ComboBoxTemplate->setCurrentIndex(1);
  A.D.ComboBoxTemplateChange();
  EXPECT_TRUE(A.D.ButtonApply->isEnabled());
  A.D.ButtonOKClick();
  EXPECT_EQ(A.Reported, (std::vector<int>{1, 3, 8}));
  EXPECT_EQ(V, Defaults(T));
  EXPECT_EQ(A.D.result(), QDialog::Accepted);

  // "Previous" shows the caller's values; a caller's template its own, and
  // Apply takes them.
  TParams W = Defaults(T);
  // Differs from W in row 4 alone, so Apply may report no other row.
  TOptionTemplate Quiet{"Quiet", Defaults(T)};
  Quiet.Values[4].Num = 0;
  Dialog B(T, W, Tall, {Quiet});
  // Two built-in entries come first, so the caller's templates start at index 2.
  ASSERT_EQ(B.D.ComboBoxTemplate->count(), 3);
  EXPECT_EQ(B.D.ComboBoxTemplate->itemText(2), "Quiet");
  B.D.ComboBoxTemplate->setCurrentIndex(2);
  B.D.ComboBoxTemplateChange();
  EXPECT_FALSE(static_cast<QCheckBox*>(B.D.Rows[4].Editor)->isChecked());
  B.D.ButtonApplyClick();
  EXPECT_EQ(B.Reported, (std::vector<int>{4}));
  EXPECT_EQ(W[4].Num, 0);
  // After Apply the caller's values equal what the editors show, so there is nothing left to
  // apply.
  EXPECT_FALSE(B.D.ButtonApply->isEnabled());
}

TEST(OptionsDialog, WrongInputGreysTheFieldAndApplyStoresTheClampedValue) {
  TOptions T = NineRows();
  // Added after FillOptionNames, so this row keeps the name given here and the list of nine ids
  // still matches the table.
  T.push_back({"Missing", vsFilename, 0, 0, 0, ""});
  TParams V = Defaults(T);
  Dialog A(T, V);
  auto* Days = static_cast<QLineEdit*>(A.D.Rows[8].Editor);
  EXPECT_FALSE(A.D.EditorWrong(8));
  EXPECT_EQ(Days->toolTip(), "Default: 14 [0..365]");
  // Taken before any wrong input, because the normal text colour depends on the platform's
  // palette.
  const QColor Normal = Days->palette().color(QPalette::Text);
  Days->setText("999");
  EXPECT_TRUE(A.D.EditorWrong(8));
  EXPECT_NE(Days->palette().color(QPalette::Text), Normal);
  EXPECT_NE(Days->toolTip(), "Default: 14 [0..365]");
  EXPECT_TRUE(Days->toolTip().contains("365")) << Days->toolTip().toStdString();
  // Apply does not refuse a wrong field: 999 is clamped to 365, which differs from the old 14, so
  // row 8 is stored and reported.
  A.D.ButtonApplyClick();
  EXPECT_EQ(V[8].Num, 365);
  EXPECT_EQ(A.Reported, (std::vector<int>{8}));
  // The field accepts arithmetic: 7*2 is 14, inside the range, and the normal text colour returns.
  Days->setText("7*2");
  EXPECT_FALSE(A.D.EditorWrong(8));
  EXPECT_EQ(Days->palette().color(QPalette::Text), Normal);

  auto* Colour = static_cast<QLineEdit*>(A.D.Rows[6].Editor);
  Colour->setText("no such colour");
  EXPECT_TRUE(A.D.EditorWrong(6));
  Colour->setText("#0000ff");
  EXPECT_FALSE(A.D.EditorWrong(6));

  auto* File = static_cast<QLineEdit*>(A.D.Rows[9].Editor);
  File->setText("/no/such/file");
  EXPECT_TRUE(A.D.EditorWrong(9));
  // Linux provides this path for every running process, so the test has an existing file without
  // creating one.
  File->setText("/proc/self/status");
  EXPECT_FALSE(A.D.EditorWrong(9));
}

}  // namespace
