#pragma once

// Timestamps along a key press's way from the X server to the JACK port's ring, for the benchmark build
// only. bench/CMakeLists.txt builds `tastrel_latency_probe` from the probe variants of the libraries that
// mark (cmake/LatencyProbe.cmake: the same files compiled with TASTREL_LATENCY_PROBE), and
// bench/latency_probe/ProbeLog.cpp records the marks; in every other build TASTREL_LATENCY_MARK compiles to
// nothing and no code of it is in the program. A mark in a library that has no probe variant would be lost
// from the benchmark build without a word: it fails to compile instead.
namespace tastrel::latency_probe {

// The points of a key press's way (the own connection's two, which come first where it is used, last).
enum class Point : unsigned {
  XEventRead = 1,     // Qt's X event reader thread has read the key press from the X connection
  WindowThread,       // the window thread starts handling it (Qt's native event filters)
  Preview,            // KeyPreview sees it (ShortcutOverride or KeyPress of the window's QWindow)
  FormKeyDown,        // TForm1::FormKeyDown is entered
  Engine,             // TTastrel::KeyDown is entered
  Port,               // JackMidiService::send is entered
  RingPush,           // the message is in the ring to JACK's process thread
  StatusLine,         // FormKeyDown has set the status line (the last thing the press does)
  ProcessPop,         // JACK's process thread has written a message into the cycle's buffer
  OwnConnectionRead,  // the window thread has read it from the program's own X connection (app/X11KeyTap)
  WindowThreadWake,   // the window thread's poll() has returned with the own X connection readable
  Count
};

#if defined(TASTREL_LATENCY_PROBE)
void mark(Point point) noexcept;
// The file descriptor of the program's own X connection, whose readiness the window thread's poll() marks.
void watchOwnConnection(int fd) noexcept;
#endif

}  // namespace tastrel::latency_probe

#if defined(TASTREL_LATENCY_PROBE)
#define TASTREL_LATENCY_MARK(point) ::tastrel::latency_probe::mark(::tastrel::latency_probe::Point::point)
#elif defined(TASTREL_LATENCY_PROBE_VARIANT)
#define TASTREL_LATENCY_MARK(point) static_cast<void>(0)
#else
#define TASTREL_LATENCY_MARK(point)                                                                  \
  static_assert(false,                                                                               \
                "this library marks a key press's way but has no latency-probe variant: declare it " \
                "with tastrel_latency_probe_library() (cmake/LatencyProbe.cmake)")
#endif
