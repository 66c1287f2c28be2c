// The arpeggiator group's tick, as the step timer hands it over, allocates nothing once warm: it runs on the
// window thread at every step and must not wait on the allocator.
#include <gtest/gtest.h>

#include <QWidget>

#include <memory>
#include <stdexcept>

#include "app/ArpeggiatorPanel.h"
#include "arpeggiator/qt/SuperTimer.h"
#include "engine/Tastrel.h"
#include "tests/support/allocations/AllocationCounter.h"
#include "tests/support/qt/Controls.h"
#include "tests/support/qt/ErrorRecorder.h"
#include "tests/support/qt/MemorySettingsStore.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {
namespace {

class StoreOnlyHost : public ArpeggiatorPanel::Host {
 public:
  explicit StoreOnlyHost(TTastrel& engine) : m_engine(engine) {}
  TTastrel& engine() override { return m_engine; }
  SettingsStore& store() override { return m_store; }

 private:
  TTastrel& m_engine;
  MemorySettingsStore m_store{std::make_shared<MemorySettings>()};
};

TEST(ArpeggiatorTick, AllocatesNothingOnceWarm) {
  TTastrel engine(std::make_unique<NullMidiService>());
  engine.OpenPort();
  StoreOnlyHost host(engine);
  ErrorRecorder errors;
  QWidget window;
  ArpeggiatorPanel panel(host, errors, &window);
  panel.startUp();
  panel.setEngine(&engine);
  panel.setChannel(3);
  TSuperTimer& timer = *control<TSuperTimer>(panel, "timer1");
  const auto due = MidiClock::now();
  for (int step = 0; step < 16; ++step) timer.OnTimer(due);  // a whole pattern, once
  const std::size_t before = allocationsSoFar();
  for (int step = 0; step < 64; ++step) timer.OnTimer(due);
  const std::size_t after = allocationsSoFar();
  EXPECT_EQ(after - before, 0u);
  EXPECT_TRUE(errors.messages.empty());
  EXPECT_EQ(panel.StepIndex(), 1);
}

// A tick that fails (no device is open) is shown once; the counter does see allocations.
TEST(ArpeggiatorTick, AFailedTickIsShownAndTheCounterCounts) {
  TTastrel engine(std::make_unique<NullMidiService>());
  StoreOnlyHost host(engine);
  ErrorRecorder errors;
  QWidget window;
  ArpeggiatorPanel panel(host, errors, &window);
  panel.startUp();
  const std::size_t before = allocationsSoFar();
  control<TSuperTimer>(panel, "timer1")->OnTimer(MidiClock::now());
  EXPECT_GT(allocationsSoFar(), before);
  EXPECT_EQ(errors.messages.size(), 1u);
}

}  // namespace
}  // namespace tastrel::test
