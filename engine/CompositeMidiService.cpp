#include "engine/CompositeMidiService.h"

#include <string>
#include <utility>

namespace tastrel {

namespace {
const char* const kNothingOpenText = "No MIDI output device is open";
}  // namespace

CompositeMidiService::CompositeMidiService(std::vector<std::unique_ptr<MidiService>> services) {
  for (auto& service : services) {
    if (service) m_members.push_back({std::move(service), 0});
  }
}

std::vector<std::string> CompositeMidiService::listDevices() {
  std::vector<std::string> names;
  for (auto& member : m_members) {
    std::vector<std::string> own = member.service->listDevices();
    member.deviceCount = own.size();
    for (auto& name : own) names.push_back(std::move(name));
  }
  return names;
}

MidiService* CompositeMidiService::defaultService() const {
  for (const auto& member : m_members) {
    if (member.service->hasDefaultDevice()) return member.service.get();
  }
  return nullptr;
}

bool CompositeMidiService::hasDefaultDevice() const {
  return defaultService() != nullptr;
}

std::string CompositeMidiService::defaultDeviceName() const {
  const MidiService* service = defaultService();
  return service ? service->defaultDeviceName() : std::string();
}

MidiResult CompositeMidiService::open(int device) {
  close();
  if (device == -1) {
    MidiService* service = defaultService();
    if (!service) return MidiResult::refused(kNoSuchDeviceText);
    MidiResult result = service->open(-1);
    if (result.ok) m_open = service;
    return result;
  }
  if (device < 0) return MidiResult::refused(kNoSuchDeviceText);
  std::size_t local = static_cast<std::size_t>(device);
  for (auto& member : m_members) {
    if (local < member.deviceCount) {
      MidiResult result = member.service->open(static_cast<int>(local));
      if (result.ok) m_open = member.service.get();
      return result;
    }
    local -= member.deviceCount;
  }
  return MidiResult::refused(kNoSuchDeviceText);
}

void CompositeMidiService::close() {
  if (m_open) {
    m_open->close();
    m_open = nullptr;
  }
}

MidiResult CompositeMidiService::send(const ShortMessage& message, std::optional<MidiClock::time_point> due) {
  // The device first: the program's own ports come after it.
  MidiResult result = m_open ? m_open->send(message, due) : MidiResult::refused(kNothingOpenText);
  for (auto& member : m_members)
    if (member.service.get() != m_open) member.service->echo(message, due);
  return result;
}

}  // namespace tastrel
