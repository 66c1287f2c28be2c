#include "arpeggiator/jack/JackTransport.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include <mutex>

#include "engine/jack/JackMidiService.h"

namespace tastrel {

namespace {

const char* const kClientName = "Tastrel transport";

}  // namespace

JackTransport::~JackTransport() {
  if (m_client && !m_serverGone.load(std::memory_order_acquire)) jack_client_close(m_client);
}

void JackTransport::shutdown(void* self) {
  // libjack's own thread: only the flag, read by the window thread at its next query.
  static_cast<JackTransport*>(self)->m_serverGone.store(true, std::memory_order_release);
}

bool JackTransport::reach() {
  if (m_client && !m_serverGone.load(std::memory_order_acquire)) return true;
  const auto now = std::chrono::steady_clock::now();
  if (m_lastTry && now - *m_lastTry < kRetryPause) return false;
  m_lastTry = now;
  // A client whose server died is freed by libjack itself at the next open.
  m_client = nullptr;
  m_serverGone.store(false);
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
  jack_status_t status{};
  m_client = jack_client_open(kClientName, JackNoStartServer, &status);
  if (!m_client) return false;
  jack_on_shutdown(m_client, &JackTransport::shutdown, this);
  m_microsPerFrame.store(0);
  m_baseKnown = false;
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        auto& transport = *static_cast<JackTransport*>(self);
        jack_nframes_t startFrame = 0;
        jack_time_t start = 0;
        jack_time_t next = 0;
        float period = 0;
        if (jack_get_cycle_times(transport.m_client, &startFrame, &start, &next, &period) != 0) return 0;
        if (!transport.m_baseKnown) {
          transport.m_baseKnown = true;
          transport.m_baseFrame = startFrame;
          transport.m_baseMicros = start;
          return 0;
        }
        const std::uint32_t framesOn = startFrame - transport.m_baseFrame;
        constexpr std::uint32_t kLeastBaseline = 8192;
        if (framesOn >= kLeastBaseline && frames > 0)
          transport.m_microsPerFrame.store(static_cast<double>(start - transport.m_baseMicros) / framesOn,
                                           std::memory_order_relaxed);
        return 0;
      },
      this);
  if (jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    m_client = nullptr;
    return false;
  }
  return true;
}

std::optional<TransportPosition> JackTransport::query() {
  if (!reach()) return std::nullopt;
  jack_position_t position{};
  const jack_transport_state_t state = jack_transport_query(m_client, &position);
  TransportPosition result;
  result.rolling = state == JackTransportRolling;
  result.starting = state == JackTransportStarting;
  result.rate = position.frame_rate;
  result.frame = position.frame;
  result.cycleMicros = position.usecs;
  result.microsPerFrame = m_microsPerFrame.load(std::memory_order_relaxed);
  if (position.valid & JackPositionBBT) {
    result.bbt = true;
    result.bar = position.bar;
    result.beat = position.beat;
    result.tick = position.tick;
    result.ticksPerBeat = position.ticks_per_beat;
    result.beatsPerBar = position.beats_per_bar;
    result.beatType = position.beat_type;
    result.beatsPerMinute = position.beats_per_minute;
  }
  return result;
}

std::uint64_t JackTransport::nowMicros() {
  return jack_get_time();
}

std::chrono::nanoseconds JackTransport::clockOffset() {
  return JackMidiService::measureClockOffset();
}

}  // namespace tastrel
