// 5,000 key presses with random holds and overlaps typed into the real program, with the X server's
// auto-repeat on and a key pressed again as soon as it is up: in single-note mode every press of a key that
// is not already sounding sounds once, and every note-on that reaches the device is ended by exactly one
// later note-off of the same note and channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/jack/CleanTrial.h"
#include "tests/support/program/Started.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kKindMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr int kPresses = 5000;
constexpr std::size_t kMostHeld = 10;

std::uint32_t stormSeed() {
  if (const char* seed = std::getenv("TASTREL_STORM_SEED"))
    return static_cast<std::uint32_t>(std::atoll(seed));
  return 20261222;
}

// The engine's key offsets of noteKeycodes(), in the same order. Keys of one offset share one held flag:
// a press while the other is down sounds nothing, and the first release ends the note.
constexpr int kOffsets[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 12, 13,
                            14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr int kFirstNote = 48;  // offset 0 at the start-up octave: C3

struct Note {
  bool on;
  int note;
  friend bool operator==(const Note&, const Note&) = default;
};

// One storm through a program of its own, with the settings `settings`.
void storm(Overruns& overruns, const std::string& settings);

TEST(KeyStorm, EveryNoteOnIsEndedByOneNoteOffOfTheSameNoteAndChannel) {
  ASSERT_EQ(std::size(kOffsets), noteKeycodes().size());
  onCleanTrial([](Overruns& overruns) { storm(overruns, ""); });
}

// The window's keys come as keys of any window too: each is still handled once, in the keys' order.
TEST(KeyStorm, WithKeysFromAnyWindowOnEveryKeyIsStillHandledOnce) {
  onCleanTrial([](Overruns& overruns) { storm(overruns, "[Setup]\nAnyWindowKeys=1\n"); });
}

void storm(Overruns& overruns, const std::string& settings) {
  // A JACK server as a user's runs, with real-time scheduling where the system grants it; a long period
  // leaves room for a busy machine. A cycle that overruns still loses what it carried: such a trial is tried
  // again.
  Session session(1024, realtimeGranted());
  const auto watch = overruns.watch([&] { return static_cast<unsigned>(session.jackOverruns()); });
  // Long holds repeat; the repeats must sound nothing.
  session.x().setAutoRepeat(true);
  SessionOptions options;
  options.settings = settings;
  ASSERT_TRUE(started(session, options));

  // The first key shows that the window has the keyboard.
  const unsigned probe = noteKeycodes().front();
  session.keys().tap(probe);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();
  const std::size_t firstEvent = session.receiver()->events().size();

  const std::uint32_t seed = stormSeed();
  SCOPED_TRACE("TASTREL_STORM_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::size_t> idle(noteKeycodes().size());
  for (std::size_t i = 0; i < idle.size(); ++i) idle[i] = i;
  std::vector<std::size_t> held;
  std::optional<std::size_t> lastReleased;  // now and then the next key pressed
  bool offsetHeld[33] = {};
  std::vector<Note> expected;
  int presses = 0;
  int longHolds = 0;
  while (presses < kPresses || !held.empty()) {
    // A key may go down again at once: a release and a press of one key within the server's millisecond
    // are a real release and press, not auto-repeat.
    const std::vector<std::size_t>& ready = idle;
    const bool mayPress = presses < kPresses && !ready.empty() && held.size() < kMostHeld;
    const bool press = mayPress && (held.empty() || std::uniform_int_distribution<int>(0, 99)(random) < 55);
    if (!press && held.empty()) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (press) {
      std::size_t key = ready[std::uniform_int_distribution<std::size_t>(0, ready.size() - 1)(random)];
      if (lastReleased && std::find(idle.begin(), idle.end(), *lastReleased) != idle.end() &&
          std::uniform_int_distribution<int>(0, 99)(random) < 15)
        key = *lastReleased;
      session.keys().key(noteKeycodes()[key], true);
      held.push_back(key);
      idle.erase(std::find(idle.begin(), idle.end(), key));
      ++presses;
      if (!offsetHeld[kOffsets[key]]) expected.push_back({true, kFirstNote + kOffsets[key]});
      offsetHeld[kOffsets[key]] = true;
    } else {
      const auto pick = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random);
      const std::size_t key = held[pick];
      session.keys().key(noteKeycodes()[key], false);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
      idle.push_back(key);
      lastReleased = key;
      if (offsetHeld[kOffsets[key]]) expected.push_back({false, kFirstNote + kOffsets[key]});
      offsetHeld[kOffsets[key]] = false;
    }
    // Mostly bursts and short gaps; now and then a long hold.
    const int roll = std::uniform_int_distribution<int>(0, 9999)(random);
    if (roll < 8 && !held.empty()) {
      ++longHolds;
      std::this_thread::sleep_for(std::chrono::milliseconds(700 + roll * 25));
    } else if (roll < 3000) {
      std::this_thread::sleep_for(std::chrono::microseconds(roll % 1500));
    }
  }
  session.x().sync();

  waitUntil([&] { return session.noteEvents(firstEvent).size() >= expected.size(); }, 60s);
  std::this_thread::sleep_for(500ms);  // anything beyond the expected would arrive by now
  const auto events = session.noteEvents(firstEvent);
  const auto all = session.receiver()->events();

  // Per channel and note, the number sounding never goes below zero and ends at zero.
  std::map<std::pair<int, int>, int> sounding;
  std::vector<Note> received;
  int unmatched = 0;
  for (const auto& event : events) {
    const auto key = std::make_pair(event.bytes[0] & 0x0F, static_cast<int>(event.bytes[1]));
    const bool on = (event.bytes[0] & kKindMask) == kNoteOn && event.bytes[2] > 0;
    received.push_back({on, key.second});
    if (on) {
      ++sounding[key];
    } else if (sounding[key] == 0) {
      ++unmatched;
    } else {
      --sounding[key];
    }
  }
  int leftSounding = 0;
  for (const auto& [key, count] : sounding) leftSounding += count;

  EXPECT_EQ(unmatched, 0) << "note-offs without a sounding note-on";
  EXPECT_EQ(leftSounding, 0) << "notes left sounding";
  EXPECT_EQ(all.size() - firstEvent, events.size()) << "nothing but notes was sent";
  EXPECT_EQ(received.size(), expected.size())
      << presses << " presses, " << longHolds << " long holds, " << session.boxes().size()
      << " message boxes open, " << session.jackOverruns()
      << " JACK cycles overrun (each may lose what it carried)";
  const auto firstDifference =
      std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
  EXPECT_TRUE(firstDifference.first == received.end() && firstDifference.second == expected.end())
      << "notes differ from the keys' order from message " << (firstDifference.first - received.begin());
  if (firstDifference.first != received.end() && firstDifference.second != expected.end()) {
    const auto at = static_cast<std::size_t>(firstDifference.first - received.begin());
    std::string around;
    for (std::size_t i = at > 4 ? at - 4 : 0; i < at + 4 && i < received.size() && i < expected.size(); ++i)
      around += std::to_string(i) + ": got " + (received[i].on ? "on " : "off ") +
                std::to_string(received[i].note) + ", want " + (expected[i].on ? "on " : "off ") +
                std::to_string(expected[i].note) + "\n";
    ADD_FAILURE() << "around the first difference:\n" << around;
  }

  const auto ending = session.finish();
  ASSERT_TRUE(ending.status.has_value()) << "the program did not end after its window was closed";
  EXPECT_EQ(*ending.status, 0) << session.program().output();
}

}  // namespace
}  // namespace tastrel::test
