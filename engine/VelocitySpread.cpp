/*
 * Varies a velocity at random around its base.
 */
#include "engine/VelocitySpread.h"

#include <algorithm>

#include "engine/MidiBytes.h"

namespace tastrel {

std::int32_t spreadVelocity(std::int32_t base, std::int32_t spread, RandomSource& random) {
  const std::int32_t r = spread > 0 ? random.below(spread) : 0;
  const std::int32_t value = random.coin() ? base + r : base - r;
  // Base 120 moved up by 15 gives 135, which is held to 127.
  return std::clamp(value, 0, midi::kMaxDataValue);
}

}  // namespace tastrel
