// Measures how late TSuperTimer's ticks run on the window thread against their due time, at 250, 125 and 20
// bpm (steps of 60, 120 and 750 ms), once with an idle window thread and once while it is busy with random
// short pieces of work. Usage: bench_timer_lateness [seconds per run, default 30]
#include "arpeggiator/qt/SuperTimer.h"
#include "bench/Percentile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using tastrel::bench::percentile;

using Clock = tastrel::MidiClock;
using Ms = std::chrono::duration<double, std::milli>;

struct Run {
  int bpm;
  std::uint16_t intervalMs;
  bool busy;
};

void measure(const Run& run, std::chrono::seconds span) {
  std::vector<double> lateness;
  tastrel::TSuperTimer timer;
  timer.OnTimer = [&](Clock::time_point due) { lateness.push_back(Ms(Clock::now() - due).count()); };
  timer.SetInterval(run.intervalMs);

  // Busy: pieces of 0.1 to 3 ms of spinning, with gaps of 0 to 5 ms in between.
  std::mt19937 random(7);
  QTimer work;
  work.setSingleShot(true);
  QObject::connect(&work, &QTimer::timeout, [&] {
    const auto end = Clock::now() + std::chrono::microseconds(100 + random() % 2900);
    while (Clock::now() < end) {
    }
    work.start(static_cast<int>(random() % 6));
  });
  if (run.busy) work.start(0);

  QEventLoop loop;
  QTimer::singleShot(span, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  timer.SetEnabled(true);
  loop.exec();
  timer.SetEnabled(false);
  work.stop();

  std::sort(lateness.begin(), lateness.end());
  std::printf("%4d bpm  %4u ms  %-4s  ticks %5zu  late p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms\n", run.bpm,
              static_cast<unsigned>(run.intervalMs), run.busy ? "busy" : "idle", lateness.size(),
              percentile(lateness, 0.50), percentile(lateness, 0.99),
              lateness.empty() ? 0.0 : lateness.back());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  QCoreApplication app(argc, argv);
  const Run runs[] = {{250, 60, false}, {125, 120, false}, {20, 750, false},
                      {250, 60, true},  {125, 120, true},  {20, 750, true}};
  for (const Run& run : runs) measure(run, std::chrono::seconds(seconds));
  return 0;
}
