// Bicubic shrinking of an image plane by a whole factor, and iterative back-
// projection of a refined plane onto the low-resolution plane it came from,
// in single precision.
//
// Shrinking by s: output pixel o (from 0) of an axis of length L samples
// the input at 1-based position p = 0.5 + s / 2 + o s, one output per s
// input pixels, ceil(L / s) outputs. With i = floor(p) and d = p - i it
// takes the 4 s input pixels at 1-based positions i + t, t = 1 - 2 s .. 2 s,
// the input mirrored about its edges as in the enlargement (pixel -1 is
// pixel 0, pixel L is pixel L - 1, and so on, for any length), weighted by
// (1 / s) cubic((t - d) / s): the cubic kernel (a = -0.5) widened by s, the
// antialiased bicubic shrink of the image package's imresize. The weights
// are not renormalised. They are worked out in double and rounded to
// single; taps whose weight is exactly zero for every output of the axis
// (cubic(+-1) and cubic(2) at odd factors) are left out, always the same
// ones; every output sums its terms in ascending tap order from +0. The
// columns of a plane are shrunk first (across each row), then the rows
// (down each column), the order in which imresize goes through the axes;
// it also puts the larger half of the work, the step on the full-height
// plane, on whole columns, where the inner loop runs over contiguous rows.
// Factor 1 copies every bit.
//
// Back-projection of the refined plane hr (s m x s n) onto the low-
// resolution plane lr (m x n), one iteration:
//   r  = lr - shrink(hr)         m x n, single
//   hr = hr + (step * enlarge(r))  value by value, a product then a sum
// with the bicubic enlargement of bicubic.hpp, by the same factor.
//
// Every output value is computed by one thread in a fixed order, so the
// results do not depend on the thread count.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"
#include "pipeline/bicubic.hpp"

namespace velkor::pipeline {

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

// Back-projection of refined planes of factor m x factor n onto low-
// resolution planes of m x n. Holds its work buffers: the residual (m x n),
// the residual enlarged down its columns (factor m x n) and, for each
// thread, the scratch of a shrunk column (two columns of factor m).
class BackProjector {
 public:
  // Throws std::bad_alloc when the tables or buffers cannot be had.
  BackProjector(std::int64_t m, std::int64_t n, std::int64_t factor);

  std::int64_t lowRows() const noexcept { return shrinker_.outRows(); }
  std::int64_t lowCols() const noexcept { return shrinker_.outCols(); }
  std::int64_t highRows() const noexcept { return enlarger_.outRows(); }
  std::int64_t highCols() const noexcept { return enlarger_.outCols(); }

  // Runs `iterations` (>= 0) iterations on `hr` (highRows x highCols) in
  // place against `lr` (lowRows x lowCols), on all threads. Between steps
  // and between columns the calling thread asks `interrupt`; when it is
  // pending, every thread stops and Interrupted is thrown (`hr` is then
  // left in the middle of an iteration). Zero iterations leave `hr`
  // untouched and ask nothing.
  void run(float* hr, const float* lr, int iterations, float step, const Interrupt& interrupt = {});

 private:
  // r = lr - shrink(hr), column by column.
  void residual(const float* hr, const float* lr, StopFlag& stop) noexcept;
  // hr = hr + (step * enlarge(r)), column by column, from the residual
  // enlarged down its columns.
  void correct(float* hr, float step, StopFlag& stop) noexcept;

  Shrinker shrinker_;
  Enlarger enlarger_;
  int threads_;
  Buffer<float> residual_, rowsEnlarged_, columns_;
};

// One BackProjector for lr's size, run once. Throws as the two do.
void backProject(float* hr, const float* lr, std::int64_t m, std::int64_t n, std::int64_t factor, int iterations,
                 float step, const Interrupt& interrupt = {});

}  // namespace velkor::pipeline
