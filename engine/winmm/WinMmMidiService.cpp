/*
 * Plays to WinMM output devices by passing list positions straight on as WinMM device numbers.
 * listDevices() stores the count that open() checks a number against, open() stores the handle,
 * and send() and close() work on that handle. A null handle means closed, and WinMM result codes
 * become MidiResult values with the system's text.
 */
#include "engine/winmm/WinMmMidiService.h"

#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include <cstdint>
#include <string_view>

#include "text/CodePage.h"

namespace tastrel {

namespace {

// A WCHAR array of the system's, up to its first NUL or its end.
template <std::size_t N>
std::string fromWide(const WCHAR (&text)[N]) {
  // WCHAR is 16 bits wide on Windows, so the units are copied one for one and surrogate pairs stay
  // intact.
  std::u16string units;
  for (std::size_t i = 0; i < N && text[i] != 0; ++i) units += static_cast<char16_t>(text[i]);
  return utf16ToUtf8(units);
}

// The system's text for a refusal; empty when it has none.
std::string errorText(MMRESULT code) {
  WCHAR text[MAXERRORLENGTH] = {};
  if (midiOutGetErrorTextW(code, text, MAXERRORLENGTH) != MMSYSERR_NOERROR) return {};
  return fromWide(text);
}

MidiResult outcome(MMRESULT code) {
  return code == MMSYSERR_NOERROR ? MidiResult::success() : MidiResult::refused(errorText(code));
}

HMIDIOUT handle(void* opaque) {
  return static_cast<HMIDIOUT>(opaque);
}

}  // namespace

WinMmMidiService::~WinMmMidiService() {
  close();
}

std::vector<std::string> WinMmMidiService::listDevices() {
  std::vector<std::string> names;
  const UINT count = midiOutGetNumDevs();
  for (UINT device = 0; device < count; ++device) {
    MIDIOUTCAPSW caps{};
    if (midiOutGetDevCapsW(device, &caps, sizeof caps) == MMSYSERR_NOERROR) {
      names.push_back(fromWide(caps.szPname));
    } else {
      // Leaving the device out would shift every later one, and open() would then open the wrong
      // device for their names.
      names.push_back("MIDI output " + std::to_string(device + 1));
    }
  }
  m_deviceCount = names.size();
  return names;
}

std::string WinMmMidiService::defaultDeviceName() const {
  MIDIOUTCAPSW caps{};
  if (midiOutGetDevCapsW(MIDI_MAPPER, &caps, sizeof caps) != MMSYSERR_NOERROR) return kMapperName;
  std::string name = fromWide(caps.szPname);
  return name.empty() ? std::string(kMapperName) : name;
}

MidiResult WinMmMidiService::open(int device) {
  close();
  // Until listDevices() has run the count is 0, so only -1, the mapper, gets through.
  if (device != -1 && (device < 0 || static_cast<std::size_t>(device) >= m_deviceCount)) {
    return MidiResult::refused(kNoSuchDeviceText);
  }
  const UINT id = device == -1 ? MIDI_MAPPER : static_cast<UINT>(device);
  HMIDIOUT opened = nullptr;
  const MMRESULT code = midiOutOpen(&opened, id, 0, 0, CALLBACK_NULL);
  // m_handle is still null here from close(), so send() goes on refusing after a failed open.
  if (code != MMSYSERR_NOERROR) return outcome(code);
  m_handle = opened;
  return MidiResult::success();
}

void WinMmMidiService::close() {
  if (!m_handle) return;
  // Reset first: a device closed with notes sounding would keep them sounding.
  midiOutReset(handle(m_handle));
  midiOutClose(handle(m_handle));
  // Makes a second close(), such as the destructor's, do nothing.
  m_handle = nullptr;
}

MidiResult WinMmMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point>) {
  if (!m_handle) return MidiResult::refused(kNotOpenText);
  // Each byte is widened before its shift. Status 0x90 with data 0x3C and 0x64 gives 0x643C90.
  const DWORD packed = DWORD{message.status} | DWORD{message.data1} << 8 | DWORD{message.data2} << 16;
  return outcome(midiOutShortMsg(handle(m_handle), packed));
}

}  // namespace tastrel
