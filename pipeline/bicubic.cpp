/*
 * Enlarges a plane in two passes, first down each column and then across the columns, with tap
 * tables built once per axis. The tables hold a base and four weights per phase, while mirrored
 * pixel positions are worked out on demand. enlargeRows() must have filled its whole plane before
 * enlargeColumn() runs, because an output column blends four columns of that plane.
 */
#include "pipeline/bicubic.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parallel/threads.hpp"
#include "pipeline/plane_kernels.hpp"

namespace velkor::pipeline {
namespace {

// The input pixel (from 0) that 1-based position p stands for, the input
// mirrored about both edges and repeated with period 2 * length.
std::int64_t mirrored(std::int64_t p, std::int64_t length) noexcept {
  // Odd periods run backwards. With length 5, p = 0 gives i = -1, which floors to period -1, rest
  // 4, and so pixel 0; p = 6 gives period 1, rest 0, and pixel 4. The length must not be zero.
  const std::int64_t i = p - 1;
  std::int64_t period = i / length, rest = i % length;
  if (rest < 0) {  // floor division
    rest += length;
    period -= 1;
  }
  return (period % 2 != 0) ? length - rest - 1 : rest;
}

}  // namespace

// The pieces meet at zero for distances 1 and 2, and the value at 0 is 1, so a sample exactly on a
// pixel returns that pixel.
double cubicKernel(double h) noexcept {
  const double a = std::fabs(h), a2 = a * a, a3 = a2 * a;
  if (a <= 1.0) return 1.5 * a3 - 2.5 * a2 + 1.0;
  if (a <= 2.0) return -0.5 * a3 + 2.5 * a2 - 4.0 * a + 2.0;
  return 0.0;
}

AxisTaps::AxisTaps(std::int64_t length, std::int64_t factor)
    : length_(length),
      factor_(factor),
      outLength_(length * factor),
      base_(std::min(factor, outLength_)),
      weight_(4 * base_.size()) {
  // Phase r samples q + (factor + 2 r + 1) / (2 factor): the whole part
  // goes into the base, the rest is the fraction the weights are taken at.
  const std::int64_t twice = 2 * factor;
  // For factor 2, phase 0 has numerator 3 of 4, hence base 0 and fraction 0.75; phase 1 has 5 of
  // 4, hence base 1 and fraction 0.25. An empty axis has no phases.
  for (std::int64_t r = 0; r < base_.size(); ++r) {
    const std::int64_t numerator = factor + 2 * r + 1;
    base_[r] = numerator / twice;
    const double fraction = static_cast<double>(numerator % twice) / static_cast<double>(twice);
    for (int k = 0; k < 4; ++k) weight_[4 * r + k] = static_cast<float>(cubicKernel((k - 1) - fraction));
  }
}

// With length 5 and factor 2, output 0 has the 1-based positions -1, 0, 1, 2, which mirror to
// pixels 1, 0, 0, 1.
std::int64_t AxisTaps::index(std::int64_t o, int k) const noexcept {
  return mirrored(o / factor_ + base_[o % factor_] + k - 1, length_);
}

Enlarger::Enlarger(std::int64_t m, std::int64_t n, std::int64_t factor)
    : m_(m), n_(n), factor_(factor), rows_(m, factor), cols_(n, factor) {}

void Enlarger::enlargeRows(float* out, const float* in) const noexcept {
  const std::int64_t outM = outRows(), m = m_, n = n_;
  const AxisTaps& taps = rows_;
  const bool copy = factor_ == 1;
  const PlaneKernels& kernels = levelKernels();
#pragma omp parallel for schedule(static) default(none) \
    shared(out, in, outM, m, n, taps, copy, kernels) if (outM * n > kParallelWork) num_threads(stepThreads())
  for (std::int64_t c = 0; c < n; ++c) {
    const float* column = in + c * m;
    float* target = out + c * outM;
    // At factor 1 the weights would be 0, 1, 0, 0, so a copy gives the same pixels without the
    // arithmetic.
    if (copy) {
      if (m > 0) std::memcpy(target, column, static_cast<std::size_t>(m) * sizeof(float));
      continue;
    }
    kernels.enlargeDown(target, column, taps);
  }
}

void Enlarger::enlargeColumn(float* out, const float* rowsEnlarged, std::int64_t column) const noexcept {
  const std::int64_t outM = outRows();
  if (factor_ == 1) {
    if (outM > 0) std::memcpy(out, rowsEnlarged + column * outM, static_cast<std::size_t>(outM) * sizeof(float));
    return;
  }
  const float* sources[4];
  float weights[4];
  // The same tap rule, applied to whole columns: each source is a column of the first pass's
  // plane.
  for (int k = 0; k < 4; ++k) {
    sources[k] = rowsEnlarged + cols_.index(column, k) * outM;
    weights[k] = cols_.weight(column, k);
  }
  levelKernels().enlargeAcross(out, sources, weights, outM);
}

void Enlarger::enlarge(float* out, const float* in) const {
  const std::int64_t outM = outRows(), outN = outCols();
  if (outM == 0 || outN == 0) return;
  Buffer<float> rowsEnlarged(outM * n_);
  enlargeRows(rowsEnlarged.data(), in);
  const float* t = rowsEnlarged.data();
#pragma omp parallel for schedule(static) default(none) shared(out, t, outM, outN) if (outM * outN > kParallelWork) \
    num_threads(stepThreads())
  for (std::int64_t c = 0; c < outN; ++c) enlargeColumn(out + c * outM, t, c);
}

}  // namespace velkor::pipeline
