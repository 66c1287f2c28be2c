// Held keys on a machine whose every core is busy, with the X server's auto-repeat on: a held note key and a
// held space bar each send exactly one message when they go down and one when they come up, however late
// the program reads its events; a key held while others are tapped is struck once. A trial whose JACK server
// overran is tried again (see onCleanTrial).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/jack/CleanTrial.h"
#include "tests/support/program/Started.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kQ = 24;
constexpr unsigned kW = 25;
constexpr unsigned kE = 26;
constexpr unsigned kSpace = 65;

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> bytesFrom(Session& session, std::size_t from) {
  std::vector<Bytes> all;
  const auto events = session.receiver()->events();
  for (std::size_t i = from; i < events.size(); ++i)
    all.push_back(Bytes(events[i].bytes.begin(), events[i].bytes.end()));
  return all;
}

std::string show(const std::vector<Bytes>& messages) {
  std::string text;
  for (const Bytes& m : messages) {
    for (const std::uint8_t b : m) text += std::to_string(b) + " ";
    text += "| ";
  }
  return text;
}

// One trial: the program under a JACK server that runs as a user's would, with real-time scheduling where the
// system grants it (a long period leaves room for a busy machine besides), its window with the keyboard and
// the X server's auto-repeat on.
class Trial {
 public:
  explicit Trial(Overruns& overruns)
      : m_session(1024, realtimeGranted()),
        m_watch(overruns.watch([this] { return static_cast<unsigned>(m_session.jackOverruns()); })) {}

  // False (with a failure) when the program does not start or the window does not take the keyboard.
  bool start() {
    const ::testing::AssertionResult result = started(m_session);
    EXPECT_TRUE(result);
    if (!result) return false;
    m_session.x().setAutoRepeat(true);
    // A tapped key shows that the window has the keyboard.
    m_session.keys().tap(kE);
    const bool played = waitUntil([&] { return m_session.noteEvents().size() >= 2; }, 10s);
    EXPECT_TRUE(played) << m_session.program().output();
    m_from = m_session.receiver()->events().size();
    return played;
  }
  ~Trial() {
    const auto ending = m_session.finish();
    EXPECT_TRUE(ending.status.has_value()) << "the program did not end after its window was closed";
    if (ending.status) {
      EXPECT_EQ(*ending.status, 0) << m_session.program().output();
    }
  }
  Session& session() { return m_session; }
  // Waits until `count` messages have come since the start, and a little longer for any beyond them.
  std::vector<Bytes> received(std::size_t count) {
    waitUntil([&] { return m_session.receiver()->events().size() >= m_from + count; }, 20s);
    std::this_thread::sleep_for(500ms);
    return bytesFrom(m_session, m_from);
  }

 private:
  Session m_session;
  Overruns::Guard m_watch;
  std::size_t m_from = 0;
};

TEST(BusyMachine, AHeldNoteKeyAndAHeldSpaceBarEachSendOneMessageDownAndOneUp) {
  onCleanTrial([](Overruns& overruns) {
    Trial trial(overruns);
    if (!trial.start()) return;
    Session& session = trial.session();
    {
      BusyLoops busy(30s);
      session.keys().key(kQ, true);
      std::this_thread::sleep_for(3s);  // past the repeat delay: about 60 repeats
      session.keys().key(kQ, false);
      session.keys().key(kSpace, true);
      std::this_thread::sleep_for(3s);
      session.keys().key(kSpace, false);
      session.x().sync();
      std::this_thread::sleep_for(1s);  // the program reads what is queued while the cores are still busy
    }
    const auto messages = trial.received(4);
    ASSERT_EQ(messages.size(), 4u) << show(messages);
    EXPECT_EQ(messages[0][0], 0x90);
    EXPECT_EQ(messages[0][1], 60);
    EXPECT_EQ(messages[1], (Bytes{0x80, 60, 0}));
    EXPECT_EQ(messages[2], (Bytes{0xB0, 64, 64}));
    EXPECT_EQ(messages[3], (Bytes{0xB0, 64, 0}));
  });
}

TEST(BusyMachine, AKeyHeldWhileAnotherIsTappedIsStruckOnce) {
  onCleanTrial([](Overruns& overruns) {
    constexpr int kTries = 30;
    constexpr int kTaps = 3;
    Trial trial(overruns);
    if (!trial.start()) return;
    Session& session = trial.session();
    {
      BusyLoops busy(120s);
      for (int attempt = 0; attempt < kTries; ++attempt) {
        session.keys().key(kQ, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(600 + 10 * attempt));  // repeating from 660 ms
        for (int tap = 0; tap < kTaps; ++tap) {
          session.keys().tap(kW);
          std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * tap));
        }
        session.keys().key(kQ, false);
        std::this_thread::sleep_for(50ms);
      }
      session.x().sync();
      std::this_thread::sleep_for(1s);
    }
    const auto messages = trial.received(kTries * (2 + 2 * kTaps));
    ASSERT_EQ(messages.size(), kTries * (2u + 2 * kTaps)) << show(messages);
    // Each try: Q on, the taps of W, Q off; nothing in between strikes Q again.
    int qOn = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Bytes& m = messages[i];
      const bool on = m[0] == 0x90 && m[2] > 0;
      if (m[1] == 60 && on) ++qOn;
      EXPECT_TRUE(m[1] == 60 || m[1] == 62) << i;
    }
    EXPECT_EQ(qOn, kTries);
    for (int attempt = 0; attempt < kTries; ++attempt) {
      const std::size_t first = static_cast<std::size_t>(attempt) * (2 + 2 * kTaps);
      EXPECT_EQ(messages[first][1], 60) << attempt;
      EXPECT_EQ(messages[first + 1 + 2 * kTaps], (Bytes{0x80, 60, 0})) << attempt;
    }
  });
}

}  // namespace
}  // namespace tastrel::test
