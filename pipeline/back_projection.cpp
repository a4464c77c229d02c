#include "pipeline/back_projection.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parallel/threads.hpp"
#include "pipeline/plane_kernels.hpp"

namespace velkor::pipeline {
namespace {

// The input pixel (from 0) that 1-based position p stands for on an axis
// of `length` pixels mirrored about both edges: period 2 length, the second
// half of each period the first half reversed.
std::int64_t mirrored(std::int64_t p, std::int64_t length) noexcept {
  std::int64_t q = (p - 1) % (2 * length);
  if (q < 0) q += 2 * length;
  return q < length ? q : 2 * length - 1 - q;
}

// The sampling position of output pixel o, split into its integer i and
// fraction d; and the weight, in double, of the tap at offset t from i.
struct Sample {
  std::int64_t base;
  double fraction;
};
Sample sampleOf(std::int64_t o, std::int64_t factor) noexcept {
  const double s = static_cast<double>(factor);
  const double position = 0.5 + s / 2.0 + static_cast<double>(o) * s;
  const double base = std::floor(position);
  return {static_cast<std::int64_t>(base), position - base};
}
double shrinkWeight(std::int64_t t, double fraction, std::int64_t factor) noexcept {
  const double s = static_cast<double>(factor);
  return (1.0 / s) * cubicKernel((static_cast<double>(t) - fraction) / s);
}

}  // namespace

ShrinkTaps::ShrinkTaps(std::int64_t length, std::int64_t factor)
    : outLength_(length > 0 ? (length - 1) / factor + 1 : 0) {
  if (outLength_ == 0) return;
  // Offsets 1 - 2 s .. 2 s, less those of weight zero. Which weights are
  // zero depends on the fraction d alone, and d is the same for every
  // output (o s is whole), so output 0 tells for all of them. The table is
  // had for all 4 s first, so that a factor too large for memory fails
  // before any work.
  const std::int64_t first = 1 - 2 * factor, last = 2 * factor;
  const double d0 = sampleOf(0, factor).fraction;
  offset_ = Buffer<std::int64_t>(4 * factor);
  count_ = 0;
  for (std::int64_t t = first; t <= last; ++t)
    if (shrinkWeight(t, d0, factor) != 0.0) offset_[count_++] = t;
  // The inner outputs: tap k of output o is at 0-based index
  // factor o + c_k, with c_k = i(0) + t_k - 1, within 0 .. length - 1 for
  // every tap.
  const std::int64_t base = sampleOf(0, factor).base;
  const std::int64_t lowest = base + offset_[0] - 1, highest = base + offset_[count_ - 1] - 1;
  interiorBegin_ = std::min(outLength_, lowest >= 0 ? 0 : (-lowest + factor - 1) / factor);
  interiorEnd_ = highest > length - 1 ? 0 : std::min(outLength_, (length - 1 - highest) / factor + 1);
  if (interiorEnd_ < interiorBegin_) interiorEnd_ = interiorBegin_;
  phase_ = Buffer<std::int64_t>(count_);
  shift_ = Buffer<std::int64_t>(count_);
  for (std::int64_t k = 0; k < count_; ++k) {
    const std::int64_t c = base + offset_[k] - 1;
    const std::int64_t whole = c >= 0 ? c / factor : -((-c + factor - 1) / factor);  // floor(c / factor)
    phase_[k] = c - whole * factor;
    shift_[k] = whole;
  }
  index_ = Buffer<std::int64_t>(count_ * outLength_);
  weight_ = Buffer<float>(count_ * outLength_);
  for (std::int64_t o = 0; o < outLength_; ++o) {
    const Sample at = sampleOf(o, factor);
    for (std::int64_t k = 0; k < count_; ++k) {
      index_[k * outLength_ + o] = mirrored(at.base + offset_[k], length);
      weight_[k * outLength_ + o] = static_cast<float>(shrinkWeight(offset_[k], at.fraction, factor));
    }
  }
}

Shrinker::Shrinker(std::int64_t m, std::int64_t n, std::int64_t factor)
    : m_(m), n_(n), factor_(factor), rows_(m, factor), cols_(n, factor) {}

std::int64_t Shrinker::scratchLength() const noexcept { return factor_ == 1 ? 0 : m_ + factor_ * outRows(); }

void Shrinker::shrinkColumn(float* out, float* scratch, const float* in, std::int64_t column) const noexcept {
  if (factor_ == 1) {
    if (m_ > 0) std::memcpy(out, in + column * m_, static_cast<std::size_t>(m_) * sizeof(float));
    return;
  }
  const PlaneKernels& kernels = levelKernels();
  kernels.combineColumns(scratch, in, m_, cols_, column);
  kernels.shrinkDown(out, scratch, scratch + m_, m_, factor_, rows_);
}

void Shrinker::shrink(float* out, const float* in) const {
  const std::int64_t outM = outRows(), outN = outCols(), length = scratchLength();
  const int threads = stepThreads();
  Buffer<float> scratch(length * threads);
  float* columns = scratch.data();
#pragma omp parallel for schedule(static) default(none) \
    shared(out, in, outM, outN, length, columns) if (m_ * n_ > kParallelWork) num_threads(threads)
  for (std::int64_t c = 0; c < outN; ++c) shrinkColumn(out + c * outM, columns + length * omp_get_thread_num(), in, c);
}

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
#pragma omp parallel for schedule(static) default(none)                                                            \
    shared(hr, lr, stop, m, n, length, r, columns, shrinker, kernels) if (highRows() * highCols() > kParallelWork) \
        num_threads(threads_)
  for (std::int64_t c = 0; c < n; ++c) {
    const int thread = omp_get_thread_num();
    if (thread == 0 ? stop.pollHost() : stop.stopped()) continue;
    float* target = r + c * m;
    shrinker.shrinkColumn(target, columns + length * thread, hr, c);
    kernels.residual(target, lr + c * m, m);
  }
}

void BackProjector::correct(float* hr, float step, StopFlag& stop) noexcept {
  const std::int64_t highM = highRows(), highN = highCols();
  const std::int64_t length = columns_.size() / threads_;
  const float* rows = rowsEnlarged_.data();
  float* columns = columns_.data();
  const Enlarger& enlarger = enlarger_;
  const PlaneKernels& kernels = levelKernels();
#pragma omp parallel for schedule(static) default(none)                                                               \
    shared(hr, step, stop, highM, highN, length, rows, columns, enlarger, kernels) if (highM * highN > kParallelWork) \
        num_threads(threads_)
  for (std::int64_t c = 0; c < highN; ++c) {
    const int thread = omp_get_thread_num();
    if (thread == 0 ? stop.pollHost() : stop.stopped()) continue;
    float* e = columns + length * thread;
    enlarger.enlargeColumn(e, rows, c);
    kernels.correct(hr + c * highM, e, step, highM);
  }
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
  stop.throwIfStopped();
}

void backProject(float* hr, const float* lr, std::int64_t m, std::int64_t n, std::int64_t factor, int iterations,
                 float step, const Interrupt& interrupt) {
  if (iterations <= 0) return;
  BackProjector projector(m, n, factor);
  projector.run(hr, lr, iterations, step, interrupt);
}

}  // namespace velkor::pipeline
