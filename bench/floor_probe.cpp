// The floor of press-to-MIDI latency: the least a program can do between an X key press and JACK. A bare
// Xlib window titled "floor-probe"; each key press or release queues a note-on or note-off (channel 16, the
// keycode as note) for its JACK MIDI output, which is connected to the port named on the command line. The
// JACK cycle writes what is queued at its start, as the program's own JACK output does. With
// TASTREL_LATENCY_PROBE_LOG set (bench_whole_program breakdown) it marks when it has read a key press and
// when the note-on is in its ring, as the benchmark build of the program does.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/latency_probe/ProbeLog.h"
#include "engine/LatencyProbe.h"

namespace {

constexpr std::uint8_t kNoteOn = 0x9F;
constexpr std::uint8_t kNoteOff = 0x8F;
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kSevenBits = 0x7F;

jack_port_t* g_port = nullptr;
jack_ringbuffer_t* g_queue = nullptr;

namespace probe = tastrel::latency_probe;

probe::Log* openLog() {
  const char* path = std::getenv(probe::kLogVariable);
  if (!path) return nullptr;
  const int fd = ::open(path, O_RDWR);
  if (fd < 0) return nullptr;
  void* mapped = ::mmap(nullptr, sizeof(probe::Log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return mapped == MAP_FAILED ? nullptr : static_cast<probe::Log*>(mapped);
}

probe::Log* const g_log = openLog();

void mark(probe::Point point) {
  if (!g_log) return;
  const std::int64_t now = probe::probeNow();
  const std::uint64_t index = g_log->count.fetch_add(1, std::memory_order_relaxed);
  if (index >= probe::kLogCapacity) return;
  g_log->records[index].nanos = now;
  g_log->records[index].point.store(static_cast<std::uint32_t>(point), std::memory_order_release);
}

int process(jack_nframes_t frames, void*) {
  void* buffer = jack_port_get_buffer(g_port, frames);
  jack_midi_clear_buffer(buffer);
  std::array<std::uint8_t, 3> message{};
  while (jack_ringbuffer_read_space(g_queue) >= message.size()) {
    jack_ringbuffer_read(g_queue, reinterpret_cast<char*>(message.data()), message.size());
    if (jack_midi_data_t* data = jack_midi_event_reserve(buffer, 0, message.size()))
      for (std::size_t i = 0; i < message.size(); ++i) data[i] = message[i];
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <JACK MIDI input port to send to>\n", argv[0]);
    return 2;
  }
  jack_client_t* client = jack_client_open("floor-probe", JackNoStartServer, nullptr);
  if (!client) {
    std::fprintf(stderr, "floor-probe: no JACK server\n");
    return 1;
  }
  g_queue = jack_ringbuffer_create(4096);
  g_port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(client, process, nullptr);
  if (!g_port || jack_activate(client) != 0 || jack_connect(client, jack_port_name(g_port), argv[1]) != 0) {
    std::fprintf(stderr, "floor-probe: cannot connect to %s\n", argv[1]);
    return 1;
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "floor-probe: no display\n");
    return 1;
  }
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
  XStoreName(display, window, "floor-probe");
  Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &deleteWindow, 1);
  XSelectInput(display, window, KeyPressMask | KeyReleaseMask);
  XMapWindow(display, window);
  XFlush(display);

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == KeyPress || event.type == KeyRelease) {
      if (event.type == KeyPress) mark(probe::Point::XEventRead);
      const std::array<std::uint8_t, 3> message{event.type == KeyPress ? kNoteOn : kNoteOff,
                                                static_cast<std::uint8_t>(event.xkey.keycode & kSevenBits),
                                                event.type == KeyPress ? kVelocity : std::uint8_t{0}};
      jack_ringbuffer_write(g_queue, reinterpret_cast<const char*>(message.data()), message.size());
      if (event.type == KeyPress) mark(probe::Point::RingPush);
    } else if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
      break;
    }
  }
  jack_client_close(client);
  XCloseDisplay(display);
  jack_ringbuffer_free(g_queue);
  return 0;
}
