// The real program as a native Wayland client of a private headless sway: keys typed with real key codes
// through a virtual keyboard with a standard keymap, MIDI received on a private JACK server.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/SettingsStore.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/WholeProgram.h"
#include "tests/support/wayland/Sway.h"
#include "tests/support/wayland/WaylandTypist.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;
using Event = JackReceiver::Event;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const Event& event) {
  return Bytes(event.bytes.begin(), event.bytes.begin() + event.size);
}

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kNoteOff = 0x80;

// The key map table of the README: each key with US legends and the note it plays at the start (octave 4).
struct NoteKey {
  const char* legend;
  unsigned code;
  int note;
};
constexpr NoteKey kNoteKeys[] = {
    {"Z", xKeycode(KEY_Z), 48},          {"S", xKeycode(KEY_S), 49},
    {"X", xKeycode(KEY_X), 50},          {"D", xKeycode(KEY_D), 51},
    {"C", xKeycode(KEY_C), 52},          {"V", xKeycode(KEY_V), 53},
    {"G", xKeycode(KEY_G), 54},          {"B", xKeycode(KEY_B), 55},
    {"H", xKeycode(KEY_H), 56},          {"N", xKeycode(KEY_N), 57},
    {"J", xKeycode(KEY_J), 58},          {"M", xKeycode(KEY_M), 59},
    {"Q", xKeycode(KEY_Q), 60},          {"2", xKeycode(KEY_2), 61},
    {"W", xKeycode(KEY_W), 62},          {"3", xKeycode(KEY_3), 63},
    {"E", xKeycode(KEY_E), 64},          {"R", xKeycode(KEY_R), 65},
    {"5", xKeycode(KEY_5), 66},          {"T", xKeycode(KEY_T), 67},
    {"6", xKeycode(KEY_6), 68},          {"Y", xKeycode(KEY_Y), 69},
    {"7", xKeycode(KEY_7), 70},          {"U", xKeycode(KEY_U), 71},
    {"I", xKeycode(KEY_I), 72},          {"9", xKeycode(KEY_9), 73},
    {"O", xKeycode(KEY_O), 74},          {"0", xKeycode(KEY_0), 75},
    {"P", xKeycode(KEY_P), 76},          {"[", xKeycode(KEY_LEFTBRACE), 77},
    {"=", xKeycode(KEY_EQUAL), 78},      {"]", xKeycode(KEY_RIGHTBRACE), 79},
    {"\\", xKeycode(KEY_BACKSLASH), 80}, {",", xKeycode(KEY_COMMA), 60},
    {"L", xKeycode(KEY_L), 61},          {".", xKeycode(KEY_DOT), 62},
    {";", xKeycode(KEY_SEMICOLON), 63},  {"/", xKeycode(KEY_SLASH), 64},
};

// The keypad's digits 0..9 with the semitones their play mode stacks on a key's note.
struct ModeKey {
  unsigned code;
  std::vector<int> stack;
};
const ModeKey kModeKeys[] = {
    {xKeycode(KEY_KP0), {0}},                // Note
    {xKeycode(KEY_KP1), {0, 4, 7, 12}},      // Major
    {xKeycode(KEY_KP2), {0, 3, 7, 12}},      // Minor
    {xKeycode(KEY_KP3), {0, 4, 7, 11}},      // Major7th
    {xKeycode(KEY_KP4), {0, 3, 7, 11}},      // Minor7th
    {xKeycode(KEY_KP5), {0, 3, 6, 11}},      // Minor7th5
    {xKeycode(KEY_KP6), {0, 3, 6, 10}},      // Diminished
    {xKeycode(KEY_KP7), {0, 4, 7, 10}},      // Dominant7th
    {xKeycode(KEY_KP8), {0, 4, 7, 11, 14}},  // Major9th
    {xKeycode(KEY_KP9), {0, 3, 7, 10, 14}},  // Minor9th
    {xKeycode(KEY_KPASTERISK), {0, 2}},      // Interval, with "2nd" chosen
};

class OnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    m_jack = std::make_unique<JackServer>();
    m_receiver = std::make_unique<JackReceiver>("wayland");
    m_device = deviceNumberOf(m_receiver->portName());
    ASSERT_GE(m_device, 0) << m_receiver->portName();

    m_config = m_home.path() + "/config";
    std::filesystem::create_directories(m_config);
    IniFileStore store(m_config + "/Tastrel.ini");
    writeInteger(store, "Setup", "Device", m_device);
    store.flush();
    ASSERT_NO_THROW(m_sway = std::make_unique<Sway>());
  }

  // Starts the program as a Wayland client and a keyboard of `layout`; false when its window does not get
  // the keyboard.
  ::testing::AssertionResult start(const std::string& layout = "us") {
    // The keyboard first: a seat without one gives the program no keyboard object to send keys to, and one
    // made later would miss the first keys.
    m_keys = std::make_unique<WaylandTypist>(m_sway->socket(), layout);
    m_program = std::make_unique<Program>(std::vector<std::string>{programPath()}, environment());
    const auto window = m_sway->waitForFocus(m_program->pid(), "Tastrel", 30s);
    if (!window)
      return ::testing::AssertionFailure() << "the window did not get the keyboard\n"
                                           << m_program->output() << "\nsway:\n"
                                           << m_sway->log();
    m_window = window->id;
    // The start-up's reset of the first channel: All Sound Off, Reset All Controllers.
    const std::vector<Event> reset = next(2);
    if (reset.size() != 2 || bytes(reset[0]) != Bytes{0xB0, 120, 0})
      return ::testing::AssertionFailure()
             << "no channel reset at start-up on device " << m_device << " (" << reset.size() << " events)\n"
             << m_program->output();
    return ::testing::AssertionSuccess();
  }

  // Waits until `count` more events have arrived; returns those.
  std::vector<Event> next(std::size_t count, std::chrono::milliseconds limit = 10s) {
    const std::vector<Event> all = m_receiver->waitForEvents(m_seen + count, limit);
    std::vector<Event> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())),
                             all.end());
    m_seen = all.size();
    return fresh;
  }

  // The events a key tap sends: each note of `stack` on above `note` on, then each off.
  static std::vector<Bytes> chord(int note, const std::vector<int>& stack) {
    std::vector<Bytes> expected;
    for (const std::uint8_t kind : {kNoteOn, kNoteOff})
      for (const int step : stack) expected.push_back({kind, static_cast<std::uint8_t>(note + step), 0});
    return expected;
  }

  // The next events with the velocity of each note-on cleared (it varies at random around 90); each note-on's
  // velocity is checked to lie within 90 +- 20.
  std::vector<Bytes> nextNotes(std::size_t count) {
    std::vector<Bytes> seen;
    for (const Event& event : next(count)) {
      Bytes message = bytes(event);
      if (message.size() == 3 && message[0] == kNoteOn) {
        EXPECT_GE(message[2], 71);
        EXPECT_LE(message[2], 109);
        message[2] = 0;
      }
      seen.push_back(message);
    }
    return seen;
  }

  void expectTap(unsigned code, int note, const std::vector<int>& stack = {0}) {
    m_keys->tap(code);
    EXPECT_EQ(nextNotes(2 * stack.size()), chord(note, stack));
  }

  // The environment of a program on the test's compositor.
  Environment environment() const {
    return programEnvironment(
        {m_home.path(), m_config, m_home.path(), DisplayServer::Wayland, m_sway->socket()});
  }

  ::testing::AssertionResult waitForTheMainWindow() {
    std::optional<Sway::Window> focus;
    if (waitUntil(
            [&] {
              focus = m_sway->focused();
              return focus && focus->id == m_window;
            },
            10s))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the main window did not get the keyboard back; it is with "
                                         << (focus ? "\"" + focus->title + "\"" : std::string("no window"));
  }

  // Waits until another window of the program titled `title` (any title when empty) has the keyboard: a
  // dialog or a message box.
  bool waitForAnotherWindow(const std::string& title) {
    return waitUntil(
        [&] {
          const auto focus = m_sway->focused();
          return focus && focus->pid == m_program->pid() && focus->id != m_window &&
                 (title.empty() || focus->title == title);
        },
        10s);
  }

  // Types a full path into the file dialog that has the keyboard and confirms it with Return; false when the
  // dialog stays. The dialog's completer may still be listing a folder typed on the way and take a Return for
  // itself, so a dialog still there gets another.
  bool chooseInTheDialog(const std::string& path) {
    const auto dialog = m_sway->focused();
    if (!dialog) return false;
    m_keys->type(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
      m_keys->tap(xKeycode(KEY_ENTER));
      if (waitUntil(
              [&] {
                const auto focus = m_sway->focused();
                return !focus || focus->id != dialog->id;
              },
              5s))
        return true;
    }
    return false;
  }

  // Holds Z and opens the File menu with Alt+F; the menu is open once Z's note has ended.
  void openTheFileMenu() {
    m_keys->press(xKeycode(KEY_Z));
    EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOn, 48, 0}}));
    m_keys->tapWith(xKeycode(KEY_LEFTALT), xKeycode(KEY_F));
    EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOff, 48, 0}})) << "a menu";
    m_keys->release(xKeycode(KEY_Z));
  }

  // Alt+X chooses "E&xit"; the program ends cleanly and resets the channel on its way out.
  void exitByTheMenu() {
    m_keys->tapWith(xKeycode(KEY_LEFTALT), xKeycode(KEY_X));
    EXPECT_EQ(m_program->waitExit(10000ms), 0) << m_program->output();
    const std::vector<Event> reset = next(2);
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_EQ(bytes(reset[0]), (Bytes{0xB0, 120, 0}));
    EXPECT_EQ(bytes(reset[1]), (Bytes{0xB0, 121, 0}));
  }

  TempDir m_home;
  std::string m_config;
  std::unique_ptr<JackServer> m_jack;
  std::unique_ptr<JackReceiver> m_receiver;
  std::unique_ptr<Sway> m_sway;
  std::unique_ptr<Program> m_program;
  std::unique_ptr<WaylandTypist> m_keys;
  long m_window = 0;
  int m_device = 0;
  std::size_t m_seen = 0;
};

class OnEveryLayout : public OnWayland, public ::testing::WithParamInterface<const char*> {};

// The keys are taken by their place: a German or French keymap plays what the US one does.
TEST_P(OnEveryLayout, TheKeyMapTablePlaysAndTheFunctionKeysShiftIt) {
  ASSERT_TRUE(start(GetParam()));
  for (const NoteKey& key : kNoteKeys) {
    SCOPED_TRACE(key.legend);
    expectTap(key.code, key.note);
  }
  // Shift plays; Ctrl alone with a key plays nothing (the next notes are the key after it).
  m_keys->tapWith(xKeycode(KEY_LEFTSHIFT), xKeycode(KEY_Z));
  EXPECT_EQ(nextNotes(2), chord(48, {0}));
  m_keys->tapWith(xKeycode(KEY_LEFTCTRL), xKeycode(KEY_Z));
  expectTap(xKeycode(KEY_X), 50);
  // F3 / F4 move the octave, F7 / F8 transpose.
  m_keys->tap(xKeycode(KEY_F3));
  expectTap(xKeycode(KEY_Z), 36);
  m_keys->tap(xKeycode(KEY_F4));
  m_keys->tap(xKeycode(KEY_F4));
  expectTap(xKeycode(KEY_Z), 60);
  m_keys->tap(xKeycode(KEY_F3));
  m_keys->tap(xKeycode(KEY_F8));
  expectTap(xKeycode(KEY_Z), 49);
  m_keys->tap(xKeycode(KEY_F7));
  m_keys->tap(xKeycode(KEY_F7));
  expectTap(xKeycode(KEY_Z), 47);
  exitByTheMenu();
}

INSTANTIATE_TEST_SUITE_P(Layouts, OnEveryLayout, ::testing::Values("us", "de", "fr"));

// With Num Lock on, keypad 0..9 choose the play modes and keypad * the interval; they sound nothing
// themselves. With Num Lock off they are the navigation keys and choose nothing.
TEST_F(OnWayland, KeypadKeysChoosePlayModesWithNumLockOn) {
  ASSERT_TRUE(start());
  m_keys->tap(xKeycode(KEY_NUMLOCK));
  for (const ModeKey& mode : kModeKeys) {
    SCOPED_TRACE(mode.code);
    m_keys->tap(mode.code);
    expectTap(xKeycode(KEY_Q), 60, mode.stack);
  }
  m_keys->tap(xKeycode(KEY_KP0));
  expectTap(xKeycode(KEY_Q), 60);

  m_keys->tap(xKeycode(KEY_NUMLOCK));
  m_keys->tap(xKeycode(KEY_KP1));  // End
  expectTap(xKeycode(KEY_Q), 60);
  exitByTheMenu();
}

// Space is the sustain pedal; a key held long enough to repeat sounds once and ends once.
TEST_F(OnWayland, SustainAndAHeldKeySoundOnce) {
  ASSERT_TRUE(start());
  m_keys->press(xKeycode(KEY_SPACE));
  m_keys->press(xKeycode(KEY_Z));
  std::this_thread::sleep_for(1500ms);  // past the compositor's repeat delay
  m_keys->release(xKeycode(KEY_Z));
  m_keys->release(xKeycode(KEY_SPACE));
  const std::vector<Bytes> expected = {{0xB0, 64, 64}, {kNoteOn, 48, 0}, {kNoteOff, 48, 0}, {0xB0, 64, 0}};
  EXPECT_EQ(nextNotes(4), expected);
  // Nothing came between them: the next events are those of the next key.
  expectTap(xKeycode(KEY_X), 50);
  exitByTheMenu();
}

// A key held while the window loses the keyboard ends its note at once: to another program's window, to
// another workspace, to a menu. The key's release sends nothing more, whether another window has it or the
// window got the keyboard back first, and keys play again once the window has the keyboard back.
TEST_F(OnWayland, LosingTheKeyboardReleasesHeldKeys) {
  ASSERT_TRUE(start());

  m_keys->press(xKeycode(KEY_Z));
  EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOn, 48, 0}}));
  {
    Program other({OTHER_WINDOW_BINARY}, environment());
    ASSERT_TRUE(m_sway->waitForFocus(other.pid(), "Other window", 30s)) << other.output();
    EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOff, 48, 0}})) << "another window";
    m_keys->release(xKeycode(KEY_Z));
  }
  ASSERT_TRUE(waitForTheMainWindow());
  expectTap(xKeycode(KEY_X), 50);

  m_keys->press(xKeycode(KEY_Z));
  EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOn, 48, 0}}));
  ASSERT_TRUE(m_sway->command("workspace 2"));
  EXPECT_EQ(nextNotes(1), (std::vector<Bytes>{{kNoteOff, 48, 0}})) << "another workspace";
  // Back while Z is still down: its release now reaches the window and ends nothing more.
  ASSERT_TRUE(m_sway->command("workspace 1"));
  ASSERT_TRUE(waitForTheMainWindow());
  m_keys->release(xKeycode(KEY_Z));
  expectTap(xKeycode(KEY_X), 50);

  // Down to "Save Arpeg..", whose dialog takes the keyboard; a full path typed into it saves the pattern, and
  // its note keys sound nothing.
  openTheFileMenu();
  m_keys->tap(xKeycode(KEY_DOWN));
  m_keys->tap(xKeycode(KEY_ENTER));
  ASSERT_TRUE(waitForAnotherWindow("")) << "no dialog took the keyboard";
  const std::string saved = m_home.path() + "/typed_name-1.tsq";
  ASSERT_TRUE(chooseInTheDialog(saved));
  ASSERT_TRUE(waitForTheMainWindow());
  // The default grid saves as 137 bytes.
  EXPECT_TRUE(waitUntil(
      [&] { return std::filesystem::exists(saved) && std::filesystem::file_size(saved) == 137; }, 10s))
      << saved;
  expectTap(xKeycode(KEY_X), 50);
  exitByTheMenu();

  IniFileStore stored(m_config + "/Tastrel.ini");
  EXPECT_EQ(stored.read("Setup", "Device"), std::to_string(m_device));
}

// The menu bar's commands by their mnemonics, and a message box answered from the keyboard.
TEST_F(OnWayland, MenuCommandsAndMessageBoxesWorkFromTheKeyboard) {
  ASSERT_TRUE(start());
  // Alt+P: Panic, All Sound Off on every channel.
  m_keys->tapWith(xKeycode(KEY_LEFTALT), xKeycode(KEY_P));
  const std::vector<Event> panic = next(16);
  ASSERT_EQ(panic.size(), 16u);
  for (std::size_t channel = 0; channel < 16; ++channel)
    EXPECT_EQ(bytes(panic[channel]), (Bytes{static_cast<std::uint8_t>(0xB0 + channel), 120, 0})) << channel;

  // "Load Arpeg.." (the menu's first item) with a file that is not there: its message box takes the keyboard
  // and Return answers it.
  openTheFileMenu();
  m_keys->tap(xKeycode(KEY_ENTER));
  ASSERT_TRUE(waitForAnotherWindow("")) << "no dialog took the keyboard";
  ASSERT_TRUE(chooseInTheDialog(m_home.path() + "/missing.tsq"));
  ASSERT_TRUE(waitForAnotherWindow("Tastrel")) << "no message box took the keyboard";
  m_keys->tap(xKeycode(KEY_ENTER));
  ASSERT_TRUE(waitForTheMainWindow());
  expectTap(xKeycode(KEY_Q), 60);
  exitByTheMenu();
}

}  // namespace
}  // namespace tastrel::test
