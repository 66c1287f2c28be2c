#include "tests/support/jack/JackServer.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <jack/transport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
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

JackTransportMaster::JackTransportMaster(double beatsPerMinute, const std::string& clientName)
    : m_requestedBpm(beatsPerMinute) {
  silenceJack();
  jack_status_t status{};
  m_client = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
  if (!m_client) throw std::runtime_error("the transport master could not connect to the JACK server");
  m_rate = jack_get_sample_rate(m_client);
  m_bpm = beatsPerMinute;
  m_framesPerBeat = m_rate * 60.0 / m_bpm;
  jack_on_shutdown(
      m_client, [](void* self) { static_cast<JackTransportMaster*>(self)->m_serverGone.store(true); }, this);
  jack_transport_stop(m_client);
  jack_transport_locate(m_client, 0);
  if (jack_set_timebase_callback(
          m_client, 0,
          [](jack_transport_state_t state, jack_nframes_t frames, jack_position_t* position, int newPosition,
             void* self) { timebase(state, frames, position, newPosition, self); },
          this) != 0 ||
      jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    throw std::runtime_error("the transport master did not start");
  }
}

JackTransportMaster::~JackTransportMaster() {
  if (!m_serverGone.load()) {
    jack_transport_stop(m_client);
    jack_release_timebase(m_client);
    jack_client_close(m_client);
  }
}

void JackTransportMaster::start() {
  jack_transport_start(m_client);
}

void JackTransportMaster::stop() {
  jack_transport_stop(m_client);
}

void JackTransportMaster::locateToSixteenth(std::int64_t n) {
  const double bpm = m_requestedBpm.load();
  // The anchor moves with the relocation: the callback sees the new frame and keeps the tempo of now.
  const double framesPerSixteenth = m_rate * 60.0 / bpm / 4;
  jack_transport_locate(
      m_client, static_cast<jack_nframes_t>(std::llround(static_cast<double>(n) * framesPerSixteenth)));
}

double JackTransportMaster::framesPerSixteenth() const {
  return m_rate * 60.0 / m_requestedBpm.load() / 4;
}

void JackTransportMaster::timebase(int state, std::uint32_t, void* positionPointer, int newPosition,
                                   void* self) {
  auto& master = *static_cast<JackTransportMaster*>(self);
  auto* position = static_cast<jack_position_t*>(positionPointer);
  const double frame = position->frame;
  if (newPosition) {
    // A relocation: the position is the frame's at the tempo of now, as if the tempo had always held.
    master.m_bpm = master.m_requestedBpm.load();
    master.m_framesPerBeat = master.m_rate * 60.0 / master.m_bpm;
    master.m_anchorFrame = 0;
    master.m_anchorBeats = 0;
  } else if (master.m_requestedBpm.load() != master.m_bpm) {
    // A tempo change keeps the position where it is.
    master.m_anchorBeats = master.beatsAt(frame);
    master.m_anchorFrame = frame;
    master.m_bpm = master.m_requestedBpm.load();
    master.m_framesPerBeat = master.m_rate * 60.0 / master.m_bpm;
  }
  const double beats = master.beatsAt(frame);
  const auto whole = static_cast<std::int64_t>(std::floor(beats));
  position->valid = JackPositionBBT;
  position->bar = static_cast<std::int32_t>(whole / 4) + 1;
  position->beat = static_cast<std::int32_t>(whole % 4) + 1;
  position->ticks_per_beat = 1920;
  position->tick = static_cast<std::int32_t>((beats - static_cast<double>(whole)) * 1920);
  position->bar_start_tick = 0;
  position->beats_per_bar = 4;
  position->beat_type = 4;
  position->beats_per_minute = master.m_bpm;
  if (state == JackTransportRolling) {
    const std::size_t index = master.m_cycleCount.load(std::memory_order_relaxed);
    if (index < master.m_cycles.size()) {
      master.m_cycles[index] = {jack_last_frame_time(master.m_client), position->frame, master.m_anchorFrame,
                                master.m_anchorBeats, master.m_framesPerBeat};
      master.m_cycleCount.store(index + 1, std::memory_order_release);
    }
  }
}

std::optional<std::uint32_t> JackTransportMaster::jackFrameOfSixteenth(std::int64_t n) const {
  const std::size_t count = m_cycleCount.load(std::memory_order_acquire);
  if (count == 0) return std::nullopt;
  // From the latest cycle back, within the latest stretch of rolling (each cycle's transport frame follows
  // the one before by the JACK frames between them): the last cycle that began at or before the sixteenth,
  // or the stretch's first when the sixteenth lies before it.
  std::size_t i = count - 1;
  const auto frameOf = [&](const Cycle& cycle) {
    return cycle.anchorFrame + (static_cast<double>(n) / 4 - cycle.anchorBeats) * cycle.framesPerBeat;
  };
  while (i > 0 && frameOf(m_cycles[i]) < m_cycles[i].transportFrame) {
    const Cycle& before = m_cycles[i - 1];
    const Cycle& cycle = m_cycles[i];
    if (cycle.transportFrame - before.transportFrame != cycle.jackFrame - before.jackFrame) break;
    --i;
  }
  const Cycle& cycle = m_cycles[i];
  return cycle.jackFrame + static_cast<std::uint32_t>(static_cast<std::int64_t>(
                               std::llround(frameOf(cycle) - cycle.transportFrame)));
}

}  // namespace tastrel::test
