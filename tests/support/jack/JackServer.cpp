#include "tests/support/jack/JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tastrel::testing {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

void silenceJack() {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
}

}  // namespace

std::string JackServer::uniqueName(const char* purpose) {
  static std::atomic<unsigned> counter{0};
  return "tastrel-" + std::string(purpose) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

JackServer::JackServer(unsigned period, unsigned rate)
    : m_period(period), m_rate(rate), m_name(uniqueName("test")) {
  m_logPath = "/tmp/" + m_name + ".log";
  const std::string periodText = std::to_string(period);
  const std::string rateText = std::to_string(rate);
  std::vector<std::string> args = {"jackd", "--no-realtime", "-n", m_name, "-d", "dummy", "-r", rateText,
                                   "-p",    periodText};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int spawned = posix_spawnp(&m_pid, "jackd", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("jackd could not be started (is jackd2 installed?)");
  }
  ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
  try {
    waitUntilReachable();
  } catch (...) {
    stop();
    throw;
  }
}

JackServer::~JackServer() {
  stop();
  ::unlink(m_logPath.c_str());
}

std::string JackServer::log() const {
  std::ifstream file(m_logPath);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void JackServer::waitUntilReachable() {
  silenceJack();
  const auto giveUp = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < giveUp) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      throw std::runtime_error("jackd " + m_name + " ended at start-up:\n" + log());
    }
    jack_status_t jackStatus{};
    jack_client_t* probe = jack_client_open(
        "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &jackStatus, m_name.c_str());
    if (probe) {
      jack_client_close(probe);
      return;
    }
    std::this_thread::sleep_for(kPoll);
  }
  throw std::runtime_error("jackd " + m_name + " took no client within 20 s:\n" + log());
}

void JackServer::reap(std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (m_pid > 0) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD)) {
      m_pid = -1;
      return;
    }
    if (std::chrono::steady_clock::now() >= giveUp) return;
    std::this_thread::sleep_for(kPoll);
  }
}

void JackServer::kill() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  reap(std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
}

void JackServer::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  reap(std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
  kill();
}

JackReceiver::JackReceiver(const std::string& clientName) {
  silenceJack();
  jack_status_t status{};
  m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!m_client) throw std::runtime_error("the receiver could not connect to the JACK server");
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        static_cast<JackReceiver*>(self)->process(frames);
        return 0;
      },
      this);
  m_port = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!m_port || jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    throw std::runtime_error("the receiver's MIDI input port could not be made");
  }
}

JackReceiver::~JackReceiver() { jack_client_close(m_client); }

std::string JackReceiver::portName() const { return jack_port_name(m_port); }

std::uint32_t JackReceiver::sampleRate() const { return jack_get_sample_rate(m_client); }

std::uint32_t JackReceiver::framesAt(std::uint64_t jackMicros) const {
  return jack_time_to_frames(m_client, jackMicros);
}

void JackReceiver::process(std::uint32_t frames) {
  void* buffer = jack_port_get_buffer(m_port, frames);
  const jack_nframes_t cycleStart = jack_last_frame_time(m_client);
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    Event kept;
    kept.frame = cycleStart + event.time;
    kept.size = static_cast<std::uint8_t>(std::min<std::size_t>(event.size, kept.bytes.size()));
    std::copy_n(event.buffer, kept.size, kept.bytes.begin());
    m_ring.push(kept);
  }
}

void JackReceiver::collect() {
  while (const Event* event = m_ring.front()) {
    m_received.push_back(*event);
    m_ring.pop();
  }
}

std::vector<JackReceiver::Event> JackReceiver::events() {
  collect();
  return m_received;
}

std::vector<JackReceiver::Event> JackReceiver::waitForEvents(std::size_t count, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  collect();
  while (m_received.size() < count && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    collect();
  }
  return m_received;
}

}  // namespace tastrel::testing
