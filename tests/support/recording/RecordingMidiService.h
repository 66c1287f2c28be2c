#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/MidiService.h"

namespace tastrel {
// Shows a message as three hexadecimal bytes in test failures, e.g. "90 3C 5F".
std::ostream& operator<<(std::ostream& out, const ShortMessage& message);
}  // namespace tastrel

namespace tastrel::test {

struct SentMessage {
  ShortMessage message;
  std::optional<MidiClock::time_point> due;
  friend bool operator==(const SentMessage&, const SentMessage&) = default;
};
std::ostream& operator<<(std::ostream& out, const SentMessage& sent);

// What a RecordingMidiService is set up to do and what it has seen. The test keeps it (shared) after the
// service has moved into the port; settings may be changed at any time and act from the next call on.
struct RecordingLog {
  // Settings.
  std::vector<std::string> devices;  // what listDevices() returns
  bool hasDefault = false;           // whether device -1 exists
  std::string defaultName;
  bool openFails = false;  // open() refuses with openFailText
  std::string openFailText = "The device cannot be opened";
  std::optional<std::size_t> refuseSend;  // refuse the n-th send call (1-based, over all calls) ...
  std::string refuseText;                 // ... with this text (may be empty)
  std::string notOpenText = "The device is not open";  // a send while no device is open

  // Record.
  std::vector<SentMessage> sent;  // accepted messages, in call order
  std::vector<int> sentTo;        // the device each of them went to
  std::size_t sendCalls = 0;      // every send call, accepted or refused
  std::size_t listCalls = 0;
  std::vector<int> opens;           // device number of every open call, also refused ones
  std::size_t closes = 0;           // every close call
  std::optional<int> openDevice;    // the device open now
  std::vector<SentMessage> echoed;  // what echo() was given: messages for another service's device

  // The bytes of the accepted messages, without due times.
  std::vector<ShortMessage> messages() const;
  // Forgets what was recorded; keeps the settings and whether a device is open.
  void clearRecord();
};

// A MIDI service that keeps every message instead of playing it.
class RecordingMidiService : public MidiService {
 public:
  RecordingMidiService() : RecordingMidiService(std::make_shared<RecordingLog>()) {}
  explicit RecordingMidiService(std::shared_ptr<RecordingLog> log) : m_log(std::move(log)) {}

  const std::shared_ptr<RecordingLog>& log() const { return m_log; }

  std::vector<std::string> listDevices() override;
  bool hasDefaultDevice() const override { return m_log->hasDefault; }
  std::string defaultDeviceName() const override { return m_log->defaultName; }
  MidiResult open(int device) override;
  void close() override;
  MidiResult send(const ShortMessage& message, std::optional<MidiClock::time_point> due) override;
  void echo(const ShortMessage& message, std::optional<MidiClock::time_point> due) override {
    m_log->echoed.push_back({message, due});
  }

 private:
  std::shared_ptr<RecordingLog> m_log;
};

// A MIDI service that has one device and discards every message.
class NullMidiService : public MidiService {
 public:
  std::vector<std::string> listDevices() override { return {"Null"}; }
  MidiResult open(int) override { return MidiResult::success(); }
  void close() override {}
  MidiResult send(const ShortMessage&, std::optional<MidiClock::time_point>) override {
    return MidiResult::success();
  }
};

}  // namespace tastrel::test
