#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/MidiInput.h"
#include "engine/jack/SpscRing.h"

#include "engine/jack/JackClientHost.h"

namespace tastrel {

// The JACK MIDI input port "in" of the program's one client (JackClientHost), for a MIDI keyboard patched
// to it. JACK's process thread copies each channel message into a lock-free ring and, when it queued any,
// writes once to an eventfd that the window thread watches: no allocation, no lock, no call into the
// program. It never starts a server; the port comes and goes with the client.
class JackMidiInput : public MidiInput, private JackClientHost::InputSink {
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
  // JACK's process thread.
  void process(void* buffer, std::uint32_t frames) override;

  JackClientHost& m_host;
  int m_wake = -1;
  std::atomic<std::uint64_t> m_dropped{0};
  SpscRing<ShortMessage, kQueueCapacity> m_queue;
};

}  // namespace tastrel
