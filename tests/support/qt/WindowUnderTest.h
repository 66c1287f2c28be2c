#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/AnyWindowKeys.h"
#include "app/frmmain.h"
#include "arpeggiator/TransportGrid.h"
#include "engine/MidiInput.h"
#include "engine/MidiService.h"
#include "engine/RandomSource.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {

// Stands in for the keys of every window: the window's sink while "Keys from any window" is on. The test
// keeps it (shared) and types through it.
struct FakeAnyWindowKeys {
  int starts = 0;
  AnyWindowKeys::Sink sink;  // set while the window reads keys
  std::string refusal;       // when set, a start fails with this text
  bool reading() const { return static_cast<bool>(sink); }
  // A key typed somewhere in the session, as the platform gives it.
  void key(const AnyWindowKeys::Key& key) const {
    if (sink) sink(key);
  }
};

// The one way tests and benchmarks make a main window: over a recording MIDI service (or the service
// `midiService` makes, when set), the in-memory settings `settings` and the error recorder `errors`. Set
// what differs, then open(); the window closes with close() or when this goes.
class WindowUnderTest {
 public:
  WindowUnderTest();
  ~WindowUnderTest();
  WindowUnderTest(const WindowUnderTest&) = delete;
  WindowUnderTest& operator=(const WindowUnderTest&) = delete;

  // Makes the window, which runs its start-up; `random` gives the velocity spread's numbers.
  TForm1& open(std::unique_ptr<RandomSource> random = nullptr);
  // Runs the window's exit and destroys it.
  void close();

  std::shared_ptr<RecordingLog> midi = std::make_shared<RecordingLog>();
  // The keys of every window; when null, the platform's own (none on the offscreen platform).
  std::shared_ptr<FakeAnyWindowKeys> anyWindowKeys = std::make_shared<FakeAnyWindowKeys>();
  std::function<std::unique_ptr<MidiService>()> midiService;    // when empty, a recording service over `midi`
  std::function<std::unique_ptr<MidiInput>()> midiInput;        // when empty, no MIDI keyboard input
  std::function<std::unique_ptr<TransportSource>()> transport;  // when empty, no session transport
  std::shared_ptr<MemorySettings> settings = std::make_shared<MemorySettings>();
  ErrorRecorder errors;
  std::unique_ptr<TForm1> form;
};

}  // namespace tastrel::test
