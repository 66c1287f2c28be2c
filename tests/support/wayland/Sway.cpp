#include "tests/support/wayland/Sway.h"

#include <pwd.h>
#include <sys/stat.h>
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

// The sway configuration of the tests: one output, no X server, nothing bound to keys.
constexpr const char* kConfig = "xwayland disable\noutput HEADLESS-1 resolution 1024x768\n";

std::string captured(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  return text;
}

void collect(const QJsonObject& node, const std::string& workspace, std::vector<Sway::Window>& found) {
  const std::string here =
      node["type"].toString() == "workspace" ? node["name"].toString().toStdString() : workspace;
  if (node.contains("pid") && !node["pid"].isNull()) {
    Sway::Window window;
    window.id = static_cast<long>(node["id"].toDouble());
    window.title = node["name"].toString().toStdString();
    window.pid = static_cast<pid_t>(node["pid"].toInt());
    window.focused = node["focused"].toBool();
    window.workspace = here;
    found.push_back(window);
  }
  for (const char* children : {"nodes", "floating_nodes"})
    for (const QJsonValue child : node[children].toArray()) collect(child.toObject(), here, found);
}

}  // namespace

Sway::Sway() {
  char pathTemplate[] = "/tmp/tastrel-sway-XXXXXX";
  if (::mkdtemp(pathTemplate) == nullptr) throw std::runtime_error("cannot make sway's runtime folder");
  m_runtime = pathTemplate;
  const std::string config = m_runtime + "/config";
  std::ofstream(config) << kConfig;

  // setpriv asks the kernel to end sway when this process dies (a test killed at its time-out).
  std::vector<std::string> argv = {"setpriv", "--pdeathsig", "TERM"};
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
  for (const char* word : {"--", "sway", "-c"}) argv.emplace_back(word);
  argv.push_back(config);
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
          if (!entry.is_socket(ignored)) continue;
          if (name.rfind("wayland-", 0) == 0) m_socket = entry.path().string();
          if (name.rfind("sway-ipc.", 0) == 0) m_ipcSocket = entry.path().string();
        }
        return !m_socket.empty() && !m_ipcSocket.empty() &&
               ipc("-t get_version").find("\"major\"") != std::string::npos;
      },
      20s);
  if (!answering) {
    const std::string output = log();
    m_process.reset();
    std::filesystem::remove_all(m_runtime);
    throw std::runtime_error("sway did not start:\n" + output);
  }
}

Sway::~Sway() {
  m_process.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_runtime, ignored);
}

std::string Sway::ipc(const std::string& arguments) {
  return captured("timeout 20 swaymsg -s '" + m_ipcSocket + "' " + arguments + " 2>&1");
}

bool Sway::command(const std::string& text) {
  return ipc("-- '" + text + "'").find("\"success\": true") != std::string::npos;
}

std::vector<Sway::Window> Sway::windows() {
  std::vector<Window> found;
  const QJsonDocument tree = QJsonDocument::fromJson(QByteArray::fromStdString(ipc("-r -t get_tree")));
  if (tree.isObject()) collect(tree.object(), {}, found);
  return found;
}

std::optional<Sway::Window> Sway::focused() {
  for (const Window& window : windows())
    if (window.focused) return window;
  return std::nullopt;
}

std::optional<Sway::Window> Sway::waitForFocus(pid_t pid, const std::string& title,
                                               std::chrono::milliseconds limit) {
  std::optional<Window> found;
  const auto wanted = [&] {
    found = focused();
    return found && found->pid == pid && (title.empty() || found->title == title);
  };
  if (waitUntil(wanted, limit)) return found;
  return std::nullopt;
}

}  // namespace tastrel::test
