#include "tests/support/pipewire/PipeWireServer.h"

#include <signal.h>
#include <stdlib.h>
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

#include "tests/support/program/WholeProgram.h"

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

}  // namespace

std::string PipeWireServer::jackLibraryDir() {
  return TASTREL_PIPEWIRE_JACK_DIR;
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
  // The PulseAudio clients' cookie stays in the folder too, not in the user's configuration.
  ::setenv("PULSE_COOKIE", (m_dir + "/pulse-cookie").c_str(), 1);
  ::unsetenv("PULSE_SERVER");
  ::unsetenv("PIPEWIRE_REMOTE");
  try {
    const std::string bus = "unix:path=" + m_dir + "/bus";
    m_bus = std::make_unique<Program>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
        serverEnvironment());
    start();
  } catch (...) {
    stop();
    m_bus.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    throw;
  }
}

std::vector<std::pair<std::string, std::string>> PipeWireServer::serverEnvironment() const {
  // The servers read their configuration from the folder and talk D-Bus on a bus of their own.
  std::vector<std::pair<std::string, std::string>> env = environment();
  env.insert(env.end(), {{"XDG_CONFIG_HOME", m_dir + "/config"},
                         {"XDG_STATE_HOME", m_dir + "/state"},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir + "/bus"},
                         {"DISPLAY", ""},
                         {"WAYLAND_DISPLAY", ""}});
  return env;
}

void PipeWireServer::start() {
  const std::vector<std::pair<std::string, std::string>> env = serverEnvironment();
  spawn({"pipewire"}, env);

  const auto giveUp = std::chrono::steady_clock::now() + kStartLimit;
  const auto until = [&](const char* what, const std::function<bool()>& ready) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    if (!waitUntil(ready, left))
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
  // ... and has given it its ports, the monitor's last.
  until("the sink has no ports",
        [&] { return capture("pw-cli ls Port 2>/dev/null").find("\"monitor_FR\"") != std::string::npos; });
}

void PipeWireServer::stop() {
  while (!m_servers.empty()) {
    if (m_servers.back()->running()) {
      ::kill(m_servers.back()->pid(), SIGTERM);
      m_servers.back()->waitExit(5000ms);
    }
    m_servers.pop_back();  // SIGKILL for one that did not end
  }
}

void PipeWireServer::restart() {
  stop();
  // What a server killed outright would leave; the ones that ended by SIGTERM have removed theirs.
  for (const char* leftover : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager",
                               "pipewire-0-manager.lock", "pulse/native", "pulse/pid"}) {
    std::error_code ignored;
    std::filesystem::remove(m_dir + "/" + leftover, ignored);
  }
  try {
    start();
  } catch (...) {
    stop();
    throw;
  }
}

PipeWireServer::~PipeWireServer() {
  stop();
  m_bus.reset();
  std::error_code ignored;
  std::filesystem::remove_all(m_dir, ignored);
}

void PipeWireServer::spawn(std::vector<std::string> argv,
                           const std::vector<std::pair<std::string, std::string>>& environment) {
  m_servers.push_back(std::make_unique<Program>(std::move(argv), environment));
}

std::vector<std::pair<std::string, std::string>> PipeWireServer::environment() const {
  return {{"XDG_RUNTIME_DIR", m_dir},
          {"PULSE_COOKIE", m_dir + "/pulse-cookie"},
          {"PULSE_SERVER", ""},
          {"PIPEWIRE_REMOTE", ""}};
}

std::vector<std::pair<std::string, std::string>> PipeWireServer::programEnvironment(bool onItsJack) const {
  std::vector<std::pair<std::string, std::string>> env = environment();
  env.insert(env.end(), {{"PIPEWIRE_LATENCY", ""},
                         {"PULSE_PROP", ""},
                         {"PIPEWIRE_PROPS", ""},
                         {"TASTREL_SYNTH_AUDIO", ""},
                         {"LD_LIBRARY_PATH", onItsJack ? jackLibraryDir() : ""}});
  return env;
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
