// Enlargement of an image plane by a whole factor with the cubic
// convolution kernel (a = -0.5), in single precision.
//
// Output pixel o of an axis of length L enlarged by s samples the input at
// 1-based position 0.5 + 1 / (2 s) + o / s: the centres of the output
// pixels fall evenly inside the input pixels. The position's fraction is
// worked out from whole numbers, (s + 2 (o mod s) + 1) mod 2 s over 2 s,
// so that it is the same for every output of a phase. It takes the four input
// pixels around that position, the input mirrored about its edges (pixel -1
// is pixel 0, pixel L is pixel L - 1, and so on, for any length), weighted
// by the kernel at their distances. These are the sampling points, kernel
// and border rule of the bicubic resize that the models were trained with.
// The weights are worked out in double and rounded to single; every output
// sums its four terms in ascending position from +0. The rows of a plane
// are enlarged first (down each column), then the columns.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"

namespace velkor::pipeline {

// The largest whole factor of an enlargement or shrink. The models are
// trained for small factors; beyond this the shrink's hundreds of taps
// would no longer sum a constant to that constant in single precision.
inline constexpr std::int32_t kMaxFactor = 100;

// The four taps of every output pixel of one axis. They repeat with the
// factor: output o = q factor + r, phase r, samples 1-based position
// q + (factor + 2 r + 1) / (2 factor), so its taps are the input pixels
// q + base(r) - 2 + k (k = 0..3, from 0, mirrored near the edges) with the
// phase's four weights. Only the phases are stored, min(factor, outLength)
// of them: the table is bounded by the output, whatever the factor.
class AxisTaps {
 public:
  AxisTaps(std::int64_t length, std::int64_t factor);

  std::int64_t length() const noexcept { return length_; }
  std::int64_t factor() const noexcept { return factor_; }
  std::int64_t outLength() const noexcept { return outLength_; }
  // Input index (from 0) and weight of tap k of output pixel o.
  std::int64_t index(std::int64_t o, int k) const noexcept;
  float weight(std::int64_t o, int k) const noexcept { return weight_[4 * (o % factor_) + k]; }
  // Phase r: the offset base(r) (0 or 1) and its four weights.
  std::int64_t phaseBase(std::int64_t r) const noexcept { return base_[r]; }
  const float* phaseWeights(std::int64_t r) const noexcept { return weight_.data() + 4 * r; }
  // Input pixels q with q - 2 >= 0 and q + 2 <= length - 1, whose outputs
  // read no mirrored pixel: q in innerBegin() .. innerEnd() - 1.
  std::int64_t innerBegin() const noexcept { return 2; }
  std::int64_t innerEnd() const noexcept { return length_ - 2; }

 private:
  std::int64_t length_, factor_, outLength_;
  Buffer<std::int64_t> base_;
  Buffer<float> weight_;
};

// The cubic convolution kernel at distance h, in double.
double cubicKernel(double h) noexcept;

// Enlarges an m x n plane (column-major) by `factor` along both axes.
class Enlarger {
 public:
  Enlarger(std::int64_t m, std::int64_t n, std::int64_t factor);

  std::int64_t inRows() const noexcept { return m_; }
  std::int64_t inCols() const noexcept { return n_; }
  std::int64_t outRows() const noexcept { return rows_.outLength(); }
  std::int64_t outCols() const noexcept { return cols_.outLength(); }

  // First step, on all threads: the rows enlarged, an outRows x n plane.
  void enlargeRows(float* out, const float* in) const noexcept;
  // Second step, for one output column: from the plane of the first step.
  void enlargeColumn(float* out, const float* rowsEnlarged, std::int64_t column) const noexcept;
  // Both steps into an outRows x outCols plane, on all threads. Throws
  // std::bad_alloc when the intermediate plane cannot be had.
  void enlarge(float* out, const float* in) const;

 private:
  std::int64_t m_, n_, factor_;
  AxisTaps rows_, cols_;
};

}  // namespace velkor::pipeline
