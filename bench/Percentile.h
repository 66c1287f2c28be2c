#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tastrel::bench {

// The nearest-rank percentile of `values` (in any order): the smallest value that at least the fraction `p`
// (0..1) of all values do not exceed. p = 0 gives the smallest, p = 1 the largest; NaN when there are none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(rank == 0 ? 0 : rank - 1, values.size() - 1)];
}

}  // namespace tastrel::bench
