// The precise timer on a real Qt event loop (offscreen platform).
#include "visual/uDTimer.h"

#include "core/uLog.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Runs the application's event loop for about ms milliseconds.
void RunLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(DTimer, NewInstanceDefaultsAndIdleServerLifetime) {
  EXPECT_EQ(TDIdleTimer::Instance(), nullptr);
  {
    TDTimer a;
    EXPECT_NE(TDIdleTimer::Instance(), nullptr);
    EXPECT_FALSE(a.ActiveOnly());
    EXPECT_TRUE(a.Enabled());
    EXPECT_EQ(a.Interval(), 1000);
    EXPECT_EQ(a.EventStep(), esInterval);
    EXPECT_EQ(a.Schedule().Period(), 1000000000);  // one second of the nanosecond clock
    EXPECT_TRUE(a.Schedule().Running());
    TDTimer b;
    EXPECT_EQ(TDIdleTimer::Instance()->Schedule().Count(), 2u);
  }
  EXPECT_EQ(TDIdleTimer::Instance(), nullptr);
}

TEST(DTimer, LoopSleepsForGoodWithoutEnabledTimers) {
  TDTimer timer;  // one second: the wake-up comes 40 ms after each pass
  RunLoop(20);
  EXPECT_TRUE(TDIdleTimer::Instance()->WakeArmed());
  timer.SetEnabled(false);
  RunLoop(20);
  // Nothing is due: the loop waits for a real event, no wake-up is armed.
  EXPECT_FALSE(TDIdleTimer::Instance()->WakeArmed());
  timer.SetEnabled(true);
  RunLoop(20);
  EXPECT_TRUE(TDIdleTimer::Instance()->WakeArmed());
}

TEST(DTimer, FiresRepeatedlyAndLogsExceptionsOfItsHandler) {
  QTemporaryDir dir;
  const std::string logPath = dir.filePath("Sonavi.log").toStdString();
  int calls = 0;
  {
    TLog log(logPath, mlDebug, true);
    AppLog = &log;
    TDTimer timer;
    timer.SetEventStep(esFrequency);
    timer.SetInterval(50);
    timer.OnTimer = [&](TDTimer* sender) {
      EXPECT_EQ(sender, &timer);
      if (++calls % 2 == 1) throw std::runtime_error("handler failed");
    };
    RunLoop(500);
    AppLog = nullptr;
  }
  // About 25 events; the exact rate is measured by the benchmark, here only
  // that throwing handlers do not stop the timer.
  EXPECT_GE(calls, 6);
  EXPECT_LE(calls, 30);
  std::ifstream in(logPath);
  std::string line;
  int logged = 0;
  while (std::getline(in, line))
    if (line.find("handler failed in class 'TDTimer'") != std::string::npos) {
      ++logged;
      EXPECT_NE(line.find("\tF\t"), std::string::npos) << line;
    }
  EXPECT_EQ(logged, (calls + 1) / 2) << "one log line per exception";
}

TEST(DTimer, LoadingDefersTheStartAndHandlerMayFreeItsTimer) {
  auto timer = std::make_unique<TDTimer>(nullptr, true);
  timer->SetInterval(10);
  int calls = 0;
  timer->OnTimer = [&](TDTimer*) {
    ++calls;
    timer.reset();  // a window closing from its own timer frees it
  };
  RunLoop(60);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(timer->Schedule().Running());
  timer->Loaded();
  EXPECT_TRUE(timer->Schedule().Running());
  RunLoop(100);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(timer, nullptr);
  EXPECT_EQ(TDIdleTimer::Instance(), nullptr);
}

TEST(DTimer, NestedLoopInHandlerServesOtherTimers) {
  TDTimer outer;
  TDTimer inner;
  outer.SetInterval(10);
  inner.SetInterval(10);
  int outerCalls = 0;
  int innerCalls = 0;
  bool inOuter = false;
  bool reentered = false;
  outer.OnTimer = [&](TDTimer*) {
    reentered = reentered || inOuter;
    inOuter = true;
    if (++outerCalls == 1) RunLoop(100);  // a modal window inside the handler
    inOuter = false;
  };
  inner.OnTimer = [&](TDTimer*) { ++innerCalls; };
  RunLoop(60);
  EXPECT_GE(outerCalls, 1);
  EXPECT_FALSE(reentered) << "the timer in its handler is not re-entered";
  EXPECT_GE(innerCalls, 3);
}

}  // namespace
