#pragma once

#include <cstdint>

#include "engine/RandomSource.h"

namespace tastrel {

// The velocity of a key press: `base` (0..127) moved up or down, with equal chance, by a distance drawn
// uniformly from 0 .. spread - 1 (none when the spread is 0), then held to 0..127.
std::int32_t spreadVelocity(std::int32_t base, std::int32_t spread, RandomSource& random);

}  // namespace tastrel
