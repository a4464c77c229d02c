// Operations on eight single values side by side (simd/lane_types.hpp),
// for the code of one instruction-set level.
//
// Inside a level's code (simd/level_begin.hpp) they belong to that level's
// namespace and are built for its instruction set, the AVX2 intrinsics
// from the AVX2 level on; included elsewhere (the benchmarks' yardsticks)
// they are velkor::lanes's, built with the flags of their file. Like every
// header of a level's code, it includes no header of its own that the
// level's sources have not included before the level begins.
#pragma once

#include "simd/lane_types.hpp"

#if !defined(VELKOR_LANES_ELEMENTWISE) && (defined(__GNUC__) || defined(__clang__)) && \
    ((defined(VELKOR_LEVEL_ID) && VELKOR_LEVEL_ID >= 1) || (!defined(VELKOR_LEVEL_ID) && defined(__AVX2__)))
#define VELKOR_LANES_AVX2 1
#endif

#if defined(VELKOR_LEVEL_NS)
namespace velkor::VELKOR_LEVEL_NS::lanes {
using velkor::lanes::F;
using velkor::lanes::I;
using velkor::lanes::kWidth;
using velkor::lanes::U;
#else
namespace velkor::lanes {
#endif

inline I broadcastInt(std::int32_t x) { return I{x, x, x, x, x, x, x, x}; }

inline F zero() {
  F z;
  std::memset(&z, 0, sizeof z);  // +0.0 in every lane
  return z;
}
inline F broadcast(float x) {
  static_assert(kWidth == 8, "the initialiser lists one value per lane");
  return F{x, x, x, x, x, x, x, x};
}
#if defined(VELKOR_LANES_ELEMENTWISE)
// Volatile, so that the optimiser cannot merge the elements back into one
// vector access.
inline F load(const float* p) {
  const volatile float* q = p;
  F v;
  for (int i = 0; i < kWidth; ++i) v[i] = q[i];
  return v;
}
inline void store(float* p, const F& v) {
  volatile float* q = p;
  for (int i = 0; i < kWidth; ++i) q[i] = v[i];
}
inline I loadInt(const std::int32_t* p) {
  const volatile std::int32_t* q = p;
  I v;
  for (int i = 0; i < kWidth; ++i) v[i] = q[i];
  return v;
}
inline void storeInt(std::int32_t* p, const I& v) {
  volatile std::int32_t* q = p;
  for (int i = 0; i < kWidth; ++i) q[i] = v[i];
}
#else
inline F load(const float* p) {
  F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, const F& v) { std::memcpy(p, &v, sizeof v); }
inline I loadInt(const std::int32_t* p) {
  I v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void storeInt(std::int32_t* p, const I& v) { std::memcpy(p, &v, sizeof v); }
#endif

// Flips the sign bit of the lanes whose mask is 0x80000000: the IEEE
// negation, which keeps every other bit (zeros, infinities, NaN payloads).
inline F flipSigns(const F& v, const U& mask) {
  U bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = bits ^ mask;
  F r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}
// The lanes of `a` where `mask` is -1, of `b` where it is 0.
inline F select(const I& mask, const F& a, const F& b) {
  I x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  const I bits = (mask & x) | (~mask & y);
  F r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}
inline I select(const I& mask, const I& a, const I& b) { return (mask & a) | (~mask & b); }
// |v| by clearing the sign bit.
inline F magnitude(const F& v) {
  U bits;
  std::memcpy(&bits, &v, sizeof bits);
  U keep;
  for (int i = 0; i < kWidth; ++i) keep[i] = 0x7fffffffu;
  bits = bits & keep;
  F r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// Lane i of the result is lane index[i] of `v` (each index 0 .. kWidth - 1).
inline F permute(const F& v, const I& index) {
#if defined(VELKOR_LANES_AVX2)
  return reinterpret_cast<F>(_mm256_permutevar8x32_ps(reinterpret_cast<__m256>(v), reinterpret_cast<__m256i>(index)));
#else
  F r;
  for (int i = 0; i < kWidth; ++i) r[i] = v[index[i]];
  return r;
#endif
}

// The bits of `v` where `mask` is set, zero elsewhere, with the sign bits
// of `sign` flipped after: masked-off lanes become +0 (or -0 where `sign`
// flips them).
inline F maskAndFlip(const F& v, const U& mask, const U& sign) {
  U bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = (bits & mask) ^ sign;
  F r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// The bits of `v` where `mask` is set, +0 elsewhere.
inline F keep(const F& v, const U& mask) {
  U bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = bits & mask;
  F r;
  std::memcpy(&r, &bits, sizeof r);
  return r;
}

// Transposes an 8 x 8 block held as eight vectors: afterwards lane j of
// vector i is what lane i of vector j was. Moves bits only.
inline void transpose8(F (&m)[kWidth]) {
  static_assert(kWidth == 8, "an 8 x 8 block");
#if defined(VELKOR_LANES_AVX2)
  __m256 r[8], t[8];
  for (int i = 0; i < 8; ++i) r[i] = reinterpret_cast<__m256>(m[i]);
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_ps(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_ps(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    r[i] = _mm256_shuffle_ps(t[i], t[i + 2], 0x44);
    r[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], 0xEE);
    r[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0x44);
    r[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], 0xEE);
  }
  // Now r[k], k < 4, holds lane k of vectors 0 .. 3 in its low half and
  // lane k + 4 in its high half, r[4 + k] the same of vectors 4 .. 7; the
  // halves are then paired up.
  m[0] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[0], r[4], 0x20));
  m[1] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[1], r[5], 0x20));
  m[2] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[2], r[6], 0x20));
  m[3] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[3], r[7], 0x20));
  m[4] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[0], r[4], 0x31));
  m[5] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[1], r[5], 0x31));
  m[6] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[2], r[6], 0x31));
  m[7] = reinterpret_cast<F>(_mm256_permute2f128_ps(r[3], r[7], 0x31));
#else
  for (int i = 0; i < kWidth; ++i)
    for (int j = i + 1; j < kWidth; ++j) {
      const float x = m[i][j];
      m[i][j] = m[j][i];
      m[j][i] = x;
    }
#endif
}

}  // namespace velkor::lanes (of the level)
