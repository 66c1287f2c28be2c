#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/MidiService.h"

namespace tastrel {

// Several MIDI services shown as one: their devices are numbered service after service, in the order the
// services were given. At most one device is open at a time, in whichever service owns it; every message
// sent also goes to the other services' ports of the program's own (MidiService::echo), device or none.
class CompositeMidiService : public MidiService {
 public:
  explicit CompositeMidiService(std::vector<std::unique_ptr<MidiService>> services);

  std::vector<std::string> listDevices() override;
  bool hasDefaultDevice() const override;
  std::string defaultDeviceName() const override;
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;

 private:
  struct Member {
    std::unique_ptr<MidiService> service;
    std::size_t deviceCount = 0;
  };

  // The service that owns device -1, or null.
  MidiService* defaultService() const;

  std::vector<Member> m_members;
  MidiService* m_open = nullptr;
};

}  // namespace tastrel
