// The arpeggiator of the real window playing through the JACK service into a private jackd with the dummy
// backend: the step grid on JACK's frame clock while the window thread is kept late on purpose, keys played
// in between, the order of the whole stream, and the server dying mid-play.
#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/ArpeggiatorPanel.h"
#include "app/frmmain.h"
#include "arpeggiator/jack/JackTransport.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "engine/MidiService.h"
#include "engine/RandomSource.h"
#include "engine/jack/JackMidiService.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/QtTestApp.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace tastrel {
namespace {

using test::control;
using test::serveFor;
using test::serveUntil;

using namespace std::chrono_literals;
using test::JackReceiver;
using test::JackServer;

constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr quint32 kScanCodeQ = 24;  // X11 keycode of Q: the note 60 at the defaults
constexpr std::uint8_t kKeyNote = 60;
constexpr int kTempo125 = 105;  // 120 ms steps
constexpr int kTempo250 = 230;  // 60 ms steps
constexpr int kSteps = 64;

// What the window handed to the service, in order.
struct Sent {
  ShortMessage message;
  std::optional<MidiClock::time_point> due;
  MidiClock::time_point at;
  std::uint32_t frame = 0;  // JACK's frame time at the send, read then (an xrun later shifts the mapping)
};

// Passes every call on to the real service and keeps each accepted message. Only the window thread sends.
class TeeMidiService : public MidiService {
 public:
  TeeMidiService(std::unique_ptr<MidiService> inner, std::shared_ptr<std::vector<Sent>> log,
                 std::function<std::uint32_t()> frameNow)
      : m_inner(std::move(inner)), m_log(std::move(log)), m_frameNow(std::move(frameNow)) {}
  std::vector<std::string> listDevices() override { return m_inner->listDevices(); }
  MidiResult open(int device) override { return m_inner->open(device); }
  void close() override { m_inner->close(); }
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override {
    const auto at = MidiClock::now();
    const std::uint32_t frame = m_frameNow();
    MidiResult result = m_inner->send(message, due);
    if (result.ok) m_log->push_back({message, due, at, frame});
    return result;
  }

 private:
  std::unique_ptr<MidiService> m_inner;
  std::shared_ptr<std::vector<Sent>> m_log;
  std::function<std::uint32_t()> m_frameNow;
};

std::int64_t framesBetween(std::uint32_t from, std::uint32_t to) {
  return static_cast<std::int32_t>(to - from);
}

std::uint64_t jackMicrosAt(MidiClock::time_point time) {
  const auto jack = time.time_since_epoch() + JackMidiService::measureClockOffset();
  return static_cast<std::uint64_t>(std::chrono::round<std::chrono::microseconds>(jack).count());
}

// Keeps the window thread busy now and then: pieces of 0.5 to 3 ms of work at random moments, as a slow
// repaint or a heavy handler would. Lateness up to the service's one period (5.3 ms) must not show.
class WindowThreadLoad {
 public:
  explicit WindowThreadLoad(unsigned seed) : m_random(seed) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { busy(); });
    m_timer.start(0);
  }

 private:
  void busy() {
    const auto until = MidiClock::now() + std::chrono::microseconds(500 + m_random() % 2500);
    while (MidiClock::now() < until) {
    }
    m_timer.start(static_cast<int>(m_random() % 20));
  }
  std::mt19937 m_random;
  QTimer m_timer;
};

class ArpeggiatorOnJack : public ::testing::Test, protected test::WindowUnderTest {
 protected:
  void SetUp() override {
    ASSERT_NO_THROW(server = std::make_unique<JackServer>());
    ASSERT_NO_THROW(receiver = std::make_unique<JackReceiver>());
    std::this_thread::sleep_for(1s);        // JACK's clock filter settles after the server starts
    settings->set("Setup", "Device", "0");  // the receiver's port, the only MIDI input of the server
    midiService = [log = sent, jack = receiver.get()] {
      return std::make_unique<TeeMidiService>(std::make_unique<JackMidiService>(), log, [jack] {
        return jack->framesAt(jackMicrosAt(MidiClock::now()));
      });
    };
    open();
    ASSERT_TRUE(errors.messages.empty()) << errors.messages.front();
  }

  void TearDown() override {
    close();
    test::processEvents();
    EXPECT_TRUE(test::applicationErrors().messages.empty());
    test::applicationErrors().messages.clear();
  }

  void key(QEvent::Type type) {
    QKeyEvent event(type, Qt::Key_Q, {}, kScanCodeQ, 0, 0, QString(), false);
    event.setTimestamp(++m_keyClock);
    QCoreApplication::sendEvent(form->windowHandle(), &event);
  }

  std::size_t stepNoteOns() const {
    return static_cast<std::size_t>(std::count_if(sent->begin(), sent->end(), [](const Sent& s) {
      return s.due && (s.message.status & kStatusMask) == kNoteOn;
    }));
  }

  std::unique_ptr<JackServer> server;
  std::unique_ptr<JackReceiver> receiver;
  std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();

 private:
  ulong m_keyClock = 1000;
};

TEST_F(ArpeggiatorOnJack, StepsKeepTheGridWhileTheWindowIsLateAndKeysGoOutInTheNextCycle) {
  // Notes 40..55 for the steps: apart from the key's 60.
  for (int step = 1; step <= 16; ++step)
    control<ArpeggiatorPanel>(*form, "apeggiator")->FindStepBox(step)->setCurrentIndex(39 + step);
  control<QComboBox>(*form, "bpm")->setCurrentIndex(kTempo125);
  WindowThreadLoad load(2024);
  // A key pressed or released every 100 to 400 ms while the steps play.
  std::mt19937 random(99);
  bool held = false;
  QTimer keys;
  keys.setSingleShot(true);
  QObject::connect(&keys, &QTimer::timeout, [&] {
    key(held ? QEvent::KeyRelease : QEvent::KeyPress);
    held = !held;
    keys.start(100 + static_cast<int>(random() % 300));
  });
  keys.start(50);

  control<QCheckBox>(*form, "apeg")->click();
  ASSERT_TRUE(control<QCheckBox>(*form, "apeg")->isChecked());
  ASSERT_TRUE(serveUntil([&] { return stepNoteOns() >= kSteps + 1; }, 30s));
  keys.stop();
  if (held) key(QEvent::KeyRelease);
  control<QCheckBox>(*form, "apeg")->click();  // off: the Panic, at once
  ASSERT_TRUE(errors.messages.empty()) << errors.messages.front();

  receiver->waitForEvents(sent->size());
  std::this_thread::sleep_for(100ms);
  // In an xrun a client that missed the cycle leaves its last buffer in place, and the receiver reads it
  // again one or two periods later: drop such repeats (nothing here is sent twice so close together).
  const std::uint32_t period = server->period();
  std::vector<JackReceiver::Event> events;
  std::size_t repeats = 0;
  for (const JackReceiver::Event& event : receiver->events()) {
    const bool repeat = std::any_of(events.begin(), events.end(), [&](const JackReceiver::Event& earlier) {
      const std::int64_t apart = framesBetween(earlier.frame, event.frame);
      return earlier.bytes == event.bytes &&
             (apart == period || apart == 2 * static_cast<std::int64_t>(period));
    });
    if (repeat) {
      ++repeats;
    } else {
      events.push_back(event);
    }
  }
  EXPECT_LE(repeats, receiver->xruns() == 0 ? 0u : 8u) << receiver->xruns() << " xruns";
  ASSERT_LE(events.size(), sent->size());

  // The whole stream arrives as sent: the start-up's reset, steps, keys and the Panic, none overtaking and
  // none lost. Only an xrun loses what JACK's graph had in the skipped cycle (one or two messages seen).
  std::vector<std::size_t> sentIndex;  // of each event
  for (std::size_t i = 0, k = 0; i < events.size(); ++i, ++k) {
    const auto same = [&](std::size_t at) {
      const ShortMessage& m = (*sent)[at].message;
      return events[i].size == 3 && events[i].bytes[0] == m.status && events[i].bytes[1] == m.data1 &&
             events[i].bytes[2] == m.data2;
    };
    while (k < sent->size() && !same(k)) ++k;
    ASSERT_LT(k, sent->size()) << "event " << i << " was not sent in this order";
    sentIndex.push_back(k);
  }
  const std::size_t lost = sent->size() - events.size();
  EXPECT_LE(lost, receiver->xruns() == 0 ? 0u : 4u) << receiver->xruns() << " xruns";

  std::vector<std::uint32_t> stepFrames;
  std::vector<MidiClock::time_point> stepDue;
  std::vector<MidiClock::duration> stepLateness;
  std::vector<bool> stepAfterLoss;  // a message before it, since the step before, was lost
  bool lossSinceStep = false;
  std::size_t keyNotes = 0;
  std::vector<std::int64_t> lateKeys;
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const std::size_t k = sentIndex[i];
    const Sent& s = (*sent)[k];
    if (k != (i == 0 ? 0 : sentIndex[i - 1] + 1)) lossSinceStep = true;
    if (i > 0) {
      EXPECT_GE(framesBetween(events[i - 1].frame, events[i].frame), 0);
    }
    if (s.due && (s.message.status & kStatusMask) == kNoteOn) {
      stepAfterLoss.push_back(lossSinceStep);
      lossSinceStep = false;
      stepFrames.push_back(events[i].frame);
      stepDue.push_back(*s.due);
      stepLateness.push_back(s.at - *s.due);
    }
    if (!s.due && s.message.data1 == kKeyNote) {
      // A key goes out in the cycle JACK processes next: the one under way when the send came before its
      // process callback ran, otherwise the one after (one more period for a cycle that ran late under
      // load). Only a step ahead of it in the queue, waiting for its slot, holds it: then it goes out in
      // the step's cycle or the next.
      ++keyNotes;
      const std::int64_t wait = framesBetween(s.frame, events[i].frame);
      // Under load JACK's estimate of the current frame runs ahead of a cycle that starts late.
      EXPECT_GT(wait, -4 * static_cast<std::int64_t>(period));
      const bool nextCycle = wait <= 2 * static_cast<std::int64_t>(period);
      const bool rightBehindStep =
          k > 0 && (*sent)[k - 1].due.has_value() &&
          framesBetween(events[i - 1].frame, events[i].frame) <= static_cast<std::int64_t>(period);
      if (!nextCycle && !rightBehindStep) lateKeys.push_back(wait);
      EXPECT_LE(wait, 4 * static_cast<std::int64_t>(period));
    }
  }
  EXPECT_GE(keyNotes, 20u);
  // A cycle of the dummy backend that wakes up late (a busy machine, no real-time priority) now and then
  // holds a key one period longer; most keys go out in the next cycle.
  EXPECT_LE(lateKeys.size(), keyNotes / 10)
      << "keys later than the next cycle, in frames after the send: " << testing::PrintToString(lateKeys);
  ASSERT_GE(stepFrames.size() + lost, static_cast<std::size_t>(kSteps + 1));

  // Each step is 120 ms (5760 frames) after the one before on JACK's timeline, whatever the window thread
  // did. The typical step is exact to a frame. JACK's clock filter follows the dummy backend's wake-ups,
  // which on a loaded machine without real-time priority move a rare step by a few frames, at a load
  // average of 13 by up to 54 (measured). Steps without their due time would be off by half a period
  // (128 frames) every time. Only an xrun excuses more: the backend's frame clock then slips against
  // the system clock, and a step interval across it changes by the slip (measured: 100 frames and more);
  // JACK's clock filter then takes up to a second to settle again (measured: 130 frames off, decaying over
  // half a second, after a burst of xruns).
  const std::int64_t stepLength = receiver->sampleRate() * 120 / 1000;
  const std::vector<std::uint32_t> xruns = receiver->xrunFrames();
  const auto nearXrun = [&](std::uint32_t from, std::uint32_t to) {
    return std::any_of(xruns.begin(), xruns.end(), [&](std::uint32_t xrun) {
      return framesBetween(from, xrun) >= -8 * stepLength && framesBetween(xrun, to) >= -stepLength;
    });
  };
  std::size_t exact = 0;
  std::size_t checked = 0;
  std::vector<std::string> outliers;
  for (std::size_t i = 1; i < stepFrames.size(); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t error = framesBetween(stepFrames[i - 1], stepFrames[i]) - stepLength;
    // A step the window thread sent later than the service's leeway (one period) goes out at the start of
    // the next cycle instead, by design; under a heavy load that happens now and then.
    const auto leeway = std::chrono::microseconds(1000000 * period / receiver->sampleRate());
    const bool tooLate = stepLateness[i - 1] > leeway || stepLateness[i] > leeway;
    if (stepAfterLoss[i] || tooLate || nearXrun(stepFrames[i - 1], stepFrames[i])) continue;
    ++checked;
    EXPECT_EQ(stepDue[i] - stepDue[i - 1], 120ms);
    if (std::abs(error) > 64) {
      outliers.push_back("step " + std::to_string(i) + ": " + std::to_string(error) + " frames, sent " +
                         std::to_string(std::chrono::duration<double, std::milli>(stepLateness[i]).count()) +
                         " ms late");
    }
    if (std::abs(error) <= 1) ++exact;
  }
  // On an idle machine every step is within one frame; under a heavy load (load average 15) only a third
  // were, and a rare one (measured: 90 frames, once in eight runs, with no xrun near it) is moved further
  // by a late wake-up of the backend: the one-frame figure belongs to bench_arpeggiator_jack. Without their
  // due times most steps would be a large part of a period off.
  RecordProperty("steps_within_one_frame", static_cast<int>(exact));
  RecordProperty("step_intervals_checked", static_cast<int>(checked));
  if (checked < kSteps / 4)
    GTEST_SKIP() << "JACK overran too often to judge the grid: " << checked << " intervals clear of xruns, "
                 << xruns.size() << " xruns";
  EXPECT_LE(outliers.size(), checked / 16) << xruns.size() << " xruns; " << testing::PrintToString(outliers);
}

TEST_F(ArpeggiatorOnJack, TheServerDyingMidPlayStopsTheArpeggiatorWithOneError) {
  control<QComboBox>(*form, "bpm")->setCurrentIndex(kTempo250);
  control<QCheckBox>(*form, "apeg")->click();
  ASSERT_TRUE(serveUntil([&] { return receiver->events().size() >= 8; }, 10s));
  server->kill();
  ASSERT_TRUE(serveUntil([&] { return !errors.messages.empty(); }, 20s));
  serveFor(500ms);
  EXPECT_EQ(errors.messages, std::vector<std::string>{"The JACK server has gone away"});
  EXPECT_FALSE(control<QCheckBox>(*form, "apeg")->isChecked());
  EXPECT_FALSE(control<TSuperTimer>(*form, "timer1")->Enabled());
  // Closing the window neither hangs nor crashes; its channel reset has nowhere to go.
  form.reset();
  EXPECT_LE(errors.messages.size(), 2u);
}

}  // namespace
}  // namespace tastrel

// ---------------------------------------------------------------------------------------------------------
// The arpeggiator in time with the session: a transport master of the test's own gives bar, beat and tempo,
// and starts, stops and relocates the transport.

namespace tastrel {
namespace {

constexpr long kGenerousFrames = 240;  // 5 ms at 48 kHz

class FollowTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    m_server = std::make_unique<test::JackServer>();
    m_receiver = std::make_unique<test::JackReceiver>();
    m_master = std::make_unique<test::JackTransportMaster>(240);  // a sixteenth every 62.5 ms, 3000 frames
    std::this_thread::sleep_for(500ms);
    m_window.settings->set("Setup", "Device", "0");
    // Step n plays note 59 + n, so that each note tells its step.
    for (int tag = 1; tag <= 16; ++tag)
      m_window.settings->set("setup", "apegbox" + std::to_string(tag), std::to_string(59 + tag));
    m_window.settings->set("setup", "FollowTransport", "1");
    m_window.midiService = [] { return std::make_unique<JackMidiService>(std::chrono::microseconds(4000)); };
    m_window.transport = [] { return std::make_unique<JackTransport>(); };
    m_window.open();
  }

  // The note-ons and note-offs that arrived since the last call, waiting until `noteOns` note-ons are among
  // them.
  std::vector<JackReceiver::Event> take(std::size_t noteOns, std::chrono::milliseconds limit = 5000ms) {
    std::vector<JackReceiver::Event> fresh;
    serveUntil(
        [&] {
          const auto all = m_receiver->events();
          fresh.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())), all.end());
          return static_cast<std::size_t>(std::count_if(fresh.begin(), fresh.end(), isNoteOn)) >= noteOns;
        },
        limit);
    m_seen += fresh.size();
    return fresh;
  }
  static bool isNoteOn(const JackReceiver::Event& event) {
    return (event.bytes[0] & kStatusMask) == kNoteOn && event.bytes[2] > 0;
  }
  static std::vector<JackReceiver::Event> noteOnsOf(const std::vector<JackReceiver::Event>& events) {
    std::vector<JackReceiver::Event> ons;
    std::copy_if(events.begin(), events.end(), std::back_inserter(ons), isNoteOn);
    return ons;
  }
  // Checks that the note-ons sound consecutive sixteenths from `first`, each with the step of its place in
  // the bar, and each at about the same distance from its sixteenth's JACK frame (the port's own delay); that
  // distance. How close is a matter for measurement: on an idle machine they keep within a frame or two, on a
  // loaded one the port's clock line wanders by more; the bound here is a generous 5 ms.
  // The first may come later: found a moment late after a start or a relocation, it goes out as soon as it
  // can.
  long onTheSixteenths(const std::vector<JackReceiver::Event>& ons, std::int64_t first) {
    long lowest = 0, highest = 0, firstDistance = 0;
    std::string distances;
    for (std::size_t k = 0; k < ons.size(); ++k) {
      const std::int64_t n = first + static_cast<std::int64_t>(k);
      EXPECT_EQ(ons[k].bytes[1], 60 + n % 16) << "note-on " << k << " is not on sixteenth " << n;
      const std::optional<std::uint32_t> frame = m_master->jackFrameOfSixteenth(n);
      if (!frame) {
        ADD_FAILURE() << "no cycle of the transport seen before sixteenth " << n;
        continue;
      }
      const long distance = static_cast<std::int32_t>(ons[k].frame - *frame);
      distances += " " + std::to_string(distance);
      if (k == 0) {
        firstDistance = distance;
        continue;
      }
      if (k == 1) lowest = highest = distance;
      lowest = std::min(lowest, distance);
      highest = std::max(highest, distance);
    }
    EXPECT_LE(highest - lowest, kGenerousFrames) << "the steps are not on their sixteenths:" << distances;
    std::printf("frames from each step to its sixteenth:%s\n", distances.c_str());
    EXPECT_GE(firstDistance, lowest - kGenerousFrames) << distances;
    return lowest;
  }

  std::unique_ptr<test::JackServer> m_server;
  std::unique_ptr<test::JackReceiver> m_receiver;
  std::unique_ptr<test::JackTransportMaster> m_master;
  test::WindowUnderTest m_window;
  std::size_t m_seen = 0;
};

TEST_F(FollowTransport, StepsFallOnTheTransportsSixteenthsAndStopWithIt) {
  ASSERT_NE(m_window.form->findChild<QAction*>(QStringLiteral("FollowTransport1")), nullptr);
  EXPECT_TRUE(m_window.form->findChild<QAction*>(QStringLiteral("FollowTransport1"))->isChecked());
  take(0, 300ms);  // the start-up's reset
  control<QCheckBox>(*m_window.form, "apeg")->click();
  // Switched on while the transport stands: nothing sounds.
  EXPECT_TRUE(noteOnsOf(take(1, 400ms)).empty());

  m_master->start();
  std::vector<JackReceiver::Event> ons = noteOnsOf(take(12));
  ASSERT_GE(ons.size(), 12u);
  // The first look may come a moment after the start; from then on no sixteenth is left out.
  const std::int64_t first = ons[0].bytes[1] - 60;
  ASSERT_LE(first, 1);
  const long latency = onTheSixteenths(ons, first);
  EXPECT_GE(latency, 0);
  std::printf("steps at their sixteenths' frames plus %ld frames\n", latency);

  // A tempo change: the steps follow at 300 bpm (2400 frames), still on the sixteenths.
  m_master->setTempo(300);
  serveFor(200ms);
  take(0, 0ms);
  ons = noteOnsOf(take(8));
  ASSERT_GE(ons.size(), 8u);
  for (std::size_t k = 1; k < ons.size(); ++k) {
    EXPECT_NEAR(static_cast<double>(ons[k].frame - ons[k - 1].frame), 2400, kGenerousFrames) << k;
    EXPECT_EQ(ons[k].bytes[1], 60 + (ons[k - 1].bytes[1] - 60 + 1) % 16);
  }

  // Relocated while a step sounds, to the sixth sixteenth of bar 3: the note sounding ends, then step 6.
  m_master->locateToSixteenth(2 * 16 + 5);
  serveFor(150ms);
  std::vector<JackReceiver::Event> after = take(8);
  ons = noteOnsOf(after);
  ASSERT_GE(ons.size(), 8u);
  std::size_t start = 0;
  while (start < ons.size() && ons[start].bytes[1] != 60 + 5 && ons[start].bytes[1] != 60 + 6) ++start;
  ASSERT_LT(start, 3u) << "the steps did not go on from the relocated position";
  const std::vector<JackReceiver::Event> fromThere(ons.begin() + static_cast<std::ptrdiff_t>(start),
                                                   ons.end());
  // After the relocation the steps keep their distance to their sixteenths.
  EXPECT_LE(std::abs(onTheSixteenths(fromThere, 32 + fromThere[0].bytes[1] - 60) - latency), kGenerousFrames);

  // The transport stops: the last note ends and All Sound Off goes to every channel, as when switched off;
  // nothing more sounds until it rolls again.
  m_master->stop();
  serveFor(300ms);
  std::vector<JackReceiver::Event> stopped = take(0, 0ms);
  std::size_t panic = 0;
  while (panic < stopped.size() && !(stopped[panic].bytes[0] == 0xB0 && stopped[panic].bytes[1] == 120))
    ++panic;
  ASSERT_LE(panic + 16, stopped.size());
  ASSERT_GE(panic, 1u);
  EXPECT_EQ(stopped[panic - 1].bytes[0] & kStatusMask, 0x80);
  EXPECT_TRUE(noteOnsOf(take(1, 400ms)).empty());

  m_master->locateToSixteenth(0);
  m_master->start();
  ons = noteOnsOf(take(4));
  ASSERT_GE(ons.size(), 4u);
  EXPECT_LE(ons[0].bytes[1], 61);
  EXPECT_TRUE(m_window.errors.messages.empty());
}

}  // namespace
}  // namespace tastrel
