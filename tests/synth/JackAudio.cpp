/*
 * Measures what other JACK clients play and supplies the waits that tests need around it. The
 * meter is a JACK client with two inputs; JACK calls process on its own thread for each cycle, and
 * the results reach the test's thread through atomics. A test creates the meter, checks ok(),
 * connects it to a client's outputs and then polls the peak and the cycle count, for instance
 * through waitFor or waitForSilence.
 */
#include "tests/synth/JackAudio.h"

#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tastrel::test {

namespace {

jack_client_t* openClient(const char* name) {
  // Without JackNoStartServer, opening a client could launch a server; with it, the open fails
  // when none is running.
  jack_status_t status{};
  return jack_client_open(name, JackNoStartServer, &status);
}

}  // namespace

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto giveUp = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // The clock is read after the condition, so even a limit of zero tests the condition once.
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

bool waitForSilence(JackAudioMeter& meter, float threshold) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    meter.resetPeak();
    const std::uint64_t start = meter.cycles();
    // A cycle already under way at the reset may be the first one counted, so four counts are
    // needed for three whole cycles. Cycles that stop coming end the wait after two seconds.
    if (!waitFor([&] { return meter.cycles() >= start + 4; }, std::chrono::seconds(2))) return false;
    if (meter.peak() < threshold) return true;
  }
  return false;
}

// The environment belongs to the whole process, so the change lasts for tests that run later in
// it.
void hideDesktopAudioServers() {
  const std::string nowhere = "/nonexistent/tastrel-test-" + std::to_string(getpid());
  setenv("PULSE_SERVER", ("unix:" + nowhere).c_str(), 1);
  setenv("PIPEWIRE_REMOTE", nowhere.c_str(), 1);
}

JackAudioMeter::JackAudioMeter(const std::string& clientName) {
  m_client = openClient(clientName.c_str());
  if (m_client == nullptr) return;
  m_inputs[0] = jack_port_register(m_client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  m_inputs[1] = jack_port_register(m_client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
  // Ports and callback must be in place before activation, as process may run from then on. A
  // failure leaves a null client, which ok() reports.
  if (m_inputs[0] == nullptr || m_inputs[1] == nullptr ||
      jack_set_process_callback(m_client, process, this) != 0 || jack_activate(m_client) != 0) {
    jack_client_close(m_client);
    m_client = nullptr;
  }
}

JackAudioMeter::~JackAudioMeter() {
  if (m_client != nullptr) jack_client_close(m_client);
}

std::vector<std::string> JackAudioMeter::outputPorts(const std::string& client) const {
  std::vector<std::string> names;
  if (m_client == nullptr) return names;
  // JACK reads this as a regular expression. The caret and the colon make "synth" match
  // "synth:left" but not "synth2:left".
  const std::string pattern = "^" + client + ":";
  if (const char** ports =
          jack_get_ports(m_client, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
    for (const char** p = ports; *p != nullptr; ++p) names.emplace_back(*p);
    jack_free(ports);
  }
  return names;
}

bool JackAudioMeter::hasOutputs(const std::string& client) const {
  return !outputPorts(client).empty();
}

int JackAudioMeter::connectFrom(const std::string& client) {
  int connected = 0;
  for (const std::string& source : outputPorts(client)) {
    if (connected == 2) break;
    // The count rises only on success, so a source that fails to connect leaves its input to the
    // next one.
    if (jack_connect(m_client, source.c_str(), jack_port_name(m_inputs[connected])) == 0) ++connected;
  }
  return connected;
}

void JackAudioMeter::arm(float threshold) {
  m_firstLoud.store(0);
  m_threshold.store(threshold);
  m_armed.store(true);
}

std::uint64_t JackAudioMeter::now() const {
  return jack_get_time();
}

std::uint32_t JackAudioMeter::sampleRate() const {
  return m_client ? jack_get_sample_rate(m_client) : 0;
}

std::uint32_t JackAudioMeter::periodSize() const {
  return m_client ? jack_get_buffer_size(m_client) : 0;
}

int JackAudioMeter::process(std::uint32_t frames, void* data) {
  auto* self = static_cast<JackAudioMeter*>(data);
  float loudest = 0.0f;
  bool loud = false;
  const float threshold = self->m_threshold.load();
  const bool armed = self->m_armed.load();
  for (jack_port_t* port : self->m_inputs) {
    const auto* samples = static_cast<const float*>(jack_port_get_buffer(port, frames));
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float level = std::fabs(samples[i]);
      loudest = std::max(loudest, level);
      if (armed && level > threshold) loud = true;
    }
  }
  float seen = self->m_peak.load();
  // resetPeak may change the value between load and exchange. A failed exchange reloads seen, and
  // the loop ends once the stored peak is at least as loud.
  while (loudest > seen && !self->m_peak.compare_exchange_weak(seen, loudest)) {
  }
  if (loud) {
    // When the sample reached this port: now, as this cycle's buffers are handed over. (The dummy backend's
    // frame-to-time estimate jitters by more than a period, so it is not used.)
    self->m_firstLoud.store(jack_get_time());
    self->m_armed.store(false);
  }
  // Counted last, so whoever sees the new count also sees this cycle's peak; waitForSilence
  // depends on that.
  self->m_cycles.fetch_add(1);
  return 0;
}

}  // namespace tastrel::test
