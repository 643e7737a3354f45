// The numeric input dialog, modal and modeless, on the offscreen platform.
#include "messages/uGetInt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Runs action on the number dialog once its modal loop runs.
void WhenShown(std::function<void(TfGetInt*)> action) {
  // The dialog call blocks inside its own event loop, so the script is queued before that call is
  // made; the timeouts then arrive through the loop that the dialog runs.
  auto* poll = new QTimer;
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, [poll, action] {
    TfGetInt* d = NumberDialog();
    if (!d || !d->isVisible()) return;
    // Stopping comes before action, because the clicks and waits in a script can let events run,
    // and another timeout would then start the same script again. deleteLater is used since the
    // timer is still emitting this signal.
    poll->stop();
    poll->deleteLater();
    action(d);
  });
  poll->start();
}

void Type(TfGetInt* d, const char* text) {
  // Selecting all and pressing Backspace empties the field first, so Type(d, "") still produces an
  // edit. The text then goes in key by key, and "2000" passes through "2", "20" and "200" on its
  // way.
  d->EditInput->selectAll();
  QTest::keyClick(d->EditInput, Qt::Key_Backspace);
  QTest::keyClicks(d->EditInput, QString::fromLatin1(text));
}

TEST(GetInt, TickFrequencyGivesAboutTwentyTicks) {
  struct Case {
    std::int64_t Min, Max, Frequency;
  };
  // The expected values are a twentieth of the span, rounded up: 999 / 20 = 49.95 gives 50, and
  // 32767 / 20 = 1638.35 gives 1639. An empty span gives 0, and the last two rows share the result
  // of the capped span, 53687091.15 rounded up.
  const Case cases[] = {
      {1, 1000, 50},
      {0, 32767, 1639},
      {5, 5, 0},
      {0, 3000000000LL, 53687092},  // at most 1073741823 / 20 ticks apart
      {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), 53687092},
  };
  for (const Case& c : cases) EXPECT_EQ(TrackBarTickFrequency(c.Min, c.Max), c.Frequency) << c.Min << ".." << c.Max;
}

TEST(GetInt, TypedNumbersAndExpressionsAreClampedWithTheirMessages) {
  std::int32_t rate = 25;
  struct Seen {
    std::int64_t Now;
    QString Error;
    bool MinEnabled, MaxEnabled;
  };
  // The script fills these while the dialog is open; they are compared after the call returns,
  // when the dialog's fields need no longer be read.
  std::vector<Seen> seen;
  int tick = 0;
  QString caption;
  WhenShown([&](TfGetInt* d) {
    caption = d->windowTitle();
    tick = d->TrackBar->tickInterval();
    auto note = [&] {
      seen.push_back({d->NowValue, d->EditError->toPlainText(), d->ButtonMin->isEnabled(), d->ButtonMax->isEnabled()});
    };
    Type(d, "2000");
    // Each note is taken after the last key of an entry, so whatever a half-typed text such as
    // "50*" yields on the way is not recorded.
    note();
    EXPECT_EQ(d->EditInput->text(), QStringLiteral("2000")) << "the typing stays as typed";
    EXPECT_EQ(d->LabelNow->text(), QStringLiteral("1000"));
    EXPECT_EQ(d->TrackBar->value(), 1000);
    Type(d, "50*2");
    note();
    Type(d, "");  // an empty field keeps the last value
    note();
    Type(d, "1/0");  // a fault inside the expression
    note();
    QTest::mouseClick(d->ButtonMin, Qt::LeftButton);
    note();
    EXPECT_EQ(d->EditInput->text(), QStringLiteral("1"));
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  // The limits are 1 and 1000, and the call returns only after the script has clicked OK. The
  // ampersand in the prompt must not reach the window title.
  EXPECT_TRUE(GetNumber("&Refresh Rate", rate, 1, 25, 1000));
  EXPECT_EQ(caption, QStringLiteral("Refresh Rate"));
  EXPECT_EQ(tick, 50);
  // Guards the indexing below: one record for each of 2000, 50*2, the empty field, 1/0 and the
  // click on the minimum.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].Now, 1000);
  EXPECT_FALSE(seen[0].Error.isEmpty()) << "out-of-range message";
  // A limit button is disabled while the value already sits on that limit, so 2000 held at 1000
  // turns off the maximum button and leaves the minimum button on.
  EXPECT_FALSE(seen[0].MaxEnabled);
  EXPECT_TRUE(seen[0].MinEnabled);
  EXPECT_EQ(seen[1].Now, 100);
  EXPECT_TRUE(seen[1].Error.isEmpty()) << seen[1].Error.toStdString();
  EXPECT_TRUE(seen[1].MinEnabled && seen[1].MaxEnabled);
  EXPECT_EQ(seen[2].Now, 100);
  // 1/0 is whatever the conversion makes of it, within the limits, with its message.
  EXPECT_GE(seen[3].Now, 1);
  EXPECT_LE(seen[3].Now, 1000);
  EXPECT_FALSE(seen[3].Error.isEmpty());
  EXPECT_EQ(seen[4].Now, 1);
  EXPECT_FALSE(seen[4].MinEnabled);
  // OK writes back the last value, the 1 set by the minimum button, and not any of the earlier
  // entries.
  EXPECT_EQ(rate, 1);
}

TEST(GetInt, WriteThresholdOffersItsDefaultAndCancelKeepsTheValue) {
  std::int32_t threshold = 100;
  int tick = 0;
  bool defEnabledAfter = true;
  WhenShown([&](TfGetInt* d) {
    tick = d->TrackBar->tickInterval();
    EXPECT_EQ(d->LabelMin->text(), QStringLiteral("0"));
    EXPECT_EQ(d->LabelMax->text(), QStringLiteral("32767"));
    // The value is still the 100 it was opened with, so there is nothing for this button to
    // restore.
    EXPECT_FALSE(d->ButtonCur->isEnabled());
    QTest::mouseClick(d->ButtonDef, Qt::LeftButton);
    defEnabledAfter = d->ButtonDef->isEnabled();
    QTest::keyClick(d->EditInput, Qt::Key_Return);  // Enter is OK
  });
  EXPECT_TRUE(GetWriteThreshold(threshold));
  EXPECT_EQ(threshold, 512);
  EXPECT_EQ(tick, 1639);
  EXPECT_FALSE(defEnabledAfter);

  // The maximum is chosen before Esc so that a cancel which wrongly stored the value would leave
  // 32767 in threshold instead of 512.
  WhenShown([](TfGetInt* d) {
    QTest::mouseClick(d->ButtonMax, Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Escape);
  });
  EXPECT_FALSE(GetWriteThreshold(threshold));
  EXPECT_EQ(threshold, 512);
}

TEST(GetInt, OpeningValueOutsideTheLimitsIsLimited) {
  // Both endings start from 5000 with a limit of 1000. The dialog shows 1000 either way, but only
  // OK stores it; Cancel leaves the caller's 5000 although that lies outside the limits.
  for (bool ok : {false, true}) {
    std::int64_t value = 5000;
    WhenShown([ok](TfGetInt* d) {
      EXPECT_EQ(d->EditInput->text(), QStringLiteral("1000"));
      EXPECT_EQ(d->TrackBar->Selection(), 1000);
      QTest::mouseClick(ok ? d->ButtonOk : d->ButtonCancel, Qt::LeftButton);
    });
    EXPECT_EQ(GetNumber64("Value", value, 0, 10, 1000), ok);
    EXPECT_EQ(value, ok ? 1000 : 5000);
  }

  // Minimum above maximum: the minimum is the only value.
  std::int64_t value = 0;
  // With 10 as minimum and 5 as maximum, the maximum is raised to 10. Stepping up, stepping down
  // and typing 3 must then all end at 10.
  WhenShown([](TfGetInt* d) {
    EXPECT_EQ(d->MaxValue, 10);
    QTest::mouseClick(d->UpButton, Qt::LeftButton);
    QTest::mouseClick(d->DownButton, Qt::LeftButton);
    Type(d, "3");
    EXPECT_EQ(d->NowValue, 10);
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  EXPECT_TRUE(GetNumber64("Value", value, 10, 3, 5));
  EXPECT_EQ(value, 10);
}

TEST(GetInt, ArrowsAndTrackBarStepWithinTheLimits) {
  std::int64_t value = 9;
  std::vector<std::int64_t> seen;
  WhenShown([&](TfGetInt* d) {
    QTest::mouseClick(d->UpButton, Qt::LeftButton);
    seen.push_back(d->NowValue);
    QTest::mouseClick(d->UpButton, Qt::LeftButton);  // at the maximum
    seen.push_back(d->NowValue);
    QTest::keyClick(d->EditInput, Qt::Key_Down);
    seen.push_back(d->NowValue);
    // Moving the slider from code takes the same path as the other inputs: it changes the value
    // and rewrites the text in the field.
    d->TrackBar->setValue(3);
    seen.push_back(d->NowValue);
    EXPECT_EQ(d->EditInput->text(), QStringLiteral("3"));
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  EXPECT_TRUE(GetNumber64("Value", value, 0, 5, 10));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{10, 10, 9, 3}));
  EXPECT_EQ(value, 3);
}

TEST(GetInt, FullSixtyFourBitRange) {
  constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  WhenShown([&](TfGetInt* d) {
    // The slider works in 32 bits, so the 64-bit span is mapped onto the whole 32-bit range. The
    // value itself stays exact, as the text of the maximum shows.
    EXPECT_EQ(d->TrackBar->minimum(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(d->TrackBar->maximum(), std::numeric_limits<std::int32_t>::max());
    QTest::mouseClick(d->ButtonMax, Qt::LeftButton);
    EXPECT_EQ(d->EditInput->text(), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(d->TrackBar->value(), std::numeric_limits<std::int32_t>::max());
    QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  });
  EXPECT_TRUE(GetNumber64("Value", value, lo, 0, hi));
  EXPECT_EQ(value, hi);
}

TEST(GetInt, ModelessDialogAppliesEveryChangeAndCancelTakesThemBack) {
  std::vector<std::int64_t> applied;
  std::int32_t value = 20;
  // With a callback the call returns at once and leaves the dialog open, so the test drives it
  // directly and needs no WhenShown.
  EXPECT_TRUE(GetNumber("Refresh Rate", value, 1, 25, 1000, [&](std::int64_t v) { applied.push_back(v); }));
  TfGetInt* d = NumberDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(d->windowFlags() & Qt::WindowStaysOnTopHint);
  Type(d, "7");
  QTest::mouseClick(d->UpButton, Qt::LeftButton);
  QTest::mouseClick(d->ButtonCancel, Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  // The caller's variable is untouched here; the changes arrive through the callback alone.
  EXPECT_EQ(value, 20);
  ASSERT_FALSE(applied.empty());
  EXPECT_EQ(applied.front(), 20) << "the opening evaluation applies once";
  // Typing 7 and stepping up once gives 8, the last change before Cancel adds the opening value
  // 20.
  EXPECT_EQ(applied[applied.size() - 2], 8);
  EXPECT_EQ(applied.back(), 20) << "Cancel applies the opening value again";

  applied.clear();
  // The pointer from the first round is used again below, so the test relies on the closed dialog
  // being hidden and reused, not freed.
  EXPECT_TRUE(GetNumber("Refresh Rate", value, 1, 25, 1000, [&](std::int64_t v) { applied.push_back(v); }));
  Type(d, "30");
  QTest::mouseClick(d->ButtonOk, Qt::LeftButton);
  EXPECT_FALSE(d->isVisible());
  EXPECT_EQ(applied.back(), 30);
}

}  // namespace
