#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/MidiInput.h"
#include "engine/jack/SpscRing.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace tastrel {

// The client of the program's MIDI input port, one of its own beside the output's: its port is
// "Tastrel input:in" whichever output device is chosen.
inline constexpr const char* kMidiInputClientName = "Tastrel input";

// A JACK MIDI input port, "in" of the client kMidiInputClientName, for a MIDI keyboard patched to it. JACK's
// process thread copies each channel message into a lock-free ring and, when it queued any, writes once to
// an eventfd that the window thread watches: no allocation, no lock, no call into the program. It never
// starts a server.
class JackMidiInput : public MidiInput {
 public:
  static constexpr std::size_t kQueueCapacity = 1024;

  JackMidiInput();
  ~JackMidiInput() override;
  JackMidiInput(const JackMidiInput&) = delete;
  JackMidiInput& operator=(const JackMidiInput&) = delete;

  bool open() override;
  bool isOpen() const override;
  int wakeDescriptor() const override { return m_wake; }
  bool next(ShortMessage& message) override;
  // The port's full name ("Tastrel:in"), empty while it is not there.
  std::string portName() const;
  // Messages the ring had no room for since the port was made.
  std::uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

 private:
  void process(std::uint32_t frames);
  void release();

  int m_wake = -1;
  jack_client_t* m_client = nullptr;
  jack_port_t* m_port = nullptr;
  std::atomic<bool> m_serverGone{false};
  std::atomic<std::uint64_t> m_dropped{0};
  SpscRing<ShortMessage, kQueueCapacity> m_queue;
};

}  // namespace tastrel
