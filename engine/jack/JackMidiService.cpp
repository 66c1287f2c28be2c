#include "engine/jack/JackMidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/LatencyProbe.h"
#include "engine/ShortMessageLength.h"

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
constexpr auto kDrainPoll = std::chrono::milliseconds(1);

// libjack reports to stderr unless told otherwise; this program never prints.
void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

jack_client_t* connectClient() {
  silenceJack();
  jack_status_t status{};
  return jack_client_open(kMidiClientName, JackNoStartServer, &status);
}

}  // namespace

JackMidiService::~JackMidiService() {
  close();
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

std::vector<std::string> JackMidiService::listDevices() {
  m_devices.clear();
  jack_client_t* client = connectClient();
  if (!client) return m_devices;
  if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
    for (const char** port = ports; *port; ++port) m_devices.emplace_back(*port);
    jack_free(ports);
  }
  jack_client_close(client);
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
  const std::string& target = m_devices[static_cast<std::size_t>(device)];
  m_client = connectClient();
  if (!m_client) return MidiResult::refused(kNoServerText);
  m_serverGone.store(false);
  m_connectionSeen.store(false);
  m_placement.restart(jack_get_sample_rate(m_client));
  m_queue.clear();
  jack_on_info_shutdown(
      m_client,
      [](jack_status_t, const char*, void* self) {
        static_cast<JackMidiService*>(self)->m_serverGone.store(true, std::memory_order_release);
      },
      this);
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        static_cast<JackMidiService*>(self)->process(frames);
        return 0;
      },
      this);
  m_port = jack_port_register(m_client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  if (!m_port) {
    releaseClient();
    return MidiResult::refused(kNoPortText);
  }
  if (!jack_port_by_name(m_client, target.c_str())) {
    releaseClient();
    return MidiResult::refused("The JACK port " + target + " is not there");
  }
  if (jack_activate(m_client) != 0) {
    releaseClient();
    return MidiResult::refused(kNotActiveText);
  }
  const int connected = jack_connect(m_client, jack_port_name(m_port), target.c_str());
  if (connected != 0 && connected != EEXIST) {
    releaseClient();
    return MidiResult::refused("The JACK port " + target + " cannot be connected to");
  }
  // The server takes a new connection into its graph a cycle or so later; until the process thread sees
  // it, messages wait in the queue instead of going out to no one.
  const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
  while (!m_connectionSeen.load(std::memory_order_acquire) && !m_serverGone.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kDrainPoll);
  }
  return MidiResult::success();
}

void JackMidiService::close() {
  m_device = -1;
  if (!m_client) return;
  const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
  while (!m_serverGone.load(std::memory_order_acquire) && !m_queue.empty() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kDrainPoll);
  }
  releaseClient();
}

void JackMidiService::releaseClient() {
  // A client whose server died is left as it is: libjack frees every such client of the process itself
  // when a client is next opened (the reopen, a client of a plug-in host), and closing it after that
  // would free it twice. Until then it holds little, and its threads have ended.
  if (!m_serverGone.load(std::memory_order_acquire)) {
    jack_deactivate(m_client);
    jack_client_close(m_client);
  }
  m_client = nullptr;
  m_port = nullptr;
  m_queue.clear();
}

MidiResult JackMidiService::reopen() {
  const auto now = std::chrono::steady_clock::now();
  if (m_lastReopen && now - *m_lastReopen < kReopenPause) return MidiResult::refused(kServerGoneText);
  m_lastReopen = now;
  if (m_client) releaseClient();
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
  if (m_device >= 0 && (!m_client || m_serverGone.load(std::memory_order_acquire))) {
    if (MidiResult reopened = reopen(); !reopened.ok) return reopened;
  }
  if (!m_client) return MidiResult::refused(kNotOpenText);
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
