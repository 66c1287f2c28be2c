#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/MidiService.h"
#include "engine/jack/JackClientHost.h"
#include "engine/jack/JackCyclePlacement.h"
#include "engine/jack/SpscRing.h"

namespace tastrel {

// MIDI output to the input ports of a running JACK server, through the program's one client
// (JackClientHost): every message goes out on its port "out", which other programs may patch as they like;
// the device chosen here is one more connection of that port, made when it is opened and taken away when it
// is closed. It never starts a server: with none running it lists no device. Messages cross to JACK's
// process thread through a lock-free ring. A message with a due time is placed at that time on JACK's frame
// clock plus a fixed delay, so the steps of a time grid keep their spacing to the frame whatever the sending
// thread's lateness, as long as that lateness stays within the leeway: one period, or `leeway` when that is
// longer. A later message goes out at the start of the next cycle, and every message without a due time
// too; none overtakes another. Messages sent while the device's connection is being made wait for it. When
// the server goes away and comes back, the client, its port and the device's connection come back by
// themselves, within JackClientHost::kRetry.
class JackMidiService : public MidiService, private JackClientHost::OutputSink {
 public:
  static constexpr std::size_t kQueueCapacity = 4096;

  explicit JackMidiService(std::chrono::microseconds leeway = std::chrono::microseconds(0));
  ~JackMidiService() override;
  JackMidiService(const JackMidiService&) = delete;
  JackMidiService& operator=(const JackMidiService&) = delete;

  // The server's MIDI input ports, by full port name ("client:port"), without the program's own.
  std::vector<std::string> listDevices() override;
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;
  // Puts on the program's port what another service's device was sent, while a server runs.
  void echo(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

  // JACK's clock (microseconds) minus MidiClock, measured now.
  static std::chrono::nanoseconds measureClockOffset();

  // Begins making the program's JACK client on a thread of its own, so that the first service to list or
  // open devices finds it made instead of waiting for the server. Harmless without a server.
  static void openClientAhead();

 private:
  using QueuedMessage = JackQueuedMessage;

  // JACK's process thread: no allocation, no lock, no system call.
  void process(void* buffer, std::uint32_t frames, jack_client_t* client, bool hold) override;
  bool queue(const ShortMessage& message, std::optional<MidiClock::time_point> due);
  // Messages that went into the queue leave it, for kDrainLimit at most.
  void drain();

  JackClientHost& m_host;
  std::vector<std::string> m_devices;
  int m_device = -1;          // what open() opened; -1 after close()
  bool m_serverSeen = false;  // a server ran while the device was open
  SpscRing<QueuedMessage, kQueueCapacity> m_queue;
  // Touched by the process thread only.
  JackCyclePlacement m_placement;
  std::uint64_t m_placedEpoch = ~std::uint64_t{0};
};

}  // namespace tastrel
