#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/MidiService.h"
#include "engine/jack/SpscRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tastrel {

// MIDI output to the input ports of a running JACK server, written on libjack. It never starts a server:
// with none running it lists no device. Messages cross to JACK's process thread through a lock-free ring;
// a message with a due time is placed one period after that time on JACK's frame clock, so the steps of a
// time grid keep their spacing whatever the sending thread's wake-up jitter, as long as each message
// arrives before its slot.
class JackMidiService : public MidiService {
 public:
  static constexpr std::size_t kQueueCapacity = 4096;

  JackMidiService() = default;
  ~JackMidiService() override;
  JackMidiService(const JackMidiService&) = delete;
  JackMidiService& operator=(const JackMidiService&) = delete;

  // The server's MIDI input ports, by full port name ("client:port").
  std::vector<std::string> listDevices() override;
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

  // JACK's clock (microseconds) minus MidiClock, measured now.
  static std::chrono::nanoseconds measureClockOffset();

 private:
  struct QueuedMessage {
    ShortMessage message;
    bool timed = false;
    std::uint64_t dueJackMicros = 0;
  };

  // JACK's process thread: no allocation, no lock, no system call.
  void process(std::uint32_t frames);
  void releaseClient();

  std::vector<std::string> m_devices;
  jack_client_t* m_client = nullptr;
  jack_port_t* m_port = nullptr;
  std::atomic<bool> m_serverGone{false};
  SpscRing<QueuedMessage, kQueueCapacity> m_queue;
};

}  // namespace tastrel
