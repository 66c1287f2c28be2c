/*
 * Cuts the numbers RtMidi adds to the end of a port name, so that the name can be shown. A name
 * that does not end in the expected form comes back whole.
 */
#include "engine/rtmidi/DeviceNames.h"

#include <cctype>
#include <cstddef>

namespace tastrel {

namespace {

bool isDigit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Position where a run of digits ending at `end` (exclusive) starts, or `end` when there is none.
std::size_t digitRunStart(const std::string& text, std::size_t end) {
  std::size_t start = end;
  while (start > 0 && isDigit(text[start - 1])) --start;
  return start;
}

// Reads backwards: port digits, colon, client digits, space. In "Synth 14:0" portStart is 9 and
// clientStart 6, so the first 5 characters, "Synth", remain.
std::string withoutAlsaIds(const std::string& name) {
  const std::size_t portStart = digitRunStart(name, name.size());
  if (portStart == name.size() || portStart == 0 || name[portStart - 1] != ':') return name;
  const std::size_t clientStart = digitRunStart(name, portStart - 1);
  if (clientStart == portStart - 1 || clientStart == 0 || name[clientStart - 1] != ' ') return name;
  return name.substr(0, clientStart - 1);
}

std::string withoutWinMmNumber(const std::string& name, unsigned index) {
  const std::string suffix = " " + std::to_string(index);
  // Only the port's own index is cut: "Synth 2" at index 1 stays as it is. The strict size test
  // keeps a name made of the suffix alone from becoming empty.
  if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

}  // namespace

std::string readableDeviceName(RtMidiApi api, const std::string& rtMidiName, unsigned index) {
  switch (api) {
    case RtMidiApi::AlsaSequencer:
      return withoutAlsaIds(rtMidiName);
    case RtMidiApi::WindowsMultimedia:
      return withoutWinMmNumber(rtMidiName, index);
    case RtMidiApi::CoreMidi:
      break;
  }
  return rtMidiName;
}

}  // namespace tastrel
