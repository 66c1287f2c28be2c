#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _XDisplay Display;

// Pieces for running the real program: a private X server, an X client that finds windows, and the program
// as a child process (keys are typed through tests/support/program/Typist.h).
namespace tastrel::test {

// The virtual screen of an Xvfb: its size and depth, and the resolution it reports (0: Xvfb's own).
struct XvfbScreen {
  std::string size = "1024x768x24";
  int dpi = 0;
};

// `Xvfb` on a display number it picks itself; DISPLAY of this process points at it while it lives.
// Throws std::runtime_error when it does not start. The destructor stops it by pid.
class Xvfb {
 public:
  explicit Xvfb(const XvfbScreen& screen = {});
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return m_display; }
  // Kills the server at once (SIGKILL), as a crash would; the destructor reaps it.
  void kill();

 private:
  pid_t m_pid = -1;
  std::string m_display;
};

// One connection to the X server. Windows are X window ids; names are the window's _NET_WM_NAME (UTF-8) or,
// without one, its WM_NAME.
class XClient {
 public:
  explicit XClient(const std::string& display);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Viewable top-level windows (the root's children, or the client window a frame holds) named `name`.
  std::vector<unsigned long> windowsNamed(const std::string& name);
  // The same for names that begin with `prefix`.
  std::vector<unsigned long> windowsNamedFrom(const std::string& prefix);
  // The name of `window`; empty when it has none or is gone.
  std::string nameOf(unsigned long window);
  // The first viewable window named `name` within `limit`, or 0.
  unsigned long waitForWindow(const std::string& name, std::chrono::milliseconds limit);
  // Waits until exactly `count` viewable windows are named `name`; false when `limit` passes first.
  bool waitForWindowCount(const std::string& name, std::size_t count, std::chrono::milliseconds limit);
  // Width and height of `window`; zeros when it is gone.
  std::pair<int, int> size(unsigned long window);
  // Gives the keyboard focus to `window` (there is no window manager to do it) and waits until the X server
  // has it there; false when it is not there within `limit` (a window that is not shown cannot take it).
  bool focus(unsigned long window, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Whether the X server's keyboard focus is on `window`.
  bool hasFocus(unsigned long window);
  // Whether `window` bypasses the window manager: a menu, a tool tip or a completion list, never a dialog.
  bool isPopup(unsigned long window);
  // Viewable top-level popups (see isPopup), whatever their names.
  std::vector<unsigned long> popups();
  // Asks `window` to close, as a window manager's close button does; the server has the request on return.
  void requestClose(unsigned long window);
  // Moves the pointer to (x, y) of the screen, e.g. off the window so that no tooltip opens.
  void movePointer(int x, int y);
  // Moves the pointer to (x, y) of the screen and clicks the first button there.
  void click(int x, int y);
  // Where `window`'s top left corner lies on the screen.
  std::pair<int, int> origin(unsigned long window);
  // Replaces the server's resource database (the root window's RESOURCE_MANAGER, which `xrdb` writes), e.g.
  // "Xft.dpi:\t192\n".
  void setResources(const std::string& resources);
  // Switches the keyboard's auto-repeat on or off for the whole display.
  void setAutoRepeat(bool on);
  // Round trip: every request so far has been handled by the server.
  void sync();
  // What `xkill` does to the client that made `window`: the server closes that client's connection.
  void killClient(unsigned long window);
  // What `xdotool windowclose` does: the server destroys `window`.
  void destroyWindow(unsigned long window);
  // Forgets a connection whose server is gone without closing it (Xlib would end this process on it).
  void abandon();
  Display* display() { return m_display; }

 private:
  // The viewable top-level windows, each with whether it bypasses the window manager.
  std::vector<std::pair<unsigned long, bool>> topLevels();

  Display* m_display = nullptr;
};

// What XClient::requestClose() sends, on a connection of the caller's own; flushed, not waited for.
void askToClose(Display* display, unsigned long window);

// A child process with extra environment variables, its output in a log file of its own.
class Program {
 public:
  // argv[0] is the program's path; `environment` entries are set (or, with an empty value, unset) in the
  // child.
  Program(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> environment);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return m_pid; }
  bool running();
  // The exit status (128 + signal number for a signal), or nothing when it still runs after `limit`.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  // SIGKILL and reap.
  void kill();
  std::string output() const;
  // Resident set size in kB and CPU time used so far (user + system), from /proc.
  // A figure of /proc/<pid>/status in kB: VmRSS in all, or its parts RssAnon (the program's own), RssFile
  // (mapped libraries and fonts) and RssShmem (shared memory, such as the JACK server's segments).
  long residentKb(std::string_view field = "VmRSS") const;
  std::chrono::microseconds cpuTime() const;

 private:
  pid_t m_pid = -1;
  std::optional<int> m_status;
  std::string m_logPath;
};

// A folder under /tmp removed with its contents when this is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

// Child processes that each spin on a core at normal priority, one more than the machine has cores, as a
// software synthesizer or a build would keep them busy. Each stops by itself after `limit` at the latest;
// the destructor stops them at once.
class BusyLoops {
 public:
  explicit BusyLoops(std::chrono::seconds limit);
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  std::size_t count() const { return m_pids.size(); }

 private:
  std::vector<pid_t> m_pids;
};

// Polls `done` every few milliseconds until it holds or `limit` passes; the last result.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The X keycodes of the note keys with US legends: Z S X D C V G B H N J M , L . ; / and Q 2 W 3 E R 5 T 6 Y
// 7 U I 9 O 0 P [ = ] and backslash.
const std::vector<unsigned>& noteKeycodes();

}  // namespace tastrel::test
