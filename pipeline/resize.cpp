#include "pipeline/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parallel/threads.hpp"
#include "pipeline/plane_kernels.hpp"

namespace velkor::pipeline {
namespace {

// The shrink's sampling position of output pixel o, split into its
// integer i and fraction d; and the weight, in double, of the tap at
// offset t from i.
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

std::int64_t mirrored(std::int64_t p, std::int64_t length) noexcept {
  std::int64_t q = (p - 1) % (2 * length);
  if (q < 0) q += 2 * length;
  return q < length ? q : 2 * length - 1 - q;
}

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
  for (std::int64_t r = 0; r < base_.size(); ++r) {
    const std::int64_t numerator = factor + 2 * r + 1;
    base_[r] = numerator / twice;
    const double fraction = static_cast<double>(numerator % twice) / static_cast<double>(twice);
    for (int k = 0; k < 4; ++k) weight_[4 * r + k] = static_cast<float>(cubicKernel((k - 1) - fraction));
  }
}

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
  parallelFor(n, stepTeam(outM * n), [&](std::int64_t c, int) {
    const float* column = in + c * m;
    float* target = out + c * outM;
    if (copy) {
      if (m > 0) std::memcpy(target, column, static_cast<std::size_t>(m) * sizeof(float));
      return;
    }
    kernels.enlargeDown(target, column, taps);
  });
}

void Enlarger::enlargeColumn(float* out, const float* rowsEnlarged, std::int64_t column) const noexcept {
  const std::int64_t outM = outRows();
  if (factor_ == 1) {
    if (outM > 0) std::memcpy(out, rowsEnlarged + column * outM, static_cast<std::size_t>(outM) * sizeof(float));
    return;
  }
  const float* sources[4];
  float weights[4];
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
  parallelFor(outN, stepTeam(outM * outN), [&](std::int64_t c, int) { enlargeColumn(out + c * outM, t, c); });
}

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
  parallelFor(outN, m_ * n_ > kParallelWork ? threads : 1,
              [&](std::int64_t c, int thread) { shrinkColumn(out + c * outM, columns + length * thread, in, c); });
}

}  // namespace velkor::pipeline
