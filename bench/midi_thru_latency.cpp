// A MIDI keyboard's notes through the program: from a JACK client's output port, through the program's input
// port, the hand-off to the window thread, the engine and the JACK output service, to a receiver; beside a
// bare thru client of the benchmark's own (it copies its input to its output in the same cycle) fed by the
// same port in the same run. The window runs on Qt's offscreen platform over a private jackd --realtime
// with the dummy backend.
//
//   bench_midi_thru [notes=1000] [period=64]
//
// Prints the latency of each path, from the cycle in which the keyboard sent a message to the frame at which
// the receiver got it, p50/p99/max in ms, and the periods' length beside it.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QApplication>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/frmmain.h"
#include "bench/Percentile.h"
#include "engine/jack/JackMidiInput.h"
#include "engine/jack/JackMidiService.h"
#include "tests/support/jack/JackServer.h"
#include "tests/support/qt/ServeEvents.h"
#include "tests/support/qt/WindowUnderTest.h"

namespace {

using namespace std::chrono_literals;
using tastrel::bench::percentile;
using tastrel::test::JackReceiver;
using tastrel::test::JackSender;
using tastrel::test::JackServer;

// The floor: a client that copies every event of its input to its output at the same offset, in the cycle
// it arrived in.
class ThruClient {
 public:
  ThruClient() {
    jack_status_t status{};
    m_client = jack_client_open("thru", JackNoStartServer, &status);
    if (!m_client) throw std::runtime_error("the thru client could not connect");
    jack_set_process_callback(
        m_client,
        [](jack_nframes_t frames, void* self) {
          auto& thru = *static_cast<ThruClient*>(self);
          void* in = jack_port_get_buffer(thru.m_in, frames);
          void* out = jack_port_get_buffer(thru.m_out, frames);
          jack_midi_clear_buffer(out);
          const std::uint32_t count = jack_midi_get_event_count(in);
          for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) == 0)
              jack_midi_event_write(out, event.time, event.buffer, event.size);
          }
          return 0;
        },
        this);
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!m_in || !m_out || jack_activate(m_client) != 0)
      throw std::runtime_error("the thru client did not start");
  }
  ~ThruClient() { jack_client_close(m_client); }

 private:
  jack_client_t* m_client = nullptr;
  jack_port_t* m_in = nullptr;
  jack_port_t* m_out = nullptr;
};

struct Figures {
  double p50 = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

Figures figures(const std::vector<double>& values) {
  return {percentile(values, 0.5), percentile(values, 0.99), percentile(values, 1.0), values.size()};
}

void run(std::size_t notes, unsigned period) {
  JackServer server(period, JackServer::kDefaultRate, true);
  JackReceiver tastrelSink("tastrel_sink");
  JackReceiver thruSink("thru_sink");
  ThruClient thru;
  JackSender keyboard;
  std::this_thread::sleep_for(2s);  // JACK's clock filter settles after the server starts

  tastrel::test::WindowUnderTest window;
  window.settings->set("Setup", "DeviceName", tastrelSink.portName());
  window.midiService = [] { return std::make_unique<tastrel::JackMidiService>(); };
  window.midiInput = [] { return std::make_unique<tastrel::JackMidiInput>(); };
  window.open();
  auto* input = dynamic_cast<tastrel::JackMidiInput*>(window.form->KeyboardInput());
  if (!input || input->portName().empty()) throw std::runtime_error("the program's input port is not there");
  if (!keyboard.connect(keyboard.portName(), input->portName()) ||
      !keyboard.connect(keyboard.portName(), "thru:in") || !keyboard.connect("thru:out", thruSink.portName()))
    throw std::runtime_error("the ports could not be connected");
  tastrel::test::serveFor(500ms);
  const std::size_t before = tastrelSink.events().size();  // the start-up's reset

  std::vector<std::array<std::uint8_t, 3>> sentBytes;
  for (std::size_t i = 0; i < notes; ++i) {
    const auto note = static_cast<std::uint8_t>(48 + (i / 2) % 24);
    sentBytes.push_back({static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), note,
                         static_cast<std::uint8_t>(i % 2 == 0 ? 100 : 0)});
    keyboard.send(sentBytes.back()[0], sentBytes.back()[1], sentBytes.back()[2]);
    // A keyboard player's pace, with the window thread idle between notes as it is while playing.
    tastrel::test::serveFor(std::chrono::milliseconds(5 + static_cast<int>(i % 7)));
  }
  tastrel::test::serveUntil([&] { return tastrelSink.events().size() >= before + notes; }, 5s);
  const auto ours = tastrelSink.events();
  const auto floor = thruSink.waitForEvents(notes, 5000ms);
  const unsigned xruns = tastrelSink.xruns();
  window.close();

  const double rate = tastrelSink.sampleRate();
  // A message lost in an xrun leaves a gap: each sent message is paired with the next arrival of its bytes
  // a few places on.
  const auto latencies = [&](const std::vector<JackReceiver::Event>& events, std::size_t first) {
    std::vector<double> values;
    std::size_t next = first;
    for (std::size_t i = 0; i < notes; ++i) {
      for (std::size_t k = next; k < events.size() && k < next + 4; ++k) {
        if (events[k].bytes != sentBytes[i]) continue;
        values.push_back(
            static_cast<double>(static_cast<std::int32_t>(events[k].frame - keyboard.sentFrame(i))) / rate *
            1e3);
        next = k + 1;
        break;
      }
    }
    return values;
  };
  const std::vector<double> through = latencies(ours, before);
  const std::vector<double> bare = latencies(floor, 0);
  const double periodMs = period / rate * 1e3;
  for (const auto& [name, values] : {std::pair{"bare thru client", bare}, std::pair{"Tastrel", through}}) {
    const Figures f = figures(values);
    std::printf("| %u (%.3f ms) | %s | %.3f | %.3f | %.3f | %zu/%zu | %u |\n", period, periodMs, name, f.p50,
                f.p99, f.max, f.count, notes, xruns);
  }
  const Figures f = figures(through);
  std::printf("\ntarget: p99 within one period plus 0.2 ms = %.3f ms: %s\n\n", periodMs + 0.2,
              f.p99 <= periodMs + 0.2 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const std::size_t notes = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 1000;
  const unsigned period = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 64;
  try {
    std::printf("MIDI in to MIDI out, %zu messages, 48000 Hz, jackd --realtime (dummy backend)\n\n", notes);
    std::printf(
        "| period | path | p50 ms | p99 ms | max ms | arrived | xruns |\n|---|---|---|---|---|---|---|\n");
    run(notes, period);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
