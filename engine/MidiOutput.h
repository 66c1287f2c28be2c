#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MidiService.h"

namespace tastrel {

// Every refusal of the MIDI output port.
class EmidioutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program's one MIDI output port: selects a numbered device, opens and closes it and sends short messages
// through a MidiService. It starts closed on device 0; the devices are counted once, when it is created.
class TMidiOutput {
 public:
  static constexpr int kDefaultDevice = -1;

  static constexpr std::string_view kChangeWhileOpenText = "Change to DeviceID while device was open";
  static constexpr std::string_view kInvalidDeviceText = "Invalid device ID";
  // Stands in for a refusal that the service gives no words for.
  static constexpr std::string_view kNoErrorText = "Specified error number is out of range";
  // A send while no device is open.
  static constexpr std::string_view kNotOpenText = "No MIDI output device is open";

  explicit TMidiOutput(std::unique_ptr<MidiService> service);
  ~TMidiOutput();
  TMidiOutput(const TMidiOutput&) = delete;
  TMidiOutput& operator=(const TMidiOutput&) = delete;

  std::uint16_t DeviceCount() const { return m_deviceCount; }

  int DeviceID() const { return m_deviceId; }
  // Selects device `id` (0..DeviceCount()-1, or -1 where the service has a default device) and reads its name
  // into ProductName. Only while closed; throws EmidioutputError otherwise and keeps the old selection.
  void SetDeviceID(int id);

  const std::string& ProductName() const { return m_productName; }

  bool IsOpen() const { return m_open; }
  // Opens the selected device; false when the service refuses, and the port stays closed. Never throws.
  bool OpenDevice();
  // Closes the device if it is open; the port is closed afterwards in any case.
  void CloseDevice();

  // Hands one message to the service at once, full bytes. Throws EmidioutputError when the service refuses it
  // or no device is open.
  void SendShortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  // While set, every send carries this due time (the arpeggiator's steps).
  void SetDueTime(std::optional<MidiClock::time_point> due) { m_due = due; }
  std::optional<MidiClock::time_point> DueTime() const { return m_due; }

  MidiService& Service() { return *m_service; }

 private:
  std::unique_ptr<MidiService> m_service;
  std::vector<std::string> m_deviceNames;  // as listed when the port was created
  std::uint16_t m_deviceCount = 0;
  int m_deviceId = 0;
  std::string m_productName;
  bool m_open = false;
  std::optional<MidiClock::time_point> m_due;
};

// Sets the port's due time for the life of the scope, then clears it.
class DueTimeScope {
 public:
  DueTimeScope(TMidiOutput& port, MidiClock::time_point due) : m_port(port) { m_port.SetDueTime(due); }
  ~DueTimeScope() { m_port.SetDueTime(std::nullopt); }
  DueTimeScope(const DueTimeScope&) = delete;
  DueTimeScope& operator=(const DueTimeScope&) = delete;

 private:
  TMidiOutput& m_port;
};

}  // namespace tastrel
