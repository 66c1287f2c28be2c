// Key press to sound on a headless PipeWire: the real tastrel binary under a private Xvfb with its built-in
// synthesizer (a fresh settings folder: device 0), on a PipeWire of the benchmark's own (a null sink drives
// the graph at 48 kHz, WirePlumber, the PulseAudio service). Through each way into PipeWire: the program's
// own order (its PipeWire stream), PipeWire's PulseAudio service, and PipeWire's JACK (the program started as
// pw-jack starts it); then, as a user who wants less would set it, 64 frames through the stream and through
// the PulseAudio service. The harness presses Q with XTest after a random wait and measures, on the graph's
// clock, from just before the press to the cycle that brings a meter on the sink's monitor its first sample
// above -60 dBFS.
//
//   bench_pipewire_sound [presses=100] [path/to/tastrel] [path/to/an/earlier/tastrel]
//
// With an earlier build, each way is measured with it right after this one, for a before and after on one
// machine at one time. The meter asks for 1024 frames and lets others set the quantum, so the graph runs at
// what the synthesizer's path asks for. The benchmark runs itself on PipeWire's JACK library.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Percentile.h"
#include "tests/support/pipewire/PipeWireServer.h"
#include "tests/support/program/ProgramUnderTest.h"
#include "tests/support/program/Typist.h"
#include "tests/support/program/WholeProgram.h"
#include "tests/synth/JackAudio.h"

namespace {

using tastrel::bench::percentile;
using tastrel::test::PipeWireServer;
using tastrel::test::waitFor;
using tastrel::test::waitForSilence;

using namespace std::chrono_literals;

constexpr float kThreshold = 1e-3f;  // -60 dBFS
constexpr unsigned kKeycodeQ = 24;   // middle C at the defaults

struct Way {
  const char* name;
  const char* drivers;  // TASTREL_SYNTH_AUDIO
  bool onPipeWireJack;  // and without the PulseAudio service, which an earlier build would take first
  std::vector<std::pair<std::string, std::string>> userSetting;  // what a user who wants less sets
  bool beside =
      true;  // measured with the earlier build too (it does not know what the user's setting lowers)
};

const std::vector<Way> kWays = {
    {"own order (PipeWire stream)", "", false, {}},
    {"PulseAudio service", "pulseaudio", false, {}},
    {"PipeWire's JACK (pw-jack)", "jack", true, {}},
    {"own order, 64 frames asked", "", false, {{"PIPEWIRE_LATENCY", "64/48000"}}, false},
    {"PulseAudio, 64 frames asked",
     "pulseaudio",
     false,
     {{"PULSE_PROP", "pulse.min.req=64/48000 pulse.min.quantum=64/48000"}},
     false},
};

int measure(const Way& way, const std::string& program, const std::string& label, int presses,
            const PipeWireServer& pipewire, const tastrel::test::Xvfb& xvfb,
            tastrel::test::JackAudioMeter& meter) {
  const std::string home = "/tmp/tastrel-bench-pw-" + std::to_string(::getpid());
  std::filesystem::create_directories(home + "/config");
  tastrel::test::Environment environment = pipewire.programEnvironment(way.onPipeWireJack);
  environment.emplace_back("TASTREL_SYNTH_AUDIO", way.drivers);
  if (way.onPipeWireJack) environment.emplace_back("PULSE_SERVER", "unix:/nonexistent/tastrel-bench");
  environment.insert(environment.end(), way.userSetting.begin(), way.userSetting.end());
  int result = 1;
  {
    // The runtime folder is the server's, in its environment.
    tastrel::test::Program tastrel(
        {program},
        tastrel::test::programEnvironment(
            {home, home + "/config", "", tastrel::test::DisplayServer::X11, xvfb.display()}, environment));
    tastrel::test::XClient x(xvfb.display());
    tastrel::test::XTestTypist keys(x.display());
    const unsigned long window = x.waitForWindow("Tastrel", 30s);
    if (window == 0) {
      std::fprintf(stderr, "the window did not show\n%s", tastrel.output().c_str());
    } else {
      x.focus(window);
      x.sync();
      std::this_thread::sleep_for(1s);  // the stream is linked and the graph has settled on its quantum
      std::mt19937 random(7);
      std::uniform_int_distribution<int> wait(50, 150);
      std::vector<double> latencies;
      int missed = 0;
      for (int i = 0; i < presses; ++i) {
        if (!waitForSilence(meter, kThreshold)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait(random)));  // off the cycle grid
        meter.arm(kThreshold);
        const std::uint64_t pressed = meter.now();
        keys.press(kKeycodeQ);
        if (waitFor([&] { return meter.firstLoudTime() != 0; }, 2s))
          latencies.push_back(static_cast<double>(meter.firstLoudTime()) - static_cast<double>(pressed));
        else
          ++missed;
        std::this_thread::sleep_for(30ms);
        keys.release(kKeycodeQ);
      }
      if (latencies.empty()) {
        std::fprintf(stderr, "%s: no key was heard\n%s", way.name, tastrel.output().c_str());
      } else {
        std::printf("| %-28s | %-7s | %4u | %3zu (%d) | %6.2f | %6.2f | %6.2f | %6.2f |\n", way.name,
                    label.c_str(), meter.periodSize(), latencies.size(), missed,
                    *std::min_element(latencies.begin(), latencies.end()) / 1000.0,
                    percentile(latencies, 0.5) / 1000.0, percentile(latencies, 0.99) / 1000.0,
                    *std::max_element(latencies.begin(), latencies.end()) / 1000.0);
        std::fflush(stdout);
        result = missed == 0 ? 0 : 1;
      }
    }
  }
  std::filesystem::remove_all(home);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // On PipeWire's JACK library, as pw-jack would start it.
  const std::string jack = PipeWireServer::jackLibraryDir();
  const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
  if (libraryPath == nullptr || std::string(libraryPath).find(jack) == std::string::npos) {
    ::setenv("LD_LIBRARY_PATH", jack.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    return std::perror("execv"), 1;
  }
  const int presses = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::string program = argc > 2 ? argv[2] : tastrel::test::programPath();
  const std::string earlier = argc > 3 ? argv[3] : "";
  if (presses < 1)
    return std::fprintf(stderr, "usage: bench_pipewire_sound [presses] [tastrel] [earlier]\n"), 2;

  try {
    const PipeWireServer pipewire;
    const tastrel::test::Xvfb xvfb;
    ::setenv("PIPEWIRE_LATENCY", "1024/48000", 1);
    ::setenv("PIPEWIRE_PROPS", "{ node.lock-quantum = false }", 1);
    tastrel::test::JackAudioMeter meter("tastrel-bench-meter");
    if (!meter.ok()) return std::fprintf(stderr, "the meter cannot reach PipeWire's JACK\n"), 1;
    tastrel::test::waitUntil([&] { return meter.outputPorts(PipeWireServer::kSinkName).size() == 2; }, 10s);
    if (meter.connectFrom(PipeWireServer::kSinkName) != 2)
      return std::fprintf(stderr, "the sink's monitor ports are not there\n"), 1;

    std::printf(
        "key press (XTest) to first sample above -60 dBFS at the sink's monitor, %u Hz, %d presses\n\n",
        meter.sampleRate(), presses);
    std::printf(
        "| way | build | quantum | heard (missed) | min | p50 | p99 | max ms "
        "|\n|---|---|---|---|---|---|---|---|\n");
    int result = 0;
    for (const Way& way : kWays) {
      result |= measure(way, program, "this", presses, pipewire, xvfb, meter);
      if (!earlier.empty() && way.beside)
        result |= measure(way, earlier, "earlier", presses, pipewire, xvfb, meter);
    }
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
