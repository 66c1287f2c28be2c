// The step timer's clock without Qt, here and under wine: a thread of the test stands in for the window
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "arpeggiator/StepClock.h"

#if defined(_WIN32)
#include <windows.h>

#include <string>

#include "tests/support/winmm/StandInWinmm.h"
#endif

namespace tastrel {
namespace {

using namespace std::chrono_literals;
using Clock = MidiClock;

struct Ran {
  Clock::time_point due, start;
};

// The clock with this thread as the one that runs its ticks: what the worker hands over waits in a queue
// until the test serves it.
class Harness {
 public:
  Harness() : clock([this](const StepTick& tick) { handOff(tick); }) {}

  // Runs every tick handed over (begin, the tick, done) until `done()` holds; false after 10 s without.
  template <class Done>
  bool serveUntil(Done&& done) {
    const auto deadline = Clock::now() + 10s;
    while (!done()) {
      const std::optional<StepTick> tick = next(deadline);
      if (!tick) return false;
      serve(*tick);
    }
    return true;
  }

  void serveFor(Clock::duration span) {
    const auto until = Clock::now() + span;
    while (const std::optional<StepTick> tick = next(until)) serve(*tick);
  }

  // Waits until the worker has handed a tick over, without serving it.
  bool waitForHandOff() {
    std::unique_lock lock(m_mutex);
    return m_wake.wait_for(lock, 10s, [&] { return !m_queue.empty(); });
  }

  std::function<void(const StepTick&)> onTick = [this](const StepTick& tick) {
    ran.push_back({tick.due, Clock::now()});
  };
  std::function<void(const StepTick&)> onHandOff;  // on the worker thread
  std::vector<Ran> ran;
  int dropped = 0;

 private:
  void handOff(const StepTick& tick) {
    if (onHandOff) onHandOff(tick);
    std::lock_guard lock(m_mutex);
    m_queue.push_back(tick);
    m_wake.notify_all();
  }

  std::optional<StepTick> next(Clock::time_point until) {
    std::unique_lock lock(m_mutex);
    if (!m_wake.wait_until(lock, until, [&] { return !m_queue.empty(); })) return std::nullopt;
    const StepTick tick = m_queue.front();
    m_queue.pop_front();
    return tick;
  }

  void serve(const StepTick& tick) {
    if (!clock.begin(tick)) {
      ++dropped;
      return;
    }
    struct Done {
      StepClock& clock;
      const StepTick& tick;
      ~Done() { clock.done(tick); }
    } done{clock, tick};
    onTick(tick);
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<StepTick> m_queue;

 public:
  StepClock clock;  // last: its worker hands over into the queue above
};

// A prompt receiver keeps the ticks on the grid of the switch-on: each due one period after the one before,
// none run before it is due.
TEST(StepClock, TicksComeOnTheGridOfTheSwitchOnAndNeverEarly) {
  constexpr auto kInterval = 100ms;
  Harness h;
  EXPECT_FALSE(h.clock.Enabled());
  h.clock.SetInterval(static_cast<std::uint16_t>(kInterval.count()));
  EXPECT_EQ(h.clock.Interval(), 100);
  const auto before = Clock::now();
  h.clock.SetEnabled(true);
  EXPECT_TRUE(h.clock.Enabled());
  ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 5; }));
  h.clock.SetEnabled(false);

  EXPECT_GE(h.ran.front().due, before + kInterval);
  EXPECT_LT(h.ran.front().due, Clock::now());
  for (std::size_t i = 0; i < h.ran.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(h.ran[i].start, h.ran[i].due);
    if (i > 0) {
      EXPECT_EQ(h.ran[i].due - h.ran[i - 1].due, kInterval);
    }
  }
}

// The receiver is busy past the third tick's due time, for less than a period and for several: the third tick
// runs when it is free again and the next period counts from then. Nothing is made up, nothing comes in a
// burst.
TEST(StepClock, APeriodCountsFromALateTickNotFromItsDueTime) {
  constexpr auto kInterval = 40ms;
  for (const auto stall : {70ms, 150ms}) {
    SCOPED_TRACE(stall.count());
    Harness h;
    Clock::time_point stallEnd{};
    h.onTick = [&](const StepTick& tick) {
      h.ran.push_back({tick.due, Clock::now()});
      if (h.ran.size() == 2) {
        std::this_thread::sleep_until(tick.due + stall);
        stallEnd = Clock::now();
      }
    };
    h.clock.SetInterval(static_cast<std::uint16_t>(kInterval.count()));
    h.clock.SetEnabled(true);
    ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 5; }));
    h.clock.SetEnabled(false);

    const Ran& late = h.ran[2];
    ASSERT_LT(late.due, stallEnd);  // it fell due while the receiver was busy
    EXPECT_GE(late.start, stallEnd);
    EXPECT_GE(h.ran[3].due, stallEnd + kInterval);
    EXPECT_GE(h.ran[4].due - h.ran[3].due, kInterval);
  }
}

TEST(StepClock, ANewIntervalAppliesFromTheNextPeriod) {
  Harness h;
  h.clock.SetInterval(300);
  const auto before = Clock::now();
  h.clock.SetEnabled(true);
  h.clock.SetInterval(20);
  EXPECT_EQ(h.clock.Interval(), 20);
  ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 3; }));
  h.clock.SetEnabled(false);
  EXPECT_GE(h.ran[0].due - before, 300ms);
  EXPECT_GE(h.ran[1].due - h.ran[0].due, 20ms);
  EXPECT_LT(h.ran[1].due - h.ran[0].due, 300ms);
  EXPECT_GE(h.ran[2].due - h.ran[1].due, 20ms);
}

// A tick handed over before a switch-off, a restart through interval 0 or a second switch-on never runs, and
// the clock hands nothing more over while off; each switch-on counts its first period from that moment.
TEST(StepClock, ATickHandedOverBeforeASwitchOffNeverRuns) {
  const std::function<void(StepClock&)> stops[] = {
      [](StepClock& c) { c.SetEnabled(false); },
      [](StepClock& c) { c.SetInterval(0); },
  };
  for (const auto& stop : stops) {
    Harness h;
    h.clock.SetInterval(30);
    h.clock.SetEnabled(true);
    ASSERT_TRUE(h.waitForHandOff());
    stop(h.clock);
    h.serveFor(150ms);
    EXPECT_EQ(h.dropped, 1);
    EXPECT_TRUE(h.ran.empty());

    const auto restart = Clock::now();
    h.clock.SetEnabled(true);
    h.clock.SetInterval(30);
    ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 1; }));
    EXPECT_GE(h.ran[0].due, restart + 30ms);
    h.clock.SetEnabled(false);
  }
}

// Destroying the clock while a tick waits to be run ends the worker all the same.
TEST(StepClock, DestructionWhileATickIsHandedOverEndsTheWorker) {
  auto h = std::make_unique<Harness>();
  h->clock.SetInterval(10);
  h->clock.SetEnabled(true);
  ASSERT_TRUE(h->waitForHandOff());
  h.reset();  // joins the worker, which was waiting for the tick to be done: a hang here fails by the timeout
}

#if defined(_WIN32)

// The worker runs time critical, and holds the system timer at 1 ms only while it ticks.
TEST(StepClockOnWindows, HoldsTheSystemTimerAt1MsWhileItTicksAndRunsTimeCritical) {
  using Log = std::vector<std::string>;
  const auto awaitLog = [](const Log& wanted) {
    const auto deadline = Clock::now() + 10s;
    while (test::standInLog() != wanted && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    return test::standInLog();
  };
  StandInReset();
  const DWORD testThread = GetCurrentThreadId();
  std::vector<int> priorities;
  std::vector<bool> onWorker;
  {
    Harness h;
    h.onHandOff = [&](const StepTick&) {
      priorities.push_back(GetThreadPriority(GetCurrentThread()));
      onWorker.push_back(GetCurrentThreadId() != testThread);
    };
    h.clock.SetInterval(20);
    h.serveFor(50ms);
    EXPECT_EQ(test::standInLog(), Log{});  // not while it waits to be switched on

    h.clock.SetEnabled(true);
    ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 2; }));
    EXPECT_EQ(test::standInLog(), Log{"timeBeginPeriod 1"});
    h.clock.SetEnabled(false);
    EXPECT_EQ(awaitLog({"timeBeginPeriod 1", "timeEndPeriod 1"}),
              (Log{"timeBeginPeriod 1", "timeEndPeriod 1"}));

    h.clock.SetEnabled(true);
    ASSERT_TRUE(h.serveUntil([&] { return h.ran.size() >= 3; }));
  }  // destroyed while ticking
  EXPECT_EQ(test::standInLog(),
            (Log{"timeBeginPeriod 1", "timeEndPeriod 1", "timeBeginPeriod 1", "timeEndPeriod 1"}));
  ASSERT_FALSE(priorities.empty());
  for (std::size_t i = 0; i < priorities.size(); ++i) {
    EXPECT_EQ(priorities[i], THREAD_PRIORITY_TIME_CRITICAL) << i;
    EXPECT_TRUE(onWorker[i]) << i;
  }
}

#endif

}  // namespace
}  // namespace tastrel
