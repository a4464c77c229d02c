#include "transform/velkor.hpp"

#include <cmath>
#include <cstring>

namespace velkor {

Velkor::Velkor(std::int32_t side, const float* filterData)
    : side_(side),
      dim_(static_cast<std::int32_t>(std::int64_t{side} * side)),
      filters_(std::int64_t{kFilterCount} * dim_, filterData) {}

void Velkor::responses(const float* patch, float r[kFilterCount]) const noexcept {
  const float* f = filters_.data();
  float r0 = 0.0f, r1 = 0.0f, r2 = 0.0f;
  for (std::int32_t j = 0; j < dim_; ++j) {
    const float p = patch[j];
    r0 = r0 + p * f[3 * std::int64_t{j}];
    r1 = r1 + p * f[3 * std::int64_t{j} + 1];
    r2 = r2 + p * f[3 * std::int64_t{j} + 2];
  }
  r[0] = r0;
  r[1] = r1;
  r[2] = r2;
}

void decideFlags(std::uint8_t* flags, float r0, float r1, float r2) noexcept {
  flags[kTranspose] = flags[kNegate] = flags[kFlipLeftRight] = flags[kFlipUpDown] = 0;
  float a = r0, b = r1;
  if (std::fabs(r1) > std::fabs(r0)) {
    flags[kTranspose] = 1;
    a = r1;
    b = r0;
  }
  if (r2 < 0.0f) {
    flags[kNegate] = 1;
    a = flipSign(a);
    b = flipSign(b);
  }
  if (b < 0.0f) flags[kFlipLeftRight] = 1;
  if (a < 0.0f) flags[kFlipUpDown] = 1;
}

void Velkor::obtainTransfElement(std::uint8_t* flags, const float* patch) const noexcept {
  float r[kFilterCount];
  responses(patch, r);
  decideFlags(flags, r[0], r[1], r[2]);
}

// Applying the flags moves each value once: the output pixel (r, c) takes
// the input pixel reached by undoing the up-down mirror, then the left-right
// mirror, then the transpose. Reverting composes the same moves the other
// way round. Both are permutations, optionally with the sign bit flipped,
// so they are exact and each undoes the other.
void Velkor::applyInto(float* out, const std::uint8_t* flags, const float* in) const noexcept {
  const std::int64_t s = side_;
  const bool t = flags[kTranspose] != 0, lr = flags[kFlipLeftRight] != 0, ud = flags[kFlipUpDown] != 0,
             neg = flags[kNegate] != 0;
  for (std::int64_t c = 0; c < s; ++c) {
    const std::int64_t cc = lr ? s - 1 - c : c;
    for (std::int64_t r = 0; r < s; ++r) {
      const std::int64_t rr = ud ? s - 1 - r : r;
      const float v = in[t ? cc + rr * s : rr + cc * s];
      out[r + c * s] = neg ? flipSign(v) : v;
    }
  }
}

void Velkor::revertInto(float* out, const std::uint8_t* flags, const float* in) const noexcept {
  const std::int64_t s = side_;
  const bool t = flags[kTranspose] != 0, lr = flags[kFlipLeftRight] != 0, ud = flags[kFlipUpDown] != 0,
             neg = flags[kNegate] != 0;
  for (std::int64_t c = 0; c < s; ++c) {
    for (std::int64_t r = 0; r < s; ++r) {
      std::int64_t a = t ? c : r, b = t ? r : c;
      if (lr) b = s - 1 - b;
      if (ud) a = s - 1 - a;
      const float v = in[a + b * s];
      out[r + c * s] = neg ? flipSign(v) : v;
    }
  }
}

void Velkor::applyTransfElement(float* out, const std::uint8_t* flags, const float* in) const {
  Buffer<float> working(dim_, in);
  applyInto(out, flags, working.data());
}

void Velkor::revertTransfElement(float* out, const std::uint8_t* flags, const float* in) const {
  Buffer<float> working(dim_, in);
  revertInto(out, flags, working.data());
}

}  // namespace velkor
