#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tastrel {

// The clock that due times of scheduled messages are taken from.
using MidiClock = std::chrono::steady_clock;

struct ShortMessage {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  friend bool operator==(const ShortMessage&, const ShortMessage&) = default;
};

// Outcome of one service call. An empty text on failure means the service has no words for it. Services give
// names and texts in UTF-8, as the MIDI systems do; the port turns them into the program's Windows-1252.
struct MidiResult {
  bool ok = true;
  std::string text;
  static MidiResult success() { return {}; }
  static MidiResult refused(std::string why) { return {false, std::move(why)}; }
};

// What every service answers to an open of a device number it does not have.
inline constexpr const char* kNoSuchDeviceText = "There is no MIDI output device with that number";
// The name the services give the program's client on MIDI systems that show one (ALSA, JACK, CoreMIDI).
inline constexpr const char* kMidiClientName = "Tastrel";

// A platform's MIDI output: numbered, named devices, one of them open at a time.
// Adapters never print, never throw and never start a server; a service that cannot be reached lists no
// device.
class MidiService {
 public:
  virtual ~MidiService() = default;

  // The readable names of the output devices, in device-number order. Asked once, when the port is created.
  virtual std::vector<std::string> listDevices() = 0;

  // Whether device number -1 (the system's default output) exists on this platform, and its name.
  virtual bool hasDefaultDevice() const { return false; }
  virtual std::string defaultDeviceName() const { return {}; }

  // Opens device `device` (an index into listDevices(), or -1 for the default). Never throws.
  virtual MidiResult open(int device) = 0;
  // Closes what is open; harmless when nothing is.
  virtual void close() = 0;

  // Hands one message to the system at once, in call order. `due` is set only for messages that belong to
  // a point of a time grid (the arpeggiator's steps); a service that can place messages in time keeps that
  // grid, every other service sends at once. A send on a closed device is refused, never dropped.
  virtual MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) = 0;

  // A message that another service's device was sent: a service with a port of the program's own, which
  // other programs can patch, puts it out there too. Never refuses, never blocks.
  virtual void echo(const ShortMessage& /*message*/, std::optional<MidiClock::time_point> /*due*/) {}
};

}  // namespace tastrel
