#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/MidiService.h"
#include "engine/rtmidi/DeviceNames.h"

class RtMidiOut;

namespace tastrel {

// The output devices of one system MIDI API, reached through RtMidi. An API that this build of RtMidi
// lacks, or that the system cannot reach (no ALSA sequencer device), lists no device and says nothing.
class RtMidiService : public MidiService {
 public:
  explicit RtMidiService(RtMidiApi api);
  ~RtMidiService() override;
  RtMidiService(const RtMidiService&) = delete;
  RtMidiService& operator=(const RtMidiService&) = delete;

  std::vector<std::string> listDevices() override;
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

 private:
  bool makeClient();
  // Clears the error recorded by RtMidi's error callback; call before each RtMidi call.
  void clearError();
  // The outcome of the RtMidi calls since clearError().
  MidiResult outcome(const char* fallback) const;

  RtMidiApi m_api;
  std::unique_ptr<RtMidiOut> m_out;
  std::vector<std::string> m_devices;
  bool m_open = false;
  bool m_failed = false;
  std::string m_errorText;
};

}  // namespace tastrel
