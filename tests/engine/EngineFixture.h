/*
 * Builds the expected MIDI messages and drives an engine whose output lands in a log, so that a
 * test can press keys and compare what came out byte for byte. The fixture and the recording
 * service hold the same log, which makes messages sent inside the engine readable from the test. A
 * test presses or releases keys and then takes the sent messages, which empties the log for the
 * next comparison.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Tastrel.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {

inline ShortMessage noteOn(int note, int velocity = 95, int channel = 0) {
  return {static_cast<std::uint8_t>(0x90 + channel), static_cast<std::uint8_t>(note),
          static_cast<std::uint8_t>(velocity)};
}

// The channel is added without a mask, so it must lie in 0 to 15: 15 gives 0x8F, while 16 would
// give 0x90, a note on.
inline ShortMessage noteOff(int note, int channel = 0) {
  return {static_cast<std::uint8_t>(0x80 + channel), static_cast<std::uint8_t>(note), 0};
}

inline std::vector<ShortMessage> noteOns(const std::vector<int>& notes, int velocity = 95, int channel = 0) {
  std::vector<ShortMessage> messages;
  for (const int note : notes) messages.push_back(noteOn(note, velocity, channel));
  return messages;
}

inline std::vector<ShortMessage> noteOffs(const std::vector<int>& notes, int channel = 0) {
  std::vector<ShortMessage> messages;
  for (const int note : notes) messages.push_back(noteOff(note, channel));
  return messages;
}

// The text of the EmidioutputError that `action` raises, or "<none>".
template <class Action>
std::string portErrorOf(Action&& action) {
  // Another exception type is not caught here and fails the calling test.
  try {
    action();
  } catch (const EmidioutputError& error) {
    return error.what();
  }
  return "<none>";
}

inline constexpr ShiftState kNoShift{};
inline constexpr ShiftState kAltOnly{false, true, false};
inline constexpr ShiftState kCtrlOnly{false, false, true};

// An engine on an open recording device, at its defaults.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    // The names go in before the engine exists, so that SetDevice(0) has a device to choose.
    log->devices = {"Synth A", "Synth B"};
    engine = std::make_unique<TTastrel>(std::make_unique<RecordingMidiService>(log));
    engine->SetDevice(0);
    engine->OpenPort();
  }

  void press(std::uint16_t key, ShiftState shift = {}) { engine->KeyDown(key, shift); }
  void release(std::uint16_t key, ShiftState shift = {}) { engine->KeyUp(key, shift); }
  std::vector<ShortMessage> sent() const { return log->messages(); }
  // The messages sent since the last call.
  std::vector<ShortMessage> takeSent() {
    auto messages = log->messages();
    log->sent.clear();
    log->sentTo.clear();
    return messages;
  }

  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::unique_ptr<TTastrel> engine;
};

}  // namespace tastrel::test
