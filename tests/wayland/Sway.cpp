/*
 * Starts a private headless sway and drives it through swaymsg, and types on it through a helper
 * process. Sway's constructor waits until the compositor answers; after that, each query takes a
 * fresh snapshot of the window tree, which waitForFocus polls. Keyboard talks to its helper over
 * two pipes in lockstep, one line out and one answer back, so a key is handled before the next is
 * sent.
 */
#include "tests/wayland/Sway.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tastrel::test {

namespace {

using namespace std::chrono_literals;

// US layout's key codes (Linux evdev) for the characters Keyboard::type() knows.
constexpr unsigned kShift = 42;
// Indexed by letter less 'a'. The codes follow the keys' places on the board, not the alphabet:
// 'a' is 30, 'b' is 48.
constexpr unsigned kLetterCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                       49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
// Indexed by digit value; 0 sits to the right of 9 on the board, hence 11 for '0' and 2 for '1'.
constexpr unsigned kDigitCodes[10] = {11, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// The sway configuration of the tests: one output, no X server, nothing bound to keys.
constexpr const char* kConfig = "xwayland disable\noutput HEADLESS-1 resolution 1024x768\n";

// Runs a shell command and returns what it printed, or an empty string if it could not be started.
// The exit status is dropped, so callers judge success by the text.
std::string captured(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

// Walks the tree depth first and appends the windows to `found`, handing each level the name of
// the workspace it lies in.
void collect(const QJsonObject& node, const std::string& workspace, std::vector<Sway::Window>& found) {
  const std::string here =
      node["type"].toString() == "workspace" ? node["name"].toString().toStdString() : workspace;
  // Only nodes with a pid count as windows; outputs, workspaces and split containers are merely
  // walked through.
  if (node.contains("pid") && !node["pid"].isNull()) {
    Sway::Window window;
    window.id = static_cast<long>(node["id"].toDouble());
    window.title = node["name"].toString().toStdString();
    window.pid = static_cast<pid_t>(node["pid"].toInt());
    window.focused = node["focused"].toBool();
    window.workspace = here;
    found.push_back(window);
  }
  // Floating windows hang in a list of their own, beside the tiled ones.
  for (const char* children : {"nodes", "floating_nodes"})
    for (const QJsonValue child : node[children].toArray()) collect(child.toObject(), here, found);
}

}  // namespace

Sway::Sway() {
  // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
  // Xs.
  char pathTemplate[] = "/tmp/tastrel-sway-XXXXXX";
  if (::mkdtemp(pathTemplate) == nullptr) throw std::runtime_error("cannot make sway's runtime folder");
  m_runtime = pathTemplate;
  const std::string config = m_runtime + "/config";
  std::ofstream(config) << kConfig;

  // setpriv asks the kernel to end sway when this process dies (a test killed at its time-out).
  std::vector<std::string> argv = {"setpriv", "--pdeathsig", "TERM"};
  // mkdtemp makes the folder accessible to its owner alone, so it must belong to "nobody" before
  // sway can create its sockets there.
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) throw std::runtime_error("no user \"nobody\" to run sway as");
    if (::chown(m_runtime.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        ::chown(config.c_str(), user->pw_uid, user->pw_gid) != 0)
      throw std::runtime_error("cannot give sway's runtime folder to nobody");
    for (const std::string& word : {"--reuid=" + std::to_string(user->pw_uid),
                                    "--regid=" + std::to_string(user->pw_gid), std::string("--clear-groups")})
      argv.push_back(word);
  }
  // The "--" ends setpriv's own options, so that "-c" reaches sway.
  for (const char* word : {"--", "sway", "-c"}) argv.emplace_back(word);
  argv.push_back(config);
  // XDG_RUNTIME_DIR makes sway put its sockets in the folder scanned below, and pixman renders in
  // software, so no graphics device is needed.
  m_process = std::make_unique<Program>(argv, std::vector<std::pair<std::string, std::string>>{
                                                  {"HOME", m_runtime},
                                                  {"XDG_RUNTIME_DIR", m_runtime},
                                                  {"XDG_CONFIG_HOME", m_runtime},
                                                  {"WLR_BACKENDS", "headless"},
                                                  {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                  {"WLR_RENDERER", "pixman"},
                                                  {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""},
                                                  {"SWAYSOCK", ""},
                                              });
  // Ready once it answers on its IPC socket; its Wayland socket exists before that.
  const bool answering = waitUntil(
      [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(m_runtime, ignored)) {
          const std::string name = entry.path().filename().string();
          // Skips the configuration and the lock file that lies beside the Wayland socket under a
          // similar name.
          if (!entry.is_socket(ignored)) continue;
          if (name.rfind("wayland-", 0) == 0) m_socket = entry.path().string();
          if (name.rfind("sway-ipc.", 0) == 0) m_ipcSocket = entry.path().string();
        }
        // The paths are tested first because ipc() builds its command from m_ipcSocket.
        return !m_socket.empty() && !m_ipcSocket.empty() &&
               ipc("-t get_version").find("\"major\"") != std::string::npos;
      },
      20s);
  // A constructor that throws gets no destructor call, so the clean-up happens here. The log is
  // copied first, as log() has nothing to read once m_process is reset.
  if (!answering) {
    const std::string output = log();
    m_process.reset();
    std::filesystem::remove_all(m_runtime);
    throw std::runtime_error("sway did not start:\n" + output);
  }
}

Sway::~Sway() {
  // sway is stopped before its folder goes. The error code keeps a failed removal from throwing
  // out of the destructor.
  m_process.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_runtime, ignored);
}

// The time limit keeps a hung sway from blocking the test, and error output is merged into the
// result.
std::string Sway::ipc(const std::string& arguments) {
  return captured("timeout 20 swaymsg -s '" + m_ipcSocket + "' " + arguments + " 2>&1");
}

bool Sway::command(const std::string& text) {
  return ipc("-- '" + text + "'").find("\"success\": true") != std::string::npos;
}

std::vector<Sway::Window> Sway::windows() {
  std::vector<Window> found;
  // A failed or timed-out call gives text that is no JSON object, and so an empty list.
  const QJsonDocument tree = QJsonDocument::fromJson(QByteArray::fromStdString(ipc("-r -t get_tree")));
  if (tree.isObject()) collect(tree.object(), {}, found);
  return found;
}

std::optional<Sway::Window> Sway::focused() {
  for (const Window& window : windows())
    if (window.focused) return window;
  return std::nullopt;
}

// Each poll overwrites `found` with the currently focused window, so the result is the very
// snapshot that matched.
std::optional<Sway::Window> Sway::waitForFocus(pid_t pid, const std::string& title,
                                               std::chrono::milliseconds limit) {
  std::optional<Window> found;
  const auto wanted = [&] {
    found = focused();
    return found && found->pid == pid && (title.empty() || found->title == title);
  };
  if (waitUntil(wanted, limit)) return found;
  // After a time-out `found` may still hold some other window, so it is not returned.
  return std::nullopt;
}

// Forks the helper with its standard input and output on two pipes, then blocks until it reports
// its keymap in place.
Keyboard::Keyboard(const std::string& waylandSocket, const std::string& layout) {
  int toChild[2];
  int fromChild[2];
  if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  m_pid = ::fork();
  if (m_pid < 0) throw std::runtime_error("fork failed");
  if (m_pid == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // The child must not keep the write end of its own input, or it would never see the end of
    // input when the parent closes its side.
    for (const int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
    ::setenv("WAYLAND_DISPLAY", waylandSocket.c_str(), 1);
    ::execl(KEYBOARD_BINARY, KEYBOARD_BINARY, layout.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  m_in = toChild[1];
  m_out = fromChild[0];
  // A time-out or an early exit of the helper gives an empty line, which fails here too.
  if (readLine() != "ready") throw std::runtime_error("the virtual keyboard did not start");
}

// Closing the helper's input asks it to finish; it gets five seconds before it is killed and
// reaped.
Keyboard::~Keyboard() {
  ::close(m_in);
  ::close(m_out);
  int status = 0;
  // Zero means still running; both the pid and an error end the wait.
  if (!waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, 5s)) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
  }
}

// Returns the next line without its newline, or an empty string on time-out, end of output or
// error. A read may bring half a line or more than one, so the remainder waits in m_pending for
// the next call.
std::string Keyboard::readLine() {
  // One deadline for the whole line: output that trickles in does not extend it.
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd waiting{m_out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) return {};
    char buffer[256];
    const ssize_t n = ::read(m_out, buffer, sizeof buffer);
    if (n <= 0) return {};
    m_pending.append(buffer, static_cast<std::size_t>(n));
  }
}

// Sends one command, such as "d 30" for pressing 'a', and waits for its "ok". A short write, a
// wrong answer or none at all throws.
void Keyboard::send(char command, unsigned code) {
  const std::string line = std::string(1, command) + " " + std::to_string(code) + "\n";
  if (::write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()) || readLine() != "ok")
    throw std::runtime_error("the virtual keyboard stopped answering");
}

void Keyboard::press(unsigned code) {
  send('d', code);
}

void Keyboard::release(unsigned code) {
  send('u', code);
}

void Keyboard::tap(unsigned code) {
  press(code);
  release(code);
}

// The modifier goes down first and up last: Shift with 'a' sends d 42, d 30, u 30, u 42.
void Keyboard::tapWith(unsigned modifier, unsigned code) {
  press(modifier);
  tap(code);
  release(modifier);
}

// Types character by character and throws at the first one without a key, when those before it
// have already been typed. 'B' becomes entry 1 of the letters, code 48, with Shift held.
void Keyboard::type(const std::string& text) {
  for (const char c : text) {
    if (c >= 'a' && c <= 'z')
      tap(kLetterCodes[c - 'a']);
    else if (c >= 'A' && c <= 'Z')
      tapWith(kShift, kLetterCodes[c - 'A']);
    else if (c >= '0' && c <= '9')
      tap(kDigitCodes[c - '0']);
    else if (c == '/')
      tap(53);
    else if (c == '.')
      tap(52);
    else if (c == '-')
      tap(12);
    else if (c == '_')
      tapWith(kShift, 12);
    else
      throw std::runtime_error(std::string("no key types ") + c);
  }
}

}  // namespace tastrel::test
