// Bit-level helpers for comparing single values exactly.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace velkor::testing {

// Copying the bytes keeps the exact pattern: 0.0f gives 0 and -0.0f gives 0x80000000, although the
// two compare equal as floats.
inline std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}
inline float fromBits(std::uint32_t b) {
  float x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}
inline std::vector<std::uint32_t> bitsOf(const std::vector<float>& v) {
  std::vector<std::uint32_t> b(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) b[i] = bitsOf(v[i]);
  return b;
}
// Each call advances the caller's generator, so the values depend on its seed and on all earlier
// draws.
inline std::vector<float> randomValues(std::size_t n, std::mt19937& rng, float lo = -1.0f, float hi = 1.0f) {
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

}  // namespace velkor::testing
