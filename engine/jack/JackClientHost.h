#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;
typedef struct _jack_position jack_position_t;

namespace tastrel {

// The program's one JACK client, kMidiClientName, with its MIDI ports "out" (everything the program sends)
// and "in" (a MIDI keyboard), there for the whole run whenever a server is: a keeper thread makes it as
// soon as a server can be reached, and again within kRetry after its server went away, without a message
// having to be sent. The output device on the device slider is one connection of "out", which the keeper
// makes and, when another device is chosen, takes away; connections that others made stay as they are.
// It never starts a server.
class JackClientHost {
 public:
  // How often the keeper looks for a server while there is none, and at most how long a server restart
  // goes unnoticed.
  static constexpr std::chrono::milliseconds kRetry{1000};

  // What JACK's process thread hands on, once a cycle: no allocation, no lock, no system call there.
  class OutputSink {
   public:
    // `hold`: the slider's connection is being made; what waits for the device waits.
    virtual void process(void* buffer, std::uint32_t frames, jack_client_t* client, bool hold) = 0;

   protected:
    ~OutputSink() = default;
  };
  class InputSink {
   public:
    virtual void process(void* buffer, std::uint32_t frames) = 0;

   protected:
    ~InputSink() = default;
  };

  // The state of the slider's connection.
  enum class Link : std::uint8_t {
    None,     // no JACK device chosen
    Pending,  // chosen; the connection is not in the graph yet (or the server is away)
    Linked,   // in the graph: messages go out
    Missing,  // the device's port is not on the server (looked for again every kRetry)
    Failed,   // the server refused the connection
  };

  static JackClientHost& instance();

  // Starts the keeper, whose first try begins at once; harmless when it runs.
  void begin();
  // Starts the keeper and waits until its first try since then has ended: a client is there now if a
  // server was.
  void waitForFirstTry();
  // Whether the client is there and its server runs.
  bool up() const;
  // Wakes the keeper to look for a server now; takes no lock, for the key path.
  void nudge();
  // Whether the keeper runs; takes no lock.
  bool running() const { return m_running.load(std::memory_order_acquire); }

  // The other clients' MIDI input ports by full name, without this client's own; empty without a server.
  std::vector<std::string> otherInputPorts();
  bool portExists(const std::string& name);
  // The client's frames a second; 0 before the first client.
  std::uint32_t sampleRate() const { return m_sampleRate.load(std::memory_order_acquire); }
  // Full names of the client's ports; empty while there is no client.
  std::string outName();
  std::string inName();

  // JACK's transport as the client reads it now (its state in `rolling` and `starting`): Read; Unreachable
  // without a client; Busy while the keeper is busy with the client, since a caller on the window thread
  // never waits.
  enum class TransportRead { Read, Busy, Unreachable };
  TransportRead queryTransport(jack_position_t& position, bool& rolling, bool& starting);
  // A frame's length on JACK's clock in microseconds, measured by the process thread over the client's whole
  // life (a long baseline: the cycles' jitter does not show); 0 until known.
  double microsPerFrame() const { return m_microsPerFrame.load(std::memory_order_relaxed); }

  // The slider's connection goes to `target` (a full port name; empty for none): the keeper removes the one
  // it made before, unless the target is the same, and makes the new one.
  void setTarget(const std::string& target);
  Link link() const { return kindOf(m_link.load(std::memory_order_acquire)); }
  // A new number each time the client is made or the target changes; the output restarts its clock then.
  std::uint64_t epoch() const { return m_link.load(std::memory_order_acquire) >> kKindBits; }

  // One output and one input at a time; detaching waits until the process thread has left it. The client
  // is kept while one is attached (or begin() asked for it and none has come yet); when the last one goes,
  // it is closed there and then, so that another process of the program can take the name.
  void attach(OutputSink* sink);
  void attach(InputSink* sink);
  void detach(OutputSink* sink);
  void detach(InputSink* sink);

  // The process ends: when the last sink goes, the client leaves the graph on the keeper's thread (the
  // destructor waits for that) and is left to the server, which takes an ended process's clients out by
  // itself; closing it would wait for the server to tell every other client.
  void leaveAtExit();

  ~JackClientHost();
  JackClientHost(const JackClientHost&) = delete;
  JackClientHost& operator=(const JackClientHost&) = delete;

 private:
  JackClientHost() = default;
  struct ClientState {
    std::atomic<bool> serverGone{false};
  };
  static constexpr unsigned kKindBits = 3;
  static Link kindOf(std::uint64_t word) { return static_cast<Link>(word & ((1u << kKindBits) - 1)); }
  static std::uint64_t wordOf(std::uint64_t epoch, Link kind) {
    return (epoch << kKindBits) | static_cast<std::uint64_t>(kind);
  }

  void keep();
  void attached();
  void detached();
  bool wantedLocked() const { return m_users > 0 || m_ahead; }
  void releaseClient();
  // The rest run under m_mutex.
  bool upLocked() const;
  void tryOpen();
  void forgetClient();
  void reconcile();
  void setLink(Link kind, bool newEpoch);
  int process(std::uint32_t frames);
  void measureFrames(std::uint32_t frames);

  std::mutex m_mutex;
  std::condition_variable m_wake;   // the keeper waits on it
  std::condition_variable m_tried;  // waitForFirstTry() waits on it
  bool m_woken = false;
  std::atomic<bool> m_nudged{false};
  std::atomic<bool> m_running{false};
  int m_users = 0;       // attached sinks
  bool m_ahead = false;  // begin() asked for the client before any sink came
  bool m_atExit = false;
  bool m_leaving = false;  // the keeper is to take the client out of the graph
  bool m_stopping = false;
  std::uint64_t m_tries = 0;  // ended tries of the keeper
  std::thread m_keeper;

  jack_client_t* m_client = nullptr;
  jack_port_t* m_out = nullptr;
  jack_port_t* m_in = nullptr;
  std::atomic<ClientState*> m_state{nullptr};  // of m_client; null while there is none
  // Kept to the end: a dead server's client may still tell its state that the server went.
  std::vector<std::unique_ptr<ClientState>> m_states;
  std::atomic<std::uint32_t> m_sampleRate{0};

  std::string m_target;     // the device the slider chose
  std::string m_linked;     // where the connection of m_target is in the graph now, or empty
  bool m_linkMade = false;  // whether this client made that connection (or found it made by someone else)

  // Epoch and Link in one word, so the process thread never takes a new target's state for an old one's.
  std::atomic<std::uint64_t> m_link{0};
  std::atomic<std::uint64_t> m_connectedEpoch{~std::uint64_t{0}};  // the epoch whose jack_connect returned
  // m_linked for the process thread, by the parity of its epoch, written before m_connectedEpoch.
  static constexpr std::size_t kTargetNameSize = 512;
  std::array<std::array<char, kTargetNameSize>, 2> m_targetNames{};

  // The process thread's own, for microsPerFrame(); reset with each client before it is activated.
  bool m_baseKnown = false;
  std::uint32_t m_baseFrame = 0;
  std::uint64_t m_baseMicros = 0;
  std::atomic<double> m_microsPerFrame{0};

  std::atomic<OutputSink*> m_output{nullptr};
  std::atomic<InputSink*> m_input{nullptr};
  std::atomic<bool> m_inProcess{false};
};

}  // namespace tastrel
