#include "engine/jack/JackMidiInput.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>

#include "engine/MidiBytes.h"
#include "engine/ShortMessageLength.h"

namespace tastrel {

namespace {

const char* const kPortName = "in";

void silenceJack() {
  static std::once_flag once;
  std::call_once(once, [] {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
  });
}

}  // namespace

JackMidiInput::JackMidiInput() : m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

JackMidiInput::~JackMidiInput() {
  release();
  if (m_wake >= 0) ::close(m_wake);
}

bool JackMidiInput::open() {
  if (isOpen()) return true;
  if (m_client) release();
  silenceJack();
  jack_status_t status{};
  m_client = jack_client_open(kMidiInputClientName, JackNoStartServer, &status);
  if (!m_client) return false;
  m_serverGone.store(false);
  m_queue.clear();
  jack_on_info_shutdown(
      m_client,
      [](jack_status_t, const char*, void* self) {
        static_cast<JackMidiInput*>(self)->m_serverGone.store(true, std::memory_order_release);
      },
      this);
  jack_set_process_callback(
      m_client,
      [](jack_nframes_t frames, void* self) {
        static_cast<JackMidiInput*>(self)->process(frames);
        return 0;
      },
      this);
  m_port = jack_port_register(m_client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  if (!m_port || jack_activate(m_client) != 0) {
    release();
    return false;
  }
  return true;
}

bool JackMidiInput::isOpen() const {
  return m_client && !m_serverGone.load(std::memory_order_acquire);
}

std::string JackMidiInput::portName() const {
  return isOpen() && m_port ? std::string(jack_port_name(m_port)) : std::string();
}

void JackMidiInput::release() {
  // A client whose server died is left to libjack, which frees it at the next client open.
  if (m_client && !m_serverGone.load(std::memory_order_acquire)) {
    jack_deactivate(m_client);
    jack_client_close(m_client);
  }
  m_client = nullptr;
  m_port = nullptr;
  m_queue.clear();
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
void JackMidiInput::process(std::uint32_t frames) {
  void* buffer = jack_port_get_buffer(m_port, frames);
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
