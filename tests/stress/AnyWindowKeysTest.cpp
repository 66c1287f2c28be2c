// "Keys from any window": keys typed into another program's window play while the item is on, and that
// window still gets them; with the item off they play nothing. Every note ends exactly once, also when the
// keyboard moves between the windows while a key is held.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiBytes.h"
#include "tests/support/program/Started.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

// A plain window of the test's own X client, standing for another program, with the keys it gets counted.
class OtherWindow {
 public:
  explicit OtherWindow(XClient& x) : m_display(x.display()) {
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(m_display, m_window, KeyPressMask | KeyReleaseMask);
    XStoreName(m_display, m_window, "Another program");
    XMapWindow(m_display, m_window);
    XSync(m_display, False);
  }
  ~OtherWindow() {
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
  }
  unsigned long id() const { return m_window; }
  // The key presses it has got so far.
  int presses() {
    XSync(m_display, False);
    XEvent event;
    while (XCheckWindowEvent(m_display, m_window, KeyPressMask | KeyReleaseMask, &event))
      if (event.type == KeyPress) ++m_presses;
    return m_presses;
  }

 private:
  Display* m_display;
  unsigned long m_window = 0;
  int m_presses = 0;
};

struct NoteCount {
  int on = 0;
  int off = 0;
};

// Note-ons and note-offs of each note number.
std::map<int, NoteCount> countNotes(const std::vector<JackReceiver::Event>& events) {
  std::map<int, NoteCount> notes;
  for (const auto& event : events) {
    const bool on = (event.bytes[0] & midi::kKindMask) == midi::kNoteOn && event.bytes[2] > 0;
    if (on)
      ++notes[event.bytes[1]].on;
    else
      ++notes[event.bytes[1]].off;
  }
  return notes;
}

bool eachNoteEndedOnce(const std::map<int, NoteCount>& notes) {
  for (const auto& [note, count] : notes)
    if (count.on != 1 || count.off != 1) return false;
  return true;
}

TEST(AnyWindowKeys, KeysTypedIntoAnotherWindowPlayOnlyWhileTheItemIsOnAndStillReachThatWindow) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    Session session;
    ASSERT_TRUE(started(session, withSettings(on ? "[Setup]\nAnyWindowKeys=1\n" : "")));
    OtherWindow other(session.x());
    session.x().focus(other.id());
    std::this_thread::sleep_for(300ms);
    const std::vector<unsigned> keys(noteKeycodes().begin(), noteKeycodes().begin() + 4);
    for (const unsigned key : keys) session.keys().tap(key);
    EXPECT_TRUE(waitUntil([&] { return other.presses() == static_cast<int>(keys.size()); }, 5s))
        << "the other window lost keys: " << other.presses();
    if (on) {
      ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2 * keys.size(); }, 10s))
          << session.noteEvents().size() << " note events\n"
          << session.program().output();
      std::this_thread::sleep_for(300ms);
      const auto notes = countNotes(session.noteEvents());
      EXPECT_EQ(notes.size(), keys.size());
      EXPECT_TRUE(eachNoteEndedOnce(notes));
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_TRUE(session.noteEvents().empty()) << "keys of another window played with the item off";
    }
    const auto ending = session.finish();
    EXPECT_EQ(ending.status, 0) << session.program().output();
    EXPECT_EQ(ending.boxes, 0);
  }
}

// A key held while the keyboard moves to the other window, or back, ends once, by its own release; in the
// window's own keys each note sounds once.
TEST(AnyWindowKeys, AKeyHeldAcrossAChangeOfFocusEndsOnceByItsRelease) {
  Session session;
  ASSERT_TRUE(started(session, withSettings("[Setup]\nAnyWindowKeys=1\n")));
  OtherWindow other(session.x());
  const unsigned first = noteKeycodes()[0], second = noteKeycodes()[1], third = noteKeycodes()[2];

  session.x().focus(session.window());
  std::this_thread::sleep_for(300ms);
  session.keys().key(first, true);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() == 1; }, 5s));
  session.x().focus(other.id());
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(session.noteEvents().size(), 1u) << "the change of focus ended the held note";
  session.keys().key(first, false);

  session.keys().key(second, true);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() == 3; }, 5s));
  session.x().focus(session.window());
  std::this_thread::sleep_for(600ms);
  session.keys().key(second, false);
  session.keys().tap(third);  // in the window itself
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 6; }, 5s)) << session.noteEvents().size();
  std::this_thread::sleep_for(300ms);
  const auto notes = countNotes(session.noteEvents());
  EXPECT_EQ(notes.size(), 3u);
  EXPECT_TRUE(eachNoteEndedOnce(notes));
  for (const auto& [note, count] : notes)
    EXPECT_EQ(count.on, 1) << note << " sounded " << count.on << " times";
  EXPECT_EQ(session.finish().status, 0);
}

}  // namespace
}  // namespace tastrel::test
