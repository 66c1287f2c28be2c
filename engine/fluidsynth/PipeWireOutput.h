#pragma once

#include <memory>
#include <string>

typedef struct _fluid_synth_t fluid_synth_t;

namespace tastrel {

// The built-in synthesizer's own audio output on a PipeWire server: a playback stream whose process callback
// renders the synthesizer straight into PipeWire's buffer, so a note sounds in the graph's next cycle. The
// stream asks for a node latency of kPipeWireLatency unless the user set PIPEWIRE_LATENCY, which PipeWire's
// client library then applies instead. It is linked to the default sink by the session manager.
class PipeWireOutput {
 public:
  // The node latency the stream asks for: 128 frames at 48 kHz, 2.7 ms a cycle.
  static constexpr const char* kLatency = "128/48000";
  static constexpr const char* kNodeName = "tastrel-synthesizer";

  // Connects to the PipeWire server of this session and starts the stream at `sampleRate`; nullptr, with the
  // reason in `why`, when no server answers or the server refuses the stream.
  static std::unique_ptr<PipeWireOutput> start(fluid_synth_t* synth, int sampleRate, std::string& why);
  ~PipeWireOutput();
  PipeWireOutput(const PipeWireOutput&) = delete;
  PipeWireOutput& operator=(const PipeWireOutput&) = delete;

  struct Impl;

 private:
  explicit PipeWireOutput(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace tastrel
