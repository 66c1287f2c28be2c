#include "tests/support/qt/WindowUnderTest.h"

#include <utility>

namespace tastrel::test {

WindowUnderTest::WindowUnderTest() = default;

WindowUnderTest::~WindowUnderTest() {
  close();
}

TForm1& WindowUnderTest::open(std::unique_ptr<RandomSource> random) {
  TForm1Collaborators collaborators;
  if (midiService)
    collaborators.midiService = midiService;
  else
    collaborators.midiService = [log = midi] { return std::make_unique<RecordingMidiService>(log); };
  collaborators.settingsStore = [state = settings] { return std::make_unique<MemorySettingsStore>(state); };
  collaborators.midiInput = midiInput;
  collaborators.transport = transport;
  collaborators.random = std::move(random);
  collaborators.errors = &errors;
  form = std::make_unique<TForm1>(std::move(collaborators));
  return *form;
}

void WindowUnderTest::close() {
  form.reset();
}

}  // namespace tastrel::test
