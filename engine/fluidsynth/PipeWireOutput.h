#pragma once

#include <chrono>
#include <memory>
#include <string>

typedef struct _fluid_synth_t fluid_synth_t;

namespace tastrel {

// The built-in synthesizer's own audio output on a PipeWire server: a playback stream whose process callback
// renders the synthesizer straight into PipeWire's buffer, so a note sounds in the graph's next cycle. The
// stream asks for a node latency of kPipeWireLatency unless the user set PIPEWIRE_LATENCY, which PipeWire's
// client library then applies instead. It is linked to the default sink by the session manager.
// When the server goes away (a restart, a crash), the output connects again by itself, trying every
// kRetryPause, and makes its stream anew under the same name once a server answers; the synthesizer goes on
// taking messages meanwhile.
class PipeWireOutput {
 public:
  // The node latency the stream asks for: 128 frames at 48 kHz, 2.7 ms a cycle.
  static constexpr const char* kLatency = "128/48000";
  static constexpr const char* kNodeName = "tastrel-synthesizer";
  static constexpr std::chrono::milliseconds kRetryPause{250};

  // Connects to the PipeWire server of this session and starts the stream at `sampleRate`; nullptr, with the
  // reason in `why`, when no server answers or the server refuses the stream.
  static std::unique_ptr<PipeWireOutput> start(fluid_synth_t* synth, int sampleRate, std::string& why);
  ~PipeWireOutput();
  PipeWireOutput(const PipeWireOutput&) = delete;

  // Whether the stream is on a server now: false from the moment its server went away until a server has
  // taken the new stream.
  bool connected() const;
  // How often the server has gone away since the start.
  unsigned losses() const;

  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  struct Impl;

 private:
  explicit PipeWireOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tastrel
