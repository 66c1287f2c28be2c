#include <gtest/gtest.h>

#include <string>

#include "engine/Tastrel.h"
#include "tests/support/allocations/AllocationCounter.h"
#include "tests/support/recording/RecordingMidiService.h"

namespace tastrel::test {
namespace {

const std::uint16_t kKeys[] = {vk::Z, vk::Q, vk::OemBackslash, vk::Space, vk::F4, vk::F3, vk::F8, vk::F7};

void playEveryModeOnce(TTastrel& engine) {
  for (std::uint8_t mode = 0; mode < 17; ++mode) {
    engine.SetPlayMode(mode);
    for (std::uint16_t key : kKeys) {
      engine.KeyDown(key, {});
      engine.KeyUp(key, {});
    }
  }
}

TEST(KeyPath, AllocatesNothingOnceWarm) {
  TTastrel engine(std::make_unique<NullMidiService>());
  engine.OpenPort();
  engine.SetVelocity(-2147483647 - 1);  // the widest velocity text
  playEveryModeOnce(engine);
  const std::size_t before = allocationsSoFar();
  playEveryModeOnce(engine);
  engine.SetOctave(0);
  playEveryModeOnce(engine);
  const std::size_t after = allocationsSoFar();
  EXPECT_EQ(after - before, 0u);
  EXPECT_FALSE(engine.DisplayText().empty());
}

TEST(KeyPath, CounterSeesAllocations) {
  volatile std::size_t size = 100;
  const std::size_t before = allocationsSoFar();
  std::string text;
  text.resize(size, 'x');
  EXPECT_GT(allocationsSoFar(), before);
  EXPECT_EQ(text.size(), 100u);
}

}  // namespace
}  // namespace tastrel::test
