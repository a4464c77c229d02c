// The bicubic resizes of an image plane by a whole factor, enlargement and
// shrink, with the cubic convolution kernel (a = -0.5), in single
// precision. Both mirror the input about its edges (pixel -1 is pixel 0,
// pixel L is pixel L - 1, and so on, for any length), work their weights
// out in double and round them to single, and sum every output's terms in
// ascending order from +0. These are the sampling points, kernel and border
// rule of the bicubic resize that the models were trained with.
//
// Enlarging by s: output pixel o of an axis of length L samples the input
// at 1-based position 0.5 + 1 / (2 s) + o / s: the centres of the output
// pixels fall evenly inside the input pixels. The position's fraction is
// worked out from whole numbers, (s + 2 (o mod s) + 1) mod 2 s over 2 s,
// so that it is the same for every output of a phase. It takes the four
// input pixels around that position, weighted by the kernel at their
// distances, summed in ascending position. The rows of a plane are
// enlarged first (down each column), then the columns.
//
// Shrinking by s: output pixel o (from 0) of an axis of length L samples
// the input at 1-based position p = 0.5 + s / 2 + o s, one output per s
// input pixels, ceil(L / s) outputs. With i = floor(p) and d = p - i it
// takes the 4 s input pixels at 1-based positions i + t, t = 1 - 2 s .. 2 s,
// weighted by (1 / s) cubic((t - d) / s): the cubic kernel widened by s,
// the antialiased bicubic shrink of the image package's imresize. The
// weights are not renormalised. Taps whose weight is exactly zero for
// every output of the axis (cubic(+-1) and cubic(2) at odd factors) are
// left out, always the same ones; every output sums its terms in ascending
// tap order. The columns of a plane are shrunk first (across each row),
// then the rows (down each column), the order in which imresize goes
// through the axes; it also puts the larger half of the work, the step on
// the full-height plane, on whole columns, where the inner loop runs over
// contiguous rows. Factor 1 copies every bit.
//
// Every output value is computed by one thread in a fixed order, so the
// results do not depend on the thread count.
#pragma once

#include <cstdint>

#include "limits/limits.hpp"
#include "memory/buffer.hpp"

namespace velkor::pipeline {

// The largest whole factor of an enlargement or shrink (limits/limits.hpp).
inline constexpr std::int32_t kMaxFactor = limits::kMaxScale;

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

// The input pixel (from 0) that 1-based position p stands for on an axis
// of `length` pixels mirrored about both edges: period 2 length, the second
// half of each period the first half reversed. Every bicubic resize of the
// core uses this border rule.
std::int64_t mirrored(std::int64_t p, std::int64_t length) noexcept;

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

// The taps of every output pixel of one axis of a shrink, tap by tap: for
// tap k, the input index (from 0) and weight of each output pixel in turn.
class ShrinkTaps {
 public:
  // Throws std::bad_alloc when the tables cannot be had.
  ShrinkTaps(std::int64_t length, std::int64_t factor);

  std::int64_t outLength() const noexcept { return outLength_; }
  // Taps kept per output pixel: 4 factor, less those of weight zero.
  std::int64_t count() const noexcept { return count_; }
  // Offset t (see above) of tap k.
  std::int64_t offset(std::int64_t k) const noexcept { return offset_[k]; }
  // Input index and weight of tap k of output pixel o.
  std::int64_t index(std::int64_t k, std::int64_t o) const noexcept { return index_[k * outLength_ + o]; }
  float weight(std::int64_t k, std::int64_t o) const noexcept { return weight_[k * outLength_ + o]; }
  // Those of tap k for every output pixel.
  const std::int64_t* indices(std::int64_t k) const noexcept { return index_.data() + k * outLength_; }
  const float* weights(std::int64_t k) const noexcept { return weight_.data() + k * outLength_; }

  // The inner outputs, interiorBegin() .. interiorEnd() - 1: those none
  // of whose taps reach past an edge. There tap k of output o is input
  // index factor o + c_k, that is, in the input split into its factor
  // phases (phase p holding indices p, p + factor, ...), item o + shift(k)
  // of phase phase(k).
  std::int64_t interiorBegin() const noexcept { return interiorBegin_; }
  std::int64_t interiorEnd() const noexcept { return interiorEnd_; }
  std::int64_t phase(std::int64_t k) const noexcept { return phase_[k]; }
  std::int64_t shift(std::int64_t k) const noexcept { return shift_[k]; }

 private:
  std::int64_t outLength_;
  std::int64_t count_ = 0;
  std::int64_t interiorBegin_ = 0, interiorEnd_ = 0;
  Buffer<std::int64_t> offset_, phase_, shift_;
  Buffer<std::int64_t> index_;
  Buffer<float> weight_;
};

// Shrinks an m x n plane (column-major) by `factor` along both axes, to
// ceil(m / factor) x ceil(n / factor).
class Shrinker {
 public:
  // Throws std::bad_alloc when the tap tables cannot be had.
  Shrinker(std::int64_t m, std::int64_t n, std::int64_t factor);

  std::int64_t inRows() const noexcept { return m_; }
  std::int64_t inCols() const noexcept { return n_; }
  std::int64_t outRows() const noexcept { return rows_.outLength(); }
  std::int64_t outCols() const noexcept { return cols_.outLength(); }
  std::int64_t factor() const noexcept { return factor_; }

  // Values of scratch that shrinkColumn needs.
  std::int64_t scratchLength() const noexcept;
  // Both steps for one output column, on the calling thread: the input's
  // columns combined into a column of inRows values in `scratch`, then
  // that column shrunk into `out` (outRows values).
  void shrinkColumn(float* out, float* scratch, const float* in, std::int64_t column) const noexcept;
  // The whole outRows x outCols plane, on all threads. Throws
  // std::bad_alloc when the threads' scratch columns cannot be had.
  void shrink(float* out, const float* in) const;

 private:
  std::int64_t m_, n_, factor_;
  ShrinkTaps rows_, cols_;
};

}  // namespace velkor::pipeline
