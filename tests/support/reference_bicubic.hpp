// The bicubic sampling rule evaluated in double precision, written from the
// rule itself rather than from the core's code: the tests of the
// enlargement and of the shrink build their reference taps from it.
#pragma once

#include <cmath>
#include <cstdint>

namespace velkor::support {

// The cubic convolution kernel with a = -0.5, the one imresize's bicubic
// uses.
inline double keysKernel(double x) {
  const double a = -0.5, t = std::fabs(x);
  if (t <= 1.0) return (a + 2.0) * t * t * t - (a + 3.0) * t * t + 1.0;
  if (t < 2.0) return a * t * t * t - 5.0 * a * t * t + 8.0 * a * t - 4.0 * a;
  return 0.0;
}

// The 0-based input pixel of 1-based position p on an axis of length L,
// the axis mirrored about both edges: 0 -> 1, -1 -> 2, L + 1 -> L, with
// period 2 L.
inline std::int64_t mirrorIndex(std::int64_t p, std::int64_t length) {
  std::int64_t q = (p - 1) % (2 * length);
  if (q < 0) q += 2 * length;
  return q < length ? q : 2 * length - 1 - q;
}

}  // namespace velkor::support
