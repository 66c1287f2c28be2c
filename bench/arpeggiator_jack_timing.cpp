// The arpeggiator's step intervals as a JACK client receives them, through the whole program path: the
// window's step timer (its worker thread and the hand-off to the window thread), the step player, the
// engine, the MIDI port and the JACK service, into a private dummy-backend jackd at periods of 256, 64 and
// 16 frames. The window runs on Qt's offscreen platform, idle or kept busy by random pieces of work.
//
//   [BENCH_BPM=125] bench_arpeggiator_jack [steps=128] [leeway_ms...]
//
// For each JACK service leeway (default: the service's own, one period) prints the error of each step
// interval against the tempo's step (120 ms at 125 bpm) on the receiver's frame clock, p50/p99/max in
// microseconds, with the window thread's lateness (the send against the step's due time) beside it.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/frmmain.h"
#include "arpeggiator/Tempo.h"
#include "bench/Percentile.h"
#include "engine/RandomSource.h"
#include "engine/jack/JackMidiService.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace {

using tastrel::bench::percentile;
using tastrel::test::control;

using tastrel::test::serveUntil;

using namespace std::chrono_literals;
using tastrel::JackMidiService;
using tastrel::MidiClock;
using tastrel::MidiResult;
using tastrel::MidiService;
using tastrel::ShortMessage;
using tastrel::test::JackReceiver;
using tastrel::test::JackServer;

constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr int kLowestBpm = 20;  // the first entry of the tempo list

struct Tempo {
  int index;
  double stepSeconds;
};

Tempo tempoFromEnvironment() {
  const char* text = std::getenv("BENCH_BPM");
  const int bpm = std::clamp(text ? std::atoi(text) : 125, kLowestBpm, 250);
  const int index = bpm - kLowestBpm;
  return {index, tastrel::stepInterval(index) / 1000.0};
}

const Tempo kTempo = tempoFromEnvironment();
const double kStepSeconds = kTempo.stepSeconds;

struct Sent {
  ShortMessage message;
  std::optional<MidiClock::time_point> due;
  MidiClock::time_point at;
};

// The real service, keeping what the window handed it.
class TeeMidiService : public MidiService {
 public:
  TeeMidiService(std::unique_ptr<MidiService> inner, std::vector<Sent>& log)
      : m_inner(std::move(inner)), m_log(log) {}
  std::vector<std::string> listDevices() override { return m_inner->listDevices(); }
  MidiResult open(int device) override { return m_inner->open(device); }
  void close() override { m_inner->close(); }
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override {
    const auto at = MidiClock::now();
    MidiResult result = m_inner->send(message, due);
    if (result.ok) m_log.push_back({message, due, at});
    return result;
  }

 private:
  std::unique_ptr<MidiService> m_inner;
  std::vector<Sent>& m_log;
};

// Random pieces of 0.1 to 3 ms of work on the window thread, 0 to 5 ms apart.
class WindowThreadLoad {
 public:
  WindowThreadLoad() {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      const auto until = MidiClock::now() + std::chrono::microseconds(100 + m_random() % 2900);
      while (MidiClock::now() < until) {
      }
      m_timer.start(static_cast<int>(m_random() % 6));
    });
    m_timer.start(0);
  }

 private:
  std::mt19937 m_random{5};
  QTimer m_timer;
};

void run(unsigned period, bool busy, std::chrono::microseconds leeway, std::size_t steps) {
  JackServer server(period, JackServer::kDefaultRate, true);
  JackReceiver receiver;
  std::this_thread::sleep_for(2s);  // JACK's clock filter settles after the server starts
  std::vector<Sent> sent;
  tastrel::test::WindowUnderTest window;
  window.settings->set("Setup", "Device", "0");  // the receiver's port
  window.midiService = [&] {
    return std::make_unique<TeeMidiService>(std::make_unique<JackMidiService>(leeway), sent);
  };
  const tastrel::test::ErrorRecorder& errors = window.errors;
  std::unique_ptr<tastrel::TForm1>& form = window.form;
  window.open();
  control<QComboBox>(*form, "bpm")->setCurrentIndex(kTempo.index);
  std::optional<WindowThreadLoad> load;
  if (busy) load.emplace();
  const auto stepNoteOns = [&] {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [](const Sent& s) {
      return s.due && (s.message.status & kStatusMask) == kNoteOn;
    }));
  };
  control<QCheckBox>(*form, "apeg")->click();
  serveUntil([&] { return stepNoteOns() > steps || !errors.messages.empty(); },
             std::chrono::seconds(static_cast<long>(static_cast<double>(steps) * kStepSeconds) + 30));
  control<QCheckBox>(*form, "apeg")->click();
  load.reset();
  const auto events = receiver.waitForEvents(sent.size());
  const std::size_t handed = sent.size();
  form.reset();

  const double rate = receiver.sampleRate();
  std::vector<double> intervalErrors;
  std::vector<double> lateness;
  // A message lost in an xrun (in JACK's graph) leaves a gap: pair each event with the next sent message
  // of the same bytes, and measure only between steps that follow each other.
  bool havePrevious = false;
  std::uint32_t previous = 0;
  std::size_t event = 0;
  for (std::size_t i = 0; i < handed; ++i) {
    const Sent& s = sent[i];
    const bool step = s.due && (s.message.status & kStatusMask) == kNoteOn;
    if (step) lateness.push_back(std::chrono::duration<double, std::milli>(s.at - *s.due).count());
    const bool arrived = event < events.size() && events[event].bytes[0] == s.message.status &&
                         events[event].bytes[1] == s.message.data1 &&
                         events[event].bytes[2] == s.message.data2;
    if (!arrived) {
      if (step) havePrevious = false;
      continue;
    }
    if (step) {
      if (havePrevious) {
        const auto delta = static_cast<std::int32_t>(events[event].frame - previous);
        intervalErrors.push_back(std::abs(delta / rate - kStepSeconds) * 1e6);
      }
      previous = events[event].frame;
      havePrevious = true;
    }
    ++event;
  }
  std::printf(
      "| %3u | %5.1f ms | %-4s | %7.1f | %7.1f | %7.1f | %5.2f / %5.2f / %5.2f | %zu of %zu | %u |%s\n",
      period, std::max(period / rate * 1e3, static_cast<double>(leeway.count()) / 1e3),
      busy ? "busy" : "idle", percentile(intervalErrors, 0.5), percentile(intervalErrors, 0.99),
      percentile(intervalErrors, 1.0), percentile(lateness, 0.5), percentile(lateness, 0.99),
      percentile(lateness, 1.0), events.size(), handed, receiver.xruns(),
      errors.messages.empty() ? "" : (" " + errors.messages.front()).c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::size_t steps = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 128;
  std::vector<std::chrono::microseconds> leeways;
  for (int i = 2; i < argc; ++i) leeways.emplace_back(static_cast<long>(std::atof(argv[i]) * 1000));
  if (leeways.empty()) leeways.emplace_back(0);
  try {
    std::printf("step interval error at the receiver, %zu steps of %.0f ms, 48000 Hz, jackd --realtime\n\n",
                steps, kStepSeconds * 1e3);
    std::printf(
        "| period | leeway | window | p50 us | p99 us | max us | send lateness p50 / p99 / max ms | arrived "
        "| xruns |\n"
        "|---|---|---|---|---|---|---|---|---|\n");
    for (const auto leeway : leeways) {
      for (unsigned period : {256u, 64u, 16u}) {
        for (bool busy : {false, true}) run(period, busy, leeway, steps);
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
