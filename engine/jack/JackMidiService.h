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
#include "engine/jack/JackCyclePlacement.h"
#include "engine/jack/SpscRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tastrel {

// What JACK's threads call back into for one client.
struct JackClientRelay;

// MIDI output to the input ports of a running JACK server, written on libjack. It never starts a server:
// with none running it lists no device. Messages cross to JACK's process thread through a lock-free ring.
// A message with a due time is placed at that time on JACK's frame clock plus a fixed delay, so the steps
// of a time grid keep their spacing to the frame whatever the sending thread's lateness, as long as that
// lateness stays within the leeway: one period, or `leeway` when that is longer. A later message goes out
// at the start of the next cycle, and every message without a due time too; none overtakes another.
// When the server goes away, the next send after a server runs again opens the same port by its name
// (trying at most every kReopenPause), so a restarted server is used without the user's help.
// One JACK client serves the listing and every open: it is made by listDevices() (or by the first open
// when no server ran then), and an open registers its port, checks the device and returns; the client's
// activation and the connection follow on a thread of their own while messages already wait in the queue.
class JackMidiService : public MidiService {
 public:
  static constexpr std::size_t kQueueCapacity = 4096;
  static constexpr std::chrono::milliseconds kReopenPause{500};

  explicit JackMidiService(std::chrono::microseconds leeway = std::chrono::microseconds(0));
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

  // Begins opening the program's JACK client on a thread of its own, so that the first service to list or
  // open devices finds it made instead of waiting for the server. Harmless without a server; a client no
  // service takes is closed when the process ends.
  static void openClientAhead();

 private:
  using QueuedMessage = JackQueuedMessage;

  // JACK's process thread: no allocation, no lock, no system call.
  void process(std::uint32_t frames);
  // Makes the client when there is none (or its server went away) and sets its callbacks; false without a
  // server.
  bool haveClient();
  void releaseClient();
  bool serverGone() const;
  // Connects to the port of m_devices[device]; open() and reopen() share it.
  MidiResult connectTo(int device);
  // Waits for the activation and connection, or the deactivation, under way.
  void finishConnecting();
  // Messages that went into the queue leave it, for kDrainLimit at most.
  void drain();
  // Opens m_device again after its server went away.
  MidiResult reopen();
  std::vector<std::string> m_devices;
  int m_device = -1;  // what open() opened, kept while its server is gone; -1 after close()
  std::optional<std::chrono::steady_clock::time_point> m_lastReopen;
  jack_client_t* m_client = nullptr;
  jack_port_t* m_port = nullptr;
  bool m_active = false;  // activated, or being activated by m_connecting
  // Activates the client and connects its port (the failure it met, read once it has ended), or, after
  // close(), deactivates it.
  std::thread m_connecting;
  std::atomic<bool> m_connectFailed{false};
  std::string m_connectFailure;
  // Made with each client; JACK's callbacks reach this service through it while the service holds the client.
  std::unique_ptr<JackClientRelay> m_relay;
  // The relays of clients whose server died: libjack may still hold those clients.
  std::vector<std::unique_ptr<JackClientRelay>> m_deadRelays;
  std::atomic<bool> m_connectionSeen{false};  // set by the process thread once its port is connected
  SpscRing<QueuedMessage, kQueueCapacity> m_queue;
  std::uint32_t m_sampleRate = 0;  // frames a second, read when the client is made
  // Touched by the process thread only (and by open() before it runs).
  JackCyclePlacement m_placement;
};

}  // namespace tastrel
