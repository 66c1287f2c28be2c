#include "engine/jack/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "engine/MidiBytes.h"
#include "engine/ShortMessageLength.h"

namespace tastrel {

JackMidiInput::JackMidiInput()
    : m_host(JackClientHost::instance()), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  m_host.attach(static_cast<JackClientHost::InputSink*>(this));
}

JackMidiInput::~JackMidiInput() {
  m_host.detach(static_cast<JackClientHost::InputSink*>(this));
  if (m_wake >= 0) ::close(m_wake);
}

bool JackMidiInput::open() {
  // The window asks again now and then: the keeper, once it runs, is not to be waited for.
  if (!m_host.running()) m_host.begin();
  return isOpen();
}

bool JackMidiInput::isOpen() const {
  return m_host.up();
}

std::string JackMidiInput::portName() const {
  return m_host.inName();
}

bool JackMidiInput::next(ShortMessage& message) {
  const ShortMessage* queued = m_queue.front();
  if (!queued) {
    // Quiet the descriptor, then look once more: a message queued between the two is not left unannounced.
    if (m_wake >= 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(m_wake, &count, sizeof count);
    }
    queued = m_queue.front();
    if (!queued) return false;
  }
  message = *queued;
  m_queue.pop();
  return true;
}

// JACK's process thread. A JACK MIDI event is one whole message; only channel messages are kept.
void JackMidiInput::process(void* buffer, std::uint32_t /*frames*/) {
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  bool queued = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const std::uint8_t status = event.buffer[0];
    if (status < midi::kNoteOff || status >= midi::kSystem) continue;
    const std::size_t length = shortMessageLength(status);
    if (event.size < length) continue;
    ShortMessage message{status, 0, 0};
    if (length > 1) message.data1 = event.buffer[1];
    if (length > 2) message.data2 = event.buffer[2];
    if (m_queue.push(message)) {
      queued = true;
    } else {
      m_dropped.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (queued && m_wake >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
  }
}

}  // namespace tastrel
