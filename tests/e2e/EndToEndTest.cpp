// The real program under Xvfb: keys typed through XTest, MIDI received on a private JACK server, settings
// read back from the INI file after the window has closed.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/SettingsStore.h"
#include "tests/support/jack/CleanTrial.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/Typist.h"
#include "tests/support/program/WholeProgram.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;
using Event = JackReceiver::Event;

constexpr unsigned kQ = xKeycode(KEY_Q);
constexpr unsigned kF = xKeycode(KEY_F);
constexpr unsigned kX = xKeycode(KEY_X);
constexpr unsigned kDigit4 = xKeycode(KEY_4);
constexpr unsigned kSpace = xKeycode(KEY_SPACE);
constexpr unsigned kEscape = xKeycode(KEY_ESC);
constexpr unsigned kF4 = xKeycode(KEY_F4);
constexpr unsigned kF8 = xKeycode(KEY_F8);
constexpr unsigned kNumLock = xKeycode(KEY_NUMLOCK);
constexpr unsigned kKeypad0 = xKeycode(KEY_KP0);
constexpr unsigned kKeypad1 = xKeycode(KEY_KP1);
constexpr unsigned kAlt = xKeycode(KEY_LEFTALT);
constexpr unsigned kCtrl = xKeycode(KEY_LEFTCTRL);

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class EndToEnd : public ::testing::Test {
 protected:
  // Starts one trial's servers and settings afresh (a trial whose JACK server overran is tried again, see
  // onCleanTrial); false, with a failure, when they do not start.
  bool setUpTrial() {
    m_keys.reset();
    m_x.reset();
    m_receiver.reset();
    m_jack.reset();
    m_xvfb.reset();
    m_seen = 0;
    // Removed with whatever the test made in it, names that are not UTF-8 too.
    EXPECT_NO_THROW(m_home = std::make_unique<TempDir>());
    if (!m_home) return false;
    // A server as a user's runs, with real-time scheduling where the system grants it: a busy machine then
    // rarely makes it overrun (and a trial in which it did is tried again).
    m_jack =
        std::make_unique<JackServer>(JackServer::kDefaultPeriod, JackServer::kDefaultRate, realtimeGranted());
    m_receiver = std::make_unique<JackReceiver>("e2e");

    m_device = deviceNumberOf(m_receiver->portName());
    EXPECT_GE(m_device, 0) << m_receiver->portName();
    if (m_device < 0) return false;

    m_config = m_home->path() + "/config";
    IniFileStore store(m_config + "/Tastrel.ini");
    writeInteger(store, "Setup", "Device", m_device);
    store.flush();

    EXPECT_NO_THROW(m_xvfb = std::make_unique<Xvfb>());
    if (!m_xvfb) return false;
    m_x = std::make_unique<XClient>(m_xvfb->display());
    m_keys = std::make_unique<XTestTypist>(m_x->display());
    return true;
  }

  // Starts the real program with the test's home and settings folder (`config`, the system's bytes, when
  // given).
  std::unique_ptr<Program> startProgram(const std::string& config = {},
                                        const std::vector<std::string>& options = {}) {
    std::vector<std::string> command{programPath()};
    command.insert(command.end(), options.begin(), options.end());
    const std::string home = m_home->path();
    return std::make_unique<Program>(
        command, programEnvironment({home, config.empty() ? m_config : config, home, DisplayServer::X11,
                                     m_xvfb->display()}));
  }

  // Waits for the main window and gives it the keyboard (there is no window manager); its id, or 0.
  unsigned long windowWithTheKeyboard() {
    const unsigned long window = m_x->waitForWindow("Tastrel", 20s);
    if (window == 0) return 0;
    // The pointer off the window, so no tooltip opens a window of its own.
    m_x->movePointer(0, 0);
    // Once the X server has the focus on the window, the keys that follow reach the program after it.
    return m_x->focus(window, 10s) ? window : 0;
  }

  // Clicks an arrow of the device slider `times` times: the right one (the next device) for a positive count.
  // The client area is the window's lowest 354 pixels (caption strip and menu bar above it); the slider
  // lies at 196, 31 in it, 162 x 18.
  void moveDeviceSlider(unsigned long window, int times) {
    const auto [left, top] = m_x->origin(window);
    const int clientTop = top + m_x->size(window).second - 354;
    const int x = left + (times > 0 ? 196 + 162 - 6 : 196 + 6);
    for (int i = 0; i < std::abs(times); ++i) m_x->click(x, clientTop + 31 + 9);
    m_x->movePointer(0, 0);
  }

  // Stores the device number that `port` has now (the ports that came after the trial began move it) as the
  // one the next start opens; the number, or -1 when the program does not list the port.
  int storeDeviceOf(const std::string& port) {
    const int device = deviceNumberOf(port);
    IniFileStore store(m_config + "/Tastrel.ini");
    writeInteger(store, "Setup", "Device", device);
    store.flush();
    return device;
  }

  // The ports connected to `port`, sorted.
  static std::vector<std::string> connected(const JackSender& client, const std::string& port) {
    std::vector<std::string> names = client.connections(port);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The program's visible windows by name and size, for a failure to say whether an error box stood open.
  std::string visibleWindows() {
    std::string text = "visible windows:";
    for (const unsigned long window : m_x->windowsNamedFrom("")) {
      const auto [width, height] = m_x->size(window);
      text += "\n  " + std::to_string(window) + " \"" + m_x->nameOf(window) + "\" " + std::to_string(width) +
              "x" + std::to_string(height);
    }
    return text;
  }

  // Waits until `count` more events have arrived; returns those.
  std::vector<Event> next(std::size_t count) {
    const std::vector<Event> all = m_receiver->waitForEvents(m_seen + count, 10000ms);
    std::vector<Event> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_seen, all.size())),
                             all.end());
    m_seen = all.size();
    return fresh;
  }

  static std::vector<std::uint8_t> bytes(const Event& event) {
    return std::vector<std::uint8_t>(event.bytes.begin(), event.bytes.begin() + event.size);
  }

  std::unique_ptr<TempDir> m_home;
  std::unique_ptr<JackServer> m_jack;
  std::unique_ptr<JackReceiver> m_receiver;
  std::unique_ptr<Xvfb> m_xvfb;
  std::unique_ptr<XClient> m_x;
  std::unique_ptr<XTestTypist> m_keys;
  std::string m_config;
  int m_device = 0;
  std::size_t m_seen = 0;
};

TEST_F(EndToEnd, KeysPlayThroughJackAndTheSettingsAreWrittenAtExit) {
  onCleanTrial([&](Overruns& overruns) {
    if (!setUpTrial()) return;
    // Counted until the trial ends, however it ends.
    const auto watch = overruns.watch([&] { return m_receiver->xruns(); });
    const auto program = startProgram();
    const unsigned long window = windowWithTheKeyboard();
    ASSERT_NE(window, 0u) << "the window did not show or get the keyboard\n" << program->output();
    // Start-up reset the first channel: All Sound Off, Reset All Controllers.
    std::vector<Event> events = next(2);
    ASSERT_EQ(events.size(), 2u) << visibleWindows() << "\n" << program->output();
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB0, 120, 0}));
    EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0xB0, 121, 0}));

    // Q: middle C on channel 1, with a velocity within 90 +- 20.
    m_keys->tap(kQ);
    events = next(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes[0], 0x90);
    EXPECT_EQ(events[0].bytes[1], 60);
    EXPECT_GE(events[0].bytes[2], 71);
    EXPECT_LE(events[0].bytes[2], 109);
    EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0x80, 60, 0}));

    // Keypad 1 (Num Lock on, raw keycode) chooses the major chord; the next key sounds it.
    m_keys->tap(kNumLock);
    m_keys->tap(kKeypad1);
    m_keys->tap(kQ);
    events = next(8);
    ASSERT_EQ(events.size(), 8u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(events[static_cast<std::size_t>(i)].bytes[0], 0x90);
      EXPECT_EQ(events[static_cast<std::size_t>(i) + 4].bytes[0], 0x80);
    }
    EXPECT_EQ(events[0].bytes[1], 60);
    EXPECT_EQ(events[1].bytes[1], 64);
    EXPECT_EQ(events[2].bytes[1], 67);
    EXPECT_EQ(events[3].bytes[1], 72);
    m_keys->tap(kKeypad0);  // keypad 0: back to single notes

    // Space: the sustain pedal.
    m_keys->tap(kSpace);
    events = next(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB0, 64, 64}));
    EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0xB0, 64, 0}));

    // F4 raises the octave: Q now plays C5.
    m_keys->tap(kF4);
    m_keys->tap(kQ);
    events = next(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes[0], 0x90);
    EXPECT_EQ(events[0].bytes[1], 72);

    // Ctrl+Q sounds nothing: the next event is the sustain of the space that follows.
    m_keys->tapWith(kCtrl, kQ);
    m_keys->tap(kSpace);
    events = next(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB0, 64, 64}));

    // A key held while a menu opens is released at once, so no note hangs while the menu has the keyboard.
    m_keys->press(kQ);
    events = next(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].bytes[0], 0x90);
    EXPECT_EQ(events[0].bytes[1], 72);
    m_keys->tapWith(kAlt, kF);
    events = next(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0x80, 72, 0}));
    m_keys->release(kQ);
    // The first Escape closes the menu, the second leaves the menu bar: once the menu's window has gone.
    m_keys->tap(kEscape);
    waitUntil([&] { return m_x->popups().empty(); }, 10s);
    m_keys->tap(kEscape);
    // The menu has closed when the main window is the only visible window again.
    ASSERT_TRUE(
        waitUntil([&] { return m_x->windowsNamedFrom("") == std::vector<unsigned long>{window}; }, 10s))
        << "the menu did not close";

    // Alt+X chooses "E&xit" on the menu bar.
    m_keys->tapWith(kAlt, kX);
    EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
    events = next(2);
    ASSERT_EQ(events.size(), 2u);  // the exit resets the channel
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB0, 120, 0}));

    IniFileStore stored(m_config + "/Tastrel.ini");
    EXPECT_EQ(stored.read("Setup", "Version"), "2");
    EXPECT_EQ(stored.read("Setup", "Device"), std::to_string(m_device));
    EXPECT_EQ(stored.read("Setup", "VelRandom"), "20");
    EXPECT_EQ(stored.read("setup", "interval"), "0");
    EXPECT_EQ(readText(m_config + "/Tastrel.ini").find("[setup]"), std::string::npos);
  });
}

TEST_F(EndToEnd, ArpeggiatorPlaysTheStoredGridThroughJack) {
  onCleanTrial([&](Overruns& overruns) {
    if (!setUpTrial()) return;
    // Counted until the trial ends, however it ends.
    const auto watch = overruns.watch([&] { return m_receiver->xruns(); });
    {
      IniFileStore store(m_config + "/Tastrel.ini");
      writeInteger(store, "setup", "bpm", 230);  // 250 bpm: a step every 60 ms
      writeInteger(store, "setup", "apegbox1", 72);
      writeInteger(store, "setup", "apegbox16", 48);
      writeInteger(store, "setup", "apegbox17", 100);
      writeInteger(store, "setup", "apegbox3", 300);  // no selection: step 3 sounds nothing
      store.flush();
    }
    const auto program = startProgram();
    const unsigned long window = windowWithTheKeyboard();
    ASSERT_NE(window, 0u) << "the window did not show or get the keyboard\n" << program->output();
    ASSERT_EQ(next(2).size(), 2u) << visibleWindows() << "\n" << program->output();  // the start-up's reset

    // Alt+4 ticks "On &4": step 1 sounds after one step, with nothing to end before it. Each later step ends
    // the note the step before it sounded.
    m_keys->tapWith(kAlt, kDigit4);
    std::vector<Event> events = next(9);
    ASSERT_GE(events.size(), 9u) << program->output();
    const std::vector<std::vector<std::uint8_t>> expected = {
        {0x90, 72, 100},                  // step 1
        {0x80, 72, 0},   {0x90, 60, 64},  // step 2
        {0x80, 60, 0},                    // step 3: its note box has no selection
        {0x90, 60, 64},                   // step 4 (no note-off: step 3 sounded nothing)
        {0x80, 60, 0},   {0x90, 60, 64},  // step 5
        {0x80, 60, 0},   {0x90, 60, 64},  // step 6
    };
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bytes(events[i]), expected[i]) << i;
    // The steps keep the tempo's grid: between step 1 and step 5 lie four steps of 60 ms (generous bounds).
    const double span = static_cast<double>(events[6].frame - events[0].frame) / m_receiver->sampleRate();
    EXPECT_GT(span, 0.12);
    EXPECT_LT(span, 1.0);

    // Alt+4 again: All Sound Off on every channel, and the steps stop.
    m_keys->tapWith(kAlt, kDigit4);
    std::vector<Event> after = m_receiver->waitForEvents(m_seen + 16, 5000ms);
    std::size_t panic = m_seen;
    while (panic < after.size() && bytes(after[panic]) != std::vector<std::uint8_t>{0xB0, 120, 0}) ++panic;
    ASSERT_LE(panic + 16, after.size());
    for (std::size_t channel = 0; channel < 16; ++channel)
      EXPECT_EQ(bytes(after[panic + channel]),
                (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 + channel), 120, 0}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_receiver->events().size(), panic + 16);
    m_seen = panic + 16;

    m_keys->tapWith(kAlt, kX);
    EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
    IniFileStore stored(m_config + "/Tastrel.ini");
    EXPECT_EQ(stored.read("setup", "bpm"), "230");
    EXPECT_EQ(stored.read("setup", "apegbox1"), "72");
    EXPECT_EQ(stored.read("setup", "apegbox2"), "60");
    EXPECT_EQ(stored.read("setup", "apegbox3"), "-1");
    EXPECT_EQ(stored.read("setup", "apegbox16"), "48");
    EXPECT_EQ(stored.read("setup", "apegbox17"), "100");
    EXPECT_EQ(stored.read("setup", "apegbox32"), "64");
  });
}

// The command line chooses the device (by its name or its number) and the channel for one run; the stored
// device stays the one the next plain start takes.
TEST_F(EndToEnd, TheCommandLineChoosesTheDeviceAndTheChannelForOneRun) {
  ASSERT_TRUE(setUpTrial());
  {
    IniFileStore store(m_config + "/Tastrel.ini");
    writeInteger(store, "Setup", "Device", 0);
    store.write("Setup", "DeviceName", "Built-in synthesizer");
    store.flush();
  }
  for (const std::string& choice : {m_receiver->portName(), std::to_string(m_device)}) {
    SCOPED_TRACE(choice);
    const auto program = startProgram({}, {"--device", choice, "--channel=10"});
    ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
    std::vector<Event> events = next(2);
    ASSERT_EQ(events.size(), 2u) << "the chosen device was not opened\n"
                                 << visibleWindows() << program->output();
    EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB9, 120, 0}));
    m_keys->tap(kQ);
    events = next(2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].bytes[0], 0x99);
    EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0x89, 60, 0}));
    m_keys->tapWith(kAlt, kX);
    ASSERT_EQ(program->waitExit(10000ms), 0) << program->output();
    next(2);  // the exit's reset
    IniFileStore stored(m_config + "/Tastrel.ini");
    EXPECT_EQ(stored.read("Setup", "Device"), "0");
    EXPECT_EQ(stored.read("Setup", "DeviceName"), "Built-in synthesizer");
  }
}

// A MIDI keyboard of the test's own, patched to the program's input port with jack_connect: its notes play
// through the engine (chord, transposition, the program's channel, the keyboard's velocity), each note-off
// ends what its note-on sounded, control 64 is the pedal, other messages pass on the program's channel, and
// a note still held when the window closes is ended.
TEST_F(EndToEnd, AMidiKeyboardPlaysThroughTheEngine) {
  ASSERT_TRUE(setUpTrial());
  JackSender keyboard;
  const auto program = startProgram({}, {"--channel", "3"});
  ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
  ASSERT_EQ(next(2).size(), 2u) << program->output();
  std::vector<std::string> inputs;
  ASSERT_TRUE(waitUntil([&] { return !(inputs = keyboard.ports("^Tastrel:in$", true)).empty(); }, 10s));
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0], "Tastrel:in");
  ASSERT_EQ(std::system(("jack_connect " + keyboard.portName() + " \"" + inputs[0] + "\"").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return !keyboard.connections(inputs[0]).empty(); }, 5s));

  m_keys->tap(kNumLock);
  m_keys->tap(kKeypad1);         // the major chord
  keyboard.send(0x95, 60, 100);  // the keyboard's own channel is not looked at
  std::vector<Event> events = next(4);
  ASSERT_EQ(events.size(), 4u) << program->output();
  const int chord[] = {60, 64, 67, 72};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bytes(events[i]), (std::vector<std::uint8_t>{0x92, static_cast<std::uint8_t>(chord[i]), 100}));
  // Single notes and a semitone up: a new note follows them, the held chord's note-off still ends the chord.
  m_keys->tap(kKeypad0);
  m_keys->tap(kF8);
  keyboard.send(0x90, 62, 30);
  events = next(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0x92, 63, 30}));
  keyboard.send(0x90, 60, 0);
  events = next(4);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(bytes(events[i]), (std::vector<std::uint8_t>{0x82, static_cast<std::uint8_t>(chord[i]), 0}));

  keyboard.send(0xB0, 64, 127);
  keyboard.send(0xE7, 0, 100);
  keyboard.send(0xC1, 5, 0);
  keyboard.send(0xB0, 64, 0);
  keyboard.send(0xF8, 0, 0);  // a clock tick: not passed on
  events = next(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0xB2, 64, 64}));
  EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0xE2, 0, 100}));
  EXPECT_EQ(events[2].size, 2);
  EXPECT_EQ(bytes(events[2]), (std::vector<std::uint8_t>{0xC2, 5}));
  EXPECT_EQ(bytes(events[3]), (std::vector<std::uint8_t>{0xB2, 64, 0}));

  // Note 62 still sounds (as 63): closing the window ends it before the exit's reset.
  m_keys->tapWith(kAlt, kX);
  EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
  events = next(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0x82, 63, 0}));
  EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0xB2, 120, 0}));
}

// Tastrel:out is there from the start and stays the program's: a connection the user made to it (here with
// jack_connect) stays across device changes; the slider's own connection moves with the slider; with the
// built-in synthesizer chosen, what it plays goes out on Tastrel:out as well.
TEST_F(EndToEnd, TheUsersConnectionsOfTheProgramsPortStayAcrossDeviceChanges) {
  ASSERT_TRUE(setUpTrial());
  JackReceiver second("second");
  JackReceiver patched("patched");
  const JackSender user("user");
  const int first = storeDeviceOf(m_receiver->portName());
  const int other = deviceNumberOf(second.portName());
  ASSERT_GT(first, 0);
  ASSERT_GT(other, 0);
  const auto program = startProgram();
  const unsigned long window = windowWithTheKeyboard();
  ASSERT_NE(window, 0u) << program->output();
  ASSERT_EQ(next(2).size(), 2u) << program->output();
  ASSERT_EQ(std::system("jack_connect Tastrel:out patched:in"), 0);
  EXPECT_TRUE(waitUntil([&] { return connected(user, "Tastrel:out").size() == 2; }, 5s));
  EXPECT_EQ(connected(user, "Tastrel:out"), (std::vector<std::string>{"e2e:in", "patched:in"}));

  moveDeviceSlider(window, other - first);
  EXPECT_TRUE(waitUntil(
      [&] {
        return connected(user, "Tastrel:out") == std::vector<std::string>{"patched:in", "second:in"};
      },
      5s))
      << ::testing::PrintToString(connected(user, "Tastrel:out"));
  m_keys->tap(kQ);
  const std::vector<std::vector<std::uint8_t>> keyQ = {{0x90, 60}, {0x80, 60}};
  const auto notes = [](const std::vector<Event>& events) {
    std::vector<std::vector<std::uint8_t>> kept;
    for (const Event& event : events)
      if ((event.bytes[0] & 0xE0) == 0x80) kept.push_back({event.bytes[0], event.bytes[1]});
    return kept;
  };
  EXPECT_EQ(notes(second.waitForEvents(2, 5s)), keyQ);

  // Device 0, the built-in synthesizer: only the user's connection is left, and it still gets every note.
  moveDeviceSlider(window, -other);
  EXPECT_TRUE(
      waitUntil([&] { return connected(user, "Tastrel:out") == std::vector<std::string>{"patched:in"}; }, 5s))
      << ::testing::PrintToString(connected(user, "Tastrel:out"));
  m_keys->tap(kQ);
  const std::vector<Event> toPatched = patched.waitForEvents(4, 5s);
  EXPECT_EQ(notes(toPatched),
            (std::vector<std::vector<std::uint8_t>>{{0x90, 60}, {0x80, 60}, {0x90, 60}, {0x80, 60}}));
  EXPECT_EQ(notes(m_receiver->events()), std::vector<std::vector<std::uint8_t>>{});
  m_keys->tapWith(kAlt, kX);
  EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
}

// A server that ends and starts again gets the program's client, its two ports and the device's connection
// back within a few seconds, without a key being pressed; keys then play again.
TEST_F(EndToEnd, AServerRestartedGetsTheClientItsPortsAndTheDeviceBack) {
  ASSERT_TRUE(setUpTrial());
  const auto program = startProgram();
  ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
  ASSERT_EQ(next(2).size(), 2u) << program->output();

  m_receiver.reset();
  m_jack->kill();
  m_jack->restart();
  m_receiver = std::make_unique<JackReceiver>("e2e");
  m_seen = 0;
  const JackSender watch("watch");
  EXPECT_TRUE(
      waitUntil([&] { return connected(watch, "Tastrel:out") == std::vector<std::string>{"e2e:in"}; }, 10s))
      << program->output();
  EXPECT_EQ(watch.ports("^Tastrel:", true), std::vector<std::string>{"Tastrel:in"});
  m_keys->tap(kQ);
  const std::vector<Event> events = next(2);
  ASSERT_EQ(events.size(), 2u) << program->output();
  EXPECT_EQ(events[0].bytes[0], 0x90);
  EXPECT_EQ(bytes(events[1]), (std::vector<std::uint8_t>{0x80, 60, 0}));
  m_keys->tapWith(kAlt, kX);
  EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
}

// A note a MIDI keyboard holds while the device changes ends on the device it sounded on, before that
// device's connection goes; its note-off later sends nothing, and the next note plays on the new device.
TEST_F(EndToEnd, ADeviceChangeEndsTheKeyboardsHeldNotesWhereTheySounded) {
  ASSERT_TRUE(setUpTrial());
  JackReceiver second("second");
  JackSender keyboard;
  const int first = storeDeviceOf(m_receiver->portName());
  const int other = deviceNumberOf(second.portName());
  ASSERT_GT(first, 0);
  ASSERT_GT(other, 0);
  const auto program = startProgram();
  const unsigned long window = windowWithTheKeyboard();
  ASSERT_NE(window, 0u) << program->output();
  ASSERT_EQ(next(2).size(), 2u) << program->output();
  ASSERT_TRUE(keyboard.connect(keyboard.portName(), "Tastrel:in"));

  keyboard.send(0x90, 60, 100);
  std::vector<Event> events = next(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0x90, 60, 100}));
  moveDeviceSlider(window, other - first);
  events = next(1);
  ASSERT_EQ(events.size(), 1u) << "the held note did not end on its device";
  EXPECT_EQ(bytes(events[0]), (std::vector<std::uint8_t>{0x80, 60, 0}));
  ASSERT_TRUE(waitUntil(
      [&] { return connected(keyboard, "Tastrel:out") == std::vector<std::string>{"second:in"}; }, 5s));
  keyboard.send(0x80, 60, 0);
  keyboard.send(0x90, 62, 90);
  const std::vector<Event> toSecond = second.waitForEvents(1, 5s);
  ASSERT_EQ(toSecond.size(), 1u);
  EXPECT_EQ(bytes(toSecond[0]), (std::vector<std::uint8_t>{0x90, 62, 90}));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(second.events().size(), 1u);
  EXPECT_EQ(m_receiver->events().size(), m_seen);
  m_keys->tapWith(kAlt, kX);
  EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
}

// The arpeggiator following a transport master of the test's own, in the real program: relocated while a
// step sounds, the sounding note ends before the next note-on, and the steps go on from the new position.
TEST_F(EndToEnd, TheTransportRelocatedWhileAStepSoundsEndsItAndGoesOnFromThere) {
  ASSERT_TRUE(setUpTrial());
  JackTransportMaster master(240);  // a sixteenth every 62.5 ms
  {
    IniFileStore store(m_config + "/Tastrel.ini");
    // Step n plays note 59 + n, so that each note tells its step.
    for (int tag = 1; tag <= 16; ++tag)
      writeInteger(store, "setup", "apegbox" + std::to_string(tag), 59 + tag);
    writeInteger(store, "setup", "FollowTransport", 1);
    store.flush();
  }
  const auto program = startProgram();
  ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
  ASSERT_EQ(next(2).size(), 2u) << program->output();
  m_keys->tapWith(kAlt, kDigit4);  // "On &4"
  master.start();
  std::vector<Event> events = next(8);
  ASSERT_GE(events.size(), 8u) << program->output();

  // Relocated while the last step sounds, to the twelfth sixteenth of bar 3: steps that went on where they
  // were would not reach step 12 in the next three.
  master.locateToSixteenth(2 * 16 + 11);
  events = next(10);
  ASSERT_GE(events.size(), 10u);
  std::size_t on = 0;
  while (on < events.size() &&
         !(events[on].bytes[0] == 0x90 && (events[on].bytes[1] == 71 || events[on].bytes[1] == 72)))
    ++on;
  ASSERT_LT(on, 6u) << "the steps did not go on from the relocated position";
  // Every note-on ends the note before it first: the relocation leaves nothing sounding.
  for (std::size_t i = 1; i < events.size(); ++i)
    if (events[i].bytes[0] == 0x90) {
      EXPECT_EQ(events[i - 1].bytes[0], 0x80) << i;
    }
  for (std::size_t i = on + 2; i < events.size(); i += 2) {
    if (events[i].bytes[0] == 0x90) {
      EXPECT_EQ(events[i].bytes[1], 60 + (events[i - 2].bytes[1] - 60 + 1) % 16) << i;
    }
  }
  master.stop();
  m_keys->tapWith(kAlt, kX);
  EXPECT_EQ(program->waitExit(10000ms), 0) << program->output();
}

// A settings file just under the size limit, with keys of the user's own: run after run the exit writes it
// back with every key, and the next start reads it.
TEST_F(EndToEnd, ASettingsFileNearTheLimitKeepsEveryKeyRunAfterRun) {
  // Judged on what the program writes, not on timing: one trial.
  ASSERT_TRUE(setUpTrial());
  const std::string file = m_config + "/Tastrel.ini";
  std::string text = readText(file) + "VelRandom=33\n\n[Mine]\n";
  int keys = 0;
  while (text.size() + 24 < IniFileStore::kLimit) text += "key" + std::to_string(keys++) + "=1\n";
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const auto program = startProgram();
    ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
    m_keys->tapWith(kAlt, kX);
    ASSERT_EQ(program->waitExit(20000ms), 0) << "the exit did not end the program\n"
                                             << visibleWindows() << "\n"
                                             << program->output();
    IniFileStore stored(file);
    EXPECT_EQ(stored.read("Setup", "Device"), std::to_string(m_device));
    EXPECT_EQ(stored.read("Setup", "VelRandom"), "33");
    EXPECT_EQ(stored.read("setup", "apegbox32"), "64");
    for (int n : {0, keys / 2, keys - 1}) EXPECT_EQ(stored.read("Mine", "key" + std::to_string(n)), "1") << n;
  }
}

// A settings folder whose name is not UTF-8 (Latin-1) is the one read and written, not a new one beside it.
TEST_F(EndToEnd, ASettingsFolderWhoseNameIsNotUtf8IsTheOneUsed) {
  // Judged on what the program writes, not on timing: one trial.
  ASSERT_TRUE(setUpTrial());
  const std::string config = m_home->path() + "/Einstellungen f\xFCr mich";
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  std::ofstream(config + "/Tastrel.ini", std::ios::binary)
      << "[Setup]\nDevice=" << m_device << "\nVelRandom=33\n\n[Mine]\nkeep=1\n";

  const auto program = startProgram(config);
  ASSERT_NE(windowWithTheKeyboard(), 0u) << program->output();
  // The stored device is the receiver: the start-up's reset reaches it.
  ASSERT_EQ(next(2).size(), 2u) << "the stored device was not read\n" << program->output();
  m_keys->tapWith(kAlt, kX);
  ASSERT_EQ(program->waitExit(10000ms), 0) << program->output();

  IniFileStore stored(config + "/Tastrel.ini");
  EXPECT_EQ(stored.read("Setup", "Version"), "2");
  EXPECT_EQ(stored.read("Setup", "VelRandom"), "33");
  EXPECT_EQ(stored.read("Mine", "keep"), "1");
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(m_home->path()))
    beside.push_back(entry.path().filename().string());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(beside, (std::vector<std::string>{"Einstellungen f\xFCr mich", "config"}))
      << "the program made a folder of its own";
}

}  // namespace
}  // namespace tastrel::test
