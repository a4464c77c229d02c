// Iterative back-projection of a refined plane onto the low-resolution
// plane it came from, in single precision. With the plane hr (s m x s n)
// refined from lr (m x n), one iteration is
//   r  = lr - shrink(hr)         m x n, single
//   hr = hr + (step * enlarge(r))  value by value, a product then a sum
// with the bicubic shrink and enlargement of resize.hpp, by the same
// factor.
//
// Every output value is computed by one thread in a fixed order, so the
// results do not depend on the thread count.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"
#include "pipeline/resize.hpp"

namespace velkor::pipeline {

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
