#pragma once

#include <cstddef>

namespace tastrel::test {

// Every allocation of the test program that links the counter, counted by its own operator new: read it
// before and after a path to show that the path allocates nothing.
std::size_t allocationsSoFar();

}  // namespace tastrel::test
