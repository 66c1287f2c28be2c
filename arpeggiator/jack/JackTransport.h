#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "arpeggiator/TransportGrid.h"

namespace tastrel {

class JackClientHost;

// JACK's transport, read through the program's one JACK client (JackClientHost); nothing while there is no
// server. It never starts a server.
class JackTransport : public TransportSource {
 public:
  JackTransport();
  JackTransport(const JackTransport&) = delete;
  JackTransport& operator=(const JackTransport&) = delete;

  std::optional<TransportPosition> query() override;
  bool busy() const override { return m_busy; }
  std::uint64_t nowMicros() override;
  std::chrono::nanoseconds clockOffset() override;

 private:
  JackClientHost& m_host;
  bool m_busy = false;
};

}  // namespace tastrel
