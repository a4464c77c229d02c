// The patch orientation transform.
//
// A patch is side x side single values, column-major (row r, column c at
// r + c * side). From the responses of a patch to a bank of three linear
// filters, a Velkor decides four flags that bring the patch into one
// canonical orientation and sign, applies them, and reverts them exactly.
#pragma once

#include <cstdint>
#include <cstring>

#include "memory/buffer.hpp"

namespace velkor {

// The four flag bytes of one patch, in this order. The transform writes 0 or
// 1 and reads any nonzero byte as set.
enum FlagIndex : int { kTranspose = 0, kNegate = 1, kFlipLeftRight = 2, kFlipUpDown = 3 };
constexpr int kFlagCount = 4;
using TransformFlags = std::uint8_t[kFlagCount];

// Filter bank layout: coefficient of filter k at pixel j is element 3j + k.
constexpr int kFilterCount = 3;

// The largest side whose filter bank, 3 x side x side values, can be
// counted in a 32-bit signed integer.
constexpr std::int32_t kMaxSide = 26754;
static_assert(3LL * kMaxSide * kMaxSide <= 2147483647LL && 3LL * (kMaxSide + 1) * (kMaxSide + 1) > 2147483647LL);

class Velkor {
 public:
  // Copies 3 * side * side filter values bit for bit. The side is taken as
  // given; callers keep it within 0 .. the largest side whose 3 * side * side
  // fits a 32-bit signed integer.
  Velkor(std::int32_t side, const float* filterData);

  std::int32_t side() const noexcept { return side_; }
  std::int32_t dim() const noexcept { return dim_; }
  const float* filters() const noexcept { return filters_.data(); }

  // The three filter responses of a patch, each summed in ascending pixel
  // order in single precision.
  void responses(const float* patch, float r[kFilterCount]) const noexcept;

  void obtainTransfElement(std::uint8_t* flags, const float* patch) const noexcept;

  // Output may be the same array as the input. They allocate one working
  // patch and throw std::bad_alloc, writing nothing, when it cannot be had.
  void applyTransfElement(float* out, const std::uint8_t* flags, const float* in) const;
  void revertTransfElement(float* out, const std::uint8_t* flags, const float* in) const;

  // The same moves without scratch memory; `out` and `in` must not overlap.
  void applyInto(float* out, const std::uint8_t* flags, const float* in) const noexcept;
  void revertInto(float* out, const std::uint8_t* flags, const float* in) const noexcept;

 private:
  std::int32_t side_;
  std::int32_t dim_;
  Buffer<float> filters_;
};

// Sets the four flags from the three responses of a patch.
void decideFlags(std::uint8_t* flags, float r0, float r1, float r2) noexcept;

// IEEE negation: flips the sign bit only, so zeros, infinities and NaN
// payloads keep every other bit.
inline float flipSign(float x) noexcept {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= 0x80000000u;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

}  // namespace velkor
