// How evenly due-time messages arrive through the JACK service: 64 messages on a 120 ms grid, received by
// a JACK client on a private dummy-backend server, at periods of 256, 64 and 16 frames. Prints the error
// of each interval between arrivals (frame clock) against 120 ms, for three ways of sending: with the due
// time, at the wake-up (the arpeggiator's case); with the due time, 20 ms ahead; without a due time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "bench/Percentile.h"
#include "engine/jack/JackMidiService.h"
#include "tests/support/jack/JackServer.h"

namespace {

using tastrel::bench::percentile;

using namespace std::chrono_literals;
using tastrel::JackMidiService;
using tastrel::MidiClock;
using tastrel::test::JackReceiver;
using tastrel::test::JackServer;

constexpr int kMessages = 64;
constexpr auto kStep = 120ms;
constexpr std::uint8_t kNoteOn = 0x90;

enum class Sending { DueAtWakeUp, DueAhead, Immediate };

const char* nameOf(Sending sending) {
  switch (sending) {
    case Sending::DueAtWakeUp:
      return "due time, sent at it";
    case Sending::DueAhead:
      return "due time, sent 20 ms early";
    case Sending::Immediate:
      return "no due time";
  }
  return "";
}

void run(unsigned period, Sending sending, bool realtime) {
  JackServer server(period, JackServer::kDefaultRate, realtime);
  JackReceiver receiver;
  JackMidiService service;
  const auto devices = service.listDevices();
  const auto found = std::find(devices.begin(), devices.end(), receiver.portName());
  if (found == devices.end() || !service.open(static_cast<int>(found - devices.begin())).ok) {
    std::printf("period %u: the receiver cannot be reached\n", period);
    return;
  }
  std::this_thread::sleep_for(2s);  // JACK's clock filter settles after the server starts

  const auto start = MidiClock::now() + 100ms;
  for (int i = 0; i < kMessages; ++i) {
    const auto due = start + i * kStep;
    std::this_thread::sleep_until(sending == Sending::DueAhead ? due - 20ms : due);
    const std::optional<MidiClock::time_point> stamp =
        sending == Sending::Immediate ? std::nullopt : std::optional<MidiClock::time_point>(due);
    service.send({kNoteOn, static_cast<std::uint8_t>(i % 128), 1}, stamp);
  }
  const auto events = receiver.waitForEvents(kMessages);
  service.close();
  if (events.size() < 2) {
    std::printf("| %4u | %-27s | %zu of %d arrived |\n", period, nameOf(sending), events.size(), kMessages);
    return;
  }
  const double rate = receiver.sampleRate();
  const double stepFrames = rate * std::chrono::duration<double>(kStep).count();
  std::vector<double> errorsMicros;
  for (std::size_t i = 1; i < events.size(); ++i) {
    const auto delta = static_cast<std::int32_t>(events[i].frame - events[i - 1].frame);
    // Each message carries its index, so an interval across a lost message spans more steps.
    const int steps = events[i].bytes[1] - events[i - 1].bytes[1];
    errorsMicros.push_back(std::abs(static_cast<double>(delta) - steps * stepFrames) / rate * 1e6);
  }
  std::printf("| %4u | %-27s | %8.1f | %8.1f | %8.1f | %2zu | %3u |\n", period, nameOf(sending),
              percentile(errorsMicros, 0.5), percentile(errorsMicros, 0.99), percentile(errorsMicros, 1.0),
              events.size(), receiver.xruns());
}

}  // namespace

int main() {
  try {
    {
      JackServer server;
      std::vector<double> offsets;
      for (int i = 0; i < 5; ++i) {
        offsets.push_back(
            std::chrono::duration<double, std::micro>(JackMidiService::measureClockOffset()).count());
        std::this_thread::sleep_for(200ms);
      }
      std::printf("JACK clock minus steady_clock:");
      for (double offset : offsets) std::printf(" %.1f", offset);
      std::printf(" us\n\n");
    }
    std::printf("interval error at the receiver, %d messages %lld ms apart, 48000 Hz, in microseconds\n\n",
                kMessages, static_cast<long long>(kStep.count()));
    for (bool realtime : {false, true}) {
      std::printf("jackd %s\n\n", realtime ? "--realtime (SCHED_FIFO)" : "--no-realtime");
      std::printf(
          "| period | sending | p50 | p99 | max | arrived | xruns |\n|---|---|---|---|---|---|---|\n");
      for (unsigned period : {256u, 64u, 16u}) {
        for (Sending sending : {Sending::DueAtWakeUp, Sending::DueAhead, Sending::Immediate}) {
          run(period, sending, realtime);
        }
      }
      std::printf("\n");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
