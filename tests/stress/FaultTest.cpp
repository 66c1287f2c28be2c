// The real program when its surroundings fail: the JACK server dies, the receiving port goes away while the
// arpeggiator plays, the settings file is damaged, in the way, unreadable or unwritable, a file chosen or
// stored is a pipe or a device or huge, the program is ended by a signal. It never crashes or hangs, says
// what failed, and still ends cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <map>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "engine/MidiBytes.h"
#include "tests/support/program/Started.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when the settings file holds `key`=`value` as a line of its own.
bool holds(const std::string& settings, const std::string& line) {
  return ("\n" + settings + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The values the program writes at exit when it started from defaults.
void expectDefaultsWritten(const std::string& settings) {
  for (const char* line : {"VelRandom=20", "Device=0", "interval=0", "bpm=105", "apegbox1=60", "apegbox16=60",
                           "apegbox17=64", "apegbox32=64"})
    EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
}

// Closes the window; the program must then exit by itself, with status 0.
Session::Ending finishCleanly(Session& session) {
  const Session::Ending ending = session.finish();
  EXPECT_TRUE(ending.status.has_value()) << "the program hung on exit";
  if (ending.status) {
    EXPECT_EQ(*ending.status, 0) << session.program().output();
  }
  return ending;
}

void switchArpeggiatorOn(Session& session) {
  session.keys().key(kAltKeycode, true);
  session.keys().tap(kDigit4Keycode);
  session.keys().key(kAltKeycode, false);
}

TEST(Faults, JackServerKilledWhileRunningGivesOneErrorBoxOnTheNextKeyAndExitStillWritesTheSettings) {
  Session session;
  ASSERT_TRUE(started(session));
  const unsigned key = noteKeycodes().front();
  session.keys().tap(key);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();

  session.jack().kill();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(session.boxes().empty()) << "a box before any key";
  session.x().focus(session.window());
  session.keys().tap(key);
  EXPECT_TRUE(session.waitForBox(10s)) << "no error box after a key with the JACK server gone";
  ASSERT_TRUE(session.program().running()) << session.program().output();
  session.dismissBox();

  // The next keys fail the same way, and are not boxed again.
  session.x().focus(session.window());
  session.keys().tap(key);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(session.boxes().empty()) << "the same error boxed again";

  // At exit the channel reset fails too, as the keys did: the settings are written all the same. The file
  // is cut down first, so what stands in it afterwards was written at exit.
  std::ofstream(session.settingsPath(), std::ios::trunc) << "[Setup]\nVersion=2\n";
  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0) << "the error the keys showed was boxed again at exit"
                             << session.program().output();
  const std::string settings = readFile(session.settingsPath());
  for (const char* line :
       {"Version=2", "VelRandom=20", "interval=0", "bpm=105", "apegbox1=60", "apegbox32=64"})
    EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
}

// The built-in synthesizer on a machine without an audio output it can reach: the window shows first, then
// one box says why; keys, Panic and the exit box nothing more, and the program ends cleanly.
TEST(Faults, NoAudioOutputShowsTheWindowFirstThenOneBoxAndTheWindowStaysUsable) {
  Session session;
  SessionOptions options;
  options.settings = "[Setup]\nDevice=0\n";  // the built-in synthesizer
  options.environment = {{"TASTREL_SYNTH_AUDIO", "jack"}, {"JACK_DEFAULT_SERVER", "tastrel-no-such-server"}};
  ASSERT_TRUE(started(session, options));
  EXPECT_EQ(session.boxesAtStart(), 0) << "a box before the window";
  ASSERT_TRUE(session.waitForBox(10s)) << "no word of the missing sound" << session.program().output();
  EXPECT_EQ(session.boxes().size(), 1u);
  ASSERT_TRUE(session.dismissBox());
  ASSERT_TRUE(waitUntil([&] { return session.boxes().empty(); }, 5s));

  session.x().focus(session.window());
  for (const unsigned key : {noteKeycodes()[0], noteKeycodes()[1], noteKeycodes()[2]})
    session.keys().tap(key);
  constexpr unsigned kPKeycode = 33;
  session.keys().key(kAltKeycode, true);
  session.keys().tap(kPKeycode);  // Panic
  session.keys().key(kAltKeycode, false);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(session.boxes().empty()) << "the same error boxed again";
  ASSERT_TRUE(session.program().running()) << session.program().output();

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0) << session.program().output();
  EXPECT_TRUE(holds(readFile(session.settingsPath()), "Device=0"));
}

TEST(Faults, ReceiverPortGoneWhileTheArpeggiatorPlaysNeitherCrashesNorHangs) {
  Session session;
  ASSERT_TRUE(started(session));
  switchArpeggiatorOn(session);
  // 125 bpm: a step every 120 ms, each a note-off and a note-on.
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 10; }, 10s))
      << "the arpeggiator does not play; output:\n"
      << session.program().output();

  session.dropReceiver();
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(session.program().running()) << session.program().output();
  // Still answering keys: switching off and on again goes through the window.
  session.x().focus(session.window());
  switchArpeggiatorOn(session);
  std::this_thread::sleep_for(500ms);
  switchArpeggiatorOn(session);
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(session.program().running()) << session.program().output();

  finishCleanly(session);
}

TEST(Faults, GarbageSettingsFileStartsWithDefaultsAndIsWrittenCleanAtExit) {
  std::mt19937 random(7);
  std::string garbage =
      "[setup\nVelRandom=5\n[Setup]\nVelRandom=12x\nDevice=\ninterval=0x\n=3\n[]\n"
      "[setup]\nbpm=99999999999\napegbox1=$\napegbox17= 1 2\n\xff\xfe[Setup]\x00VelRandom=7\n";
  for (int i = 0; i < 4000; ++i)
    garbage += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
  Session session;
  SessionOptions options;
  options.settings = std::nullopt;
  std::ofstream(session.settingsPath(), std::ios::binary) << garbage;
  ASSERT_TRUE(started(session, options));
  session.answerStartBoxes();
  EXPECT_EQ(session.boxesAtStart(), 0);

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0);
  expectDefaultsWritten(readFile(session.settingsPath()));
}

TEST(Faults, FolderInPlaceOfTheSettingsFileStartsWithDefaultsAndSaysItCannotWrite) {
  Session session;
  std::filesystem::create_directories(session.settingsPath());
  SessionOptions options;
  options.settings = std::nullopt;
  ASSERT_TRUE(started(session, options));
  // Start-up writes the version: that write fails and says so.
  session.answerStartBoxes();
  EXPECT_GE(session.boxesAtStart(), 1) << "no message about the settings that cannot be written";
  ASSERT_TRUE(session.program().running()) << session.program().output();

  const auto ending = finishCleanly(session);
  EXPECT_GE(ending.boxes, 1) << "no message when the settings could not be written at exit";
  EXPECT_TRUE(std::filesystem::is_directory(session.settingsPath()));
}

constexpr unsigned kEscapeKeycode = 9;
constexpr unsigned kFKeycode = 41;
constexpr unsigned kDownKeycode = 116;

// Focuses the file dialog once it shows; false when none shows within `limit`.
bool focusFileDialog(Session& session, std::chrono::milliseconds limit) {
  return waitUntil(
      [&] {
        // Qt adds the application's name to a dialog's title: "Open \u2014 Tastrel".
        for (const char* title : {"Open \xE2\x80\x94 Tastrel", "Save As \xE2\x80\x94 Tastrel"}) {
          for (const unsigned long window : session.x().windowsNamed(title))
            if (session.x().focus(window, 1s)) return true;
        }
        return false;
      },
      limit);
}

// Chooses the File menu's `index`-th item (0: "Load Arpeg..", 1: "Save Arpeg..") with the keyboard, types a
// full path into the file dialog that opens and confirms it. When the menu or the dialog does not show, both
// are closed with Escape and the item is chosen again.
bool chooseFile(Session& session, int index, const std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    session.x().focus(session.window());
    session.keys().key(kAltKeycode, true);
    session.keys().tap(kFKeycode);
    session.keys().key(kAltKeycode, false);
    // The menu is open once its popup shows; the keys after it go to the menu.
    if (waitUntil([&] { return !session.x().popups().empty(); }, 10s)) {
      for (int i = 0; i < index; ++i) session.keys().tap(kDownKeycode);
      session.keys().tap(kReturnKeycode);
      if (focusFileDialog(session, 10s)) {
        session.keys().type(path);
        session.keys().tap(kReturnKeycode);
        return true;
      }
    }
    session.keys().tap(kEscapeKeycode);
    session.keys().tap(kEscapeKeycode);
    // A dialog that opened after the wait gave up is closed too, or the next try would open a second one.
    if (focusFileDialog(session, 1s)) session.keys().tap(kEscapeKeycode);
  }
  return false;
}

TEST(Faults, PatternFileThatCannotBeReadOrWrittenGivesItsMessageAndAGoodOneSaves) {
  Session session;
  ASSERT_TRUE(started(session));

  ASSERT_TRUE(chooseFile(session, 0, session.home() + "/missing.tsq")) << "no open dialog";
  EXPECT_TRUE(session.waitForBox(10s)) << "no message for a pattern file that cannot be read";
  EXPECT_TRUE(session.dismissBox());
  ASSERT_TRUE(waitUntil([&] { return session.boxes().empty(); }, 5s));

  ASSERT_TRUE(chooseFile(session, 1, session.home() + "/no-such-folder/out.tsq")) << "no save dialog";
  EXPECT_TRUE(session.waitForBox(10s)) << "no message for a pattern file that cannot be written";
  EXPECT_TRUE(session.dismissBox());
  ASSERT_TRUE(waitUntil([&] { return session.boxes().empty(); }, 5s));

  // The default grid saves as 137 bytes: 105, sixteen 60, sixteen 64 and 22, each line ended by CR LF.
  const std::string good = session.home() + "/good.tsq";
  ASSERT_TRUE(chooseFile(session, 1, good)) << "no save dialog";
  EXPECT_TRUE(waitUntil(
      [&] { return std::filesystem::exists(good) && std::filesystem::file_size(good) == 137; }, 10s));
  EXPECT_TRUE(session.boxes().empty());
  ASSERT_TRUE(session.program().running()) << session.program().output();

  finishCleanly(session);
}

// Root reads and writes every file whatever its rights: run the program as root without the capabilities
// that override them, so that the file's rights apply as they would to a user.
std::vector<std::string> underFileRights() {
  if (::geteuid() != 0) return {};
  return {"setpriv", "--inh-caps=-dac_override,-dac_read_search",
          "--bounding-set=-dac_override,-dac_read_search", "--"};
}

const std::string kStored = "[Setup]\nVelRandom=33\nDevice=DEVICE\n[setup]\nbpm=7\n";

std::string storedSettings(const Session& session) {
  std::string text = kStored;
  text.replace(text.find("DEVICE"), 6, std::to_string(session.receiverDevice()));
  return text;
}

TEST(Faults, UnreadableSettingsFileStartsWithDefaultsAndIsReplacedAtExit) {
  Session session;
  std::ofstream(session.settingsPath()) << storedSettings(session);
  std::filesystem::permissions(session.settingsPath(), std::filesystem::perms::owner_write);
  SessionOptions options;
  options.settings = std::nullopt;
  options.wrapper = underFileRights();
  ASSERT_TRUE(started(session, options));
  session.answerStartBoxes();
  EXPECT_EQ(session.boxesAtStart(), 0);

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0);
  std::filesystem::permissions(session.settingsPath(), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  expectDefaultsWritten(readFile(session.settingsPath()));
}

TEST(Faults, UnwritableSettingsKeepsTheStoredValuesAndSaysItCannotWrite) {
  Session session;
  const std::string stored = storedSettings(session);
  std::ofstream(session.settingsPath()) << stored;
  using std::filesystem::perms;
  std::filesystem::permissions(session.settingsPath(),
                               perms::owner_read | perms::group_read | perms::others_read);
  std::filesystem::permissions(session.configDir(), perms::owner_read | perms::owner_exec);
  SessionOptions options;
  options.settings = std::nullopt;
  options.wrapper = underFileRights();
  ASSERT_TRUE(started(session, options));
  session.answerStartBoxes();
  EXPECT_EQ(session.boxesAtStart(), 1) << "the start-up's write of the version should fail and say so";

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 1) << "the write at exit should fail and say so";
  EXPECT_EQ(readFile(session.settingsPath()), stored);
}

// ---------------------------------------------------------------------------------------------------------
// Odd and huge files, signals.

using std::chrono::steady_clock;

double millisecondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(steady_clock::now() - start).count();
}

// A figure for the lead's notes, printed with the test's output.
void figure(const std::string& what, double value, const char* unit) {
  std::cout << "figure: " << what << " = " << value << " " << unit << std::endl;
}

// The notes still sounding at the receiver after its events: a note-on (velocity above 0) starts one, a
// note-off or a note-on of velocity 0 ends it, All Sound Off ends every note of its channel.
std::map<std::pair<int, int>, int> soundingNotes(const std::vector<JackReceiver::Event>& events) {
  std::map<std::pair<int, int>, int> sounding;
  for (const auto& event : events) {
    const int kind = event.bytes[0] & midi::kKindMask;
    const int channel = event.bytes[0] & 0x0F;
    if (event.size == 3 && kind == midi::kControlChange && event.bytes[1] == midi::kAllSoundOff) {
      std::erase_if(sounding, [&](const auto& entry) { return entry.first.first == channel; });
      continue;
    }
    if (event.size != 3 || (kind != midi::kNoteOn && kind != midi::kNoteOff)) continue;
    const std::pair<int, int> note{channel, event.bytes[1]};
    if (kind == midi::kNoteOn && event.bytes[2] > 0)
      ++sounding[note];
    else
      sounding.erase(note);
  }
  return sounding;
}

bool receivedControl(const std::vector<JackReceiver::Event>& events, std::uint8_t controller) {
  for (const auto& event : events)
    if (event.size == 3 && (event.bytes[0] & midi::kKindMask) == midi::kControlChange &&
        event.bytes[1] == controller)
      return true;
  return false;
}

// A logout or `kill` ends the program with a key held and the arpeggiator playing: the exit sequence runs
// as after Exit, so nothing is left sounding and the settings are written, and the status is 0.
TEST(Faults, EachExitSignalRunsTheExitSequenceAndEndsWithStatusZero) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    Session session;
    ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=50\n")));
    switchArpeggiatorOn(session);
    session.keys().key(noteKeycodes().front(), true);
    ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 6; }, 10s))
        << session.program().output();
    ASSERT_FALSE(soundingNotes(session.noteEvents()).empty());

    ASSERT_EQ(::kill(session.program().pid(), signal), 0);
    const Session::Ending ending = session.waitForEnd(20s);
    ASSERT_TRUE(ending.status.has_value()) << "the program did not end after the signal";
    EXPECT_EQ(*ending.status, 0) << session.program().output();
    EXPECT_EQ(ending.boxes, 0);
    session.keys().key(noteKeycodes().front(), false);

    std::this_thread::sleep_for(200ms);  // what the program sent last reaches the receiver
    const auto events = session.receiver()->events();
    EXPECT_TRUE(soundingNotes(events).empty()) << "a note was left sounding";
    EXPECT_TRUE(receivedControl(events, midi::kAllSoundOff)) << "the channel was not reset";
    const std::string settings = readFile(session.settingsPath());
    for (const char* line : {"Version=2", "bpm=50", "VelRandom=20", "apegbox1=60", "apegbox32=64"})
      EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
  }
}

// A further signal while the exit waits (here on the message box of a channel reset that fails, the JACK
// server being gone) is ignored while the exit is young, and ends the program at once after 5 s; the
// settings are written before the box shows. A signal while a file dialog is open ends the ordinary way.
TEST(Faults, AFurtherSignalEndsAnExitHeldByABoxOnlyAfterSecondsAndADialogDoesNotHoldTheExit) {
  {
    Session session;
    ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=50\n")));
    session.jack().kill();
    std::this_thread::sleep_for(500ms);
    const auto first = steady_clock::now();
    ASSERT_EQ(::kill(session.program().pid(), SIGTERM), 0);
    ASSERT_TRUE(session.waitForBox(10s)) << "the failed channel reset at exit should say so";
    const std::string settings = readFile(session.settingsPath());
    for (const char* line : {"Version=2", "bpm=50", "VelRandom=20", "apegbox32=64"})
      EXPECT_TRUE(holds(settings, line)) << line << " not written before the box:\n" << settings;
    ASSERT_EQ(::kill(session.program().pid(), SIGHUP), 0);
    EXPECT_FALSE(session.program().waitExit(1s).has_value()) << "a signal 1 s into the exit ended it";
    std::this_thread::sleep_until(first + 6s);
    ASSERT_EQ(::kill(session.program().pid(), SIGTERM), 0);
    const auto status = session.program().waitExit(5s);
    ASSERT_TRUE(status.has_value()) << "a signal 6 s into the exit did not end the program";
    EXPECT_EQ(*status, 128 + SIGTERM);
  }
  {
    Session session;
    ASSERT_TRUE(started(session));
    session.keys().key(kAltKeycode, true);
    session.keys().tap(kFKeycode);
    session.keys().key(kAltKeycode, false);
    std::this_thread::sleep_for(500ms);
    session.keys().tap(kReturnKeycode);
    ASSERT_TRUE(focusFileDialog(session, 10s)) << "no open dialog";
    ASSERT_EQ(::kill(session.program().pid(), SIGTERM), 0);
    const Session::Ending ending = session.waitForEnd(20s);
    ASSERT_TRUE(ending.status.has_value()) << "the open dialog held the exit";
    EXPECT_EQ(*ending.status, 0) << session.program().output();
    const std::string settings = readFile(session.settingsPath());
    for (const char* line : {"VelRandom=20", "bpm=105", "apegbox1=60", "apegbox32=64"})
      EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
  }
}

// Whether the sustain pedal is still down on some channel after `events`: a sustain value above 0 puts it
// down, 0 or Reset All Controllers lifts it.
bool pedalDown(const std::vector<JackReceiver::Event>& events) {
  std::map<int, bool> down;
  for (const auto& event : events) {
    if (event.size != 3 || (event.bytes[0] & midi::kKindMask) != midi::kControlChange) continue;
    const int channel = event.bytes[0] & 0x0F;
    if (event.bytes[1] == midi::kSustainController) down[channel] = event.bytes[2] > 0;
    if (event.bytes[1] == midi::kResetAllControllers) down[channel] = false;
  }
  return std::any_of(down.begin(), down.end(), [](const auto& entry) { return entry.second; });
}

int controlCount(const std::vector<JackReceiver::Event>& events, std::uint8_t controller) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const JackReceiver::Event& event) {
    return event.size == 3 && (event.bytes[0] & midi::kKindMask) == midi::kControlChange &&
           event.bytes[1] == controller;
  }));
}

constexpr unsigned kSpaceKeycode = 65;

// A chord of three keys and the pedal, held until the receiver has them all.
void holdChordAndPedal(Session& session) {
  for (std::size_t i = 0; i < 3; ++i) session.keys().key(noteKeycodes()[i], true);
  session.keys().key(kSpaceKeycode, true);
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto events = session.receiver()->events();
        return soundingNotes(events).size() == 3 && pedalDown(events);
      },
      10s))
      << session.program().output();
}

// After the program has ended: nothing sounds at the receiver, the pedal is up, the settings are written.
void expectSilentAndWritten(Session& session, const char* bpmLine) {
  std::this_thread::sleep_for(200ms);  // what the program sent last reaches the receiver
  const auto events = session.receiver()->events();
  EXPECT_TRUE(soundingNotes(events).empty()) << "a note was left sounding";
  EXPECT_FALSE(pedalDown(events)) << "the pedal was left down";
  const std::string settings = readFile(session.settingsPath());
  for (const char* line : {"Version=2", bpmLine, "VelRandom=20", "apegbox1=60", "apegbox32=64"})
    EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
}

// The space bar as the pedal while the arpeggiator's box has the focus (Alt+4 switches it on and focuses
// it): the box keeps its state, so the arpeggiator plays on and no All Sound Off comes.
TEST(Faults, ThePedalOnTheFocusedArpeggiatorBoxLeavesTheArpeggiatorPlaying) {
  Session session;
  ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=230\n")));
  switchArpeggiatorOn(session);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 4; }, 10s)) << session.program().output();
  const std::size_t from = session.receiver()->events().size();
  constexpr int kTaps = 5;
  for (int tap = 0; tap < kTaps; ++tap) {
    session.keys().key(kSpaceKeycode, true);
    std::this_thread::sleep_for(40ms);
    session.keys().key(kSpaceKeycode, false);
    std::this_thread::sleep_for(40ms);
  }
  std::this_thread::sleep_for(300ms);
  const auto all = session.receiver()->events();
  const std::vector<JackReceiver::Event> since(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  EXPECT_EQ(controlCount(since, midi::kAllSoundOff), 0) << "the box switched the arpeggiator off";
  EXPECT_EQ(controlCount(since, midi::kSustainController), 2 * kTaps);
  const std::size_t notes = session.noteEvents().size();
  EXPECT_TRUE(waitUntil([&] { return session.noteEvents().size() >= notes + 4; }, 5s))
      << "the arpeggiator stopped";
  finishCleanly(session);
}

// A logout sends SIGTERM and SIGHUP at once; Ctrl+C and then `kill`, or two `kill`s, come as close. The
// later signal lets the exit that the first began run to its end: the chord and the pedal end, the settings
// are written, the status is 0.
TEST(Faults, ASecondSignalAtOnceLetsTheExitFinish) {
  const std::pair<int, int> pairs[] = {{SIGTERM, SIGHUP}, {SIGINT, SIGTERM}, {SIGTERM, SIGTERM}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    Session session;
    ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=50\n")));
    holdChordAndPedal(session);
    ASSERT_EQ(::kill(session.program().pid(), first), 0);
    ASSERT_EQ(::kill(session.program().pid(), second), 0);
    const Session::Ending ending = session.waitForEnd(20s);
    ASSERT_TRUE(ending.status.has_value()) << "the program did not end after the signals";
    EXPECT_EQ(*ending.status, 0) << session.program().output();
    expectSilentAndWritten(session, "bpm=50");
  }
}

// The display goes while a chord and the pedal are held: the X server dies, or `xkill` closes the program's
// connection. The program ends with a failure status and one line on standard error, and the chord, the
// pedal and the settings are seen to first.
TEST(Faults, ALostDisplayStillEndsWhatSoundsAndWritesTheSettings) {
  for (const bool serverDies : {true, false}) {
    SCOPED_TRACE(serverDies ? "the X server dies" : "xkill");
    Session session;
    ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=50\n")));
    holdChordAndPedal(session);
    const std::string before = session.program().output();
    if (serverDies) {
      session.killXServer();
    } else {
      session.x().killClient(session.window());
    }
    const auto status = session.program().waitExit(20s);
    ASSERT_TRUE(status.has_value()) << "the program ran on without its display";
    EXPECT_NE(*status, 0);
    EXPECT_LT(*status, 128) << "ended by a signal: " << *status;
    const std::string said = session.program().output().substr(before.size());
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    expectSilentAndWritten(session, "bpm=50");
  }
}

// Another client destroys the main window (`xdotool windowclose`): the exit sequence runs as after a
// close.
TEST(Faults, AWindowDestroyedByAnotherClientRunsTheExitSequence) {
  Session session;
  ASSERT_TRUE(started(session, withSettings("[setup]\nbpm=50\n")));
  holdChordAndPedal(session);
  session.x().destroyWindow(session.window());
  const auto status = session.program().waitExit(20s);
  ASSERT_TRUE(status.has_value()) << "the program ran on without its window";
  EXPECT_EQ(*status, 0) << session.program().output();
  expectSilentAndWritten(session, "bpm=50");
}

// A pattern path that is a named pipe, a link to /dev/zero or a folder fails at once with the message for a
// file that cannot be opened, and the window goes on.
TEST(Faults, PatternThatIsAPipeOrADeviceGivesTheCannotOpenMessageAtOnce) {
  Session session;
  ASSERT_TRUE(started(session));
  const std::string fifo = session.home() + "/pipe.tsq";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = session.home() + "/zero.tsq";
  std::filesystem::create_symlink("/dev/zero", zero);
  for (const std::string& path : {fifo, zero}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(chooseFile(session, 0, path)) << "no open dialog";
    const auto chosen = steady_clock::now();
    ASSERT_TRUE(session.waitForBox(10s)) << "no message for " << path;
    figure("time to the message for " + path.substr(path.rfind('/') + 1), millisecondsSince(chosen), "ms");
    EXPECT_TRUE(session.dismissBox());
    ASSERT_TRUE(waitUntil([&] { return session.boxes().empty(); }, 5s));
  }
  const long peak = session.program().residentKb("VmHWM");
  figure("peak memory after the pipe and /dev/zero", static_cast<double>(peak), "kB");
  EXPECT_LT(peak, 1024 * 1024) << "the device was read";
  finishCleanly(session);
}

// A pattern file of 300 MB (34 good lines, then nothing but zero bytes, which the reader would take as the
// end of the text) loads like the 34 lines alone.
TEST(Faults, HugePatternFileLoadsItsLinesInTheTimeOfThoseLines) {
  Session session;
  ASSERT_TRUE(started(session));
  const std::string huge = session.home() + "/huge.tsq";
  {
    std::ofstream out(huge, std::ios::binary);
    out << "50\r\n";
    for (int i = 0; i < 16; ++i) out << 40 + i << "\r\n";
    for (int i = 0; i < 16; ++i) out << 90 + i << "\r\n";
    out << "30\r\n";
  }
  std::filesystem::resize_file(huge, 300ull * 1024 * 1024);  // a sparse file: made at once, read as zeros
  const long before = session.program().residentKb("VmHWM");
  ASSERT_TRUE(chooseFile(session, 0, huge)) << "no open dialog";
  // The window thread loads the file before it can take the close: the time to the program's end is the
  // load's and the exit's.
  const auto chosen = steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return session.x().windowsNamed("Open \xE2\x80\x94 Tastrel").empty(); }, 60s));
  std::this_thread::sleep_for(300ms);
  long peak = before;
  std::thread watch([&] {
    while (session.program().running()) {
      peak = std::max(peak, session.program().residentKb("VmHWM"));
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto ending = finishCleanly(session);
  watch.join();
  figure("300 MB pattern: time from the choice to the end of the program", millisecondsSince(chosen), "ms");
  figure("300 MB pattern: peak memory growth", static_cast<double>(peak - before), "kB");
  EXPECT_EQ(ending.boxes, 0);
  const std::string settings = readFile(session.settingsPath());
  for (const char* line : {"bpm=50", "apegbox1=40", "apegbox16=55", "apegbox17=90", "apegbox32=105"})
    EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
}

// The settings path is a named pipe or a link to /dev/zero: the program starts with the defaults and says so,
// and the odd file is neither read nor replaced.
TEST(Faults, SettingsThatArePipeOrDeviceStartWithDefaultsSayWhyAndStayAsTheyWere) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "/dev/zero");
    Session session;
    if (pipe)
      ASSERT_EQ(::mkfifo(session.settingsPath().c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/zero", session.settingsPath());
    SessionOptions options;
    options.settings = std::nullopt;
    const auto begun = steady_clock::now();
    ASSERT_TRUE(started(session, options));
    figure(std::string("start-up with settings ") + (pipe ? "a pipe" : "/dev/zero"), millisecondsSince(begun),
           "ms");
    session.answerStartBoxes();
    EXPECT_EQ(session.boxesAtStart(), 1) << "one message about the settings file";
    EXPECT_LT(session.program().residentKb("VmHWM"), 1024 * 1024) << "the device was read";
    const auto ending = finishCleanly(session);
    EXPECT_EQ(ending.boxes, 1) << "the settings not written at exit should say so";
    struct stat info {};
    ASSERT_EQ(::lstat(session.settingsPath().c_str(), &info), 0);
    EXPECT_TRUE(pipe ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode)) << "the odd file was replaced";
  }
}

// Settings files with many keys besides the program's own: one of 20000 keys loads in linear time and keeps
// every key; one beyond the size limit counts as damaged, with its message, and starts from the defaults.
TEST(Faults, SettingsWithManyKeysStartAtOnceAndBeyondTheLimitCountAsDamaged) {
  for (const int keys : {20000, 160000}) {
    SCOPED_TRACE(keys);
    Session session;
    std::string text = "[Setup]\nDevice=" + std::to_string(session.receiverDevice()) + "\n[setup]\nbpm=50\n";
    for (int n = 0; n < keys; ++n) text += "extra" + std::to_string(n) + "=" + std::to_string(n) + "\n";
    SessionOptions options;
    options.settings = text;
    const auto begun = steady_clock::now();
    ASSERT_TRUE(started(session, options));
    figure("start-up with " + std::to_string(keys) + " keys (" + std::to_string(text.size() / 1024) + " kB)",
           millisecondsSince(begun), "ms");
    const bool damaged = text.size() > 1024 * 1024;
    session.answerStartBoxes();
    EXPECT_EQ(session.boxesAtStart(), damaged ? 1 : 0);
    finishCleanly(session);
    const std::string settings = readFile(session.settingsPath());
    EXPECT_EQ(holds(settings, "bpm=50"), !damaged) << settings.substr(0, 200);
    EXPECT_EQ(holds(settings, "extra19999=19999"), !damaged);
    EXPECT_TRUE(holds(settings, "apegbox32=64"));
  }
}

// The JACK server is killed and started again: the next key after that plays on the same device, without the
// user choosing it again.
TEST(Faults, AJackServerStartedAgainIsUsedByTheNextKey) {
  Session session;
  ASSERT_TRUE(started(session));
  const unsigned key = noteKeycodes().front();
  session.jack().kill();
  std::this_thread::sleep_for(1s);
  session.x().focus(session.window());
  session.keys().tap(key);
  ASSERT_TRUE(session.waitForBox(10s)) << "no error box after a key with the JACK server gone";
  session.dismissBox();
  ASSERT_TRUE(waitUntil([&] { return session.boxes().empty(); }, 5s));

  session.restartJack();
  std::this_thread::sleep_for(1s);
  session.x().focus(session.window());
  session.keys().tap(key);
  EXPECT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s))
      << "the key did not play on the restarted server";
  EXPECT_TRUE(session.boxes().empty());
  ASSERT_TRUE(session.program().running()) << session.program().output();
  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0);
}

// Starts the program and the arpeggiator, and waits until five steps have played.
::testing::AssertionResult startPlaying(Session& session) {
  if (auto result = started(session); !result) return result;
  switchArpeggiatorOn(session);
  if (waitUntil([&] { return session.noteEvents().size() >= 10; }, 10s)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the arpeggiator does not play; output:\n"
                                       << session.program().output();
}

// The JACK server stalls for 5 s while the arpeggiator plays (125 bpm: a step every 120 ms). The steps whose
// time passed during the stall are not made up: no burst of them when the server wakes, no stretch of steps
// at another tempo after it, no key held back behind them, and no note left sounding.
TEST(Faults, AStalledJackServerNeitherBurstsNorHurriesTheSteps) {
  BusyLoops busy(60s);  // the cores kept busy, as a software synthesizer or a build would
  Session session;
  ASSERT_TRUE(startPlaying(session));
  const std::size_t beforeStall = session.receiver()->events().size();
  ASSERT_EQ(::kill(session.jack().pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(4s);
  // A key during the stall: its notes wait behind the steps' in the queue, and must not wait longer.
  session.x().focus(session.window());
  session.keys().tap(noteKeycodes()[2]);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(::kill(session.jack().pid(), SIGCONT), 0);
  std::this_thread::sleep_for(4s);
  switchArpeggiatorOn(session);  // off again
  std::this_thread::sleep_for(500ms);
  const auto all = session.receiver()->events();
  const std::vector<JackReceiver::Event> after(all.begin() + static_cast<std::ptrdiff_t>(beforeStall),
                                               all.end());
  ASSERT_FALSE(after.empty());

  const std::uint32_t period = session.jack().period();
  const double msPerFrame = 1000.0 / session.jack().rate();
  // Events, and the steps' note-ons, in each cycle after the stall.
  std::map<std::uint32_t, std::pair<int, int>> perCycle;
  for (const auto& event : after) {
    auto& [events, noteOns] = perCycle[event.frame / period];
    ++events;
    if ((event.bytes[0] & midi::kKindMask) == midi::kNoteOn && event.bytes[2] > 0 && event.bytes[1] == 60)
      ++noteOns;
  }
  int most = 0;
  int mostNoteOns = 0;
  for (const auto& [cycle, counts] : perCycle) {
    most = std::max(most, counts.first);
    mostNoteOns = std::max(mostNoteOns, counts.second);
  }
  figure("stall: most events in one cycle", most, "events");
  figure("stall: most steps' note-ons in one cycle", mostNoteOns, "note-ons");
  // The steps play note 60, the key another.
  const auto keyOn = std::find_if(after.begin(), after.end(), [](const JackReceiver::Event& event) {
    return (event.bytes[0] & midi::kKindMask) == midi::kNoteOn && event.bytes[1] != 60;
  });
  ASSERT_NE(keyOn, after.end()) << "the key's note never came";
  figure("stall: the key's note after the first event", (keyOn->frame - after.front().frame) * msPerFrame,
         "ms");
  EXPECT_EQ(keyOn->frame / period, after.front().frame / period) << "the key waited behind the steps";
  std::vector<double> intervals;
  std::uint32_t last = 0;
  bool first = true;
  for (const auto& event : after) {
    if ((event.bytes[0] & midi::kKindMask) != midi::kNoteOn || event.bytes[2] == 0 || event.bytes[1] != 60)
      continue;
    if (!first) intervals.push_back((event.frame - last) * msPerFrame);
    last = event.frame;
    first = false;
  }
  std::string shown;
  for (std::size_t i = 0; i < intervals.size() && i < 40; ++i)
    shown += std::to_string(std::lround(intervals[i])) + " ";
  std::cout << "figure: stall: step intervals after it (ms) = " << shown << std::endl;
  // The steps whose time passed are skipped, their note-offs sent all the same: a cycle may hold many
  // note-offs then, but at most the note-ons of two steps (one late by less than a step, one on time).
  EXPECT_LE(mostNoteOns, 2) << "the steps of the stall came in a burst";
  int hurried = 0;
  for (std::size_t i = 1; i < intervals.size(); ++i) hurried += intervals[i] < 120 * 0.75 ? 1 : 0;
  EXPECT_LE(hurried, 1) << "steps came closer together than the tempo: " << shown;
  EXPECT_TRUE(soundingNotes(all).empty()) << "a note was left sounding";
  finishCleanly(session);
}

// The program itself stalls for 2 s (stopped, as a swapping machine or a debugger would) while the
// arpeggiator plays: the tick that runs a step late or more after it ends the sounding note but sounds none,
// and the steps go on at their tempo from the next one.
TEST(Faults, AStalledProgramSkipsTheLateStepAndGoesOnAtItsTempo) {
  BusyLoops busy(60s);  // the cores kept busy, as a software synthesizer or a build would
  Session session;
  ASSERT_TRUE(startPlaying(session));
  ASSERT_EQ(::kill(session.program().pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(500ms);
  const std::size_t beforeStall = session.receiver()->events().size();
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(::kill(session.program().pid(), SIGCONT), 0);
  std::this_thread::sleep_for(2s);
  const auto all = session.receiver()->events();
  const std::vector<JackReceiver::Event> after(all.begin() + static_cast<std::ptrdiff_t>(beforeStall),
                                               all.end());
  ASSERT_GE(after.size(), 4u) << session.program().output();
  const double msPerFrame = 1000.0 / session.jack().rate();
  // The first event after the stall ends the last note; a note-on in the same slot would be the late step.
  EXPECT_EQ(after.front().bytes[0] & midi::kKindMask, midi::kNoteOff);
  std::vector<double> sinceResume;
  for (const auto& event : after)
    if ((event.bytes[0] & midi::kKindMask) == midi::kNoteOn && event.bytes[2] > 0)
      sinceResume.push_back((event.frame - after.front().frame) * msPerFrame);
  ASSERT_GE(sinceResume.size(), 3u);
  std::string shown;
  for (std::size_t i = 0; i < sinceResume.size() && i < 12; ++i)
    shown += std::to_string(std::lround(sinceResume[i])) + " ";
  std::cout << "figure: program stall: note-ons after it, ms from its first event = " << shown << std::endl;
  EXPECT_GT(sinceResume.front(), 120 * 0.75) << "the late step sounded: " << shown;
  // On the busy machine a tick can now and then run a step late by itself, and is skipped the same way:
  // never are two steps closer than the tempo, and nearly all are a step apart.
  std::size_t onTempo = 0;
  for (std::size_t i = 1; i < sinceResume.size(); ++i) {
    const double interval = sinceResume[i] - sinceResume[i - 1];
    EXPECT_GT(interval, 120 * 0.75) << shown;
    onTempo += std::abs(interval - 120) <= 30 ? 1 : 0;
  }
  EXPECT_GE(onTempo * 10, (sinceResume.size() - 1) * 8) << shown;
  finishCleanly(session);
}

}  // namespace
}  // namespace tastrel::test
