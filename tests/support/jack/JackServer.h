#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/jack/SpscRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tastrel::test {

// A JACK server of its own for one test: `jackd -d dummy` under a name no other process uses. The
// constructor starts it, points this process's JACK clients at it (JACK_DEFAULT_SERVER) and waits until a
// client can connect; it throws std::runtime_error with the server's output when that fails. The destructor
// stops it by pid (and, after kill(), frees what the killed server left behind).
class JackServer {
 public:
  static constexpr unsigned kDefaultRate = 48000;
  static constexpr unsigned kDefaultPeriod = 256;

  // `realtime` asks jackd for real-time scheduling (granted to root), as a user's server runs: for
  // measurements and for the tests that load every core (with realtimeGranted() of CleanTrial.h); the others
  // run without.
  explicit JackServer(unsigned period = kDefaultPeriod, unsigned rate = kDefaultRate, bool realtime = false);
  ~JackServer();
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& name() const { return m_name; }
  unsigned rate() const { return m_rate; }
  unsigned period() const { return m_period; }

  // Ends the server at once (SIGKILL), as a crash would.
  void kill();
  // SIGTERM, then SIGKILL if it has not ended within a few seconds.
  void stop();
  // After kill() or stop(): starts a server again under the same name, as a user would.
  void restart();
  // The server's process, for signals of a test's own (SIGSTOP, SIGCONT); -1 when it does not run.
  pid_t pid() const { return m_pid; }

  // A server name used by no other process, for tests that want one with nothing behind it.
  static std::string uniqueName(const char* purpose);

 private:
  void start(std::chrono::steady_clock::time_point giveUp);
  void spawn();
  // Empty once a client can connect; otherwise why not.
  std::string waitUntilReachable(std::chrono::steady_clock::time_point giveUp);
  void reclaim();
  void reap(std::chrono::milliseconds limit);
  std::string log() const;

  unsigned m_period;
  unsigned m_rate;
  bool m_realtime;
  std::string m_name;
  std::string m_logPath;
  pid_t m_pid = -1;
  bool m_killed = false;
};

// A JACK client with one MIDI input port that keeps every event with its absolute frame time. Make it
// before the service under test counts its devices.
class JackReceiver {
 public:
  struct Event {
    std::uint32_t frame = 0;  // JACK frame time of the event; wraps around
    std::uint8_t size = 0;
    std::array<std::uint8_t, 3> bytes{};  // the first `size` bytes of the event (longer events are cut)
  };

  explicit JackReceiver(const std::string& clientName = "receiver");
  ~JackReceiver();
  JackReceiver(const JackReceiver&) = delete;
  JackReceiver& operator=(const JackReceiver&) = delete;

  // The full name of the input port, "client:in".
  std::string portName() const;
  std::uint32_t sampleRate() const;
  // The frame JACK's clock assigns to a time of its own, in microseconds.
  std::uint32_t framesAt(std::uint64_t jackMicros) const;

  // Waits until at least `count` events have arrived or `limit` has passed; then every event so far.
  std::vector<Event> waitForEvents(std::size_t count,
                                   std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Every event received so far.
  std::vector<Event> events();
  // How many cycles the server has reported late (xruns) since the receiver connected.
  unsigned xruns() const { return m_xruns.load(); }
  // JACK's frame time when each of the first 256 of them was reported.
  std::vector<std::uint32_t> xrunFrames() const;

 private:
  void process(std::uint32_t frames);
  void collect();

  jack_client_t* m_client = nullptr;
  jack_port_t* m_port = nullptr;
  SpscRing<Event, 65536> m_ring;
  std::vector<Event> m_received;
  std::atomic<unsigned> m_xruns{0};
  std::atomic<bool> m_serverGone{false};
  std::array<std::atomic<std::uint32_t>, 256> m_xrunFrames{};
};

// A JACK client with one MIDI output port, "client:out", a MIDI keyboard of the test's own: each message
// given to send() goes out at the start of the next cycle, in the order given.
class JackSender {
 public:
  explicit JackSender(const std::string& clientName = "keyboard");
  ~JackSender();
  JackSender(const JackSender&) = delete;
  JackSender& operator=(const JackSender&) = delete;

  std::string portName() const;
  void send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // The full names of the server's ports whose names match `pattern` (a regular expression), of MIDI.
  std::vector<std::string> ports(const std::string& pattern, bool inputs) const;
  // The ports connected to `port`.
  std::vector<std::string> connections(const std::string& port) const;
  // Connects two ports of the server (any clients'); true when they are connected.
  bool connect(const std::string& source, const std::string& destination) const;
  // The JACK frame time at the start of the cycle in which the message with this index (from 0) went out.
  std::uint32_t sentFrame(std::size_t index) const;

 private:
  struct Message {
    std::array<std::uint8_t, 3> bytes{};
  };
  void process(std::uint32_t frames);

  jack_client_t* m_client = nullptr;
  jack_port_t* m_port = nullptr;
  SpscRing<Message, 4096> m_ring;
  std::atomic<bool> m_serverGone{false};
  std::atomic<std::size_t> m_sentCount{0};
  std::vector<std::atomic<std::uint32_t>> m_sentFrames = std::vector<std::atomic<std::uint32_t>>(65536);
};

// A JACK client that is the transport's timebase master, for tests of a program that follows the
// transport: it gives bar, beat and tick in 4/4 at a tempo the test sets (a change keeps the position where
// it is), and starts, stops and relocates the transport. It keeps, for every rolling cycle, JACK's frame time
// at the cycle's start beside the transport's frame, so that a test can tell the JACK frame of a beat.
class JackTransportMaster {
 public:
  explicit JackTransportMaster(double beatsPerMinute, const std::string& clientName = "master");
  ~JackTransportMaster();
  JackTransportMaster(const JackTransportMaster&) = delete;
  JackTransportMaster& operator=(const JackTransportMaster&) = delete;

  void setTempo(double beatsPerMinute) { m_requestedBpm.store(beatsPerMinute); }
  void start();
  void stop();
  // Moves the transport to the start of sixteenth `n` (from 0) at the tempo of now.
  void locateToSixteenth(std::int64_t n);
  // The JACK frame at which sixteenth `n` of the latest rolling stretch began: from the last cycle before
  // it; nothing when no rolling cycle of that stretch has been seen.
  std::optional<std::uint32_t> jackFrameOfSixteenth(std::int64_t n) const;
  double framesPerSixteenth() const;

 private:
  struct Cycle {
    std::uint32_t jackFrame = 0;
    std::uint32_t transportFrame = 0;
    double anchorFrame = 0;
    double anchorBeats = 0;
    double framesPerBeat = 0;
  };
  static void timebase(int state, std::uint32_t frames, void* position, int newPosition, void* self);
  double beatsAt(double frame) const { return m_anchorBeats + (frame - m_anchorFrame) / m_framesPerBeat; }

  jack_client_t* m_client = nullptr;
  std::atomic<double> m_requestedBpm;
  std::atomic<bool> m_serverGone{false};
  // The timebase callback's own (JACK's process thread).
  double m_bpm = 0;
  double m_framesPerBeat = 0;
  double m_anchorFrame = 0;
  double m_anchorBeats = 0;
  std::uint32_t m_rate = 0;
  // Rolling cycles, written by the callback and read by the test.
  std::vector<Cycle> m_cycles = std::vector<Cycle>(1 << 16);
  std::atomic<std::size_t> m_cycleCount{0};
};

}  // namespace tastrel::test
