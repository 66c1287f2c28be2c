#include "tests/support/program/WholeProgram.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tastrel::test {

namespace {

using namespace std::chrono_literals;

bool reap(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return false;
    std::this_thread::sleep_for(2ms);
  }
}

void stopByPid(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  ::kill(pid, SIGTERM);
  if (reap(pid, 3000ms, status)) return;
  ::kill(pid, SIGKILL);
  reap(pid, 3000ms, status);
}

std::string windowName(Display* display, Window window) {
  static const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
  static const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == utf8) {
    name.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  if (!name.empty()) return name;
  char* plain = nullptr;
  if (XFetchName(display, window, &plain) && plain != nullptr) {
    name = plain;
    XFree(plain);
  }
  return name;
}

// X errors of windows that vanish while they are looked at are expected; ignore them.
int ignoreXErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

Xvfb::Xvfb(const XvfbScreen& screen) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string fd = std::to_string(fds[1]);
    const std::string dpi = std::to_string(screen.dpi);
    if (screen.dpi > 0)
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.size.c_str(), "-dpi",
               dpi.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
    else
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.size.c_str(), "-nolisten",
               "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) {
    stopByPid(m_pid);
    throw std::runtime_error("Xvfb did not start (is it installed?)");
  }
  m_display = ":" + number;
  ::setenv("DISPLAY", m_display.c_str(), 1);
}

Xvfb::~Xvfb() {
  stopByPid(m_pid);
}

void Xvfb::kill() {
  if (m_pid > 0) ::kill(m_pid, SIGKILL);
}

XClient::XClient(const std::string& display) {
  XSetErrorHandler(ignoreXErrors);
  m_display = XOpenDisplay(display.c_str());
  if (m_display == nullptr) throw std::runtime_error("cannot open display " + display);
}

XClient::~XClient() {
  if (m_display != nullptr) XCloseDisplay(m_display);
}

void XClient::killClient(unsigned long window) {
  XKillClient(m_display, window);
  XSync(m_display, False);
}

void XClient::destroyWindow(unsigned long window) {
  XDestroyWindow(m_display, window);
  XSync(m_display, False);
}

void XClient::abandon() {
  // Kept where a leak check still finds it.
  static Display* abandoned[16];
  static std::size_t count = 0;
  if (count < std::size(abandoned)) abandoned[count++] = m_display;
  m_display = nullptr;
}

std::vector<unsigned long> XClient::windowsNamed(const std::string& name) {
  std::vector<unsigned long> found;
  for (const unsigned long window : windowsNamedFrom(name))
    if (windowName(m_display, window) == name) found.push_back(window);
  return found;
}

std::vector<unsigned long> XClient::windowsNamedFrom(const std::string& prefix) {
  std::vector<unsigned long> found;
  for (const auto& top : topLevels())
    if (windowName(m_display, top.first).rfind(prefix, 0) == 0) found.push_back(top.first);
  return found;
}

std::vector<std::pair<unsigned long, bool>> XClient::topLevels() {
  std::vector<std::pair<unsigned long, bool>> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.map_state == IsViewable)
      found.emplace_back(children[i], attributes.override_redirect);
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::string XClient::nameOf(unsigned long window) {
  return windowName(m_display, window);
}

unsigned long XClient::waitForWindow(const std::string& name, std::chrono::milliseconds limit) {
  unsigned long window = 0;
  waitUntil(
      [&] {
        const auto windows = windowsNamed(name);
        if (!windows.empty()) window = windows.front();
        return window != 0;
      },
      limit);
  return window;
}

bool XClient::waitForWindowCount(const std::string& name, std::size_t count,
                                 std::chrono::milliseconds limit) {
  return waitUntil([&] { return windowsNamed(name).size() == count; }, limit);
}

std::pair<int, int> XClient::size(unsigned long window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(m_display, window, &attributes)) return {0, 0};
  return {attributes.width, attributes.height};
}

bool XClient::focus(unsigned long window, std::chrono::milliseconds limit) {
  XRaiseWindow(m_display, window);
  return waitUntil(
      [&] {
        // Refused (and the error ignored) while the window is not viewable: ask again until it is.
        XSetInputFocus(m_display, window, RevertToParent, CurrentTime);
        sync();
        return hasFocus(window);
      },
      limit);
}

bool XClient::hasFocus(unsigned long window) {
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(m_display, &focused, &revert);
  return focused == window;
}

bool XClient::isPopup(unsigned long window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(m_display, window, &attributes) && attributes.override_redirect;
}

std::vector<unsigned long> XClient::popups() {
  std::vector<unsigned long> found;
  for (const auto& [window, popup] : topLevels())
    if (popup) found.push_back(window);
  return found;
}

void XClient::requestClose(unsigned long window) {
  askToClose(m_display, window);
  sync();
}

void askToClose(Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

void XClient::movePointer(int x, int y) {
  XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
  XSync(m_display, False);
}

void XClient::click(int x, int y) {
  XTestFakeMotionEvent(m_display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
  XSync(m_display, False);
}

std::pair<int, int> XClient::origin(unsigned long window) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
  return {x, y};
}

void XClient::setResources(const std::string& resources) {
  XChangeProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(m_display, False);
}

void XClient::setAutoRepeat(bool on) {
  if (on)
    XAutoRepeatOn(m_display);
  else
    XAutoRepeatOff(m_display);
  sync();
}

void XClient::sync() {
  XSync(m_display, False);
}

Program::Program(std::vector<std::string> argv,
                 std::vector<std::pair<std::string, std::string>> environment) {
  char logTemplate[] = "/tmp/tastrel-program-XXXXXX";
  const int log = ::mkstemp(logTemplate);
  if (log < 0) throw std::runtime_error("cannot make a log file");
  m_logPath = logTemplate;
  ::fchmod(log, 0666);
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    for (const auto& [key, value] : environment) {
      if (value.empty())
        ::unsetenv(key.c_str());
      else
        ::setenv(key.c_str(), value.c_str(), 1);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(log);
}

Program::~Program() {
  kill();
  if (!m_logPath.empty()) ::unlink(m_logPath.c_str());
}

bool Program::running() {
  return !waitExit(0ms).has_value();
}

std::optional<int> Program::waitExit(std::chrono::milliseconds limit) {
  if (m_status || m_pid <= 0) return m_status;
  int status = 0;
  if (!reap(m_pid, limit, status)) return std::nullopt;
  m_status = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  return m_status;
}

void Program::kill() {
  if (m_pid <= 0 || m_status) return;
  ::kill(m_pid, SIGKILL);
  waitExit(5000ms);
}

std::string Program::output() const {
  std::ifstream in(m_logPath);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

long Program::residentKb(std::string_view field) const {
  std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
  std::string line;
  const std::string label = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(label, 0) == 0) return std::strtol(line.c_str() + label.size(), nullptr, 10);
  return -1;
}

std::chrono::microseconds Program::cpuTime() const {
  std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold blanks.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return std::chrono::microseconds((utime + stime) * 1000000 / ticks);
}

TempDir::TempDir() {
  char pathTemplate[] = "/tmp/tastrel-test-XXXXXX";
  if (::mkdtemp(pathTemplate) == nullptr) throw std::runtime_error("cannot make a temporary folder");
  m_path = pathTemplate;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may have taken rights away; give them back so the folder can go.
  std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path, ignored))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(m_path, ignored);
}

BusyLoops::BusyLoops(std::chrono::seconds limit) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i <= cores; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const auto end = std::chrono::steady_clock::now() + limit;
      volatile std::uint64_t spin = 0;
      while (std::chrono::steady_clock::now() < end)
        for (int n = 0; n < 100000; ++n) spin = spin + 1;
      _exit(0);
    }
    if (pid > 0) m_pids.push_back(pid);
  }
}

BusyLoops::~BusyLoops() {
  for (const pid_t pid : m_pids) ::kill(pid, SIGKILL);
  for (const pid_t pid : m_pids) waitpid(pid, nullptr, 0);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= giveUp) return done();
    std::this_thread::sleep_for(1ms);
  }
}

const std::vector<unsigned>& noteKeycodes() {
  static const std::vector<unsigned> codes{52, 39, 53, 40, 54, 55, 42, 56, 43, 57, 44, 58, 59,
                                           46, 60, 47, 61, 24, 11, 25, 12, 26, 27, 14, 28, 15,
                                           29, 16, 30, 31, 18, 32, 19, 33, 34, 21, 35, 51};
  return codes;
}

}  // namespace tastrel::test
