#include "tests/support/qt/WindowUnderTest.h"

#include <utility>

namespace tastrel::test {

namespace {
class FakeReading : public AnyWindowKeys {
 public:
  explicit FakeReading(std::shared_ptr<FakeAnyWindowKeys> fake) : m_fake(std::move(fake)) {}
  ~FakeReading() override { m_fake->sink = nullptr; }

 private:
  std::shared_ptr<FakeAnyWindowKeys> m_fake;
};
}  // namespace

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
  if (anyWindowKeys)
    collaborators.anyWindowKeys = [fake = anyWindowKeys](AnyWindowKeys::Sink sink,
                                                         std::string& why) -> std::unique_ptr<AnyWindowKeys> {
      if (!fake->refusal.empty()) {
        why = fake->refusal;
        return nullptr;
      }
      ++fake->starts;
      fake->sink = std::move(sink);
      return std::make_unique<FakeReading>(fake);
    };
  form = std::make_unique<TForm1>(std::move(collaborators));
  return *form;
}

void WindowUnderTest::close() {
  form.reset();
}

}  // namespace tastrel::test
