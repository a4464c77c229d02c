/*
 * Corrects a refined plane by what its shrink lacks against the low-resolution plane. In each
 * iteration of run(), residual() fills residual_, the enlarger stretches that down the columns
 * into rowsEnlarged_, and correct() enlarges it across and adds it to hr. Each step reads what the
 * one before wrote, so their order is fixed. The buffers are sized once in the constructor and
 * shared by all iterations, so one object cannot serve two runs at a time.
 */
#include "pipeline/back_projection.hpp"

#include <algorithm>

#include "parallel/threads.hpp"
#include "pipeline/plane_kernels.hpp"

namespace velkor::pipeline {

// The buffers are declared after shrinker_, enlarger_ and threads_, so their sizes can be taken
// from those members. columns_ is one block that the passes cut into threads_ equal slices.
BackProjector::BackProjector(std::int64_t m, std::int64_t n, std::int64_t factor)
    : shrinker_(m * factor, n * factor, factor),
      enlarger_(m, n, factor),
      threads_(stepThreads()),
      residual_(m * n),
      rowsEnlarged_(enlarger_.outRows() * n),
      columns_(std::max(shrinker_.scratchLength(), enlarger_.outRows()) * threads_) {}

void BackProjector::residual(const float* hr, const float* lr, StopFlag& stop) noexcept {
  const std::int64_t m = lowRows(), n = lowCols();
  const std::int64_t length = columns_.size() / threads_;
  float* r = residual_.data();
  float* columns = columns_.data();
  const Shrinker& shrinker = shrinker_;
  const PlaneKernels& kernels = levelKernels();
  parallelFor(n, highRows() * highCols() > kParallelWork ? threads_ : 1, [&](std::int64_t c, int thread) {
    // Member 0 is the calling thread, so it asks the host and the others read the flag. After a
    // stop the remaining columns are skipped, which leaves the residual incomplete; run() checks
    // again before using it.
    if (thread == 0 ? stop.pollHost() : stop.stopped()) return;
    float* target = r + c * m;
    shrinker.shrinkColumn(target, columns + length * thread, hr, c);
    kernels.residual(target, lr + c * m, m);
  });
}

void BackProjector::correct(float* hr, float step, StopFlag& stop) noexcept {
  const std::int64_t highM = highRows(), highN = highCols();
  const std::int64_t length = columns_.size() / threads_;
  const float* rows = rowsEnlarged_.data();
  float* columns = columns_.data();
  const Enlarger& enlarger = enlarger_;
  const PlaneKernels& kernels = levelKernels();
  parallelFor(highN, highM * highN > kParallelWork ? threads_ : 1, [&](std::int64_t c, int thread) {
    if (thread == 0 ? stop.pollHost() : stop.stopped()) return;
    float* e = columns + length * thread;
    enlarger.enlargeColumn(e, rows, c);
    kernels.correct(hr + c * highM, e, step, highM);
  });
}

void BackProjector::run(float* hr, const float* lr, int iterations, float step, const Interrupt& interrupt) {
  if (iterations <= 0) return;
  StopFlag stop(interrupt);
  for (int k = 0; k < iterations; ++k) {
    if (stop.pollHost()) break;
    residual(hr, lr, stop);
    if (stop.pollHost()) break;
    enlarger_.enlargeRows(rowsEnlarged_.data(), residual_.data());
    if (stop.pollHost()) break;
    correct(hr, step, stop);
    if (stop.stopped()) break;
  }
  // Thrown here because the two passes are noexcept.
  stop.throwIfStopped();
}

void backProject(float* hr, const float* lr, std::int64_t m, std::int64_t n, std::int64_t factor, int iterations,
                 float step, const Interrupt& interrupt) {
  if (iterations <= 0) return;
  BackProjector projector(m, n, factor);
  projector.run(hr, lr, iterations, step, interrupt);
}

}  // namespace velkor::pipeline
