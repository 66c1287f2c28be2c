// Whole-program figures of the real binary under Xvfb with a private JACK server (dummy backend):
//   latency  press-to-MIDI: XTest key press sent -> note-on at a JACK receiver, for Tastrel and, in the same
//            run and alternating in blocks, for the floor probe (bench_floor_probe);
//   startup  exec to main window mapped, median of N;
//   idle     resident memory and CPU of an idle window, and CPU with the arpeggiator at 250 bpm.
// Usage: bench_whole_program [latency [presses]] [startup [runs]] [idle [seconds]]   (all three by default)
// BENCH_JACK_PERIOD sets the JACK period of the latency run in frames at 48 kHz (default 256; 64 overruns
// often on a loaded machine). BENCH_BEFORE_PROGRAM names a second build of the program (an earlier commit's),
// measured in the same run beside the other two, on the same servers.
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "tests/stress/support/Session.h"

namespace {

using tastrel::bench::percentile;

using namespace std::chrono_literals;
using tastrel::test::Session;
using tastrel::test::SessionOptions;

constexpr unsigned kLatencyPeriod = 256;  // frames at 48 kHz: 5.33 ms cycles, as the JACK tests use
constexpr std::uint8_t kKindMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;

struct Summary {
  double p50, p99, max, mean;
};

Summary summarise(std::vector<double> values) {
  if (values.empty()) return {0, 0, 0, 0};
  double sum = 0;
  for (double v : values) sum += v;
  return {percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0),
          sum / static_cast<double>(values.size())};
}

bool startOrSay(Session& session, const SessionOptions& options) {
  std::string why;
  if (session.start(options, why)) return true;
  std::fprintf(stderr, "the program did not start: %s\n", why.c_str());
  return false;
}

// One press and release on the focused window; the press's latency in ms, or a negative value when no
// note-on came.
double pressOnce(Session& session, unsigned keycode, std::uint8_t channelStatus) {
  auto& receiver = *session.receiver();
  const std::size_t before = receiver.events().size();
  const jack_time_t sent = jack_get_time();
  session.x().key(keycode, true);
  double latency = -1;
  tastrel::test::waitUntil(
      [&] {
        const auto events = receiver.events();
        for (std::size_t i = before; i < events.size(); ++i) {
          if (events[i].bytes[0] == channelStatus && events[i].bytes[2] > 0) {
            const auto frames = static_cast<std::int32_t>(events[i].frame - receiver.framesAt(sent));
            latency = 1000.0 * frames / receiver.sampleRate();
            return true;
          }
        }
        return false;
      },
      2s);
  session.x().key(keycode, false);
  std::this_thread::sleep_for(10ms);
  return latency;
}

int latency(int presses) {
  const char* periodText = std::getenv("BENCH_JACK_PERIOD");
  const unsigned period = periodText ? static_cast<unsigned>(std::atoi(periodText)) : kLatencyPeriod;
  Session session(period);
  session.x().setAutoRepeat(false);
  if (!startOrSay(session, {})) return 1;
  const unsigned key = tastrel::test::noteKeycodes().front();
  pressOnce(session, key, kNoteOn);

  tastrel::test::Program floor({BENCH_FLOOR_PROBE_PATH, session.receiver()->portName()},
                               {{"DISPLAY", std::getenv("DISPLAY")}});
  const unsigned long floorWindow = session.x().waitForWindow("floor-probe", 10s);
  if (floorWindow == 0) {
    std::fprintf(stderr, "the floor probe did not start: %s\n", floor.output().c_str());
    return 1;
  }

  // An earlier build, with a settings folder of its own that names the same receiver.
  std::unique_ptr<tastrel::test::Program> before;
  unsigned long beforeWindow = 0;
  if (const char* beforePath = std::getenv("BENCH_BEFORE_PROGRAM")) {
    const std::string config = session.home() + "/before-config";
    std::filesystem::create_directories(config);
    std::ofstream(config + "/Tastrel.ini") << "[Setup]\nDevice=" << session.receiverDevice() << "\n";
    before = std::make_unique<tastrel::test::Program>(
        std::vector<std::string>{beforePath},
        std::vector<std::pair<std::string, std::string>>{{"DISPLAY", std::getenv("DISPLAY")},
                                                         {"HOME", session.home()},
                                                         {"XDG_CONFIG_HOME", config},
                                                         {"XDG_RUNTIME_DIR", ""},
                                                         {"QT_QPA_PLATFORM", "xcb"},
                                                         {"JACK_NO_START_SERVER", "1"}});
    tastrel::test::waitUntil(
        [&] {
          for (const unsigned long window : session.x().windowsNamed("Tastrel"))
            if (window != session.window() &&
                session.x().size(window).first == tastrel::test::kMainWindowWidth)
              beforeWindow = window;
          return beforeWindow != 0;
        },
        30s);
    if (beforeWindow == 0) {
      std::fprintf(stderr, "the earlier build did not start: %s\n", before->output().c_str());
      return 1;
    }
  }

  // Blocks of 50 presses, taking turns, so that all see the same machine; a random pause before each press
  // spreads the presses over the phase of the JACK cycle.
  struct Participant {
    const char* name;
    unsigned long window;
    std::uint8_t status;  // the note-on's status byte it sends
    std::vector<double> latencies;
    int missed = 0;
  };
  std::vector<Participant> participants = {{"Tastrel", session.window(), kNoteOn, {}},
                                           {"floor probe", floorWindow, 0x9F, {}}};
  if (before) participants.push_back({"earlier build", beforeWindow, kNoteOn, {}});
  std::mt19937 random(1);
  const auto fewest = [&] {
    std::size_t least = participants.front().latencies.size();
    for (const Participant& p : participants) least = std::min(least, p.latencies.size());
    return static_cast<int>(least);
  };
  for (std::size_t block = 0; fewest() < presses; ++block) {
    Participant& who = participants[block % participants.size()];
    // A press that is not counted shows that the window has taken the keyboard.
    for (int attempt = 0; attempt < 10; ++attempt) {
      session.x().focus(who.window);
      std::this_thread::sleep_for(200ms);
      if (pressOnce(session, key, who.status) >= 0) break;
    }
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 9000)(random)));
      const double ms = pressOnce(session, key, who.status);
      if (ms < 0)
        ++who.missed;
      else
        who.latencies.push_back(ms);
    }
  }
  int missed = 0;
  for (const Participant& p : participants) missed += p.missed;
  std::printf(
      "press-to-MIDI latency, JACK dummy backend, %u frames at %u Hz (%.2f ms cycles), %zu presses each, "
      "%d missed, %d JACK overruns\n",
      period, session.receiver()->sampleRate(), 1000.0 * period / session.receiver()->sampleRate(),
      participants.front().latencies.size(), missed, session.jackOverruns());
  const Summary f = summarise(participants[1].latencies);
  for (const Participant& p : participants) {
    const Summary t = summarise(p.latencies);
    std::printf("  %-14s p50 %6.3f  p99 %6.3f  max %6.3f  mean %6.3f ms  (missed %d)", p.name, t.p50, t.p99,
                t.max, t.mean, p.missed);
    if (&p != &participants[1])
      std::printf("  - floor: p50 %+.3f, mean %+.3f; / floor: p50 %.2f", t.p50 - f.p50, t.mean - f.mean,
                  t.p50 / f.p50);
    std::printf("\n");
  }
  if (before) before->kill();
  session.x().focus(session.window());
  session.finish();
  return 0;
}

int startup(int runs) {
  Session session;
  std::vector<double> times;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (!startOrSay(session, {})) return 1;
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    session.finish();
    std::this_thread::sleep_for(300ms);
  }
  const Summary s = summarise(times);
  std::sort(times.begin(), times.end());
  std::printf("start-up, exec to main window mapped, %d runs: median %.1f ms (min %.1f, max %.1f)\n", runs,
              s.p50, times.front(), s.max);
  return 0;
}

int idle(int seconds) {
  long rss = 0, anon = 0, file = 0, shmem = 0;
  double idleCpu = 0;
  {
    Session session;
    if (!startOrSay(session, {})) return 1;
    std::this_thread::sleep_for(3s);
    rss = session.program().residentKb();
    anon = session.program().residentKb("RssAnon");
    file = session.program().residentKb("RssFile");
    shmem = session.program().residentKb("RssShmem");
    const auto cpu0 = session.program().cpuTime();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto cpu1 = session.program().cpuTime();
    idleCpu = 100.0 * static_cast<double>((cpu1 - cpu0).count()) / (seconds * 1e6);
    session.finish();
  }
  std::printf(
      "idle window: resident %ld kB (own %ld, files %ld, shared memory %ld), CPU %.2f %% of one core over %d "
      "s\n",
      rss, anon, file, shmem, idleCpu, seconds);

  // One JACK server at a time: the first session is gone before this one starts its own.
  Session playing;
  SessionOptions fast;
  fast.settings = "[setup]\nbpm=230\n";  // 250 bpm
  if (!startOrSay(playing, fast)) return 1;
  playing.x().key(tastrel::test::kAltKeycode, true);
  playing.x().tap(tastrel::test::kDigit4Keycode);
  playing.x().key(tastrel::test::kAltKeycode, false);
  std::this_thread::sleep_for(2s);
  const std::size_t notes0 = playing.noteEvents().size();
  const auto cpu0 = playing.program().cpuTime();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto cpu1 = playing.program().cpuTime();
  const std::size_t notes1 = playing.noteEvents().size();
  const long rssPlaying = playing.program().residentKb();
  const double arpCpu = 100.0 * static_cast<double>((cpu1 - cpu0).count()) / (seconds * 1e6);
  playing.finish();
  std::printf("arpeggiator at 250 bpm: CPU %.2f %% of one core, resident %ld kB, %zu note messages in %d s\n",
              arpCpu, rssPlaying, notes1 - notes0, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = {"latency", "startup", "idle"};
  int failed = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool hasNumber = i + 1 < args.size() && std::isdigit(static_cast<unsigned char>(args[i + 1][0]));
    const int number = hasNumber ? std::atoi(args[i + 1].c_str()) : 0;
    if (args[i] == "latency")
      failed |= latency(hasNumber ? number : 500);
    else if (args[i] == "startup")
      failed |= startup(hasNumber ? number : 10);
    else if (args[i] == "idle")
      failed |= idle(hasNumber ? number : 10);
    else {
      std::fprintf(stderr, "unknown: %s\n", args[i].c_str());
      return 2;
    }
    if (hasNumber) ++i;
  }
  return failed;
}
