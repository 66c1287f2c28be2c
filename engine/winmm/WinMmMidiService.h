#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/MidiService.h"

namespace tastrel {

// The output devices of the Windows Multimedia API (WinMM): device n is WinMM's device n, device -1 the
// system's MIDI mapper. Names and refusals are the system's own, turned from UTF-16 into UTF-8; a refusal
// the system has no text for comes with an empty text.
class WinMmMidiService : public MidiService {
 public:
  WinMmMidiService() = default;
  ~WinMmMidiService() override;
  WinMmMidiService(const WinMmMidiService&) = delete;
  WinMmMidiService& operator=(const WinMmMidiService&) = delete;

  // A device whose capabilities cannot be read keeps its number, under the name "MIDI output <n>" (n from 1).
  std::vector<std::string> listDevices() override;
  bool hasDefaultDevice() const override { return true; }
  // The mapper's own name, or "MIDI Mapper" when the system gives none.
  std::string defaultDeviceName() const override;
  MidiResult open(int device) override;
  // Resets the device (every sounding note ends) and closes it.
  void close() override;
  // Packed as midiOutShortMsg takes it: status + data1 * 256 + data2 * 65536, full bytes.
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

  static constexpr const char* kMapperName = "MIDI Mapper";
  static constexpr const char* kNotOpenText = "The MIDI output device is not open";

 private:
  std::size_t m_deviceCount = 0;  // as listed
  void* m_handle = nullptr;       // the open HMIDIOUT
};

}  // namespace tastrel
