#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "engine/Tastrel.h"
#include "tests/support/recording/RecordingMidiService.h"

// Counts every allocation of this test program, so that a test can show a path allocates nothing.
namespace {
std::atomic<std::size_t> g_allocations{0};
}

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replacement pair matches; GCC cannot see that through the sanitizers' instrumentation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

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
  const std::size_t before = g_allocations.load();
  playEveryModeOnce(engine);
  engine.SetOctave(0);
  playEveryModeOnce(engine);
  const std::size_t after = g_allocations.load();
  EXPECT_EQ(after - before, 0u);
  EXPECT_FALSE(engine.DisplayText().empty());
}

TEST(KeyPath, CounterSeesAllocations) {
  volatile std::size_t size = 100;
  const std::size_t before = g_allocations.load();
  std::string text;
  text.resize(size, 'x');
  EXPECT_GT(g_allocations.load(), before);
  EXPECT_EQ(text.size(), 100u);
}

}  // namespace
}  // namespace tastrel::test
