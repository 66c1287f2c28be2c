// Measures how late the step clock (StepClock, the timer without Qt) begins its ticks on a receiving thread
// against their due time, at 250, 125 and 20 bpm (steps of 60, 120 and 750 ms). Built here and for Windows,
// where it shows the Windows timer code at work (under wine, or on Windows itself). Usage: bench_step_clock
// [seconds per run, default 30]
#include "arpeggiator/StepClock.h"
#include "bench/Percentile.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <vector>

namespace {

using tastrel::MidiClock;
using tastrel::StepClock;
using tastrel::StepTick;
using tastrel::bench::percentile;
using Ms = std::chrono::duration<double, std::milli>;

void measure(int bpm, std::uint16_t intervalMs, std::chrono::seconds span) {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<StepTick> handed;
  StepClock clock([&](const StepTick& tick) {
    std::lock_guard lock(mutex);
    handed.push_back(tick);
    wake.notify_all();
  });
  std::vector<double> lateness;
  clock.SetInterval(intervalMs);
  clock.SetEnabled(true);
  const auto end = MidiClock::now() + span;
  while (MidiClock::now() < end) {
    std::unique_lock lock(mutex);
    if (!wake.wait_until(lock, end, [&] { return !handed.empty(); })) break;
    const StepTick tick = handed.front();
    handed.pop_front();
    lock.unlock();
    if (!clock.begin(tick)) continue;
    lateness.push_back(Ms(MidiClock::now() - tick.due).count());
    clock.done(tick);
  }
  clock.SetEnabled(false);
  std::printf("%3d bpm (%3u ms steps): %5zu ticks, late p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", bpm,
              unsigned{intervalMs}, lateness.size(), percentile(lateness, 0.5), percentile(lateness, 0.99),
              percentile(lateness, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 30;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_step_clock [seconds per run, default 30]\n");
    return 2;
  }
  for (const auto& [bpm, interval] : {std::pair{250, 60}, std::pair{125, 120}, std::pair{20, 750}}) {
    measure(bpm, static_cast<std::uint16_t>(interval), std::chrono::seconds(seconds));
  }
}
