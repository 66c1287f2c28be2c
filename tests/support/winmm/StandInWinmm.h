#pragma once

// The stand-in winmm.dll that the Windows tests load in place of the system's (WINEDLLOVERRIDES=winmm=n, see
// tests/windows/wine-run): MIDI output devices and a MIDI mapper of the test's choosing, no sound. It records
// every WinMM call, one line each, and refuses a chosen call with a chosen error code.
//
// Lines, with handles numbered h1, h2, ... in the order of their opens and messages as 8 hex digits:
//   midiOutGetNumDevs                      midiOutOpen 1 CALLBACK_NULL -> h1   (or "mapper", or "-> refused
//   4") midiOutGetDevCapsW 0                   midiOutShortMsg h1 00403C90 midiOutGetDevCapsW mapper
//   midiOutReset h1 midiOutGetErrorTextW 4                 midiOutClose h1 timeBeginPeriod 1 timeEndPeriod 1
// A call with a handle the stand-in did not give out is refused with MMSYSERR_INVALHANDLE.
//
// A whole program under test (tests/windows/whole-program) sets the stand-in up through its environment:
// TASTREL_STANDIN_DEVICES the output devices' names, separated by ";"; TASTREL_STANDIN_MAPPER the mapper's
// name; TASTREL_STANDIN_LOG a file that gets every log line as it is made, after the milliseconds since the
// stand-in was loaded ("12.345 midiOutShortMsg h1 00403C90").

#include <string>
#include <vector>

extern "C" {

// Back to no devices, a mapper named "Stand-in MIDI Mapper", no refusal and an empty log.
__declspec(dllimport) void StandInReset(void);
// Empties the log and starts the count of calls (and the refusals) afresh; keeps the devices and the mapper.
__declspec(dllimport) void StandInClearLog(void);
// Adds an output device. Its name is the first `length` characters of `name` (at most 32, the size of the
// system's field, which is then left without a terminating NUL).
__declspec(dllimport) void StandInAddDevice(const wchar_t* name, unsigned length);
// The mapper's name; null: the mapper's capabilities are refused with MMSYSERR_NODRIVER.
__declspec(dllimport) void StandInSetMapperName(const wchar_t* name);
// The `nth` call (from 1, counted from the reset) of `function` fails with `code`.
__declspec(dllimport) void StandInRefuse(const char* function, unsigned nth, unsigned code);
__declspec(dllimport) unsigned StandInLogSize(void);
__declspec(dllimport) const char* StandInLogLine(unsigned index);
// Handles opened and not yet closed.
__declspec(dllimport) unsigned StandInOpenHandles(void);
}

namespace tastrel::test {

// The log as it stands.
inline std::vector<std::string> standInLog() {
  std::vector<std::string> lines;
  for (unsigned i = 0; i < StandInLogSize(); ++i) lines.emplace_back(StandInLogLine(i));
  return lines;
}

}  // namespace tastrel::test
