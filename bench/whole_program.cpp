// Whole-program figures of the real binary under Xvfb with a private JACK server (dummy backend):
//   latency  press-to-MIDI: XTest key press sent -> note-on at a JACK receiver, for Tastrel and, in the same
//            run and alternating in blocks, for the floor probe (bench_floor_probe);
//   startup  exec to main window mapped, median of N;
//   idle     resident memory and CPU of an idle window, and CPU with the arpeggiator at 250 bpm.
//   breakdown the same with the benchmark build of the program (tastrel_latency_probe) in the place of the
//            program, and where its time goes: timestamps from the XTest request through Qt's reader
//            thread, the window thread, the key preview, the engine and the port to the ring and the JACK
//            cycle;
// Usage: bench_whole_program [latency [presses]] [breakdown [presses]] [startup [runs]] [idle [seconds]]
//        (latency, startup and idle by default)
// BENCH_JACK_PERIOD sets the JACK period of the latency run in frames at 48 kHz (default 256; 64 and 16
// overrun often on a loaded machine), BENCH_JACK_REALTIME=1 runs jackd with real-time scheduling (root),
// BENCH_BUSY=1 keeps every core busy meanwhile (tests/support/program/WholeProgram.h's BusyLoops).
// BENCH_BEFORE_PROGRAM names a second build of the program (an earlier commit's), measured in the same run
// beside the other two, on the same servers; BENCH_PEER_JACK_KEYBOARD names a jack-keyboard binary (Debian's
// jack-keyboard 2.7.2), measured there too, with -t (note-ons at offset 0).
#include <fcntl.h>
#include <jack/jack.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "bench/latency_probe/ProbeLog.h"
#include "engine/LatencyProbe.h"
#include "tests/support/program/Session.h"

namespace {

using tastrel::bench::percentile;

using namespace std::chrono_literals;
using tastrel::test::Session;
using tastrel::test::SessionOptions;

constexpr unsigned kLatencyPeriod = 256;  // frames at 48 kHz: 5.33 ms cycles, as the JACK tests use
constexpr std::uint8_t kKindMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kFloorNoteOn = 0x9F;

namespace probe = tastrel::latency_probe;
constexpr std::size_t kPoints = static_cast<std::size_t>(probe::Point::Count);
constexpr std::int64_t kMarkDisorder = 5'000'000;  // ns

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

// The benchmark build's timestamps (bench/latency_probe/ProbeLog.h), in a file this process maps too.
class ProbeLogFile {
 public:
  explicit ProbeLogFile(const std::string& path) : m_path(path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || ::ftruncate(fd, sizeof(probe::Log)) != 0) throw std::runtime_error("cannot make " + path);
    void* mapped = ::mmap(nullptr, sizeof(probe::Log), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) throw std::runtime_error("cannot map " + path);
    m_log = static_cast<probe::Log*>(mapped);
  }
  ~ProbeLogFile() { ::munmap(m_log, sizeof(probe::Log)); }
  ProbeLogFile(const ProbeLogFile&) = delete;
  ProbeLogFile& operator=(const ProbeLogFile&) = delete;
  const std::string& path() const { return m_path; }

  // The first time each point was marked at or after `since` (ns); 0 for a point not marked. `counts`, when
  // given, gets how often each was marked.
  std::array<std::int64_t, kPoints> firstMarks(std::int64_t since,
                                               std::array<int, kPoints>* counts = nullptr) const {
    std::array<std::int64_t, kPoints> first{};
    if (counts) counts->fill(0);
    const std::uint64_t count = std::min<std::uint64_t>(m_log->count.load(), probe::kLogCapacity);
    for (std::uint64_t i = count; i-- > 0;) {
      const probe::Record& record = m_log->records[i];
      const std::uint32_t point = record.point.load(std::memory_order_acquire);
      if (point == 0 || point >= kPoints) continue;
      // Records are taken in about the order of their times; the earlier press's are 10 ms older at least.
      if (record.nanos < since - kMarkDisorder) break;
      if (record.nanos < since) continue;
      first[point] = record.nanos;  // earlier ones overwrite later ones
      if (counts) ++(*counts)[point];
    }
    return first;
  }
  bool marked(std::int64_t since, probe::Point point) const {
    return firstMarks(since)[static_cast<std::size_t>(point)] != 0;
  }

 private:
  std::string m_path;
  probe::Log* m_log = nullptr;
};

struct Press {
  double latency = -1;    // ms from the XTest request to the note-on's frame; negative when none came
  std::int64_t sent = 0;  // CLOCK_MONOTONIC_RAW ns just before the request was flushed
  std::array<std::int64_t, kPoints> marks{};  // of the benchmark build or the floor probe, when they mark
  std::array<int, kPoints> counts{};          // how often each point was marked for the press
};

// One press and release on the focused window.
Press pressOnce(Session& session, unsigned keycode, std::uint8_t channelStatus, const ProbeLogFile* log) {
  auto& receiver = *session.receiver();
  const std::size_t before = receiver.events().size();
  Press press;
  const jack_time_t sent = jack_get_time();
  press.sent = probe::probeNow();
  session.keys().key(keycode, true);
  tastrel::test::waitUntil(
      [&] {
        const auto events = receiver.events();
        for (std::size_t i = before; i < events.size(); ++i) {
          if (events[i].bytes[0] == channelStatus && events[i].bytes[2] > 0) {
            const auto frames = static_cast<std::int32_t>(events[i].frame - receiver.framesAt(sent));
            press.latency = 1000.0 * frames / receiver.sampleRate();
            return true;
          }
        }
        return false;
      },
      2s);
  if (log) {
    // The press is done once the status line is set and Qt's event has reached the window thread, which
    // comes later where the early way handled the key (the floor probe has neither: its ring push is last).
    tastrel::test::waitUntil(
        [&] {
          if (channelStatus == kFloorNoteOn) return log->marked(press.sent, probe::Point::RingPush);
          return log->marked(press.sent, probe::Point::StatusLine) &&
                 log->marked(press.sent, probe::Point::WindowThread);
        },
        100ms);
    press.marks = log->firstMarks(press.sent, &press.counts);
  }
  session.keys().key(keycode, false);
  std::this_thread::sleep_for(10ms);
  return press;
}

double sinceSent(const Press& press, probe::Point point) {
  const std::int64_t at = press.marks[static_cast<std::size_t>(point)];
  return at == 0 ? NAN : static_cast<double>(at - press.sent) / 1e6;
}

double between(const Press& press, probe::Point from, probe::Point to) {
  return sinceSent(press, to) - sinceSent(press, from);
}

struct Segment {
  const char* name;
  probe::Point from;  // Count: from the XTest request
  probe::Point to;
};

double segment(const Press& press, const Segment& s) {
  return s.from == probe::Point::Count ? sinceSent(press, s.to) : between(press, s.from, s.to);
}

std::vector<double> column(const std::vector<Press>& presses, const Segment& s) {
  std::vector<double> values;
  for (const Press& press : presses)
    if (const double v = segment(press, s); !std::isnan(v)) values.push_back(v);
  return values;
}

// Where the time of the benchmark build's presses went, as percentiles of each step, and the slowest presses
// (by the time to the ring) step by step.
void printBreakdown(const std::vector<Press>& tastrel, const std::vector<Press>& floor) {
  using P = probe::Point;
  const Segment steps[] = {
      {"XTest request -> read by Qt's reader thread", P::Count, P::XEventRead},
      {"XTest request -> read by the window thread, own connection", P::Count, P::OwnConnectionRead},
      {"XTest request -> window thread's poll(): own connection ready", P::Count, P::WindowThreadWake},
      {"poll() sees own connection ready -> own connection read", P::WindowThreadWake, P::OwnConnectionRead},
      {"Qt's reader thread -> Qt's event on the window thread", P::XEventRead, P::WindowThread},
      {"Qt's event on the window thread -> KeyPreview", P::WindowThread, P::Preview},
      {"own connection read -> KeyPreview", P::OwnConnectionRead, P::Preview},
      {"KeyPreview -> FormKeyDown", P::Preview, P::FormKeyDown},
      {"FormKeyDown -> engine KeyDown", P::FormKeyDown, P::Engine},
      {"engine -> port (JackMidiService::send)", P::Engine, P::Port},
      {"port -> in the ring", P::Port, P::RingPush},
      {"XTest request -> in the ring (sum)", P::Count, P::RingPush},
      {"in the ring -> status line set", P::RingPush, P::StatusLine},
      {"in the ring -> Qt's event on the window thread", P::RingPush, P::WindowThread},
      {"in the ring -> written into a JACK cycle", P::RingPush, P::ProcessPop},
  };
  const Segment floorSteps[] = {
      {"floor: XTest request -> X event read", P::Count, P::XEventRead},
      {"floor: XTest request -> in the ring", P::Count, P::RingPush},
  };
  std::printf("  where the time goes, ms (%zu presses of the benchmark build, %zu of the floor probe):\n",
              tastrel.size(), floor.size());
  std::printf("  %-56s %8s %8s %8s %8s %8s\n", "step", "p10", "p50", "p90", "p99", "max");
  const auto row = [](const Segment& s, const std::vector<double>& values) {
    std::printf("  %-56s %8.3f %8.3f %8.3f %8.3f %8.3f\n", s.name, percentile(values, 0.1),
                percentile(values, 0.5), percentile(values, 0.9), percentile(values, 0.99),
                percentile(values, 1.0));
  };
  for (const Segment& s : steps) row(s, column(tastrel, s));
  for (const Segment& s : floorSteps) row(s, column(floor, s));

  // The slowest presses to the ring, each step by step.
  std::vector<const Press*> slowest;
  for (const Press& press : tastrel)
    if (!std::isnan(sinceSent(press, P::RingPush))) slowest.push_back(&press);
  std::sort(slowest.begin(), slowest.end(), [](const Press* a, const Press* b) {
    return sinceSent(*a, P::RingPush) > sinceSent(*b, P::RingPush);
  });
  slowest.resize(std::min<std::size_t>(slowest.size(), 5));
  std::printf(
      "  the slowest presses to the ring, ms since the XTest request at: Qt's reader thread, own "
      "connection, Qt's event on the window thread, KeyPreview, FormKeyDown, engine, port, ring | "
      "press-to-MIDI:\n");
  const P order[] = {P::XEventRead, P::OwnConnectionRead, P::WindowThread,
                     P::Preview,    P::FormKeyDown,       P::Engine,
                     P::Port,       P::RingPush};
  for (const Press* press : slowest) {
    std::printf("   ");
    for (const P point : order) std::printf(" %7.3f", sinceSent(*press, point));
    std::printf(" | %7.3f\n", press->latency);
  }
  // Each press is handled once: KeyPreview passes it to the window once, whichever way it came first.
  int twice = 0, never = 0;
  for (const Press& press : tastrel) {
    const int previews = press.counts[static_cast<std::size_t>(P::Preview)];
    twice += previews > 1;
    never += previews == 0;
  }
  std::printf("  presses KeyPreview handled more than once: %d, never: %d\n", twice, never);
}

// Press-to-MIDI of this build (or, with `probeBuild`, of its benchmark build, which also shows where the time
// goes) and the floor probe, and of an earlier build when BENCH_BEFORE_PROGRAM names one.
int latency(int presses, bool probeBuild) {
  const char* periodText = std::getenv("BENCH_JACK_PERIOD");
  const unsigned period = periodText ? static_cast<unsigned>(std::atoi(periodText)) : kLatencyPeriod;
  const bool realtime = std::getenv("BENCH_JACK_REALTIME") && std::atoi(std::getenv("BENCH_JACK_REALTIME"));
  const bool busy = std::getenv("BENCH_BUSY") && std::atoi(std::getenv("BENCH_BUSY"));
  Session session(period, realtime);
  session.x().setAutoRepeat(false);
  std::unique_ptr<ProbeLogFile> log, floorLog;
  SessionOptions options;
  if (probeBuild) {
#if defined(BENCH_LATENCY_PROBE_PATH)
    log = std::make_unique<ProbeLogFile>(session.home() + "/probe.log");
    floorLog = std::make_unique<ProbeLogFile>(session.home() + "/floor-probe.log");
    options.command = {BENCH_LATENCY_PROBE_PATH};
    options.environment = {{probe::kLogVariable, log->path()}};
#else
    std::fprintf(stderr, "this build has no benchmark build of the program (tastrel_latency_probe)\n");
    return 1;
#endif
  }
  if (!startOrSay(session, options)) return 1;
  const unsigned key = tastrel::test::noteKeycodes().front();
  pressOnce(session, key, kNoteOn, log.get());

  std::vector<std::pair<std::string, std::string>> floorEnvironment{{"DISPLAY", std::getenv("DISPLAY")}};
  if (floorLog) floorEnvironment.emplace_back(probe::kLogVariable, floorLog->path());
  tastrel::test::Program floor({BENCH_FLOOR_PROBE_PATH, session.receiver()->portName()}, floorEnvironment);
  const unsigned long floorWindow = session.x().waitForWindow("floor-probe", 10s);
  if (floorWindow == 0) {
    std::fprintf(stderr, "the floor probe did not start: %s\n", floor.output().c_str());
    return 1;
  }

  // Another program beside the first: an earlier build, or the benchmark build with Qt's way alone; with a
  // settings folder of its own that names the same receiver.
  struct Extra {
    std::string name;
    std::unique_ptr<tastrel::test::Program> program;
    unsigned long window = 0;
    std::unique_ptr<ProbeLogFile> log;
  };
  std::vector<Extra> extras;
  const auto startExtra = [&](const std::string& name, const std::string& path,
                              std::vector<std::pair<std::string, std::string>> environment) {
    const std::string config = session.home() + "/config-" + std::to_string(extras.size());
    std::filesystem::create_directories(config);
    std::ofstream(config + "/Tastrel.ini") << "[Setup]\nDevice=" << session.receiverDevice() << "\n";
    Extra extra{
        name,
        std::make_unique<tastrel::test::Program>(
            std::vector<std::string>{path},
            tastrel::test::programEnvironment({session.home(), config, session.home() + "/runtime",
                                               tastrel::test::DisplayServer::X11, std::getenv("DISPLAY")},
                                              environment)),
        0, nullptr};
    std::vector<unsigned long> known{session.window()};
    for (const Extra& e : extras) known.push_back(e.window);
    tastrel::test::waitUntil(
        [&] {
          for (const unsigned long window : session.x().windowsNamed("Tastrel"))
            if (std::find(known.begin(), known.end(), window) == known.end() &&
                session.x().size(window).first == tastrel::test::kMainWindowWidth)
              extra.window = window;
          return extra.window != 0;
        },
        30s);
    if (extra.window == 0) {
      std::fprintf(stderr, "%s did not start: %s\n", name.c_str(), extra.program->output().c_str());
      return false;
    }
    extras.push_back(std::move(extra));
    return true;
  };
  if (const char* beforePath = std::getenv("BENCH_BEFORE_PROGRAM"))
    if (!startExtra("earlier build", beforePath, {})) return 1;
  // A peer: jack-keyboard, its note-ons at offset 0 (-t), connected to the receiver (-a).
  std::unique_ptr<tastrel::test::Program> peer;
  unsigned long peerWindow = 0;
  if (const char* peerPath = std::getenv("BENCH_PEER_JACK_KEYBOARD")) {
    peer = std::make_unique<tastrel::test::Program>(
        std::vector<std::string>{peerPath, "-t", "-a", session.receiver()->portName()},
        std::vector<std::pair<std::string, std::string>>{{"DISPLAY", std::getenv("DISPLAY")},
                                                         {"HOME", session.home()}});
    tastrel::test::waitUntil(
        [&] {
          const auto windows = session.x().windowsNamedFrom("jack-keyboard");
          if (!windows.empty()) peerWindow = windows.front();
          return peerWindow != 0;
        },
        30s);
    if (peerWindow == 0) {
      std::fprintf(stderr, "jack-keyboard did not start: %s\n", peer->output().c_str());
      return 1;
    }
  }
#if defined(BENCH_LATENCY_PROBE_PATH)
  if (probeBuild) {
    auto qtWayLog = std::make_unique<ProbeLogFile>(session.home() + "/probe-qt-way.log");
    if (!startExtra("Qt's way only", BENCH_LATENCY_PROBE_PATH,
                    {{probe::kLogVariable, qtWayLog->path()}, {probe::kNoTapVariable, "1"}}))
      return 1;
    extras.back().log = std::move(qtWayLog);
  }
#endif

  // Blocks of 50 presses, taking turns, so that all see the same machine; a random pause before each press
  // spreads the presses over the phase of the JACK cycle.
  struct Participant {
    const char* name;
    unsigned long window;
    std::uint8_t status;  // the note-on's status byte it sends
    const ProbeLogFile* log;
    std::vector<Press> presses;
    int missed = 0;
  };
  std::vector<Participant> participants = {
      {probeBuild ? "benchmark build" : "Tastrel", session.window(), kNoteOn, log.get(), {}},
      {"floor probe", floorWindow, kFloorNoteOn, floorLog.get(), {}}};
  for (const Extra& extra : extras)
    participants.push_back({extra.name.c_str(), extra.window, kNoteOn, extra.log.get(), {}});
  if (peer) participants.push_back({"jack-keyboard", peerWindow, kNoteOn, nullptr, {}});
  std::mt19937 random(1);
  const auto fewest = [&] {
    std::size_t least = participants.front().presses.size();
    for (const Participant& p : participants) least = std::min(least, p.presses.size());
    return static_cast<int>(least);
  };
  // The busy loops stop by themselves after the limit at the latest.
  std::unique_ptr<tastrel::test::BusyLoops> loops;
  if (busy) loops = std::make_unique<tastrel::test::BusyLoops>(std::chrono::seconds(600));
  for (std::size_t block = 0; fewest() < presses; ++block) {
    Participant& who = participants[block % participants.size()];
    // A press that is not counted shows that the window has taken the keyboard.
    for (int attempt = 0; attempt < 10; ++attempt) {
      session.x().focus(who.window);
      std::this_thread::sleep_for(200ms);
      if (pressOnce(session, key, who.status, who.log).latency >= 0) break;
    }
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 9000)(random)));
      const Press press = pressOnce(session, key, who.status, who.log);
      if (press.latency < 0)
        ++who.missed;
      else
        who.presses.push_back(press);
    }
  }
  loops.reset();
  int missed = 0;
  for (const Participant& p : participants) missed += p.missed;
  std::printf(
      "press-to-MIDI latency, JACK dummy backend%s, %u frames at %u Hz (%.2f ms cycles), %s, %zu presses "
      "each, %d missed, %d JACK overruns\n",
      realtime ? " (real-time)" : "", period, session.receiver()->sampleRate(),
      1000.0 * period / session.receiver()->sampleRate(), busy ? "cores kept busy" : "idle",
      participants.front().presses.size(), missed, session.jackOverruns());
  const auto latencies = [](const Participant& p) {
    std::vector<double> values;
    for (const Press& press : p.presses) values.push_back(press.latency);
    return values;
  };
  const Summary f = summarise(latencies(participants[1]));
  for (const Participant& p : participants) {
    const Summary t = summarise(latencies(p));
    std::printf("  %-16s p50 %6.3f  p99 %6.3f  max %6.3f  mean %6.3f ms  (missed %d)", p.name, t.p50, t.p99,
                t.max, t.mean, p.missed);
    if (&p != &participants[1])
      std::printf("  - floor: p50 %+.3f, p99 %+.3f, max %+.3f, mean %+.3f", t.p50 - f.p50, t.p99 - f.p99,
                  t.max - f.max, t.mean - f.mean);
    std::printf("\n");
  }
  if (probeBuild)
    for (const Participant& p : participants)
      if (p.log && &p != &participants[1]) {
        std::printf(" %s:\n", p.name);
        printBreakdown(p.presses, participants[1].presses);
      }
  for (Extra& extra : extras) extra.program->kill();
  if (peer) peer->kill();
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
  playing.keys().key(tastrel::test::kAltKeycode, true);
  playing.keys().tap(tastrel::test::kDigit4Keycode);
  playing.keys().key(tastrel::test::kAltKeycode, false);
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
      failed |= latency(hasNumber ? number : 500, false);
    else if (args[i] == "breakdown")
      failed |= latency(hasNumber ? number : 500, true);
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
