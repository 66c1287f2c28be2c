#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _jack_client;
struct _jack_port;

namespace tastrel::test {

// A JACK client with two audio inputs that watches the loudest sample of every cycle.
class JackAudioMeter {
 public:
  explicit JackAudioMeter(const std::string& clientName);
  ~JackAudioMeter();
  JackAudioMeter(const JackAudioMeter&) = delete;
  JackAudioMeter& operator=(const JackAudioMeter&) = delete;

  bool ok() const { return m_client != nullptr; }
  // Connects each audio output port of `client` to one input of the meter, in order; how many were.
  int connectFrom(const std::string& client);
  // Whether `client` has any audio output port.
  bool hasOutputs(const std::string& client) const;
  std::vector<std::string> outputPorts(const std::string& client) const;

  // Loudest absolute sample since the last resetPeak().
  float peak() const { return m_peak.load(); }
  void resetPeak() { m_peak.store(0.0f); }
  // Process cycles run so far.
  std::uint64_t cycles() const { return m_cycles.load(); }

  // Starts waiting for the first sample above `threshold`; firstLoudTime() is then the time, on JACK's clock
  // in microseconds, of the cycle that brought it to the meter (0 until it came). now() is JACK's clock.
  void arm(float threshold);
  std::uint64_t firstLoudTime() const { return m_firstLoud.load(); }
  std::uint64_t now() const;
  std::uint32_t sampleRate() const;
  std::uint32_t periodSize() const;

 private:
  static int process(std::uint32_t frames, void* self);

  _jack_client* m_client = nullptr;
  _jack_port* m_inputs[2] = {nullptr, nullptr};
  std::atomic<float> m_peak{0.0f};
  std::atomic<float> m_threshold{0.0f};
  std::atomic<bool> m_armed{false};
  std::atomic<std::uint64_t> m_firstLoud{0};
  std::atomic<std::uint64_t> m_cycles{0};
};

// Polls `condition` every 100 µs until it holds or `limit` passes; whether it held.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Waits until the meter has seen at least three whole cycles in a row below `threshold`; false when the sound
// has not died away after a couple of thousand tries.
bool waitForSilence(JackAudioMeter& meter, float threshold);

// Points PulseAudio and PipeWire clients of this process at servers that do not exist, so that the JACK
// server of a test (or none) is the only audio output the synthesizer can find.
void hideDesktopAudioServers();

}  // namespace tastrel::test
