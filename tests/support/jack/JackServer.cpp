#include "tests/support/jack/JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tastrel::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(90);
constexpr auto kRetryPause = std::chrono::milliseconds(250);
constexpr auto kStopLimit = std::chrono::seconds(5);
constexpr auto kPoll = std::chrono::milliseconds(20);

void silenceJack() {
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
}

}  // namespace

std::string JackServer::uniqueName(const char* purpose) {
  static std::atomic<unsigned> counter{0};
  return "tastrel-" + std::string(purpose) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++);
}

JackServer::JackServer(unsigned period, unsigned rate, bool realtime)
    : m_period(period), m_rate(rate), m_realtime(realtime), m_name(uniqueName("test")) {
  m_logPath = "/tmp/" + m_name + ".log";
  ::setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
  try {
    start(std::chrono::steady_clock::now() + kStartLimit);
  } catch (...) {
    ::unlink(m_logPath.c_str());
    throw;
  }
}

void JackServer::start(std::chrono::steady_clock::time_point giveUp) {
  // All JACK servers of the machine share eight registry slots, so a start can fail while other tests
  // hold them: try again until the time is up.
  for (;;) {
    spawn();
    const std::string failure = waitUntilReachable(giveUp);
    if (failure.empty()) return;
    stop();
    if (std::chrono::steady_clock::now() >= giveUp) throw std::runtime_error(failure);
    std::this_thread::sleep_for(kRetryPause);
  }
}

void JackServer::spawn() {
  const std::string periodText = std::to_string(m_period);
  const std::string rateText = std::to_string(m_rate);
  // setpriv asks the kernel to end the server when this process dies (a test killed at its time-out), so no
  // orphaned server keeps one of the machine's few JACK registry slots.
  std::vector<std::string> args = {
      "setpriv", "--pdeathsig", "TERM",    "jackd", m_realtime ? "--realtime" : "--no-realtime",
      "-n",      m_name,        "-d",      "dummy", "-r",
      rateText,  "-p",          periodText};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int spawned = posix_spawnp(&m_pid, "setpriv", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    throw std::runtime_error("jackd could not be started (is jackd2 installed?)");
  }
}

JackServer::~JackServer() {
  stop();
  if (m_killed) reclaim();
  ::unlink(m_logPath.c_str());
}

void JackServer::reclaim() {
  // A server that ends without its shutdown keeps its registry slot and leaves its files behind. A server
  // started under the same name takes the slot over, and gives it back when it ends normally.
  try {
    start(std::chrono::steady_clock::now() + kStartLimit);
  } catch (const std::exception&) {
  }
  stop();
  const std::string infix = "_" + m_name + "_";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("jack", 0) == 0 && file.find(infix) != std::string::npos) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

std::string JackServer::log() const {
  std::ifstream file(m_logPath);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string JackServer::waitUntilReachable(std::chrono::steady_clock::time_point giveUp) {
  silenceJack();
  while (std::chrono::steady_clock::now() < giveUp) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return "jackd " + m_name + " ended at start-up:\n" + log();
    }
    jack_status_t jackStatus{};
    jack_client_t* probe =
        jack_client_open("probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                         &jackStatus, m_name.c_str());
    if (probe) {
      jack_client_close(probe);
      return {};
    }
    std::this_thread::sleep_for(kPoll);
  }
  return "jackd " + m_name + " took no client in time:\n" + log();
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
  m_killed = true;
  ::kill(m_pid, SIGKILL);
  reap(std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
}

void JackServer::restart() {
  if (m_pid > 0) return;
  start(std::chrono::steady_clock::now() + kStartLimit);
}

void JackServer::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  reap(std::chrono::duration_cast<std::chrono::milliseconds>(kStopLimit));
  if (m_pid > 0) kill();
}

JackReceiver::JackReceiver(const std::string& clientName) {
  silenceJack();
  jack_status_t status{};
  m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);

  if (!m_client) {
    throw std::runtime_error("the receiver could not connect to the JACK server (status " +
                             std::to_string(static_cast<int>(status)) + ")");
  }
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        static_cast<JackReceiver*>(self)->process(frames);
        return 0;
      },
      this);
  jack_set_xrun_callback(
      m_client,
      [](void* self) {
        auto& receiver = *static_cast<JackReceiver*>(self);
        const unsigned index = receiver.m_xruns.load();
        if (index < receiver.m_xrunFrames.size())
          receiver.m_xrunFrames[index] = jack_frame_time(receiver.m_client);
        ++receiver.m_xruns;
        return 0;
      },
      this);
  jack_on_shutdown(
      m_client, [](void* self) { static_cast<JackReceiver*>(self)->m_serverGone.store(true); }, this);
  m_port = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!m_port || jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    throw std::runtime_error("the receiver's MIDI input port could not be made");
  }
}

JackReceiver::~JackReceiver() {
  // A client whose server died is not closed: libjack frees it itself when this process next opens a
  // client, and closing it after that would free it twice.
  if (!m_serverGone.load()) jack_client_close(m_client);
}

std::string JackReceiver::portName() const {
  return jack_port_name(m_port);
}

std::vector<std::uint32_t> JackReceiver::xrunFrames() const {
  const unsigned count = std::min<unsigned>(m_xruns.load(), static_cast<unsigned>(m_xrunFrames.size()));
  std::vector<std::uint32_t> frames;
  for (unsigned i = 0; i < count; ++i) frames.push_back(m_xrunFrames[i].load());
  return frames;
}

std::uint32_t JackReceiver::sampleRate() const {
  return jack_get_sample_rate(m_client);
}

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

std::vector<JackReceiver::Event> JackReceiver::waitForEvents(std::size_t count,
                                                             std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  collect();
  while (m_received.size() < count && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    collect();
  }
  return m_received;
}

JackSender::JackSender(const std::string& clientName) {
  silenceJack();
  jack_status_t status{};
  m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!m_client) throw std::runtime_error("the sender could not connect to the JACK server");
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        static_cast<JackSender*>(self)->process(frames);
        return 0;
      },
      this);
  jack_on_shutdown(
      m_client, [](void* self) { static_cast<JackSender*>(self)->m_serverGone.store(true); }, this);
  m_port = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!m_port || jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    throw std::runtime_error("the sender's MIDI output port could not be made");
  }
}

JackSender::~JackSender() {
  if (!m_serverGone.load()) jack_client_close(m_client);
}

std::string JackSender::portName() const {
  return jack_port_name(m_port);
}

void JackSender::send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  m_ring.push(Message{{status, data1, data2}});
}

std::vector<std::string> JackSender::ports(const std::string& pattern, bool inputs) const {
  std::vector<std::string> names;
  if (const char** found = jack_get_ports(m_client, pattern.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                          inputs ? JackPortIsInput : JackPortIsOutput)) {
    for (const char** port = found; *port; ++port) names.emplace_back(*port);
    jack_free(found);
  }
  return names;
}

std::vector<std::string> JackSender::connections(const std::string& port) const {
  std::vector<std::string> names;
  jack_port_t* handle = jack_port_by_name(m_client, port.c_str());
  if (!handle) return names;
  if (const char** found = jack_port_get_all_connections(m_client, handle)) {
    for (const char** name = found; *name; ++name) names.emplace_back(*name);
    jack_free(found);
  }
  return names;
}

bool JackSender::connect(const std::string& source, const std::string& destination) const {
  const int result = jack_connect(m_client, source.c_str(), destination.c_str());
  return result == 0 || result == EEXIST;
}

std::uint32_t JackSender::sentFrame(std::size_t index) const {
  return index < m_sentFrames.size() ? m_sentFrames[index].load() : 0;
}

void JackSender::process(std::uint32_t frames) {
  void* buffer = jack_port_get_buffer(m_port, frames);
  jack_midi_clear_buffer(buffer);
  const std::uint32_t start = jack_last_frame_time(m_client);
  while (const Message* message = m_ring.front()) {
    const std::size_t length =
        (message->bytes[0] & 0xF0) == 0xC0 || (message->bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
    if (jack_midi_event_write(buffer, 0, message->bytes.data(), length) != 0) break;
    const std::size_t index = m_sentCount.load(std::memory_order_relaxed);
    if (index < m_sentFrames.size()) m_sentFrames[index].store(start, std::memory_order_relaxed);
    m_sentCount.store(index + 1, std::memory_order_release);
    m_ring.pop();
  }
}

}  // namespace tastrel::test
