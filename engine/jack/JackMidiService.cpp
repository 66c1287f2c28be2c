#include "engine/jack/JackMidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/LatencyProbe.h"
#include "engine/ShortMessageLength.h"
#include "engine/jack/JackMidiInput.h"

namespace tastrel {

namespace {

const char* const kPortName = "out";
const char* const kNotOpenText = "The JACK MIDI port is not open";
const char* const kServerGoneText = "The JACK server has gone away";
const char* const kNoServerText = "The JACK server cannot be reached";
const char* const kQueueFullText = "Too many MIDI messages are waiting for the JACK server";
const char* const kNoPortText = "The JACK MIDI port could not be made";
const char* const kNotActiveText = "The JACK client could not be activated";

// How long close() lets messages already queued go out before it lets go of the port.
constexpr auto kDrainLimit = std::chrono::milliseconds(500);
// Fine enough that the exit, which waits for its channel reset to go out, waits little longer than that.
constexpr auto kDrainPoll = std::chrono::microseconds(100);

// libjack reports to stderr unless told otherwise; this program never prints.
void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

jack_client_t* openNewClient() {
  silenceJack();
  jack_status_t status{};
  return jack_client_open(kMidiClientName, JackNoStartServer, &status);
}

void noteServerGone(jack_status_t, const char*, void* gone) {
  static_cast<std::atomic<bool>*>(gone)->store(true, std::memory_order_release);
}

// Runs `work` on a thread of its own, or here when no thread can be had.
template <typename Work>
std::thread runAside(Work work) {
  try {
    return std::thread(work);
  } catch (const std::system_error&) {
    work();
    return {};
  }
}

}  // namespace

struct JackClientRelay {
  std::atomic<JackMidiService*> service{nullptr};  // null once the service has let go of the client
  std::atomic<bool> inProcess{false};              // the process thread is inside the service's process()
  std::atomic<bool> serverGone{false};
  jack_port_t* port = nullptr;  // set before the client is activated
};

namespace {

// The clients of the process that no service holds: the one openClientAhead() begins, until a service takes
// it, and the last one a service let go of.
struct ClientAhead {
  std::mutex mutex;
  std::thread opening;
  jack_client_t* client = nullptr;
  std::atomic<bool> serverGone{false};
  // Let go of by its service, and `leaving` the server's graph on a thread of its own (deactivating waits for
  // the server's next cycle) while the program goes on ending. Closing a client waits for another cycle and
  // for the server to tell every other client, 10 ms and more; a process that ends need not wait for that,
  // since the server takes a client whose process ended out of its list by itself. So the last one is closed
  // only when another one follows it, and at the end of the process it is left to the server, once it has
  // left the graph: no peer then waits for it in a cycle.
  jack_client_t* retired = nullptr;
  std::unique_ptr<JackClientRelay> retiredRelay;
  std::thread leaving;

  ~ClientAhead() {
    if (opening.joinable()) opening.join();
    if (client && !serverGone.load()) jack_client_close(client);
    if (leaving.joinable()) leaving.join();
    // The client left to the server can still tell its relay that the server went away while the process
    // ends: the relay stays.
    [[maybe_unused]] static JackClientRelay* kept = nullptr;
    kept = retiredRelay.release();
  }

  void retire(jack_client_t* next, std::unique_ptr<JackClientRelay> relay, std::thread deactivating) {
    std::lock_guard lock(mutex);
    closeRetired();
    retired = next;
    retiredRelay = std::move(relay);
    leaving = std::move(deactivating);
  }

  // Before another client opens, so that it gets the program's name and not a numbered one. Locked.
  void closeRetired() {
    if (leaving.joinable()) leaving.join();
    // A client whose server died is freed by libjack itself when the next one opens.
    if (retired && !retiredRelay->serverGone.load(std::memory_order_acquire)) jack_client_close(retired);
    retired = nullptr;
    retiredRelay.reset();
  }
};

ClientAhead& clientAhead() {
  static ClientAhead ahead;
  return ahead;
}

// The client opened ahead when there is one and its server still runs, else a new one; null without a
// server.
jack_client_t* connectClient() {
  ClientAhead& ahead = clientAhead();
  std::unique_lock lock(ahead.mutex);
  if (ahead.opening.joinable()) ahead.opening.join();
  jack_client_t* client = std::exchange(ahead.client, nullptr);
  // A client whose server died is freed by libjack itself when the next one opens.
  if (client && !ahead.serverGone.load(std::memory_order_acquire)) return client;
  ahead.closeRetired();
  return openNewClient();
}

}  // namespace

JackMidiService::JackMidiService(std::chrono::microseconds leeway) : m_placement(leeway) {}

JackMidiService::~JackMidiService() {
  m_device = -1;
  if (!m_client) return;
  if (serverGone()) {
    releaseClient();
    return;
  }
  // What was sent goes out first. Then JACK's threads stop reaching this service, and the client leaves the
  // server's graph while the program goes on.
  if (m_active) close();
  m_relay->service.store(nullptr);
  while (m_relay->inProcess.load()) std::this_thread::yield();
  clientAhead().retire(m_client, std::move(m_relay), std::move(m_connecting));
  m_client = nullptr;
  m_port = nullptr;
}

bool JackMidiService::serverGone() const {
  return m_relay && m_relay->serverGone.load(std::memory_order_acquire);
}

std::chrono::nanoseconds JackMidiService::measureClockOffset() {
  // The pair of readings closest together bounds the error best.
  constexpr int kTries = 4;
  auto bestWidth = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds offset{0};
  for (int i = 0; i < kTries; ++i) {
    const auto before = MidiClock::now();
    const jack_time_t jackMicros = jack_get_time();
    const auto after = MidiClock::now();
    const auto width = after - before;
    if (width < bestWidth) {
      bestWidth = width;
      const auto middle = (before.time_since_epoch() + width / 2);
      offset = std::chrono::microseconds(static_cast<std::int64_t>(jackMicros)) - middle;
    }
  }
  return offset;
}

void JackMidiService::openClientAhead() {
  ClientAhead& ahead = clientAhead();
  std::lock_guard lock(ahead.mutex);
  if (ahead.opening.joinable() || ahead.client) return;
  ahead.serverGone.store(false);
  ahead.opening = runAside([&ahead] {
    jack_client_t* client = openNewClient();
    if (client) jack_on_info_shutdown(client, noteServerGone, &ahead.serverGone);
    ahead.client = client;
  });
}

bool JackMidiService::haveClient() {
  if (m_client && !serverGone()) return true;
  if (m_client) releaseClient();
  m_client = connectClient();
  if (!m_client) return false;
  m_relay = std::make_unique<JackClientRelay>();
  m_relay->service.store(this);
  m_active = false;
  m_port = nullptr;
  m_sampleRate = jack_get_sample_rate(m_client);
  jack_on_info_shutdown(
      m_client,
      [](jack_status_t, const char*, void* relay) {
        static_cast<JackClientRelay*>(relay)->serverGone.store(true, std::memory_order_release);
      },
      m_relay.get());
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* opaque) {
        auto* relay = static_cast<JackClientRelay*>(opaque);
        relay->inProcess.store(true);
        if (JackMidiService* service = relay->service.load()) {
          service->process(frames);
        } else if (relay->port) {
          jack_midi_clear_buffer(jack_port_get_buffer(relay->port, frames));
        }
        relay->inProcess.store(false);
        return 0;
      },
      m_relay.get());
  return true;
}

std::vector<std::string> JackMidiService::listDevices() {
  finishConnecting();
  m_devices.clear();
  if (!haveClient()) return m_devices;
  if (const char** ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    // The program's own input port is no output device: a note sent there would come back as played.
    const std::string ownInput = std::string(kMidiInputClientName) + ":";
    for (const char** port = ports; *port; ++port)
      if (std::string_view(*port).substr(0, ownInput.size()) != ownInput) m_devices.emplace_back(*port);
    jack_free(ports);
  }
  return m_devices;
}

MidiResult JackMidiService::open(int device) {
  close();
  if (device < 0 || static_cast<std::size_t>(device) >= m_devices.size()) {
    return MidiResult::refused(kNoSuchDeviceText);
  }
  MidiResult result = connectTo(device);
  if (result.ok) m_device = device;
  return result;
}

MidiResult JackMidiService::connectTo(int device) {
  finishConnecting();
  const std::string target = m_devices[static_cast<std::size_t>(device)];
  if (!haveClient()) return MidiResult::refused(kNoServerText);
  // The client is not active here: its process thread does not run.
  m_connectionSeen.store(false);
  m_queue.clear();
  m_placement.restart(m_sampleRate);
  if (!m_port) m_port = jack_port_register(m_client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!m_port) return MidiResult::refused(kNoPortText);
  m_relay->port = m_port;
  if (!jack_port_by_name(m_client, target.c_str())) {
    return MidiResult::refused("The JACK port " + target + " is not there");
  }
  // Activating and connecting each wait for the server's next cycle or so. Nothing needs to wait for them:
  // until the process thread sees the connection, messages wait in the queue instead of going out to no
  // one, and a failure is the answer of the next send.
  m_connectFailed.store(false);
  m_connectFailure.clear();
  m_active = true;
  m_connecting = runAside([this, target] {
    std::string failure;
    if (jack_activate(m_client) != 0) {
      failure = kNotActiveText;
    } else {
      const int connected = jack_connect(m_client, jack_port_name(m_port), target.c_str());
      if (connected != 0 && connected != EEXIST)
        failure = "The JACK port " + target + " cannot be connected to";
    }
    if (!failure.empty()) {
      m_connectFailure = std::move(failure);
      m_connectFailed.store(true, std::memory_order_release);
    }
  });
  return MidiResult::success();
}

void JackMidiService::finishConnecting() {
  if (m_connecting.joinable()) m_connecting.join();
}

void JackMidiService::drain() {
  const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
  while (!serverGone() && !m_queue.empty() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kDrainPoll);
  }
}

void JackMidiService::close() {
  finishConnecting();
  m_device = -1;
  if (!m_client) return;
  if (serverGone()) {
    releaseClient();
    return;
  }
  // The client stays, for the next open; deactivating it ends its connection. That waits for the server's
  // next cycle, which nothing here needs to wait for: the next open, or the end of the client, waits instead.
  if (m_active) {
    if (!m_connectFailed.load(std::memory_order_acquire)) drain();
    m_connecting = runAside([client = m_client] { jack_deactivate(client); });
    m_active = false;
  }
}

void JackMidiService::releaseClient() {
  finishConnecting();
  // A client whose server died is left as it is: libjack frees every such client of the process itself
  // when a client is next opened (the reopen, a client of a plug-in host), and closing it after that
  // would free it twice. Until then it holds little, and its threads have ended.
  if (serverGone()) {
    // Its process thread, should it ever run again, no longer reaches this service.
    m_relay->service.store(nullptr);
    while (m_relay->inProcess.load()) std::this_thread::yield();
    m_deadRelays.push_back(std::move(m_relay));
  } else {
    jack_client_close(m_client);
  }
  m_relay.reset();
  m_client = nullptr;
  m_port = nullptr;
  m_active = false;
  m_queue.clear();
}

MidiResult JackMidiService::reopen() {
  const auto now = std::chrono::steady_clock::now();
  if (m_lastReopen && now - *m_lastReopen < kReopenPause) return MidiResult::refused(kServerGoneText);
  m_lastReopen = now;
  if (m_client && serverGone()) releaseClient();
  MidiResult result = connectTo(m_device);
  if (result.ok) {
    m_lastReopen.reset();
  } else if (result.text == kNoServerText) {
    result.text = kServerGoneText;
  }
  return result;
}

MidiResult JackMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  TASTREL_LATENCY_MARK(Port);
  // A device whose server went away is opened again, by its name, once a server runs again.
  if (m_device >= 0 && (!m_client || !m_active || serverGone())) {
    if (MidiResult reopened = reopen(); !reopened.ok) return reopened;
  }
  if (!m_client || m_device < 0) return MidiResult::refused(kNotOpenText);
  if (m_connectFailed.load(std::memory_order_acquire)) return MidiResult::refused(m_connectFailure);
  QueuedMessage queued{message, due.has_value(), 0};
  if (due) {
    // Re-measured on every send: the two clocks may be slewed apart.
    const auto jackTime = due->time_since_epoch() + measureClockOffset();
    const auto micros = std::chrono::round<std::chrono::microseconds>(jackTime).count();
    queued.dueJackMicros = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
  }
  if (!m_queue.push(queued)) return MidiResult::refused(kQueueFullText);
  TASTREL_LATENCY_MARK(RingPush);
  return MidiResult::success();
}

void JackMidiService::process(std::uint32_t frames) {
  void* buffer = jack_port_get_buffer(m_port, frames);
  jack_midi_clear_buffer(buffer);
  if (!m_connectionSeen.load(std::memory_order_relaxed)) {
    if (jack_port_connected(m_port) <= 0) return;
    m_connectionSeen.store(true, std::memory_order_release);
  }
  JackCycleTimes times;
  times.known = jack_get_cycle_times(m_client, &times.startFrame, &times.startMicros, &times.nextStartMicros,
                                     &times.periodMicros) == 0;
  times.nowMicros = jack_get_time();
  m_placement.beginCycle(times, frames);
  const auto behind = [this](std::size_t index) { return m_queue.peek(index); };
  // Messages go out in queue order: none is placed before the one ahead of it.
  jack_nframes_t earliest = 0;
  while (const QueuedMessage* queued = m_queue.front()) {
    const JackSlot slot = m_placement.place(*queued, earliest, behind);
    if (slot.kind == JackSlot::Kind::Wait) break;
    if (slot.kind == JackSlot::Kind::Drop) {
      m_queue.pop();
      continue;
    }
    const std::size_t length = shortMessageLength(queued->message.status);
    jack_midi_data_t* data = jack_midi_event_reserve(buffer, slot.offset, length);
    if (!data) break;  // the buffer is full: the rest goes out next cycle
    const jack_midi_data_t bytes[] = {queued->message.status, queued->message.data1, queued->message.data2};
    std::memcpy(data, bytes, length);
    earliest = slot.offset;
    m_queue.pop();
    TASTREL_LATENCY_MARK(ProcessPop);
  }
}

}  // namespace tastrel
