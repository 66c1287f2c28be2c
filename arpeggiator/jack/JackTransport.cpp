#include "arpeggiator/jack/JackTransport.h"

#include <jack/jack.h>
#include <jack/transport.h>

#include "engine/jack/JackClientHost.h"
#include "engine/jack/JackMidiService.h"

namespace tastrel {

JackTransport::JackTransport() : m_host(JackClientHost::instance()) {}

std::optional<TransportPosition> JackTransport::query() {
  jack_position_t position{};
  TransportPosition result;
  const JackClientHost::TransportRead read = m_host.queryTransport(position, result.rolling, result.starting);
  m_busy = read == JackClientHost::TransportRead::Busy;
  if (read != JackClientHost::TransportRead::Read) return std::nullopt;
  result.rate = position.frame_rate;
  result.frame = position.frame;
  result.cycleMicros = position.usecs;
  result.microsPerFrame = m_host.microsPerFrame();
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
