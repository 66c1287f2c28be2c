// Latency of the built-in synthesizer: from the note-on call to the first sample above -60 dBFS at a JACK
// port connected to the synthesizer's outputs, on a JACK dummy server of this program's own.
//
//   bench_synth_latency [notes=200] [period=256] [rate=48000]
//
// A sample's time is when the meter's process callback receives the cycle that carries it. Included: the
// wait for the next cycle, the SoundFont's attack up to the threshold. Not included: the server's output
// latency on the way to a sound card (one more period with most backends).
// First it times opening the device: the first open (the SoundFont is loaded and the audio driver started)
// and then closing and opening it again, as switching away and back on the device slider does.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "engine/fluidsynth/FluidSynthService.h"
#include "tests/support/jack/JackServer.h"
#include "tests/synth/JackAudio.h"

namespace {

using tastrel::bench::percentile;

using tastrel::test::waitFor;
using tastrel::test::waitForSilence;

constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kVelocity = 100;
constexpr std::uint8_t kLowestNote = 48;
constexpr int kNoteSpan = 24;
constexpr float kThreshold = 1e-3f;

using Ms = std::chrono::duration<double, std::milli>;
constexpr int kReopens = 20;

int measure(int notes) {
  tastrel::FluidSynthService synth;
  auto start = std::chrono::steady_clock::now();
  tastrel::MidiResult opened = synth.open(0);
  const double firstOpen = Ms(std::chrono::steady_clock::now() - start).count();
  std::vector<double> reopens;
  for (int i = 0; i < kReopens && opened.ok; ++i) {
    start = std::chrono::steady_clock::now();
    synth.close();
    opened = synth.open(0);
    reopens.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }
  if (!opened.ok || synth.audioDriver() != "jack") {
    std::fprintf(stderr, "the synthesizer did not open on JACK: %s\n", opened.text.c_str());
    return 1;
  }
  std::printf("first open (SoundFont loaded, audio driver started): %.1f ms\n", firstOpen);
  std::printf("close and open again, %d times: p50 %.1f ms  max %.1f ms\n", kReopens,
              percentile(reopens, 0.5), percentile(reopens, 1.0));
  tastrel::test::JackAudioMeter meter("tastrel-bench-meter");
  if (!meter.ok() || meter.connectFrom("Tastrel synthesizer") != 2) {
    std::fprintf(stderr, "could not connect to the synthesizer's outputs\n");
    return 1;
  }

  std::vector<double> latencies;
  int missed = 0;
  for (int i = 0; i < notes; ++i) {
    if (!waitForSilence(meter, kThreshold)) {
      std::fprintf(stderr, "the synthesizer did not fall silent\n");
      return 1;
    }
    meter.arm(kThreshold);
    const std::uint64_t sent = meter.now();
    const auto note = static_cast<std::uint8_t>(kLowestNote + i % kNoteSpan);
    synth.send({kNoteOn, note, kVelocity}, std::nullopt);
    if (waitFor([&] { return meter.firstLoudTime() != 0; }, std::chrono::seconds(2))) {
      latencies.push_back(double(meter.firstLoudTime()) - double(sent));
    } else {
      ++missed;
    }
    synth.send({kControlChange, kAllSoundOff, 0}, std::nullopt);
  }
  if (latencies.empty()) {
    std::fprintf(stderr, "no note was heard\n");
    return 1;
  }
  const double periodMs = 1000.0 * meter.periodSize() / meter.sampleRate();
  std::printf("built-in synthesizer on JACK dummy, %u Hz, period %u frames (%.2f ms)\n", meter.sampleRate(),
              meter.periodSize(), periodMs);
  std::printf("note-on call to first sample above -60 dBFS, %zu notes (%d missed):\n", latencies.size(),
              missed);
  std::printf("  min %.2f ms  p50 %.2f ms  p90 %.2f ms  p99 %.2f ms  max %.2f ms\n",
              *std::min_element(latencies.begin(), latencies.end()) / 1000.0,
              percentile(latencies, 0.5) / 1000.0, percentile(latencies, 0.9) / 1000.0,
              percentile(latencies, 0.99) / 1000.0,
              *std::max_element(latencies.begin(), latencies.end()) / 1000.0);
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 200;
  const int period = argc > 2 ? std::atoi(argv[2]) : 256;
  const int rate = argc > 3 ? std::atoi(argv[3]) : 48000;
  if (notes < 1 || period < 16 || rate < 8000) {
    std::fprintf(stderr, "usage: bench_synth_latency [notes] [period] [rate]\n");
    return 2;
  }

  tastrel::test::hideDesktopAudioServers();
  try {
    tastrel::test::JackServer server(static_cast<unsigned>(period), static_cast<unsigned>(rate));
    return measure(notes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
