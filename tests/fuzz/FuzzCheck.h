#pragma once

#include <cstdio>
#include <cstdlib>

// A failed property ends the run the way a crash does, so libFuzzer keeps the input as a crasher.
namespace tastrel::fuzz {

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %s\n", property);
  std::abort();
}

}  // namespace tastrel::fuzz
