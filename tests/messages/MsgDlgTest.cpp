// The message dialog as the presenter of the report/ask API, driven on the
// offscreen platform from inside its own modal loop.
#include "messages/uMsgDlg.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/uParams.h"
#include "messages/DialogHooks.h"
#include "messages/uMsg.h"
#include "visual/uDTimer.h"

namespace {

// Runs action on the message dialog as soon as it is up.
void WhenShown(std::function<void(TfMsgDlg*)> action) {
  // A zero-parent timer in the calling thread: it starts ticking when the dialog's modal loop
  // runs, so each test calls this before the function that shows the window.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    TfMsgDlg* d = CurrentMessageDialog();
    if (!d || !d->isVisible()) return;
    // The poll ends before the script starts, because scripts here wait and open further messages,
    // and a second timeout would run the script again on the same window.
    poll->stop();
    poll->deleteLater();
    action(d);
  });
  poll->start();
}

// Buttons are found by object name, Button0 onwards, where the number is the position in the
// answer list and matches the Answer stored in the history. The result is null when there is no
// such button.
QPushButton* AnswerButton(TfMsgDlg* d, int position) {
  return d->findChild<QPushButton*>(QStringLiteral("Button%1").arg(position));
}

// Watches for any message window during a call that must not show one; a
// window that does appear is closed and counted.
class NoWindowGuard {
 public:
  // The poll runs in whatever event loop is active, including that of a window which should not
  // have appeared. Rejecting that window lets the blocked call return, so the test fails on the
  // count instead of hanging.
  NoWindowGuard() {
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      if (TfMsgDlg* d = CurrentMessageDialog(); d && d->isVisible()) {
        ++Shown;
        d->reject();
      }
    });
    FPoll.start(5);
  }
  int Shown = 0;

 private:
  QTimer FPoll;
};

// The dialog, its history and its answer mode are shared by the whole process, while the tests
// count history entries from zero and expect real windows. Each test therefore starts from a reset
// state with the system clock and no main window.
class MsgDlg : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMessageDialog();
    SetMessageDialogClock(nullptr);
    SetDialogMainWindow(nullptr);
    InstallMessageDialog();
  }
  void TearDown() override {
    UninstallMessageDialog();
    // Test clocks capture a local variable by reference, so a clock left installed would read a
    // dead variable in the next test.
    SetMessageDialogClock(nullptr);
  }
};

TEST_F(MsgDlg, AnswerIsTheChosenButtonAndButtonsSitRightAligned) {
  int shownButtons = 0;
  // The script runs while AskConfirmation below is still waiting, so checks on the live window
  // belong in here; what is read after the window is gone goes into locals.
  WhenShown([&](TfMsgDlg* d) {
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Confirmation"));
    QPushButton* yes = AnswerButton(d, 0);
    QPushButton* no = AnswerButton(d, 1);
    ASSERT_TRUE(yes && no);
    shownButtons = (yes->isVisible() ? 1 : 0) + (no->isVisible() ? 1 : 0);
    EXPECT_EQ(yes->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(no->text(), QStringLiteral("&No"));
    EXPECT_TRUE(yes->isDefault());
    // One row, in list order, the last one a gap away from the right edge.
    EXPECT_EQ(yes->y(), no->y());
    // The space between the two buttons also serves as the expected right margin: the right edge
    // of the last button plus this gap must equal the window's width.
    const int gap = no->x() - (yes->x() + yes->width());
    EXPECT_GT(gap, 0);
    EXPECT_EQ(no->x() + no->width() + gap, d->width());
    EXPECT_TRUE(d->Timer1->Enabled());
    QTest::mouseClick(no, Qt::LeftButton);
  });
  // The function returns the button's identity, dbNo, while the history stores its position, 1.
  EXPECT_EQ(AskConfirmation("Delete %1?", {"a.txt"}, DlgSet(dbYes, dbNo)), dbNo);
  EXPECT_EQ(shownButtons, 2);
  ASSERT_EQ(MessageHistory().size(), 1u);
  const TIgnore& e = MessageHistory().back();
  // The history keeps the text with its placeholder and the parameters apart from it, not the
  // finished sentence.
  EXPECT_EQ(e.Text, "Delete %1?");
  EXPECT_EQ(e.Params, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(e.Level, mlConfirmation);
  EXPECT_EQ(e.Answer, 1);
  EXPECT_EQ(e.AnswerForAll, 0);
  EXPECT_EQ(e.TimeLeft, 0);
  EXPECT_GT(e.Created, 40000.0);
  EXPECT_EQ(CurrentMessageDialog(), nullptr) << "the window is freed after the answer";

  // Esc picks the last button, the cancel button.
  WhenShown([](TfMsgDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
  // The two sets are joined, which puts Cancel third in the row, hence the stored position 2
  // below.
  EXPECT_EQ(AskConfirmation("Keep?", DlgSet(dbYes, dbNo) | DlgSet(dbCancel)), dbCancel);
  EXPECT_EQ(MessageHistory().back().Answer, 2);
}

TEST_F(MsgDlg, UseAnswerForAllAnswersTheSameQuestionWithoutAWindow) {
  WhenShown([](TfMsgDlg* d) {
    // The option has to be switched on before the answer is clicked, because the answer closes the
    // window and is the moment it is stored for later questions.
    QTest::mouseClick(d->ButtonAll, Qt::LeftButton);
    EXPECT_TRUE(d->ButtonAll->isChecked());
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  EXPECT_EQ(AskConfirmation("Overwrite %1?", {"one.wav"}, DlgSet(dbYes, dbNo)), dbYes);
  EXPECT_EQ(MessageAnswerMode(), 1);
  EXPECT_EQ(MessageHistory().back().AnswerForAll, 1);
  const std::size_t entries = MessageHistory().size();
  {
    // The guard lives in a block of its own: if it were still polling further down, it would close
    // the warning that the test does want to see.
    NoWindowGuard guard;
    // Parameters are not compared.
    EXPECT_EQ(AskConfirmation("Overwrite %1?", {"two.wav"}, DlgSet(dbYes, dbNo)), dbYes);
    EXPECT_EQ(guard.Shown, 0);
  }
  EXPECT_EQ(MessageHistory().size(), entries) << "no new history entry";

  // The same text at another level is another question.
  bool shown = false;
  WhenShown([&](TfMsgDlg* d) {
    shown = true;
    QTest::mouseClick(AnswerButton(d, 1), Qt::LeftButton);
  });
  // Text, parameters and buttons are as before and only the level differs, so a window must come
  // up and one entry is added.
  EXPECT_EQ(ShowMessageDialogSet("Overwrite %1?", {"one.wav"}, mlWarning, DlgSet(dbYes, dbNo)), dbNo);
  EXPECT_TRUE(shown);
  EXPECT_EQ(MessageHistory().size(), entries + 1);
}

TEST_F(MsgDlg, ShiftTurnsTheButtonsIntoNeverShowAndTerminate) {
  WhenShown([](TfMsgDlg* d) {
    QTest::keyPress(d, Qt::Key_Shift);
    EXPECT_EQ(d->ButtonAll->text(), QStringLiteral("Never Show"));
    EXPECT_EQ(d->ButtonExit->text(), QStringLiteral("Terminate"));
    QTest::keyRelease(d, Qt::Key_Shift);
    EXPECT_EQ(d->ButtonAll->text(), QStringLiteral("&Use Answer for All"));
    EXPECT_EQ(d->ButtonExit->text(), QStringLiteral("&Close Program"));
    QTest::mouseClick(d->ButtonAll, Qt::LeftButton);
    // Shift is pressed again before the answer, since the label test above released it. Option on
    // and Shift held at the answer give mode 2, where the same option without Shift gave mode 1.
    QTest::keyPress(d, Qt::Key_Shift);
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton, Qt::ShiftModifier);
  });
  EXPECT_EQ(AskConfirmation("Continue?", DlgSet(dbYes, dbNo)), dbYes);
  EXPECT_EQ(MessageAnswerMode(), 2);
  // This one stays active to the end of the test, as no window may appear after this point.
  NoWindowGuard guard;
  // Cancel is not among the offered buttons; it is what a question returns when nobody answered
  // it.
  EXPECT_EQ(AskConfirmation("Something else?", DlgSet(dbYes, dbNo)), dbCancel);
  ReportError("Still recorded %1", {"x"});
  EXPECT_EQ(guard.Shown, 0);
  // The entries are the first question, the second question and the error report. Unlike an answer
  // for all, which adds no entry, this mode keeps recording, so repeating the first question below
  // makes four.
  ASSERT_EQ(MessageHistory().size(), 3u);
  EXPECT_EQ(MessageHistory().back().Answer, -1);
  // After "Never Show" even the question it answered gets no answer again.
  EXPECT_EQ(AskConfirmation("Continue?", DlgSet(dbYes, dbNo)), dbCancel);
  EXPECT_EQ(guard.Shown, 0);
  EXPECT_EQ(MessageHistory().size(), 4u);
}

TEST_F(MsgDlg, RetryForAllEndsAFailingFileOperationAfterBoundedTries) {
  WhenShown([](TfMsgDlg* d) {
    QTest::mouseClick(d->ButtonAll, Qt::LeftButton);
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);  // "&Retry" for all
  });
  // This first call shows the window and stores Retry as the answer for all; the loop below is
  // then served from the stored answer.
  ASSERT_TRUE(AskFileErrorRetry("/tmp/folder", 21));
  // Counts the repeated calls that still got a retry. The call that finally returns false is not
  // counted, so the total must equal MaxStoredRetries exactly, and the bound of 1000 ends the loop
  // if the stored answer never runs out.
  int retries = 0;
  NoWindowGuard guard;
  while (AskFileErrorRetry("/tmp/folder", 21) && retries < 1000) ++retries;
  EXPECT_EQ(guard.Shown, 0) << "only the first question is shown";
  EXPECT_EQ(retries, MaxStoredRetries);
  EXPECT_EQ(MessageHistory().size(), 1u);
}

TEST_F(MsgDlg, AnsweringANewMessageGoesBackToAnOlderUnansweredOne) {
  // Closing the window this way leaves the entry's answer at -1, which is what makes the dialog
  // come back to it later.
  WhenShown([](TfMsgDlg* d) { d->reject(); });  // closed without an answer
  ReportWarning("Older %1", {"a"});
  int shownAfterAnswer = -1;
  bool stillOpen = false;
  WhenShown([&](TfMsgDlg* d) {
    // Answering the newer question does not close the window: it moves to index 0, the open
    // warning, and the same AskConfirmation call goes on until that is answered too.
    QTest::mouseClick(AnswerButton(d, 1), Qt::LeftButton);  // "&No" to the newer one
    stillOpen = d->isVisible();
    shownAfterAnswer = d->ShownIndex();
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);  // "OK" to the older one
  });
  // The result is the answer to the question asked here, although the last button clicked belonged
  // to the older message.
  EXPECT_EQ(AskConfirmation("Newer?", DlgSet(dbYes, dbNo)), dbNo);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shownAfterAnswer, 0);
  ASSERT_EQ(MessageHistory().size(), 2u);
  EXPECT_EQ(MessageHistory()[0].Answer, 0);
  EXPECT_EQ(CurrentMessageDialog(), nullptr);
}

TEST_F(MsgDlg, TheParameterTableLinesUpItsColumns) {
  // The handlers are empty because only the names and descriptions appear in the table.
  RegisterParam("Log", "Logging level", [](const std::string&) {});
  RegisterParam("Minimized", "Minimizes application", [](const std::string&) {});
  // A name wider than an ordinary tab stop would push its description to the next stop, out of
  // line with the others, unless the stop is set by the longest name.
  RegisterParam("AVeryLongParameterNameIndeed", "Longer than a tab", [](const std::string&) {});
  std::vector<int> columns;
  QString lastLine;
  WhenShown([&](TfMsgDlg* d) {
    QTextDocument* doc = d->MemoMsg->document();
    // Each text block is one line of the message. Lines without a tab belong to no column and are
    // skipped; for the others the cursor is placed just behind the tab, and its x position is
    // where the second column begins on screen.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      lastLine = b.text();
      const int tab = static_cast<int>(b.text().indexOf(u'\t'));
      if (tab < 0) continue;
      QTextCursor c(b);
      c.setPosition(b.position() + tab + 1);
      columns.push_back(d->MemoMsg->cursorRect(c).x());
    }
    d->reject();
  });
  ShowParams();
  // Registered parameters are not tied to this test, so they are removed again before the next
  // one.
  ClearParams();
  ASSERT_EQ(columns.size(), 4u) << "the header and three parameters";
  for (int x : columns) EXPECT_EQ(x, columns.front());
  EXPECT_EQ(lastLine, QStringLiteral("AVeryLongParameterNameIndeed\tLonger than a tab"));
}

TEST_F(MsgDlg, CountdownClosesAfterFifteenSecondsWithoutMouseMovement) {
  std::int64_t now = 1000000;
  // Time is under the test's control, in milliseconds. The ticks are called by hand as well, so
  // the result does not depend on how fast the test runs.
  SetMessageDialogClock([&] { return now; });
  bool stillOpen = false;
  QString shownLeft;
  WhenShown([&](TfMsgDlg* d) {
    now += 10000;
    QTest::mouseMove(d->MemoMsg->viewport(), QPoint(10, 10));  // activity restarts the 15 s
    // At this tick 16 s have passed since the window came up, but only 6 s since the mouse moved,
    // so it stays open. A further 9.5 s make 15.5 s without movement, and the second tick closes
    // it.
    now += 6000;
    d->Timer1Timer();
    stillOpen = d->isVisible();
    shownLeft = d->PanelTimeLeft->text();
    now += 9500;
    d->Timer1Timer();
  });
  // A retry question closed by its countdown counts as Retry.
  EXPECT_TRUE(AskRetry("Disk %1 is full.")) << "timed out";
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(shownLeft, QStringLiteral("0:08"));
  EXPECT_EQ(MessageHistory().back().Answer, -1);

  // A click into the window stops the countdown of that entry.
  WhenShown([&](TfMsgDlg* d) {
    // Between the left column and the text: the window's own background.
    QTest::mouseClick(d, Qt::LeftButton, Qt::NoModifier, QPoint(d->MemoMsg->x() - 3, d->MemoMsg->y() + 5));
    // An empty time display marks the stopped countdown; the 60 s that follow would otherwise
    // close the window at the next tick.
    EXPECT_EQ(d->PanelTimeLeft->text(), QString());
    now += 60000;
    d->Timer1Timer();
    EXPECT_TRUE(d->isVisible());
    QTest::mouseClick(AnswerButton(d, 1), Qt::LeftButton);
    // The question that timed out is still unanswered: it comes back, with
    // a countdown of its own again.
    EXPECT_EQ(d->ShownIndex(), 0);
    // The older question runs its own 15 s, so 16 s are enough to close it once more without an
    // answer.
    now += 16000;
    d->Timer1Timer();
  });
  // The second button was clicked on this question, so the result is false, even though the window
  // itself was finally closed by the countdown of the older one.
  EXPECT_FALSE(AskFileErrorRetry("/tmp/x.wav", 28));
  EXPECT_EQ(MessageHistory().front().Answer, -1);
}

TEST_F(MsgDlg, EachLevelPlaysItsSystemSoundWhenShown) {
  std::vector<std::string> played;
  // Replaces the sound output with a recorder. It writes to a local list, so it has to be taken
  // out again at the end of the test.
  SetDialogSoundPlayer([&](const std::string& name) { played.push_back(name); });
  struct Case {
    TMessageLevel Level;
    const char* Sound;
  };
  // A null sound stands for a level that must stay silent.
  const Case cases[] = {{mlConfirmation, "SystemQuestion"}, {mlDebug, "SystemExclamation"},
                        {mlInformation, "SystemExclamation"}, {mlWarning, "SystemExclamation"},
                        {mlError, "SystemHand"}, {mlFatalError, "SystemHand"}, {mlNone, nullptr}};
  for (const Case& c : cases) {
    played.clear();
    WhenShown([&](TfMsgDlg* d) {
      // A message arriving meanwhile makes no sound of its own.
      ReportWarning("Meanwhile");
      d->reject();
    });
    ShowMessageDialog("Level test", {}, false, c.Level, {"OK"});
    // The whole list is compared, not just its first element, so a sound made by the warning that
    // arrives meanwhile would show up as a second entry.
    EXPECT_EQ(played, c.Sound ? std::vector<std::string>{c.Sound} : std::vector<std::string>{}) << int(c.Level);
  }
  SetDialogSoundPlayer(nullptr);
}

TEST_F(MsgDlg, ClickOnTheTimeLeftStopsTheCountdownForThisShowing) {
  std::int64_t now = 5000000;
  SetMessageDialogClock([&] { return now; });
  bool enabledBefore = false;
  bool enabledAfter = true;
  WhenShown([&](TfMsgDlg* d) {
    enabledBefore = d->Timer1->Enabled();
    // A click here switches the timer off but leaves the remaining time alone, unlike a click on
    // the window's background, which ends the countdown of the entry.
    QTest::mouseClick(d->PanelTimeLeft, Qt::LeftButton);
    enabledAfter = d->Timer1->Enabled();
    now += 60000;  // no tick comes any more
    // Waits in real time with the clock already a minute ahead: a timer that was still ticking
    // would close the window during this wait.
    QTest::qWait(1200);
    EXPECT_TRUE(d->isVisible());
    d->Timer1Timer();  // a tick would still close it: the time left was not touched
    EXPECT_FALSE(d->isVisible());
    if (d->isVisible()) d->reject();
  });
  ReportInformation("Read me slowly.");
  EXPECT_TRUE(enabledBefore);
  EXPECT_FALSE(enabledAfter);
}

TEST_F(MsgDlg, MessageWhileOpenGoesToTheHistoryAndIsShownAfterTheAnswer) {
  int nestedResult = 99;
  int shownAfterFirst = -1;
  WhenShown([&](TfMsgDlg* d) {
    // Called from inside the open dialog's loop, a message cannot wait for its own answer. It
    // returns -1 at once, raises the count to 2 and leaves the first question on display.
    nestedResult = ShowMessageDialog("Nested %1", {"x"}, false, mlWarning, {"OK"});
    EXPECT_EQ(d->PanelCount->text(), QStringLiteral("2"));
    EXPECT_EQ(d->ShownIndex(), 0);
    QTest::mouseClick(AnswerButton(d, 1), Qt::LeftButton);  // "&No" of the first
    shownAfterFirst = d->ShownIndex();
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Warning"));
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  EXPECT_EQ(AskConfirmation("First?", DlgSet(dbYes, dbNo)), dbNo);
  EXPECT_EQ(nestedResult, -1);
  EXPECT_EQ(shownAfterFirst, 1);
  ASSERT_EQ(MessageHistory().size(), 2u);
  EXPECT_EQ(MessageHistory()[1].Answer, 0);
}

TEST_F(MsgDlg, ParametersStandInApostrophesBoldAndInColoursOfTheWheel) {
  struct Case {
    int Position;
    QColor Color;
  };
  // The wheel has six stretches of 255 steps, and in each one a single channel rises or falls: red
  // to yellow by 255, green at 510, cyan at 765, blue at 1020, magenta at 1275. Position 1530 is
  // red again, and 1529 is one step short of it.
  const Case wheel[] = {{0, QColor(255, 0, 0)},      {128, QColor(255, 128, 0)}, {255, QColor(255, 255, 0)},
                        {510, QColor(0, 255, 0)},    {765, QColor(0, 255, 255)}, {1020, QColor(0, 0, 255)},
                        {1275, QColor(255, 0, 255)}, {1529, QColor(255, 0, 1)},  {1530, QColor(255, 0, 0)}};
  for (const Case& c : wheel) EXPECT_EQ(WheelColor(c.Position), c.Color) << c.Position;
  // Half of the wheel colour (255, 128, 0), with 127.5 cut to 127: the result of averaging it with
  // a black text colour.
  EXPECT_EQ(ParameterColor(1, QColor(0, 0, 0)), QColor(127, 64, 0));

  QString text;
  std::vector<std::pair<bool, QColor>> formats;
  QColor textColor;
  WhenShown([&](TfMsgDlg* d) {
    // The parameter colours are mixed with the text colour, so the expected values must use the
    // palette of this window and not a fixed black.
    textColor = d->palette().color(QPalette::WindowText);
    QTextDocument* doc = d->MemoMsg->document();
    text = doc->toPlainText();
    for (const char* p : {"alpha", "beta", "gamma"}) {
      // The search leaves the cursor at the end of the match, where charFormat describes the
      // character before it, the last letter of the parameter.
      QTextCursor c = doc->find(QString::fromLatin1(p));
      formats.emplace_back(c.charFormat().fontWeight() == QFont::Bold, c.charFormat().foreground().color());
    }
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  // Three parameters for four placeholders: %4 has none and stays as written, and so does the
  // percent sign that no digit follows.
  ReportError("Cannot copy %1 to %2 with %3; 100% sure, %4 stays.", {"alpha", "beta", "gamma"});
  EXPECT_EQ(text, QStringLiteral("Cannot copy 'alpha' to 'beta' with 'gamma'; 100% sure, %4 stays."));
  ASSERT_EQ(formats.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(formats[static_cast<std::size_t>(i)].first) << i;
    EXPECT_EQ(formats[static_cast<std::size_t>(i)].second, ParameterColor(i, textColor)) << i;
  }
}

TEST_F(MsgDlg, TextAreaIsThreeLinesAtLeastAndScrollsWhenTooHigh) {
  int shortHeight = 0;
  int lineSpacing = 0;
  double scale = 1;
  WhenShown([&](TfMsgDlg* d) {
    shortHeight = d->MemoMsg->height();
    lineSpacing = QFontMetrics(d->MemoMsg->font()).lineSpacing();
    scale = DialogScale(d);
    EXPECT_EQ(d->MemoMsg->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  ReportInformation("One line.");
  // One line of text still gets the height of three, plus a margin of 6 scaled to the display;
  // adding 0.5 before the cast rounds to the nearest pixel.
  EXPECT_EQ(shortHeight, 3 * lineSpacing + static_cast<int>(6 * scale + 0.5));

  std::string tall;
  // Four hundred lines are meant to be far higher than the screen, so the window has to stop at
  // the available height and turn on the scroll bar.
  for (int i = 0; i < 400; ++i) tall += "Line " + std::to_string(i) + "\n";
  bool scrolls = false;
  bool fits = false;
  WhenShown([&](TfMsgDlg* d) {
    scrolls = d->MemoMsg->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    fits = d->height() <= d->screen()->availableGeometry().height();
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  ReportInformation(tall);
  EXPECT_TRUE(scrolls);
  EXPECT_TRUE(fits);
}

TEST_F(MsgDlg, WidthFollowsTheLongestLine) {
  const std::string line(160, 'w');
  int width = 0;
  int needed = 0;
  WhenShown([&](TfMsgDlg* d) {
    width = d->width();
    // The width of the longest line in the memo's own font plus 172 scaled pixels for what stands
    // beside the text.
    needed = QFontMetrics(d->MemoMsg->font()).horizontalAdvance(QString::fromStdString(line)) +
             static_cast<int>(172 * DialogScale(d) + 0.5);
    d->reject();
  });
  ReportInformation("Short\n" + line + "\nshort");
  // On a narrow screen the window cannot be as wide as the line needs, so the smaller of the two
  // widths is the bound.
  EXPECT_GE(width, std::min(needed, QApplication::primaryScreen()->availableGeometry().width()));
}

TEST_F(MsgDlg, TextsPassThroughTheTranslationExceptSystemErrors) {
  SetDialogTranslator([](const std::string& s) -> std::string {
    if (s == "Error") return "Fehler";
    // The translation moves %1 to the front, so parameters have to be filled in after translating.
    // The literal is split because a hex escape would otherwise take the following letter f as
    // another digit.
    if (s == "Cannot open %1.") return "%1 kann nicht ge\xc3\xb6" "ffnet werden.";
    if (s == "Time to Close:") return "Schlie\xc3\x9ft in:";
    return s;
  });
  QString caption, memo, label;
  WhenShown([&](TfMsgDlg* d) {
    caption = d->windowTitle();
    memo = d->MemoMsg->toPlainText();
    label = d->LabelTimeLeft->text();
    d->reject();
  });
  // The parameter is the word "Error", which the translator does know: the caption changes to
  // "Fehler" while the same word inside the message must not.
  ReportError("Cannot open %1.", {"Error"});
  EXPECT_EQ(caption, QStringLiteral("Fehler"));
  EXPECT_EQ(memo, QStringLiteral("'Error' kann nicht ge\u00f6ffnet werden.")) << "parameters are never translated";
  EXPECT_EQ(label, QStringLiteral("Schlie\u00dft in:"));

  WhenShown([&](TfMsgDlg* d) {
    memo = d->MemoMsg->toPlainText();
    d->reject();
  });
  // The translator knows "Cannot open %1." by itself, so the English wording in the result shows
  // that the part behind the error code is not looked up separately.
  ReportError("Error Code 2 - Cannot open %1.", {"x"});
  EXPECT_EQ(memo, QStringLiteral("Error Code 2 - Cannot open 'x'."));
  SetDialogTranslator(nullptr);
}

TEST_F(MsgDlg, QuestionFromAnotherThreadWaitsForTheAnswerOnTheUserInterfaceThread) {
  // Written by the worker and read here, hence atomic; -2 means that no answer has come back yet.
  std::atomic<int> answer{-2};
  std::atomic<bool> onUiThread{false};
  WhenShown([&](TfMsgDlg* d) {
    onUiThread = QThread::currentThread() == qApp->thread();
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  std::thread worker([&] { answer = AskConfirmation("Download the update?", DlgSet(dbYes, dbNo)); });
  // The waits keep this thread's event loop running, which the dialog needs. Joining at once would
  // block both threads, the worker waiting for an answer that could never be clicked. The loop
  // gives up after about 5 s.
  for (int i = 0; i < 500 && answer == -2; ++i) QTest::qWait(10);
  worker.join();
  EXPECT_EQ(answer, dbYes);
  EXPECT_TRUE(onUiThread);
}

TEST_F(MsgDlg, PagingStopsAtTheEndsAndFollowsTheIndexField) {
  std::vector<int> shown;
  WhenShown([&](TfMsgDlg* d) {
    // These four reports come in while the first one is open, so they only join the history, which
    // then holds five entries.
    for (int i = 2; i <= 5; ++i) ReportInformation("Message " + std::to_string(i));
    EXPECT_EQ(d->PanelCount->text(), QStringLiteral("5"));
    for (int i = 0; i < 3; ++i) QTest::mouseClick(d->ButtonLeft, Qt::LeftButton);
    d->ButtonLeftClick();  // also when called with the button disabled
    shown.push_back(d->ShownIndex());
    // Nine steps from index 0 must stop at 4, the last of the five entries.
    for (int i = 0; i < 9; ++i) d->ButtonRightClick();
    shown.push_back(d->ShownIndex());
    // The field counts from 1, so "3" selects index 2. "9" and "x(" are not usable and leave index
    // 2 in place, while "2*2" is evaluated to 4 and selects index 3.
    d->EditIndex->setText(QStringLiteral("3"));
    shown.push_back(d->ShownIndex());
    d->EditIndex->setText(QStringLiteral("9"));  // beyond the last entry
    shown.push_back(d->ShownIndex());
    d->EditIndex->setText(QStringLiteral("x("));
    shown.push_back(d->ShownIndex());
    d->EditIndex->setText(QStringLiteral("2*2"));
    shown.push_back(d->ShownIndex());
    d->reject();
  });
  ReportInformation("Message 1");
  EXPECT_EQ(shown, (std::vector<int>{0, 4, 2, 2, 2, 3}));
}

TEST_F(MsgDlg, HistoryViewShowsNoMessageFoundWhenEmpty) {
  QString shownText;
  WhenShown([&](TfMsgDlg* d) {
    shownText = d->MemoMsg->toPlainText();
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Information"));
    QTest::mouseClick(AnswerButton(d, 0), Qt::LeftButton);
  });
  ShowMessageHistory();
  EXPECT_EQ(shownText, QStringLiteral("No message found."));
  // The notice about the empty history is itself a message and becomes its first entry, which the
  // second view below then shows.
  ASSERT_EQ(MessageHistory().size(), 1u);

  int index = -1;
  WhenShown([&](TfMsgDlg* d) {
    index = d->ShownIndex();
    EXPECT_FALSE(AnswerButton(d, 0)->isEnabled()) << "answered entries keep their buttons disabled";
    EXPECT_TRUE(AnswerButton(d, 0)->isChecked());
    d->reject();
  });
  ShowMessageHistory();
  EXPECT_EQ(index, 0);
}

TEST_F(MsgDlg, CloseProgramClosesTheMainWindowAfterTheDialog) {
  QWidget main;
  main.show();
  SetDialogMainWindow(&main);
  WhenShown([](TfMsgDlg* d) { QTest::mouseClick(d->ButtonExit, Qt::LeftButton); });
  // Closing the program is no answer to the question, so the caller gets Cancel.
  EXPECT_EQ(AskConfirmation("Quit?", DlgSet(dbYes, dbNo)), dbCancel);
  // The main window is closed only after the dialog has ended, so the event loop gets a moment to
  // do it.
  QTest::qWait(20);
  EXPECT_FALSE(main.isVisible());
  // The widget is a local variable, so the dialog must forget it before it is destroyed.
  SetDialogMainWindow(nullptr);
}

TEST_F(MsgDlg, CloseProgramWithoutMainWindowEndsTheProcess) {
  // The process really exits here, so the statement runs in a child. The threadsafe style starts
  // the test program afresh for it instead of continuing from a fork of a process that may have
  // other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        WhenShown([](TfMsgDlg* d) { QTest::mouseClick(d->ButtonExit, Qt::LeftButton); });
        ReportWarning("Leaving");
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
