// The window's keys come two ways on X11: from the program's own X connection and as Qt's events. Here the
// real program meets what makes the two ways part: a stall of the program while thousands of key events
// arrive, and keys whose symbols xmodmap has changed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/stress/support/Session.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kKindMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr int kFirstNote = 48;  // the lowest note key at the start-up octave: C3

struct Note {
  bool on;
  int note;
  friend bool operator==(const Note&, const Note&) = default;
};

std::vector<Note> notesOf(const std::vector<JackReceiver::Event>& events) {
  std::vector<Note> notes;
  for (const auto& event : events)
    notes.push_back({(event.bytes[0] & kKindMask) == kNoteOn && event.bytes[2] > 0, event.bytes[1]});
  return notes;
}

std::string describe(const std::vector<Note>& notes) {
  std::string text;
  for (const Note& n : notes) text += (n.on ? "on " : "off ") + std::to_string(n.note) + ", ";
  return text;
}

// The program's window thread stalled while the program lives, held by ptrace (its id is the process id: the
// first thread's), while its other threads run on: Qt's reader thread goes on reading Qt's connection, the
// JACK thread goes on sending, and the program's own connection is not read.
class WindowThreadStall {
 public:
  explicit WindowThreadStall(Program& program) : m_pid(program.pid()) {
    int status = 0;
    m_held = ptrace(PTRACE_SEIZE, m_pid, nullptr, nullptr) == 0 &&
             ptrace(PTRACE_INTERRUPT, m_pid, nullptr, nullptr) == 0 &&
             waitpid(m_pid, &status, __WALL) == m_pid;
  }
  ~WindowThreadStall() { ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr); }
  WindowThreadStall(const WindowThreadStall&) = delete;
  WindowThreadStall& operator=(const WindowThreadStall&) = delete;
  bool held() const { return m_held; }

 private:
  pid_t m_pid;
  bool m_held = false;
};

// Starts the program with the receiver as its device and checks that a first key plays.
void startAndProbe(Session& session) {
  session.x().setAutoRepeat(false);
  std::string why;
  ASSERT_TRUE(session.start({}, why)) << why;
  session.x().tap(noteKeycodes().front());
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();
}

// 10,000 key events of overlapping keys arrive, as fast as the X server takes them, while the window thread
// is stalled: each is handled once, so every press of a note key sounds once and every note ends once, in
// the keys' order. Among the note keys are keys of the main block that send nothing (the digit row's minus,
// the apostrophe, the grave accent), so that fewer than 4,096 messages (what the JACK port holds before its
// server takes them) go out.
TEST(EarlyKeys, TenThousandKeyEventsDuringAStallAreEachHandledOnce) {
  Session session;
  ASSERT_NO_FATAL_FAILURE(startAndProbe(session));
  const std::size_t first = session.receiver()->events().size();

  struct Key {
    unsigned keycode;
    int note;  // 0: a key that sends nothing
  };
  // Note keys of distinct notes (noteKeycodes() 17..21 repeat the notes of 12..16).
  std::vector<Key> notes;
  for (std::size_t i = 0; i < noteKeycodes().size(); ++i)
    if (i < 17 || i > 21)
      notes.push_back({noteKeycodes()[i], kFirstNote + static_cast<int>(i < 17 ? i : i - 5)});
  const std::vector<Key> silent{{20, 0}, {48, 0}, {49, 0}};
  std::mt19937 random(20270102);
  std::vector<Key> held;
  std::vector<Note> expected;
  constexpr int kEvents = 10000;
  {
    const WindowThreadStall stall(session.program());
    ASSERT_TRUE(stall.held());
    const auto isHeld = [&](const Key& key) {
      return std::any_of(held.begin(), held.end(), [&](const Key& h) { return h.keycode == key.keycode; });
    };
    for (int sent = 0; sent < kEvents; ++sent) {
      const bool release =
          !held.empty() && (sent + static_cast<int>(held.size()) >= kEvents || held.size() >= 4 ||
                            std::uniform_int_distribution<int>(0, 1)(random) == 0);
      if (release) {
        const auto pick = std::uniform_int_distribution<std::size_t>(0, held.size() - 1)(random);
        const Key key = held[pick];
        session.x().key(key.keycode, false);
        if (key.note) expected.push_back({false, key.note});
        held.erase(held.begin() + static_cast<std::ptrdiff_t>(pick));
      } else {
        const bool silentFree =
            std::any_of(silent.begin(), silent.end(), [&](const Key& k) { return !isHeld(k); });
        const std::vector<Key>& from =
            silentFree && std::uniform_int_distribution<int>(0, 9)(random) >= 3 ? silent : notes;
        Key key;
        do key = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        while (isHeld(key));
        session.x().key(key.keycode, true);
        if (key.note) expected.push_back({true, key.note});
        held.push_back(key);
      }
    }
    session.x().sync();
  }
  ASSERT_TRUE(held.empty());
  ASSERT_LT(expected.size(), 4096u);

  waitUntil([&] { return session.noteEvents(first).size() >= expected.size(); }, 60s);
  std::this_thread::sleep_for(1s);  // anything beyond the expected arrives by now
  const std::vector<Note> received = notesOf(session.noteEvents(first));
  std::map<int, int> sounding;
  int endedTwice = 0;
  for (const Note& n : received) {
    if (n.on)
      ++sounding[n.note];
    else if (sounding[n.note] == 0)
      ++endedTwice;
    else
      --sounding[n.note];
  }
  int leftSounding = 0;
  for (const auto& [note, count] : sounding) leftSounding += count;
  EXPECT_EQ(endedTwice, 0) << "note-offs of notes not sounding";
  EXPECT_EQ(leftSounding, 0) << "notes left sounding";
  EXPECT_EQ(received.size(), expected.size()) << session.jackOverruns() << " JACK cycles overrun";
  const auto difference = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end());
  EXPECT_TRUE(difference.first == received.end() && difference.second == expected.end())
      << "the notes differ from the keys' order from message " << (difference.first - received.begin());
  EXPECT_TRUE(session.boxes().empty()) << "message boxes open";

  const auto ending = session.finish();
  ASSERT_TRUE(ending.status.has_value());
  EXPECT_EQ(*ending.status, 0) << session.program().output();
}

// A note key whose symbol xmodmap has changed to a function key or a keypad key still plays its note, and
// does nothing else, whatever key came before it and whichever way its event came first.
TEST(EarlyKeys, ANoteKeyRemappedWithXmodmapPlaysItsNoteWhateverCameBefore) {
  constexpr unsigned kQ = 24, kW = 25, kKeypad0 = 90, kF3 = 69, kF4 = 70;
  for (const char* symbol : {"F4", "KP_1"}) {
    SCOPED_TRACE(std::string("Q remapped to ") + symbol);
    Session session;
    ASSERT_NO_FATAL_FAILURE(startAndProbe(session));
    const std::string remap = std::string("xmodmap -e 'keycode ") + std::to_string(kQ) + " = " + symbol + "'";
    ASSERT_EQ(std::system(remap.c_str()), 0) << remap;
    // Qt reads the new keymap when the server's MappingNotify comes.
    std::this_thread::sleep_for(500ms);
    const std::size_t first = session.receiver()->events().size();
    // Alone; after a note key; and, in a stall, after keys whose code Qt's key decides (the keypad's 0,
    // which selects single notes, the mode already in force, and F3 and F4, an octave down and up).
    session.x().tap(kQ);
    session.x().tap(kW);
    session.x().tap(kQ);
    session.x().sync();
    std::this_thread::sleep_for(300ms);
    {
      const WindowThreadStall stall(session.program());
      ASSERT_TRUE(stall.held());
      session.x().tap(kKeypad0);
      session.x().tap(kQ);
      session.x().tap(kF3);
      session.x().tap(kF4);
      session.x().tap(kQ);
      session.x().sync();
    }
    session.x().tap(kW);
    session.x().sync();
    const std::vector<Note> expected{{true, 60}, {false, 60}, {true, 62}, {false, 62},
                                     {true, 60}, {false, 60}, {true, 60}, {false, 60},
                                     {true, 60}, {false, 60}, {true, 62}, {false, 62}};
    waitUntil([&] { return session.noteEvents(first).size() >= expected.size(); }, 10s);
    std::this_thread::sleep_for(500ms);
    const std::vector<Note> received = notesOf(session.noteEvents(first));
    EXPECT_EQ(describe(received), describe(expected));
    session.finish();
  }
}

}  // namespace
}  // namespace tastrel::test
