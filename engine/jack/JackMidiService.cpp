#include "engine/jack/JackMidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cstring>
#include <thread>
#include <utility>

#include "engine/LatencyProbe.h"
#include "engine/ShortMessageLength.h"

namespace tastrel {

namespace {

const char* const kNotOpenText = "The JACK MIDI port is not open";
const char* const kServerGoneText = "The JACK server has gone away";
const char* const kNoServerText = "The JACK server cannot be reached";
const char* const kQueueFullText = "Too many MIDI messages are waiting for the JACK server";

// How long close() lets messages already queued go out before the device's connection goes.
constexpr auto kDrainLimit = std::chrono::milliseconds(500);
// Fine enough that the exit, which waits for its channel reset to go out, waits little longer than that.
constexpr auto kDrainPoll = std::chrono::microseconds(100);

}  // namespace

JackMidiService::JackMidiService(std::chrono::microseconds leeway)
    : m_host(JackClientHost::instance()), m_placement(leeway) {
  m_host.attach(static_cast<JackClientHost::OutputSink*>(this));
}

JackMidiService::~JackMidiService() {
  // What was sent goes out first; the port itself stays with the program.
  close();
  drain();
  m_host.detach(static_cast<JackClientHost::OutputSink*>(this));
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
  JackClientHost::instance().begin();
}

std::vector<std::string> JackMidiService::listDevices() {
  m_host.waitForFirstTry();
  m_devices = m_host.otherInputPorts();
  return m_devices;
}

MidiResult JackMidiService::open(int device) {
  close();
  if (device < 0 || static_cast<std::size_t>(device) >= m_devices.size()) {
    return MidiResult::refused(kNoSuchDeviceText);
  }
  const std::string& target = m_devices[static_cast<std::size_t>(device)];
  m_host.begin();
  if (!m_host.up()) return MidiResult::refused(kNoServerText);
  if (!m_host.portExists(target)) return MidiResult::refused("The JACK port " + target + " is not there");
  m_device = device;
  m_serverSeen = true;
  // Making the connection waits for the server; nothing here waits for it: until the process thread sees
  // the connection, messages wait in the queue instead of going out without the device.
  m_host.setTarget(target);
  return MidiResult::success();
}

void JackMidiService::drain() {
  const auto giveUp = std::chrono::steady_clock::now() + kDrainLimit;
  while (m_host.up() && m_host.link() != JackClientHost::Link::Failed && !m_queue.empty() &&
         std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(kDrainPoll);
  }
}

void JackMidiService::close() {
  if (m_device < 0) return;
  drain();
  m_device = -1;
  m_host.setTarget({});
}

bool JackMidiService::queue(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  QueuedMessage queued{message, due.has_value(), 0};
  if (due) {
    // Re-measured on every send: the two clocks may be slewed apart.
    const auto jackTime = due->time_since_epoch() + measureClockOffset();
    const auto micros = std::chrono::round<std::chrono::microseconds>(jackTime).count();
    queued.dueJackMicros = micros > 0 ? static_cast<std::uint64_t>(micros) : 0;
  }
  return m_queue.push(queued);
}

MidiResult JackMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  TASTREL_LATENCY_MARK(Port);
  if (m_device < 0) return MidiResult::refused(kNotOpenText);
  if (!m_host.up()) {
    // The keeper looks for the server again at once; this send does not wait for it.
    m_host.nudge();
    return MidiResult::refused(m_serverSeen ? kServerGoneText : kNoServerText);
  }
  const std::string& target = m_devices[static_cast<std::size_t>(m_device)];
  switch (m_host.link()) {
    case JackClientHost::Link::Missing:
      return MidiResult::refused("The JACK port " + target + " is not there");
    case JackClientHost::Link::Failed:
      return MidiResult::refused("The JACK port " + target + " cannot be connected to");
    default:
      break;
  }
  if (!queue(message, due)) return MidiResult::refused(kQueueFullText);
  TASTREL_LATENCY_MARK(RingPush);
  return MidiResult::success();
}

void JackMidiService::echo(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  if (m_device < 0 && m_host.up()) {
    queue(message, due);
  }
}

void JackMidiService::process(void* buffer, std::uint32_t frames, jack_client_t* client, bool hold) {
  jack_midi_clear_buffer(buffer);
  if (hold) return;
  // A new client, or a new device: the frame clock starts again.
  if (const std::uint64_t epoch = m_host.epoch(); epoch != m_placedEpoch) {
    m_placement.restart(m_host.sampleRate());
    m_placedEpoch = epoch;
  }
  JackCycleTimes times;
  times.known = jack_get_cycle_times(client, &times.startFrame, &times.startMicros, &times.nextStartMicros,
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
