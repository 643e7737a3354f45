// Measures what the precise timer costs and how exactly it keeps its rate:
//  1. the idle program with its only timer disabled: processor time used
//     over the measuring time (from /proc/self/stat), expected 0;
//  2. a timer at 25 events per second: the events counted in each second
//     and the processor time used.
// Usage: bench_timer_idle [seconds, default 10]. Exit code 1 when the idle
// loop used processor time or a second saw other than 25 +- 1 events.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "visual/uDTimer.h"

namespace {

// User plus system processor time of this process, in clock ticks.
long CpuTicks() {
  std::ifstream in("/proc/self/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks; the fields after it are plain.
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

void RunLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  bool good = true;

  {
    TDTimer timer;
    timer.SetEnabled(false);
    RunLoop(100);  // settle
    const long before = CpuTicks();
    RunLoop(seconds * 1000);
    const long used = CpuTicks() - before;
    std::printf("idle, no timer enabled: %.3f s processor time in %d s\n", used / tick, seconds);
    // The final quit timer itself costs a wake-up; anything above one tick is spinning.
    good = good && used <= 1;
  }

  {
    TDTimer timer;
    timer.SetEventStep(esFrequency);
    timer.SetInterval(25);
    int count = 0;
    timer.OnTimer = [&](TDTimer*) { ++count; };
    RunLoop(1000);  // the first second includes the start
    std::vector<int> perSecond;
    const long before = CpuTicks();
    for (int s = 0; s < seconds; ++s) {
      count = 0;
      RunLoop(1000);
      perSecond.push_back(count);
    }
    const long used = CpuTicks() - before;
    int total = 0;
    std::printf("25 events per second:");
    for (int c : perSecond) {
      std::printf(" %d", c);
      total += c;
      good = good && c >= 24 && c <= 26;
    }
    std::printf("\n  mean %.2f per second, %.3f s processor time in %d s\n",
                static_cast<double>(total) / seconds, used / tick, seconds);
  }
  std::printf("%s\n", good ? "ok" : "OUT OF BOUNDS");
  return good ? 0 : 1;
}
