// What the modules take as a model, written from the model's description
// rather than from the gateways' code, for the fuzz driver (which must know
// which of the models it draws a module refuses) and the tests that hold the
// description against the modules: the range of each scalar model input,
// and the contract of the bucket tables.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "tests/support/sentences.hpp"

namespace velkor::support {

// The values a scalar model input takes once its fraction is cut off.
struct ScalarRange {
  std::int64_t least, most;
  bool holds(double v) const { return v >= static_cast<double>(least) && v < static_cast<double>(most) + 1.0; }
};

// The largest patch side: 3 x side x side (the filter bank's values) must
// fit a 32-bit signed integer.
inline constexpr std::int64_t kLargestSide = [] {
  std::int64_t side = 0;
  while (3 * (side + 1) * (side + 1) <= std::numeric_limits<std::int32_t>::max()) ++side;
  return side;
}();

// The range of scalar model input `k`: counts and the margin from 0, the
// stride from 1, at most 30 hash bits, the side up to kLargestSide, the
// reserved value anything of 32 bits. Also the transform's patch side.
inline ScalarRange scalarRange(sentences::Model k) {
  using sentences::Model;
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  switch (k) {
    case Model::stride:
      return {1, kMost};
    case Model::reserved:
      return {std::numeric_limits<std::int32_t>::min(), kMost};
    case Model::hashBits:
      return {0, 30};
    case Model::side:
      return {0, kLargestSide};
    default:  // the anchor count and the margin
      return {0, kMost};
  }
}

// The bucket tables: no count is negative, and every bucket with anchors
// has its whole run (start .. start + count) inside the anchor table. The
// start of an empty bucket is never read, so any value goes there.
inline bool bucketsInside(const std::vector<std::int32_t>& counts, const std::vector<std::int32_t>& starts,
                          std::int32_t anchorCount) {
  for (std::size_t b = 0; b < counts.size(); ++b) {
    const std::int64_t count = counts[b], start = starts[b];
    if (count < 0 || (count > 0 && (start < 0 || start + count > anchorCount))) return false;
  }
  return true;
}

}  // namespace velkor::support
