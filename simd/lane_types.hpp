// The types of eight single values side by side, one per patch, with
// element-wise IEEE arithmetic: each lane computes exactly what a scalar
// float would, so code written on lanes keeps every per-patch result bit
// for bit. The same types at every instruction-set level (with GCC and
// clang, vector types, whose arithmetic is built in); the operations on
// them are simd/lanes.hpp's, compiled once per level.
#pragma once

#include <cstdint>
#include <cstring>

// ThreadSanitizer checks accesses of at most 16 bytes and lets wider vector
// loads and stores pass unseen; under it they go element by element, so
// that every access to shared memory is checked.
#if defined(__SANITIZE_THREAD__)
#define VELKOR_LANES_ELEMENTWISE 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELKOR_LANES_ELEMENTWISE 1
#endif
#endif

// The intrinsics of every x86 instruction set, for the levels' code; with
// GCC and clang they are usable in any function built for their set.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace velkor::lanes {

constexpr int kWidth = 8;

#if defined(__GNUC__) || defined(__clang__)
typedef float F __attribute__((vector_size(kWidth * sizeof(float))));
typedef std::uint32_t U __attribute__((vector_size(kWidth * sizeof(std::uint32_t))));
typedef std::int32_t I __attribute__((vector_size(kWidth * sizeof(std::int32_t))));
#else
// Portable fallback with the same operations, lane by lane.
struct F {
  float v[kWidth];
  float& operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};
inline F operator+(F a, const F& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] = a.v[i] + b.v[i];
  return a;
}
inline F operator-(F a, const F& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] = a.v[i] - b.v[i];
  return a;
}
inline F operator*(F a, const F& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] = a.v[i] * b.v[i];
  return a;
}
inline F operator/(F a, const F& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] = a.v[i] / b.v[i];
  return a;
}
struct U {
  std::uint32_t v[kWidth];
  std::uint32_t& operator[](int i) { return v[i]; }
  std::uint32_t operator[](int i) const { return v[i]; }
};
inline U operator^(U a, const U& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] ^= b.v[i];
  return a;
}
inline U operator&(U a, const U& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] &= b.v[i];
  return a;
}
struct I {
  std::int32_t v[kWidth];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
inline I operator+(I a, const I& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] += b.v[i];
  return a;
}
inline I operator&(I a, const I& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] &= b.v[i];
  return a;
}
inline I operator|(I a, const I& b) {
  for (int i = 0; i < kWidth; ++i) a.v[i] |= b.v[i];
  return a;
}
inline I operator~(I a) {
  for (int i = 0; i < kWidth; ++i) a.v[i] = ~a.v[i];
  return a;
}
inline I operator<(const F& a, const F& b) {
  I r;
  for (int i = 0; i < kWidth; ++i) r.v[i] = a.v[i] < b.v[i] ? -1 : 0;
  return r;
}
inline I operator==(const I& a, const I& b) {
  I r;
  for (int i = 0; i < kWidth; ++i) r.v[i] = a.v[i] == b.v[i] ? -1 : 0;
  return r;
}
inline I operator<(const I& a, const I& b) {
  I r;
  for (int i = 0; i < kWidth; ++i) r.v[i] = a.v[i] < b.v[i] ? -1 : 0;
  return r;
}
inline I operator<=(const F& a, const F& b) {
  I r;
  for (int i = 0; i < kWidth; ++i) r.v[i] = a.v[i] <= b.v[i] ? -1 : 0;
  return r;
}
#endif
// Comparisons give -1 (all bits set) in the lanes where they hold and 0
// where they do not, NaN comparing false, as for scalars.

}  // namespace velkor::lanes
