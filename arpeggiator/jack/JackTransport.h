#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "arpeggiator/TransportGrid.h"

typedef struct _jack_client jack_client_t;

namespace tastrel {

// JACK's transport, read through a client of its own without ports, made when first asked and again after
// its server went away (at most every kRetryPause). It never starts a server.
class JackTransport : public TransportSource {
 public:
  static constexpr std::chrono::milliseconds kRetryPause{1000};

  JackTransport() = default;
  ~JackTransport() override;
  JackTransport(const JackTransport&) = delete;
  JackTransport& operator=(const JackTransport&) = delete;

  std::optional<TransportPosition> query() override;
  std::uint64_t nowMicros() override;
  std::chrono::nanoseconds clockOffset() override;

 private:
  bool reach();

  jack_client_t* m_client = nullptr;
  std::atomic<bool> m_serverGone{false};  // set by libjack's thread when the server goes
  std::optional<std::chrono::steady_clock::time_point> m_lastTry;
  static void shutdown(void* self);
  // A frame's length in microseconds on JACK's clock, measured by the client's process thread over the
  // whole time since the client was made (a long baseline: the cycles' jitter does not show).
  std::atomic<double> m_microsPerFrame{0};
  bool m_baseKnown = false;
  std::uint32_t m_baseFrame = 0;
  std::uint64_t m_baseMicros = 0;
};

}  // namespace tastrel
