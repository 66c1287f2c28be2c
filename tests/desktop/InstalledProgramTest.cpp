// The installed program started as the desktop starts it: the command of its desktop entry's Exec line, found
// on PATH, under a private X server and JACK server. TASTREL_DESKTOP_ENTRY names the installed entry.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program/Started.h"

namespace tastrel::test {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kQKeycode = 24;  // C4 in the start-up octave
constexpr std::uint8_t kC4 = 60;

// The value of `key` in the entry's [Desktop Entry] group; empty when it has none.
std::string entryValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  bool inGroup = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.front() == '[') inGroup = line == "[Desktop Entry]";
    if (inGroup && line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// The Exec line as the desktop runs it: split at blanks, field codes (%f, %U, ...) left out.
std::vector<std::string> execCommand(const std::string& exec) {
  std::vector<std::string> argv;
  std::istringstream words(exec);
  for (std::string word; words >> word;)
    if (!(word.size() == 2 && word.front() == '%')) argv.push_back(word);
  return argv;
}

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string windowClass(XClient& x, unsigned long window) {
  XClassHint hint{};
  if (!XGetClassHint(x.display(), window, &hint)) return {};
  const std::string name = hint.res_class ? hint.res_class : "";
  XFree(hint.res_name);
  XFree(hint.res_class);
  return name;
}

// The installed entry's command; empty (with a failure) when there is none.
std::vector<std::string> entryCommand() {
  const char* entry = std::getenv("TASTREL_DESKTOP_ENTRY");
  EXPECT_TRUE(entry && *entry) << "TASTREL_DESKTOP_ENTRY names no desktop entry";
  if (!entry) return {};
  const std::vector<std::string> command = execCommand(entryValue(entry, "Exec"));
  EXPECT_FALSE(command.empty()) << entry << " has no Exec line";
  return command;
}

// The sizes of the window's icon images (_NET_WM_ICON: width, height, then the pixels, image after image).
std::vector<std::pair<long, long>> windowIconSizes(XClient& x, unsigned long window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<std::pair<long, long>> sizes;
  if (XGetWindowProperty(x.display(), window, XInternAtom(x.display(), "_NET_WM_ICON", False), 0, 1 << 22,
                         False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
    return sizes;
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long i = 0; data && format == 32 && i + 2 <= count;) {
    const auto width = static_cast<long>(values[i]);
    const auto height = static_cast<long>(values[i + 1]);
    sizes.emplace_back(width, height);
    i += 2 + static_cast<unsigned long>(width * height);
  }
  if (data) XFree(data);
  return sizes;
}

TEST(InstalledProgram, StartsFromItsDesktopEntryPlaysAKeyAndWritesTheSettingsAtClose) {
  const char* entry = std::getenv("TASTREL_DESKTOP_ENTRY");
  const std::vector<std::string> command = entryCommand();
  ASSERT_FALSE(command.empty());

  Session session;
  SessionOptions options;
  options.command = command;
  ASSERT_TRUE(started(session, options));
  session.answerStartBoxes();
  EXPECT_EQ(session.boxesAtStart(), 0) << session.program().output();
  // On X11 the desktop matches the window to its entry by the window's class.
  EXPECT_EQ(windowClass(session.x(), session.window()), entryValue(entry, "StartupWMClass"));
  // The window carries the program's icon, drawn at the small sizes a task bar shows.
  const auto icons = windowIconSizes(session.x(), session.window());
  for (const long size : {16L, 32L, 48L})
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(size, size)), icons.end()) << size;

  session.keys().tap(kQKeycode);
  ASSERT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();
  const auto notes = session.noteEvents();
  EXPECT_EQ(notes[0].bytes[0], 0x90);
  EXPECT_EQ(notes[0].bytes[1], kC4);
  EXPECT_EQ(notes[1].bytes[0] & 0xF0, 0x80);
  EXPECT_EQ(notes[1].bytes[1], kC4);

  const Session::Ending ending = session.finish();
  EXPECT_EQ(ending.status, 0) << session.program().output();
  EXPECT_EQ(ending.boxes, 0);
  const std::string settings = readText(session.settingsPath());
  EXPECT_NE(settings.find("Version=2\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Device=" + std::to_string(session.receiverDevice()) + "\n"), std::string::npos)
      << settings;
  EXPECT_NE(settings.find("DeviceName=" + session.receiver()->portName() + "\n"), std::string::npos)
      << settings;
}

// The stored number points at another device (the ports have shifted since the last run): the stored name
// finds the receiver.
TEST(InstalledProgram, PlaysOnTheStoredDeviceByItsNameWhenItsNumberHasShifted) {
  const std::vector<std::string> command = entryCommand();
  ASSERT_FALSE(command.empty());
  Session session;
  ASSERT_NE(session.receiverDevice(), 0);
  SessionOptions options;
  options.command = command;
  options.settings = "[Setup]\nDevice=0\nDeviceName=" + session.receiver()->portName() + "\n";
  ASSERT_TRUE(started(session, options));
  session.keys().tap(kQKeycode);
  EXPECT_TRUE(waitUntil([&] { return session.noteEvents().size() >= 2; }, 10s)) << session.program().output();
  EXPECT_EQ(session.finish().status, 0);
  EXPECT_NE(
      readText(session.settingsPath()).find("Device=" + std::to_string(session.receiverDevice()) + "\n"),
      std::string::npos);
}

}  // namespace
}  // namespace tastrel::test
