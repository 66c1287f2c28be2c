#include "engine/fluidsynth/PipeWireOutput.h"

#include <fluidsynth.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tastrel {

namespace {

constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kStride = kChannels * sizeof(float);
// How long a server has to take the stream (or refuse it) before the next audio output is tried.
constexpr auto kConnectLimit = std::chrono::seconds(2);

// PipeWire's loop calls are macros built on statement expressions, a GNU extension that clang's pedantic
// warnings refuse even from a system header: they are wrapped here, once.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif
spa_source* addTimer(pw_loop* loop, spa_source_timer_func_t callback, void* data) {
  return pw_loop_add_timer(loop, callback, data);
}
void setTimer(pw_loop* loop, spa_source* timer, timespec& value) {
  pw_loop_update_timer(loop, timer, &value, nullptr, false);
}
void destroySource(pw_loop* loop, spa_source* source) {
  pw_loop_destroy_source(loop, source);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

}  // namespace

struct PipeWireOutput::Impl {
  fluid_synth_t* synth = nullptr;
  int sampleRate = 0;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_source* retry = nullptr;
  spa_hook listener{};
  pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
  std::string error;
  bool started = false;  // the first stream has had its node: from then on a lost server is tried again
  std::atomic<bool> connected{false};
  std::atomic<unsigned> losses{0};

  ~Impl() {
    if (loop != nullptr) pw_thread_loop_stop(loop);
    if (retry != nullptr) destroySource(pw_thread_loop_get_loop(loop), retry);
    dropStream();
    if (context != nullptr) pw_context_destroy(context);
    if (loop != nullptr) pw_thread_loop_destroy(loop);
  }

  void dropStream() {
    if (stream != nullptr) {
      spa_hook_remove(&listener);
      pw_stream_destroy(stream);
    }
    if (core != nullptr) pw_core_disconnect(core);
    stream = nullptr;
    core = nullptr;
    listener = {};
  }

  static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* self = static_cast<Impl*>(data);
    self->state = state;
    if (error != nullptr) self->error = error;
    if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) {
      self->connected = true;
    } else if (self->started && (state == PW_STREAM_STATE_UNCONNECTED || state == PW_STREAM_STATE_ERROR)) {
      // The server went away or dropped the stream: try again, from the loop, once this call is over.
      if (self->connected.exchange(false)) ++self->losses;
      self->retryLater();
    }
    pw_thread_loop_signal(self->loop, false);
  }

  void retryLater() {
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryPause).count();
    timespec value{static_cast<time_t>(pause / 1'000'000'000), static_cast<long>(pause % 1'000'000'000)};
    setTimer(pw_thread_loop_get_loop(loop), retry, value);
  }

  // On the loop's thread, a pause after the server went away: the old stream goes, a new one is made on
  // whatever server answers now, or the next try is set.
  static void onRetry(void* data, std::uint64_t) {
    auto* self = static_cast<Impl*>(data);
    self->dropStream();
    std::string why;
    if (!self->connect(why)) {
      self->dropStream();
      self->retryLater();
    }
  }

  // On PipeWire's data thread, once a cycle: the synthesizer renders as many frames as the graph wants.
  static void onProcess(void* data) {
    auto* self = static_cast<Impl*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
    if (buffer == nullptr) return;
    spa_data& out = buffer->buffer->datas[0];
    if (out.data != nullptr) {
      std::uint32_t frames = out.maxsize / kStride;
      if (buffer->requested != 0) frames = std::min(frames, static_cast<std::uint32_t>(buffer->requested));
      auto* samples = static_cast<float*>(out.data);
      if (fluid_synth_write_float(self->synth, static_cast<int>(frames), samples, 0, 2, samples, 1, 2) !=
          FLUID_OK) {
        std::fill_n(samples, frames * kChannels, 0.0f);
      }
      out.chunk->offset = 0;
      out.chunk->stride = static_cast<std::int32_t>(kStride);
      out.chunk->size = frames * kStride;
    }
    pw_stream_queue_buffer(self->stream, buffer);
  }

  // With the loop locked: connects to the server of this session and asks it for the stream. Whether the
  // server took the request (the stream's node comes later); the reason in `why` when it did not.
  bool connect(std::string& why) {
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) return why = "no PipeWire server", false;

    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE,
                          "Music", PW_KEY_APP_NAME, "Tastrel", PW_KEY_NODE_NAME, kNodeName,
                          PW_KEY_NODE_DESCRIPTION, "Tastrel synthesizer", nullptr);
    // A latency the user asked for through the environment is applied by PipeWire itself and wins.
    const char* asked = std::getenv("PIPEWIRE_LATENCY");
    pw_properties_set(props, PW_KEY_NODE_LATENCY, asked != nullptr && *asked != '\0' ? asked : kLatency);

    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = Impl::onStateChanged;
      e.process = Impl::onProcess;
      return e;
    }();
    state = PW_STREAM_STATE_UNCONNECTED;
    error.clear();
    stream = pw_stream_new(core, "Tastrel synthesizer", props);
    if (stream == nullptr) return why = "PipeWire refused the stream", false;
    pw_stream_add_listener(stream, &listener, &events, this);

    std::uint8_t podBuffer[1024];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = static_cast<std::uint32_t>(sampleRate);
    info.channels = kChannels;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};

    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                    PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) != 0)
      return why = "PipeWire refused the stream", false;
    return true;
  }

  // Waits, with the loop locked, until the stream has a node on the server or has failed.
  bool waitForNode() {
    const auto giveUp = std::chrono::steady_clock::now() + kConnectLimit;
    while (state == PW_STREAM_STATE_CONNECTING || state == PW_STREAM_STATE_UNCONNECTED) {
      if (std::chrono::steady_clock::now() > giveUp) {
        error = "the PipeWire server did not take the stream";
        return false;
      }
      timespec until{};
      pw_thread_loop_get_time(loop, &until, 100 * SPA_NSEC_PER_MSEC);
      pw_thread_loop_timed_wait_full(loop, &until);
    }
    return state != PW_STREAM_STATE_ERROR;
  }
};

std::unique_ptr<PipeWireOutput> PipeWireOutput::start(fluid_synth_t* synth, int sampleRate,
                                                      std::string& why) {
  static std::once_flag initialized;
  std::call_once(initialized, [] { pw_init(nullptr, nullptr); });

  auto impl = std::make_unique<Impl>();
  impl->synth = synth;
  impl->sampleRate = sampleRate;
  impl->loop = pw_thread_loop_new("tastrel-synth", nullptr);
  if (impl->loop == nullptr) return why = "no PipeWire loop", nullptr;
  impl->context = pw_context_new(pw_thread_loop_get_loop(impl->loop), nullptr, 0);
  if (impl->context == nullptr) return why = "no PipeWire context", nullptr;
  impl->retry = addTimer(pw_thread_loop_get_loop(impl->loop), Impl::onRetry, impl.get());
  if (impl->retry == nullptr) return why = "no PipeWire timer", nullptr;
  if (pw_thread_loop_start(impl->loop) != 0) return why = "the PipeWire loop did not start", nullptr;

  pw_thread_loop_lock(impl->loop);
  struct Unlock {
    pw_thread_loop* loop;
    ~Unlock() { pw_thread_loop_unlock(loop); }
  } unlock{impl->loop};

  if (!impl->connect(why)) return nullptr;
  if (!impl->waitForNode()) {
    why = impl->error.empty() ? "PipeWire refused the stream" : impl->error;
    return nullptr;
  }
  impl->started = true;
  return std::unique_ptr<PipeWireOutput>(new PipeWireOutput(std::move(impl)));
}

bool PipeWireOutput::connected() const {
  return m_impl->connected.load();
}

unsigned PipeWireOutput::losses() const {
  return m_impl->losses.load();
}

PipeWireOutput::PipeWireOutput(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

PipeWireOutput::~PipeWireOutput() = default;

}  // namespace tastrel
