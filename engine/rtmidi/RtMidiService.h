#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/MidiService.h"
#include "engine/rtmidi/DeviceNames.h"

class RtMidiOut;

namespace tastrel {

// A port of the program's own on a MIDI system, which other programs connect to (on the ALSA sequencer:
// "Tastrel:out", a port others can subscribe to). Never throws, never prints.
class OwnMidiPort {
 public:
  virtual ~OwnMidiPort() = default;
  virtual void send(const ShortMessage& message) = 0;
};
// Makes the own port; null where the system is not there or refuses one.
using OwnMidiPortMaker = std::function<std::unique_ptr<OwnMidiPort>()>;

// The output devices of one system MIDI API, reached through RtMidi. An API that this build of RtMidi
// lacks, or that the system cannot reach (no ALSA sequencer device), lists no device and says nothing.
class RtMidiService : public MidiService {
 public:
  // On the ALSA sequencer the service also has a port of the program's own, made by `ownPort` (when empty, a
  // virtual port of RtMidi's where the sequencer exists) when the devices are listed: every message goes out
  // there as well, whatever device is open, also none. Other APIs have none.
  explicit RtMidiService(RtMidiApi api, OwnMidiPortMaker ownPort = {});
  ~RtMidiService() override;
  RtMidiService(const RtMidiService&) = delete;
  RtMidiService& operator=(const RtMidiService&) = delete;

  std::vector<std::string> listDevices() override;
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;
  void echo(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

  // The ALSA sequencer's own port through RtMidi: its port "out" on a client kMidiClientName; null where the
  // sequencer is not there.
  static std::unique_ptr<OwnMidiPort> makeSequencerPort();

 private:
  bool makeClient();
  // Clears the error recorded by RtMidi's error callback; call before each RtMidi call.
  void clearError();
  // The outcome of the RtMidi calls since clearError().
  MidiResult outcome(const char* fallback) const;

  RtMidiApi m_api;
  OwnMidiPortMaker m_makeOwnPort;
  bool m_ownPortTried = false;
  std::unique_ptr<OwnMidiPort> m_ownPort;
  std::unique_ptr<RtMidiOut> m_out;
  std::vector<std::string> m_devices;
  bool m_open = false;
  bool m_failed = false;
  std::string m_errorText;
};

}  // namespace tastrel
