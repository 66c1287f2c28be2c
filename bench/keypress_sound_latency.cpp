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
#include "tests/support/jack/JackServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/Typist.h"
#include "tests/support/program/WholeProgram.h"
#include "tests/synth/JackAudio.h"

namespace {

using tastrel::bench::percentile;

using tastrel::test::waitFor;
using tastrel::test::waitForSilence;

using namespace std::chrono_literals;

constexpr float kThreshold = 1e-3f;  // -60 dBFS
constexpr unsigned kKeycodeQ = 24;   // X11 keycode of Q: middle C at the defaults
const char* const kSynthClient = "Tastrel synthesizer";

int measure(int presses, tastrel::test::XClient& x) {
  tastrel::test::JackAudioMeter meter("tastrel-bench-meter");
  if (!meter.ok()) return std::fprintf(stderr, "the meter cannot reach the JACK server\n"), 1;
  const bool appeared = waitFor([&] { return meter.hasOutputs(kSynthClient); }, 30s);
  std::this_thread::sleep_for(1s);  // its ports are registered before its client is active
  if (!appeared || meter.connectFrom(kSynthClient) != 2) {
    return std::fprintf(stderr, "the program's synthesizer did not appear on JACK\n"), 1;
  }
  const unsigned long window = x.waitForWindow("Tastrel", 20s);
  if (window == 0 || !x.focus(window)) {
    return std::fprintf(stderr, "the program's window did not appear\n"), 1;
  }
  std::this_thread::sleep_for(500ms);

  tastrel::test::XTestTypist keys(x.display());
  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < presses; ++i) {
    if (!waitForSilence(meter, kThreshold))
      return std::fprintf(stderr, "the synthesizer did not fall silent\n"), 1;
    meter.arm(kThreshold);
    const std::uint64_t pressed = meter.now();
    keys.press(kKeycodeQ);
    if (waitFor([&] { return meter.firstLoudTime() != 0; }, 2s)) {
      latencies.push_back(static_cast<double>(meter.firstLoudTime()) - static_cast<double>(pressed));
    } else {
      ++missed;
    }
    std::this_thread::sleep_for(30ms);
    keys.release(kKeycodeQ);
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
  const std::string program = argc > 3 ? argv[3] : tastrel::test::programPath();
  if (presses < 1 || period < 16)
    return std::fprintf(stderr, "usage: bench_keypress_sound [presses] [period]\n"), 2;

  tastrel::test::hideDesktopAudioServers();
  try {
    tastrel::test::JackServer server(static_cast<unsigned>(period));
    const tastrel::test::Xvfb xvfb;
    tastrel::test::XClient x(xvfb.display());

    // A fresh settings folder: device 0, the built-in synthesizer.
    const std::string home = "/tmp/tastrel-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(home + "/config");
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    int result = 1;
    {
      tastrel::test::Program tastrel(
          {program}, tastrel::test::programEnvironment(
                         {home, home + "/config", home, tastrel::test::DisplayServer::X11, xvfb.display()}));
      result = measure(presses, x);
      if (result != 0) std::fprintf(stderr, "%s", tastrel.output().c_str());
    }
    std::filesystem::remove_all(home);
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
