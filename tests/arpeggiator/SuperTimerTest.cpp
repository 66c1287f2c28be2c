#include "arpeggiator/qt/SuperTimer.h"
#include "tests/support/PrivateHome.h"
#include "tests/support/qt/ServeEvents.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tastrel {
namespace {

using test::serveFor;
using test::serveUntil;

using namespace std::chrono_literals;
using Clock = MidiClock;

// Catches what escapes an event handler, as the program's own application object does.
class CatchingApplication : public QApplication {
 public:
  using QApplication::QApplication;
  int caught = 0;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception&) {
      ++caught;
      return true;
    }
  }
};

CatchingApplication* app() {
  return static_cast<CatchingApplication*>(QCoreApplication::instance());
}

struct Tick {
  Clock::time_point due, start, end;
  std::thread::id thread;
};

TEST(SuperTimer, TicksRunOnTheWindowThreadInOrderAndNeverEarly) {
  TSuperTimer timer;
  std::vector<Tick> ticks;
  timer.OnTimer = [&](Clock::time_point due) {
    ticks.push_back({due, Clock::now(), Clock::now(), std::this_thread::get_id()});
  };
  EXPECT_FALSE(timer.Enabled());
  timer.SetInterval(10);
  EXPECT_EQ(timer.Interval(), 10);
  const auto before = Clock::now();
  timer.SetEnabled(true);
  EXPECT_TRUE(timer.Enabled());
  ASSERT_TRUE(serveUntil([&] { return ticks.size() >= 20; }));
  timer.SetEnabled(false);

  EXPECT_GE(ticks.front().due, before + 10ms);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ticks[i].thread, std::this_thread::get_id());
    EXPECT_GE(ticks[i].start, ticks[i].due);
    if (i > 0) {
      EXPECT_GE(ticks[i].due - ticks[i - 1].due, 10ms);
    }
  }
}

// The window thread is busy right after the third tick, for less than a period past the fourth tick's due
// time and for several periods. Either way the fourth tick comes late, when the window thread is free again,
// and the period after it counts from then: nothing is made up, and no second tick follows it at once.
TEST(SuperTimer, PeriodCountsFromTheLateTickNotFromItsDueTime) {
  constexpr auto kInterval = 40ms;
  for (const auto stall : {60ms, 140ms}) {
    SCOPED_TRACE(stall.count());
    TSuperTimer timer;
    std::vector<Tick> ticks;
    Clock::time_point stallEnd{};
    timer.OnTimer = [&](Clock::time_point due) {
      ticks.push_back({due, Clock::now(), {}, {}});
      if (ticks.size() == 3) {
        QTimer::singleShot(0, [&] {
          std::this_thread::sleep_for(stall);
          stallEnd = Clock::now();
        });
      }
      ticks.back().end = Clock::now();
    };
    timer.SetInterval(static_cast<std::uint16_t>(kInterval.count()));
    timer.SetEnabled(true);
    ASSERT_TRUE(serveUntil([&] { return ticks.size() >= 6; }));
    timer.SetEnabled(false);

    const Tick& late = ticks[3];
    const Tick& next = ticks[4];
    ASSERT_LT(late.due, stallEnd);  // it was due while the window thread was busy
    EXPECT_GE(late.start, stallEnd);
    EXPECT_GE(next.due, stallEnd + kInterval);
    EXPECT_GE(next.start, next.due);
    EXPECT_GE(ticks[5].due - next.due, kInterval);
  }
}

// A window thread that is a little late (here a tenth of a period) delays that tick but not the grid: the
// next tick is due one period after the late tick's due time, so the steps keep their places.
TEST(SuperTimer, ASlightlyLateTickKeepsTheGrid) {
  constexpr auto kInterval = 100ms;
  TSuperTimer timer;
  std::vector<Tick> ticks;
  timer.OnTimer = [&](Clock::time_point due) {
    ticks.push_back({due, Clock::now(), {}, {}});
    if (ticks.size() == 2) {
      // Busy past the third tick's due time by a fifth of the interval; a sleep may end a little early (under
      // wine by a fraction of a millisecond), so the check below asks for half of that.
      const auto busyUntil = due + kInterval + kInterval / 5;
      QTimer::singleShot(0, [busyUntil] { std::this_thread::sleep_until(busyUntil); });
    }
  };
  timer.SetInterval(static_cast<std::uint16_t>(kInterval.count()));
  timer.SetEnabled(true);
  ASSERT_TRUE(serveUntil([&] { return ticks.size() >= 5; }));
  timer.SetEnabled(false);

  ASSERT_GE(ticks[2].start - ticks[2].due, kInterval / 10);  // the third tick did run late
  for (std::size_t i = 2; i < ticks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ticks[i].due - ticks[i - 1].due, kInterval);
  }
}

TEST(SuperTimer, IntervalChangeAppliesFromTheNextPeriod) {
  TSuperTimer timer;
  std::vector<Clock::time_point> dues;
  timer.OnTimer = [&](Clock::time_point due) { dues.push_back(due); };
  timer.SetInterval(300);
  const auto before = Clock::now();
  timer.SetEnabled(true);
  timer.SetInterval(20);
  ASSERT_TRUE(serveUntil([&] { return dues.size() >= 3; }));
  timer.SetEnabled(false);
  EXPECT_GE(dues[0] - before, 300ms);
  EXPECT_GE(dues[1] - dues[0], 20ms);
  EXPECT_LT(dues[1] - dues[0], 300ms);
}

TEST(SuperTimer, IntervalZeroIsOff) {
  TSuperTimer timer;
  int count = 0;
  bool stopped = false;
  int afterStop = 0;
  timer.OnTimer = [&](Clock::time_point) {
    ++count;
    if (stopped) ++afterStop;
  };
  timer.SetInterval(0);
  timer.SetEnabled(true);
  serveFor(150ms);
  EXPECT_EQ(count, 0);

  const auto start = Clock::now();
  std::vector<Clock::time_point> dues;
  timer.OnTimer = [&](Clock::time_point due) {
    dues.push_back(due);
    if (stopped) ++afterStop;
  };
  timer.SetInterval(15);
  ASSERT_TRUE(serveUntil([&] { return dues.size() >= 3; }));
  EXPECT_GE(dues.front() - start, 15ms);
  timer.SetInterval(0);
  stopped = true;
  EXPECT_TRUE(timer.Enabled());
  serveFor(100ms);
  EXPECT_EQ(afterStop, 0);
}

// Switching off, on and destroying in every phase, many times over, often while a tick waits in the queue
// (the window thread sleeps past the due time before switching off). Nothing may hang, and no tick may run
// once the switch-off or the destruction has returned.
TEST(SuperTimer, SwitchOffAndDestructionStopTicksEvenDuringAHandOff) {
  std::mt19937 random(12345);
  auto stopped = std::make_shared<bool>(false);
  auto lateTicks = std::make_shared<int>(0);
  auto ticks = std::make_shared<int>(0);
  const auto onTimer = [=](Clock::time_point) {
    ++*ticks;
    if (*stopped) ++*lateTicks;
  };

  auto timer = std::make_unique<TSuperTimer>();
  timer->OnTimer = onTimer;
  timer->SetInterval(1);
  for (int cycle = 0; cycle < 600; ++cycle) {
    *stopped = false;
    timer->SetEnabled(true);
    switch (random() % 3) {
      case 0:  // a tick is certainly posted and waiting when the switch-off comes
        std::this_thread::sleep_for(std::chrono::microseconds(1500 + random() % 1500));
        break;
      case 1:  // ticks run for a while
        serveFor(std::chrono::milliseconds(1 + random() % 4));
        break;
      default:  // off again at once
        break;
    }
    if (cycle % 3 == 2) {
      timer.reset();
      *stopped = true;
      QCoreApplication::processEvents();
      timer = std::make_unique<TSuperTimer>();
      timer->OnTimer = onTimer;
      timer->SetInterval(1);
    } else {
      timer->SetEnabled(false);
      *stopped = true;
      QCoreApplication::processEvents();
    }
  }
  *stopped = true;
  serveFor(20ms);
  EXPECT_EQ(*lateTicks, 0);
  EXPECT_GT(*ticks, 0);
}

TEST(SuperTimer, TickThatSwitchesOffOrThrowsLetsTheTimerGoOn) {
  TSuperTimer timer;
  int count = 0;
  timer.OnTimer = [&](Clock::time_point) {
    ++count;
    throw std::runtime_error("tick failed");
  };
  timer.SetInterval(5);
  timer.SetEnabled(true);
  const int caughtBefore = app()->caught;
  // A tick that threw still marked itself done: the worker goes on.
  ASSERT_TRUE(serveUntil([&] { return count >= 5; }));
  EXPECT_GE(app()->caught - caughtBefore, 5);

  int afterOff = 0;
  bool off = false;
  timer.OnTimer = [&](Clock::time_point) {
    if (off) ++afterOff;
    timer.SetEnabled(false);
    off = true;
  };
  ASSERT_TRUE(serveUntil([&] { return off; }));
  EXPECT_FALSE(timer.Enabled());
  serveFor(50ms);
  EXPECT_EQ(afterOff, 0);

  // And on again from inside a tick's own handling.
  int again = 0;
  timer.OnTimer = [&](Clock::time_point) { ++again; };
  timer.SetEnabled(true);
  ASSERT_TRUE(serveUntil([&] { return again >= 3; }));
}

TEST(SuperTimer, TicksGoOnInNestedEventLoops) {
  TSuperTimer timer;
  int count = 0;
  timer.OnTimer = [&](Clock::time_point) { ++count; };
  timer.SetInterval(5);
  timer.SetEnabled(true);

  int inNestedLoop = -1;
  QTimer::singleShot(0, [&] {
    const int before = count;
    QEventLoop nested;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
      if (count - before >= 5) nested.quit();
    });
    poll.start(1);
    nested.exec();
    inNestedLoop = count - before;
  });
  ASSERT_TRUE(serveUntil([&] { return inNestedLoop >= 0; }));
  EXPECT_GE(inNestedLoop, 5);

  // A modal message box runs its own loop, as it does when an error is shown.
  QMessageBox box(QMessageBox::Critical, "Tastrel", "Something failed.", QMessageBox::Ok);
  const int before = count;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &box, [&] {
    if (count - before >= 5) box.done(QMessageBox::Ok);
  });
  poll.start(1);
  QTimer::singleShot(10s, &box, [&] { box.done(QMessageBox::Ok); });  // never stays open for good
  box.exec();
  EXPECT_GE(count - before, 5);
}

}  // namespace
}  // namespace tastrel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tastrel::test::setEnvironment("QT_QPA_PLATFORM", "offscreen", false);
  tastrel::test::usePrivateHome();
  tastrel::CatchingApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
