// The real program when its surroundings fail: the JACK server dies, the receiving port goes away while the
// arpeggiator plays, the settings file is damaged, in the way, unreadable or unwritable. It never crashes or
// hangs, says what failed, and still ends cleanly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "tests/stress/support/Session.h"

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
  session.x().key(kAltKeycode, true);
  session.x().tap(kDigit4Keycode);
  session.x().key(kAltKeycode, false);
}

TEST(Faults, JackServerKilledWhileRunningGivesAnErrorBoxOnTheNextKeyAndExitStillWritesTheSettings) {
  Session session;
  std::string why;
  ASSERT_TRUE(session.start({}, why)) << why;
  const unsigned key = noteKeycodes().front();
  session.x().tap(key);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();

  session.jack().kill();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(session.boxes().empty()) << "a box before any key";
  session.x().focus(session.window());
  session.x().tap(key);
  EXPECT_TRUE(session.waitForBox(10s)) << "no error box after a key with the JACK server gone";
  ASSERT_TRUE(session.program().running()) << session.program().output();
  session.dismissBox();

  // At exit the channel reset fails too: its error is shown, and the settings are written all the same. The
  // file is cut down first, so what stands in it afterwards was written at exit.
  std::ofstream(session.settingsPath(), std::ios::trunc) << "[Setup]\nVersion=2\n";
  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 1) << "the failed channel reset at exit should say so";
  const std::string settings = readFile(session.settingsPath());
  for (const char* line :
       {"Version=2", "VelRandom=20", "interval=0", "bpm=105", "apegbox1=60", "apegbox32=64"})
    EXPECT_TRUE(holds(settings, line)) << line << " missing from:\n" << settings;
}

TEST(Faults, ReceiverPortGoneWhileTheArpeggiatorPlaysNeitherCrashesNorHangs) {
  Session session;
  std::string why;
  ASSERT_TRUE(session.start({}, why)) << why;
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
  std::string why;
  SessionOptions options;
  options.settings = std::nullopt;
  std::ofstream(session.settingsPath(), std::ios::binary) << garbage;
  ASSERT_TRUE(session.start(options, why)) << why;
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
  std::string why;
  ASSERT_TRUE(session.start(options, why)) << why;
  // Start-up writes the version: that write fails and says so.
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
          for (const unsigned long window : session.x().windowsNamed(title)) {
            session.x().focus(window);
            return true;
          }
        }
        return false;
      },
      limit);
}

// Chooses the File menu's `index`-th item (0: "Load Arpeg..", 1: "Save Arpeg..") with the keyboard, types a
// full path into the file dialog that opens and confirms it. A slow program may not have opened the menu when
// the keys arrive: then the menu is closed with Escape and chosen again.
bool chooseFile(Session& session, int index, const std::string& path) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    session.x().focus(session.window());
    session.x().key(kAltKeycode, true);
    session.x().tap(kFKeycode);
    session.x().key(kAltKeycode, false);
    std::this_thread::sleep_for(500ms * (attempt + 1));
    for (int i = 0; i < index; ++i) session.x().tap(kDownKeycode);
    session.x().tap(kReturnKeycode);
    if (focusFileDialog(session, 5s)) {
      std::this_thread::sleep_for(300ms);
      session.x().type(path);
      session.x().tap(kReturnKeycode);
      return true;
    }
    session.x().tap(kEscapeKeycode);
    session.x().tap(kEscapeKeycode);
  }
  return false;
}

TEST(Faults, PatternFileThatCannotBeReadOrWrittenGivesItsMessageAndAGoodOneSaves) {
  Session session;
  std::string why;
  ASSERT_TRUE(session.start({}, why)) << why;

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

bool fileRightsApply() {
  return ::geteuid() != 0 || std::filesystem::exists("/usr/bin/setpriv");
}

const std::string kStored = "[Setup]\nVelRandom=33\nDevice=DEVICE\n[setup]\nbpm=7\n";

std::string storedSettings(const Session& session) {
  std::string text = kStored;
  text.replace(text.find("DEVICE"), 6, std::to_string(session.receiverDevice()));
  return text;
}

TEST(Faults, UnreadableSettingsFileStartsWithDefaultsAndIsReplacedAtExit) {
  if (!fileRightsApply()) GTEST_SKIP() << "root without setpriv reads every file";
  Session session;
  std::ofstream(session.settingsPath()) << storedSettings(session);
  std::filesystem::permissions(session.settingsPath(), std::filesystem::perms::owner_write);
  SessionOptions options;
  options.settings = std::nullopt;
  options.wrapper = underFileRights();
  std::string why;
  ASSERT_TRUE(session.start(options, why)) << why;
  EXPECT_EQ(session.boxesAtStart(), 0);

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 0);
  std::filesystem::permissions(session.settingsPath(), std::filesystem::perms::owner_read,
                               std::filesystem::perm_options::add);
  expectDefaultsWritten(readFile(session.settingsPath()));
}

TEST(Faults, UnwritableSettingsKeepsTheStoredValuesAndSaysItCannotWrite) {
  if (!fileRightsApply()) GTEST_SKIP() << "root without setpriv writes every file";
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
  std::string why;
  ASSERT_TRUE(session.start(options, why)) << why;
  EXPECT_EQ(session.boxesAtStart(), 1) << "the start-up's write of the version should fail and say so";

  const auto ending = finishCleanly(session);
  EXPECT_EQ(ending.boxes, 1) << "the write at exit should fail and say so";
  EXPECT_EQ(readFile(session.settingsPath()), stored);
}

}  // namespace
}  // namespace tastrel::test
