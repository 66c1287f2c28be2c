#include "tests/support/pipewire/PipeWireServer.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tastrel::test {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 20s;

// The sink drives the graph on its own timer, as a sound card would; it is the default sink.
constexpr const char* kSinkConfig = R"(context.objects = [
  { factory = adapter
    args = {
      factory.name     = support.null-audio-sink
      node.name        = "tastrel-test-sink"
      node.description = "tastrel-test-sink"
      media.class      = "Audio/Sink"
      audio.position   = [ FL FR ]
      audio.rate       = 48000
      object.linger    = true
      priority.driver  = 2000
      priority.session = 2000
    }
  }
]
)";

// No sound cards, cameras or Bluetooth: the test machine's devices are none of the test's business.
constexpr const char* kSessionConfig = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
)";
constexpr const char* kBluetoothConfig = "bluez_monitor.enabled = false\n";

void write(const std::filesystem::path& path, const char* text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point giveUp) {
  while (!done()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool onPath(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

// One server process, its output in a log file of its own; stopped with SIGTERM, then SIGKILL.
class PipeWireServer::Process {
 public:
  Process(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& environment,
          const std::string& logPath)
      : m_logPath(logPath) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0) throw std::runtime_error("cannot make " + logPath);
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

  ~Process() {
    ::kill(m_pid, SIGTERM);
    if (!reap(3s)) {
      ::kill(m_pid, SIGKILL);
      reap(5s);
    }
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::string output() const {
    std::ifstream in(m_logPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  bool reap(std::chrono::milliseconds limit) {
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    return waitUntil([&] { return ::waitpid(m_pid, nullptr, WNOHANG) != 0; }, giveUp);
  }

  pid_t m_pid = -1;
  std::string m_logPath;
};

bool PipeWireServer::installed() {
  for (const char* tool : {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pw-dump", "pactl"})
    if (!onPath(tool)) return false;
  return true;
}

std::string PipeWireServer::jackLibraryDir() {
  for (const char* dir :
       {"/usr/lib/x86_64-linux-gnu/pipewire-0.3/jack", "/usr/lib/aarch64-linux-gnu/pipewire-0.3/jack",
        "/usr/lib64/pipewire-0.3/jack", "/usr/lib/pipewire-0.3/jack"}) {
    std::error_code ignored;
    if (std::filesystem::exists(std::string(dir) + "/libjack.so.0", ignored)) return dir;
  }
  return {};
}

PipeWireServer::PipeWireServer() {
  char pathTemplate[] = "/tmp/tastrel-pipewire-XXXXXX";
  if (::mkdtemp(pathTemplate) == nullptr) throw std::runtime_error("cannot make a runtime folder");
  m_dir = pathTemplate;
  const std::string config = m_dir + "/config";
  write(config + "/pipewire/pipewire.conf.d/50-tastrel-test-sink.conf", kSinkConfig);
  write(config + "/wireplumber/main.lua.d/50-tastrel-test-devices.lua", kSessionConfig);
  write(config + "/wireplumber/bluetooth.lua.d/50-tastrel-test-devices.lua", kBluetoothConfig);

  ::setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PIPEWIRE_REMOTE");
  const std::string bus = "unix:path=" + m_dir + "/bus";
  std::vector<std::pair<std::string, std::string>> env = environment();
  env.emplace_back("XDG_CONFIG_HOME", config);
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus);
  env.emplace_back("DISPLAY", "");
  env.emplace_back("WAYLAND_DISPLAY", "");

  spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus}, env);
  spawn({"pipewire"}, env);
  try {
    waitUntilReady();
  } catch (...) {
    m_servers.clear();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    throw;
  }
}

void PipeWireServer::waitUntilReady() {
  const std::string config = m_dir + "/config";
  std::vector<std::pair<std::string, std::string>> env = environment();
  env.emplace_back("XDG_CONFIG_HOME", config);
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus");
  env.emplace_back("DISPLAY", "");
  env.emplace_back("WAYLAND_DISPLAY", "");

  const auto giveUp = std::chrono::steady_clock::now() + kStartLimit;
  const auto until = [&](const char* what, const std::function<bool()>& ready) {
    if (!waitUntil(ready, giveUp))
      throw std::runtime_error(std::string("the test's PipeWire did not come up: ") + what + "\n" + logs());
  };
  until("no socket", [&] { return std::filesystem::exists(m_dir + "/pipewire-0"); });
  spawn({"wireplumber"}, env);
  // The PulseAudio service's folder is made beforehand: a PulseAudio client that looks for the service makes
  // it too, and the service gives up when that happens between its own look and its mkdir.
  std::filesystem::create_directory(m_dir + "/pulse");
  std::filesystem::permissions(m_dir + "/pulse", std::filesystem::perms::owner_all);
  spawn({"pipewire-pulse"}, env);
  until("no PulseAudio service", [&] { return std::filesystem::exists(m_dir + "/pulse/native"); });
  // WirePlumber has made the sink the default once the PulseAudio service names it so.
  until("no default sink",
        [&] { return capture("pactl get-default-sink 2>/dev/null").find(kSinkName) != std::string::npos; });
}

PipeWireServer::~PipeWireServer() {
  while (!m_servers.empty()) m_servers.pop_back();
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

void PipeWireServer::spawn(std::vector<std::string> argv,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  const std::string log = m_dir + "/" + argv[0] + ".log";
  m_servers.push_back(std::make_unique<Process>(std::move(argv), environment, log));
}

std::vector<std::pair<std::string, std::string>> PipeWireServer::environment() const {
  return {{"XDG_RUNTIME_DIR", m_dir}, {"PULSE_SERVER", ""}, {"PIPEWIRE_REMOTE", ""}};
}

std::string PipeWireServer::capture(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(("timeout 10 " + command).c_str(), "r")) {
    std::array<char, 4096> chunk{};
    std::size_t got = 0;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) output.append(chunk.data(), got);
    ::pclose(pipe);
  }
  return output;
}

std::string PipeWireServer::logs() const {
  std::string text;
  for (const auto& server : m_servers) text += server->output();
  return text;
}

}  // namespace tastrel::test
