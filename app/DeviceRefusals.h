#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/MidiService.h"
#include "text/ErrorReporter.h"

namespace tastrel {

// Keeps a device that gives no sound from boxing its error on every key. A refusal of the MIDI port
// (EmidioutputError) is boxed the first time its text comes from the chosen device, and not again until a
// message goes through or another device is chosen; every refusal, boxed or not, is told to `onRefusal`
// (the window's status line says that the device gives no sound, and why). Every other error goes on to
// the box as it stands.
class DeviceRefusals : public ErrorReporter {
 public:
  DeviceRefusals(ErrorReporter& box, std::function<void(const std::string& why)> onRefusal);

  void report(const std::string& message) override;
  void reportError(std::exception_ptr error) override;

  // A message went through: the device sounds again, and its next refusal is boxed.
  void sendWent() {
    if (!m_boxed.empty()) m_boxed.clear();
  }
  // Another device is chosen: its refusals are its own.
  void deviceChosen() { m_boxed.clear(); }
  // Whether the chosen device has refused since it was chosen or last took a message.
  bool silent() const { return !m_boxed.empty(); }

 private:
  ErrorReporter& m_box;
  std::function<void(const std::string&)> m_onRefusal;
  std::vector<std::string> m_boxed;  // the texts boxed for the chosen device, since it last took a message
};

// The window's MIDI service: the given one, which tells `refusals` of every message it takes.
class RefusalWatchedService : public MidiService {
 public:
  RefusalWatchedService(std::unique_ptr<MidiService> service, DeviceRefusals& refusals);

  std::vector<std::string> listDevices() override { return m_service->listDevices(); }
  bool hasDefaultDevice() const override { return m_service->hasDefaultDevice(); }
  std::string defaultDeviceName() const override { return m_service->defaultDeviceName(); }
  MidiResult open(int device) override { return m_service->open(device); }
  void close() override { m_service->close(); }
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override {
    MidiResult result = m_service->send(message, due);
    if (result.ok) m_refusals.sendWent();
    return result;
  }

 private:
  std::unique_ptr<MidiService> m_service;
  DeviceRefusals& m_refusals;
};

}  // namespace tastrel
