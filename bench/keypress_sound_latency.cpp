// The whole program, from a key press to sound: the real tastrel binary under a private Xvfb, its built-in
// synthesizer as device 0 (a fresh settings folder) sounding through FluidSynth's JACK audio driver on a
// private jackd with the dummy backend. The harness presses Q with XTest and measures, on JACK's clock,
// from just before the press to the JACK cycle that brings a meter connected to the synthesizer's outputs
// its first sample above -60 dBFS. Then it releases the key and waits for silence.
//
//   bench_keypress_sound [presses=100] [period=256] [path/to/tastrel]
//
// Included: X server to Qt to the window's key handling, the engine, FluidSynth's event queue, the wait for
// the next JACK cycle, the SoundFont's attack up to the threshold. Not included: a sound card's output
// latency (one more period with most backends).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Percentile.h"
#include "tests/stress/support/WholeProgram.h"
#include "tests/support/jack/JackServer.h"
#include "tests/synth/JackAudio.h"

namespace {

using tastrel::bench::percentile;

using tastrel::test::waitFor;
using tastrel::test::waitForSilence;

using namespace std::chrono_literals;

constexpr float kThreshold = 1e-3f;  // -60 dBFS
constexpr unsigned kKeycodeQ = 24;   // X11 keycode of Q: middle C at the defaults
const char* const kSynthClient = "Tastrel synthesizer";

int xdotool(const std::string& display, const std::string& arguments) {
  return std::system(("DISPLAY=" + display + " timeout 20 xdotool " + arguments + " >/dev/null").c_str());
}

int measure(int presses, const std::string& display, Display* x) {
  tastrel::test::JackAudioMeter meter("tastrel-bench-meter");
  if (!meter.ok()) return std::fprintf(stderr, "the meter cannot reach the JACK server\n"), 1;
  const bool appeared = waitFor([&] { return meter.hasOutputs(kSynthClient); }, 30s);
  std::this_thread::sleep_for(1s);  // its ports are registered before its client is active
  if (!appeared || meter.connectFrom(kSynthClient) != 2) {
    return std::fprintf(stderr, "the program's synthesizer did not appear on JACK\n"), 1;
  }
  if (xdotool(display, "search --sync --onlyvisible --name '^Tastrel$' windowfocus --sync") != 0) {
    return std::fprintf(stderr, "the program's window did not appear\n"), 1;
  }
  std::this_thread::sleep_for(500ms);

  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < presses; ++i) {
    if (!waitForSilence(meter, kThreshold))
      return std::fprintf(stderr, "the synthesizer did not fall silent\n"), 1;
    meter.arm(kThreshold);
    const std::uint64_t pressed = meter.now();
    XTestFakeKeyEvent(x, kKeycodeQ, True, CurrentTime);
    XFlush(x);
    if (waitFor([&] { return meter.firstLoudTime() != 0; }, 2s)) {
      latencies.push_back(static_cast<double>(meter.firstLoudTime()) - static_cast<double>(pressed));
    } else {
      ++missed;
    }
    std::this_thread::sleep_for(30ms);
    XTestFakeKeyEvent(x, kKeycodeQ, False, CurrentTime);
    XFlush(x);
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + i * 37 % 100));  // off the cycle grid
  }
  if (latencies.empty()) return std::fprintf(stderr, "no key was heard\n"), 1;
  std::printf("key press (XTest) to first sample above -60 dBFS, %u Hz, period %u frames (%.2f ms)\n",
              meter.sampleRate(), meter.periodSize(), 1000.0 * meter.periodSize() / meter.sampleRate());
  std::printf("%zu presses (%d not heard): min %.2f  p50 %.2f  p90 %.2f  p99 %.2f  max %.2f ms\n",
              latencies.size(), missed, *std::min_element(latencies.begin(), latencies.end()) / 1000.0,
              percentile(latencies, 0.5) / 1000.0, percentile(latencies, 0.9) / 1000.0,
              percentile(latencies, 0.99) / 1000.0,
              *std::max_element(latencies.begin(), latencies.end()) / 1000.0);
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int presses = argc > 1 ? std::atoi(argv[1]) : 100;
  const int period = argc > 2 ? std::atoi(argv[2]) : 256;
  const std::string program = argc > 3 ? argv[3] : TASTREL_BINARY;
  if (presses < 1 || period < 16)
    return std::fprintf(stderr, "usage: bench_keypress_sound [presses] [period]\n"), 2;

  tastrel::test::hideDesktopAudioServers();
  try {
    tastrel::test::JackServer server(static_cast<unsigned>(period));
    const tastrel::test::Xvfb xvfb;
    const std::string& display = xvfb.display();
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return std::fprintf(stderr, "cannot open %s\n", display.c_str()), 1;

    // A fresh settings folder: device 0, the built-in synthesizer.
    const std::string home = "/tmp/tastrel-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(home + "/config");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    int result = 1;
    {
      tastrel::test::Program tastrel({program}, {{"DISPLAY", display},
                                                 {"HOME", home},
                                                 {"XDG_CONFIG_HOME", home + "/config"},
                                                 {"XDG_RUNTIME_DIR", home},
                                                 {"QT_QPA_PLATFORM", "xcb"}});
      result = measure(presses, display, x);
      if (result != 0) std::fprintf(stderr, "%s", tastrel.output().c_str());
    }
    XCloseDisplay(x);
    std::filesystem::remove_all(home);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
