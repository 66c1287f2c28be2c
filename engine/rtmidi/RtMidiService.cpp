#include "engine/rtmidi/RtMidiService.h"

#include "engine/ShortMessageLength.h"

#include <RtMidi.h>

#include <cstddef>
#include <utility>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace tastrel {

namespace {

const char* const kNotOpenText = "The MIDI output device is not open";
const char* const kSendFailedText = "The MIDI message could not be sent";
const char* const kOpenFailedText = "The MIDI output device could not be opened";

RtMidi::Api rtMidiApi(RtMidiApi api) {
  switch (api) {
    case RtMidiApi::AlsaSequencer:
      return RtMidi::LINUX_ALSA;
    case RtMidiApi::WindowsMultimedia:
      return RtMidi::WINDOWS_MM;
    case RtMidiApi::CoreMidi:
      return RtMidi::MACOSX_CORE;
  }
  return RtMidi::UNSPECIFIED;
}

bool isCompiledIn(RtMidi::Api api) {
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (RtMidi::Api compiled : apis) {
    if (compiled == api) return true;
  }
  return false;
}

// RtMidi's ALSA constructor prints and throws when there is no sequencer, before an error callback can be
// set, so the device is looked for first.
bool isReachable(RtMidiApi api) {
#if defined(__linux__)
  if (api == RtMidiApi::AlsaSequencer) return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
#endif
  (void)api;
  return true;
}

class RtMidiOwnPort : public OwnMidiPort {
 public:
  explicit RtMidiOwnPort(std::unique_ptr<RtMidiOut> out) : m_out(std::move(out)) {}
  void send(const ShortMessage& message) override {
    const unsigned char bytes[] = {message.status, message.data1, message.data2};
    try {
      m_out->sendMessage(bytes, shortMessageLength(message.status));
    } catch (const RtMidiError&) {
    }
  }

 private:
  std::unique_ptr<RtMidiOut> m_out;
};

}  // namespace

std::unique_ptr<OwnMidiPort> RtMidiService::makeSequencerPort() {
  if (!isCompiledIn(RtMidi::LINUX_ALSA) || !isReachable(RtMidiApi::AlsaSequencer)) return nullptr;
  try {
    auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kMidiClientName);
    out->setErrorCallback([](RtMidiError::Type, const std::string&, void*) {}, nullptr);
    out->openVirtualPort("out");
    if (!out->isPortOpen()) return nullptr;
    return std::make_unique<RtMidiOwnPort>(std::move(out));
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

RtMidiService::RtMidiService(RtMidiApi api, OwnMidiPortMaker ownPort)
    : m_api(api), m_makeOwnPort(std::move(ownPort)) {
  if (!m_makeOwnPort && api == RtMidiApi::AlsaSequencer) m_makeOwnPort = &RtMidiService::makeSequencerPort;
}

RtMidiService::~RtMidiService() {
  close();
}

bool RtMidiService::makeClient() {
  if (m_out) return true;
  const RtMidi::Api api = rtMidiApi(m_api);
  // Asked for an API it lacks, RtMidi would fall back to another one.
  if (!isCompiledIn(api) || !isReachable(m_api)) return false;
  try {
    m_out = std::make_unique<RtMidiOut>(api, kMidiClientName);
  } catch (const RtMidiError&) {
    return false;
  }
  // RtMidi prints its errors unless a callback takes them; warnings are not refusals.
  m_out->setErrorCallback(
      [](RtMidiError::Type type, const std::string& text, void* self) {
        if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
        auto* service = static_cast<RtMidiService*>(self);
        if (service->m_failed) return;
        service->m_failed = true;
        service->m_errorText = text;
      },
      this);
  return true;
}

void RtMidiService::clearError() {
  m_failed = false;
  m_errorText.clear();
}

MidiResult RtMidiService::outcome(const char* fallback) const {
  if (!m_failed) return MidiResult::success();
  return MidiResult::refused(m_errorText.empty() ? std::string(fallback) : m_errorText);
}

std::vector<std::string> RtMidiService::listDevices() {
  if (!m_ownPortTried && m_makeOwnPort) m_ownPort = m_makeOwnPort();
  m_ownPortTried = true;
  m_devices.clear();
  if (!makeClient()) return m_devices;
  try {
    clearError();
    const unsigned count = m_out->getPortCount();
    for (unsigned i = 0; i < count && !m_failed; ++i) {
      m_devices.push_back(readableDeviceName(m_api, m_out->getPortName(i), i));
    }
  } catch (const RtMidiError&) {
  }
  if (m_failed) m_devices.clear();
  return m_devices;
}

MidiResult RtMidiService::open(int device) {
  close();
  if (!m_out || device < 0 || static_cast<std::size_t>(device) >= m_devices.size()) {
    return MidiResult::refused(kNoSuchDeviceText);
  }
  // Ports may have come and gone since the list was taken: open the one of the listed name.
  const std::string& wanted = m_devices[static_cast<std::size_t>(device)];
  try {
    clearError();
    const unsigned count = m_out->getPortCount();
    unsigned port = count;
    const unsigned listed = static_cast<unsigned>(device);
    if (listed < count && readableDeviceName(m_api, m_out->getPortName(listed), listed) == wanted) {
      port = listed;
    }
    for (unsigned i = 0; i < count && port == count; ++i) {
      if (readableDeviceName(m_api, m_out->getPortName(i), i) == wanted) port = i;
    }
    if (port == count) return MidiResult::refused("The MIDI output device " + wanted + " is no longer there");
    clearError();
    m_out->openPort(port, kMidiClientName);
  } catch (const RtMidiError& error) {
    return MidiResult::refused(error.getMessage());
  }
  MidiResult result = outcome(kOpenFailedText);
  if (result.ok && !m_out->isPortOpen()) result = MidiResult::refused(kOpenFailedText);
  m_open = result.ok;
  if (!result.ok) m_out->closePort();
  return result;
}

void RtMidiService::close() {
  if (!m_open) return;
  m_open = false;
  try {
    m_out->closePort();
  } catch (const RtMidiError&) {
  }
}

void RtMidiService::echo(const ShortMessage& message, std::optional<MidiClock::time_point>) {
  if (m_ownPort) m_ownPort->send(message);
}

MidiResult RtMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  echo(message, due);
  // RtMidi drops a message for a port that is not open without a word.
  if (!m_open || !m_out->isPortOpen()) return MidiResult::refused(kNotOpenText);
  const unsigned char bytes[] = {message.status, message.data1, message.data2};
  try {
    clearError();
    m_out->sendMessage(bytes, shortMessageLength(message.status));
  } catch (const RtMidiError& error) {
    return MidiResult::refused(error.getMessage());
  }
  return outcome(kSendFailedText);
}

}  // namespace tastrel
