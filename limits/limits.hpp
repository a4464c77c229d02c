// The limits of what the system takes, in one place: the modules' checks,
// the toolbox's option ranges (through the modules' "info"), the
// command-line program's option ranges and the model checks all read
// them from here.
#pragma once

#include <cstdint>

namespace velkor::limits {

// Threads a job may be given (0 elsewhere means all cores).
inline constexpr std::int32_t kMaxThreads = 1024;

// Rounds of back-projection of a stage or a cascade.
inline constexpr std::int32_t kMaxRounds = 1000;

// Hash bits of a model: 2^30 buckets at most.
inline constexpr std::int32_t kMaxHashBits = 30;

// The largest whole factor of an enlargement or shrink, and of a model's
// scale. The models are trained for small factors; beyond this the
// shrink's hundreds of taps would no longer sum a constant to that
// constant in single precision.
inline constexpr std::int32_t kMaxScale = 100;

// The most values (rows x cols x channels) a result may hold: far beyond
// any memory, so that no size computed from it can overflow.
inline constexpr std::int64_t kMaxValues = std::int64_t{1} << 48;

// Whether rows x cols x channels values (all positive), each side enlarged
// by `scale`, stay within kMaxValues; worked out without overflow.
constexpr bool enlargedFits(std::int64_t rows, std::int64_t cols, std::int64_t channels, std::int64_t scale) {
  if (rows > kMaxValues / scale || cols > kMaxValues / scale) return false;
  const std::int64_t row = cols * scale * channels;
  return rows * scale <= kMaxValues / (row > 1 ? row : 1);
}

}  // namespace velkor::limits
