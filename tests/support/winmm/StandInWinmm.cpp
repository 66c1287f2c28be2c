// The stand-in winmm.dll (see StandInWinmm.h). Built as winmm.dll beside the Windows test programs.
#define _WINMM_  // defines the functions below rather than importing them
#include <windows.h>
// after windows.h
#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// This is also the size of szPname in the capabilities structure, so a Name can be copied there
// whole.
constexpr std::size_t kNameLength = MAXPNAMELEN;
using Name = std::array<WCHAR, kNameLength>;

struct State {
  std::mutex mutex;  // the timer's worker thread calls timeBeginPeriod and timeEndPeriod
  std::vector<Name> devices;
  bool hasMapper = true;
  Name mapper{};
  std::map<std::string, unsigned> calls;                          // per function, since the reset
  std::map<std::pair<std::string, unsigned>, MMRESULT> refusals;  // (function, nth call) -> code
  std::deque<std::string> log;  // a deque: a line handed out stays where it is while more are added
  std::vector<bool> open;       // by handle number - 1
  // The log's copy in a file, for a whole program under test (see StandInWinmm.h); lines so far written.
  std::FILE* file = nullptr;
  std::size_t fileLines = 0;
  LARGE_INTEGER start{};
  LARGE_INTEGER frequency{};
};

void setMapperName(State& s, const wchar_t* name);

// A program that does not drive the stand-in itself gets its devices and its log file from the environment.
void configureFromEnvironment(State& s) {
  if (const wchar_t* devices = _wgetenv(L"TASTREL_STANDIN_DEVICES")) {
    std::wstring list(devices);
    std::size_t from = 0;
    while (from <= list.size() && !list.empty()) {
      const std::size_t end = std::min(list.find(L';', from), list.size());
      Name name{};
      std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(from), std::min(end - from, kNameLength),
                  name.begin());
      s.devices.push_back(name);
      from = end + 1;
    }
  }
  if (const wchar_t* mapper = _wgetenv(L"TASTREL_STANDIN_MAPPER")) setMapperName(s, mapper);
  if (const wchar_t* path = _wgetenv(L"TASTREL_STANDIN_LOG")) {
    s.file = _wfopen(path, L"ab");
    QueryPerformanceFrequency(&s.frequency);
    QueryPerformanceCounter(&s.start);
  }
}

State& state() {
  static State s;
  static const bool configured = (configureFromEnvironment(s), true);
  (void)configured;
  return s;
}

// Copies the lines not yet in the file there, each after the milliseconds since the stand-in was loaded.
void writeOut(State& s) {
  if (!s.file) return;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const double ms = 1000.0 * static_cast<double>(now.QuadPart - s.start.QuadPart) /
                    static_cast<double>(s.frequency.QuadPart);
  for (; s.fileLines < s.log.size(); ++s.fileLines)
    std::fprintf(s.file, "%.3f %s\n", ms, s.log[s.fileLines].c_str());
  std::fflush(s.file);
}

// Cuts at 32 characters and fills the rest with NULs. A text of 5 characters is followed by 27 of
// them; one of 32 or more leaves no terminator, so readers must stop at the array's end.
Name nameOf(const wchar_t* text, std::size_t length) {
  Name name{};
  std::copy_n(text, std::min(length, kNameLength), name.begin());
  return name;
}

// Null takes the mapper away, while an empty string keeps a mapper whose name is empty.
void setMapperName(State& s, const wchar_t* name) {
  s.hasMapper = name != nullptr;
  s.mapper = name ? nameOf(name, std::wcslen(name)) : Name{};
}

// Logs one call and says with what code it is to fail (MMSYSERR_NOERROR: it goes through).
MMRESULT record(State& s, const char* function, const std::string& arguments) {
  const unsigned nth = ++s.calls[function];
  s.log.push_back(arguments.empty() ? std::string(function) : std::string(function) + " " + arguments);
  if (std::string_view(function) != "midiOutOpen") writeOut(s);  // it adds the outcome to its line first
  const auto refusal = s.refusals.find({function, nth});
  return refusal == s.refusals.end() ? MMSYSERR_NOERROR : refusal->second;
}

// MIDI_MAPPER is minus one as a UINT and would otherwise be logged as 4294967295.
std::string deviceText(UINT_PTR device) {
  return device == MIDI_MAPPER ? "mapper" : std::to_string(device);
}

// Handles here are small integers cast to the pointer type, so they print as h1 or h2; a null
// handle prints as h0.
std::string handleText(HMIDIOUT handle) {
  return "h" + std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

// The handle's number when it is one the stand-in gave out and did not close.
bool isOpen(const State& s, HMIDIOUT handle) {
  // Zero must be ruled out before 1 is subtracted. After two opens and the close of h1, number 1
  // gives false, 2 gives true and 3 is out of range.
  const auto number = reinterpret_cast<std::uintptr_t>(handle);
  return number >= 1 && number <= s.open.size() && s.open[number - 1];
}

// The stand-in's texts; other codes have none.
const wchar_t* textOf(MMRESULT code) {
  switch (code) {
    case MMSYSERR_ALLOCATED:
      return L"The stand-in device is already in use";
    case MMSYSERR_NODRIVER:
      return L"No stand-in driver \u2013 nothing is installed";
    case MIDIERR_NOTREADY:
      return L"The stand-in port is busy \u2013 try \u201Eagain\u201C";
    case MMSYSERR_BADDEVICEID:
      return L"Stand-in device number out of range";
    case MMSYSERR_INVALHANDLE:
      return L"Stand-in: not a handle of mine";
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

// The count leaves the mapper out. A planned refusal has no effect on it, as the code from record
// is dropped: the return value is a number of devices, not an error code.
UINT WINAPI midiOutGetNumDevs(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  record(s, "midiOutGetNumDevs", "");
  return static_cast<UINT>(s.devices.size());
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A planned refusal wins over the argument checks below. MMSYSERR_NOERROR is zero, so any other
  // code ends the call here.
  if (const MMRESULT code = record(s, "midiOutGetDevCapsW", deviceText(device))) return code;
  if (!caps || size < sizeof(MIDIOUTCAPSW)) return MMSYSERR_INVALPARAM;
  const Name* name = nullptr;
  if (device == MIDI_MAPPER) {
    if (!s.hasMapper) return MMSYSERR_NODRIVER;
    name = &s.mapper;
  } else if (device < s.devices.size()) {
    name = &s.devices[device];
  } else {
    return MMSYSERR_BADDEVICEID;
  }
  *caps = MIDIOUTCAPSW{};
  caps->wTechnology = device == MIDI_MAPPER ? MOD_MAPPER : MOD_MIDIPORT;
  caps->wChannelMask = 0xFFFF;
  std::copy(name->begin(), name->end(), caps->szPname);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT opened, UINT device, DWORD_PTR callback, DWORD_PTR, DWORD flags) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const std::string how =
      flags == CALLBACK_NULL && callback == 0 ? "CALLBACK_NULL" : "flags " + std::to_string(flags);
  const std::string arguments = deviceText(device) + " " + how;
  MMRESULT code = record(s, "midiOutOpen", arguments);
  if (!code && !opened) code = MMSYSERR_INVALPARAM;
  if (!code && device != MIDI_MAPPER && device >= s.devices.size()) code = MMSYSERR_BADDEVICEID;
  if (!code && device == MIDI_MAPPER && !s.hasMapper) code = MMSYSERR_NODRIVER;
  if (code) {
    s.log.back() += " -> refused " + std::to_string(code);
    writeOut(s);
    return code;
  }
  s.open.push_back(true);
  *opened = reinterpret_cast<HMIDIOUT>(static_cast<std::uintptr_t>(s.open.size()));
  s.log.back() += " -> " + handleText(*opened);
  writeOut(s);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT handle, DWORD message) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Eight hex digits and the terminating NUL. Note-on 0x90 for key 60 at velocity 64 becomes
  // 00403C90, with the status in the lowest byte.
  char packed[9];
  std::snprintf(packed, sizeof packed, "%08lX", static_cast<unsigned long>(message));
  if (const MMRESULT code = record(s, "midiOutShortMsg", handleText(handle) + " " + packed)) return code;
  return isOpen(s, handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiOutReset(HMIDIOUT handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (const MMRESULT code = record(s, "midiOutReset", handleText(handle))) return code;
  return isOpen(s, handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A refused close returns before the flag changes, so the handle stays open and
  // StandInOpenHandles still counts it.
  if (const MMRESULT code = record(s, "midiOutClose", handleText(handle))) return code;
  if (!isOpen(s, handle)) return MMSYSERR_INVALHANDLE;
  s.open[reinterpret_cast<std::uintptr_t>(handle) - 1] = false;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT code, LPWSTR text, UINT length) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (const MMRESULT refused = record(s, "midiOutGetErrorTextW", std::to_string(code))) return refused;
  const wchar_t* known = textOf(code);
  if (!known) return MMSYSERR_BADERRNUM;
  if (!text || length == 0) return MMSYSERR_INVALPARAM;
  // The length includes the NUL: a buffer of 5 takes 4 characters and the NUL at index 4. A length
  // of 0 has already returned, so the subtraction cannot wrap.
  const std::size_t copied = std::min<std::size_t>(std::wcslen(known), length - 1);
  std::copy_n(known, copied, text);
  text[copied] = 0;
  return MMSYSERR_NOERROR;
}

// Leaves the system's timer alone and only logs the request; the zero returned without a refusal
// is also TIMERR_NOERROR.
MMRESULT WINAPI timeBeginPeriod(UINT period) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return record(s, "timeBeginPeriod", std::to_string(period));
}

MMRESULT WINAPI timeEndPeriod(UINT period) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return record(s, "timeEndPeriod", std::to_string(period));
}

// The rest of WinMM that a Qt program imports, unrecorded: no sounds, and the multimedia timer (Qt's event
// loop runs its precise timers on it) on a timer queue.
BOOL WINAPI PlaySoundW(LPCWSTR, HMODULE, DWORD) {
  return TRUE;
}

namespace {
struct MultimediaTimer {
  LPTIMECALLBACK callback;
  DWORD_PTR user;
  UINT id;
};
void CALLBACK multimediaTick(PVOID parameter, BOOLEAN) {
  const auto* timer = static_cast<const MultimediaTimer*>(parameter);
  timer->callback(timer->id, 0, timer->user, 0, 0);
}
std::mutex timersMutex;
std::map<UINT, std::pair<HANDLE, MultimediaTimer*>> timers;
UINT lastTimer = 0;
}  // namespace

MMRESULT WINAPI timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (!callback || (flags & (TIME_CALLBACK_EVENT_SET | TIME_CALLBACK_EVENT_PULSE))) return 0;
  std::lock_guard lock(timersMutex);
  auto* timer = new MultimediaTimer{callback, user, ++lastTimer};
  HANDLE handle = nullptr;
  const DWORD period = (flags & TIME_PERIODIC) ? std::max<UINT>(delay, 1) : 0;
  if (!CreateTimerQueueTimer(&handle, nullptr, multimediaTick, timer, delay, period, WT_EXECUTEDEFAULT)) {
    delete timer;
    return 0;
  }
  timers[timer->id] = {handle, timer};
  return timer->id;
}

MMRESULT WINAPI timeKillEvent(UINT id) {
  std::pair<HANDLE, MultimediaTimer*> timer;
  {
    std::lock_guard lock(timersMutex);
    const auto found = timers.find(id);
    if (found == timers.end()) return MMSYSERR_INVALPARAM;
    timer = found->second;
    timers.erase(found);
  }
  // Waits for a tick under way, as TIME_KILL_SYNCHRONOUS has it.
  DeleteTimerQueueTimer(nullptr, timer.first, INVALID_HANDLE_VALUE);
  delete timer.second;
  return MMSYSERR_NOERROR;
}

void StandInReset(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.devices.clear();
  setMapperName(s, L"Stand-in MIDI Mapper");
  s.calls.clear();
  s.refusals.clear();
  s.log.clear();
  // Numbering starts at h1 again, so a handle kept from before the reset is invalid until a new
  // open is given the same number.
  s.open.clear();
}

// Open handles survive, and so does their numbering: after h1 and h2 the next open still logs h3.
void StandInClearLog(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
  s.refusals.clear();
  s.log.clear();
}

// At most 32 characters are read, and the name needs no terminating NUL as long as its length is
// right.
void StandInAddDevice(const wchar_t* name, unsigned length) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.devices.push_back(nameOf(name, length));
}

void StandInSetMapperName(const wchar_t* name) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  setMapperName(s, name);
}

void StandInRefuse(const char* function, unsigned nth, unsigned code) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The function's name must match the text its export passes to record. A second entry for the
  // same name and number replaces the first.
  s.refusals[{function, nth}] = code;
}

unsigned StandInLogSize(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<unsigned>(s.log.size());
}

// Valid until the next call into the stand-in.
const char* StandInLogLine(unsigned index) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // An index past the end gives an empty string rather than null, so a std::string can be built
  // from the result directly.
  return index < s.log.size() ? s.log[index].c_str() : "";
}

unsigned StandInOpenHandles(void) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<unsigned>(std::count(s.open.begin(), s.open.end(), true));
}

}  // extern "C"
