#include "pipeline/resize_to_size.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "memory/limits.hpp"
#include "parallel/threads.hpp"
#include "pipeline/resize.hpp"

namespace velkor::pipeline {

namespace {

// A value to an integer class whose largest value is `top`: rounded half
// away from zero and saturated, NaN to 0.
template <class T>
void toInteger(T* out, const float* in, std::int64_t count, float top) noexcept {
  for (std::int64_t i = 0; i < count; ++i) {
    // The negated test catches NaN along with zero and negatives, and the top test comes before
    // the cast, so no value outside T's range is ever cast. For 8 bits, 2.5 gives 3, 254.6 gives
    // 255 and 300 gives 255.
    const float v = in[i];
    out[i] = !(v > 0.0f) ? T{0} : v >= top ? static_cast<T>(top) : static_cast<T>(std::round(v));
  }
}

// Exact for 8-bit and 16-bit values, which fit a single's 24-bit significand; doubles are rounded.
template <class T>
void toSingle(float* out, const T* in, std::int64_t count) noexcept {
  for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

}  // namespace

namespace {

// The multiply-adds of one block of outputs: the host is asked between
// blocks, so that a call stops within a small fraction of a second
// whatever the shape; each block is shared out among the threads.
constexpr std::int64_t kBlockWork = std::int64_t{1} << 22;

// The taps (an index and a weight each) made for one block of outputs.
constexpr std::int64_t kBlockTaps = std::int64_t{1} << 18;

// The units of a block when each costs `work`: at least one.
std::int64_t perBlock(std::int64_t budget, std::int64_t work) noexcept {
  return std::max<std::int64_t>(1, budget / std::max<std::int64_t>(1, work));
}

// The span of taps of every output of an axis from `length` to
// `outLength` pixels, and the kernel's width.
struct Span {
  double scale, width;
  bool shrink;
  std::int64_t taps;
};

Span axisSpan(std::int64_t length, std::int64_t outLength) noexcept {
  const double scale = static_cast<double>(outLength) / static_cast<double>(length);
  const bool shrink = scale < 1.0;
  const double width = shrink ? 4.0 / scale : 4.0;
  return {scale, width, shrink, static_cast<std::int64_t>(std::ceil(width)) + 2};
}

}  // namespace

ResizeTaps::ResizeTaps(std::int64_t length, std::int64_t outLength, const Interrupt& interrupt)
    : length_(length), outLength_(outLength) {
  if (length == outLength || length <= 0 || outLength <= 0) return;
  const Span span = axisSpan(length, outLength);
  scale_ = span.scale;
  width_ = span.width;
  shrink_ = span.shrink;
  span_ = span.taps;

  // The taps that weigh in for some output of the axis.
  used_ = Buffer<char>(span_);
  used_.fill(0);
  Buffer<double> row(span_);
  const std::int64_t block = perBlock(kBlockWork, span_);
  for (std::int64_t o = 0; o < outLength; ++o) {
    if (o % block == 0 && interrupt.asked()) throw Interrupted();
    spanWeights(o, row.data());
    for (std::int64_t p = 0; p < span_; ++p)
      if (row[p] != 0.0) used_[p] = 1;
  }
  for (std::int64_t p = 0; p < span_; ++p) taps_ += used_[p];
}

std::int64_t ResizeTaps::spanWeights(std::int64_t o, double* row) const noexcept {
  const double u = static_cast<double>(o + 1) / scale_ + 0.5 * (1.0 - 1.0 / scale_);
  const auto left = static_cast<std::int64_t>(std::floor(u - width_ / 2.0));
  double sum = 0.0;
  for (std::int64_t p = 0; p < span_; ++p) {
    const double d = u - static_cast<double>(left + p);
    row[p] = shrink_ ? scale_ * cubicKernel(scale_ * d) : cubicKernel(d);
    sum += row[p];
  }
  for (std::int64_t p = 0; p < span_; ++p) row[p] /= sum;
  return left;
}

void ResizeTaps::fill(std::int64_t begin, std::int64_t end, std::int64_t* index, float* weight, double* row) const {
  std::int64_t k = 0;
  for (std::int64_t o = begin; o < end; ++o) {
    const std::int64_t first = spanWeights(o, row);
    for (std::int64_t p = 0; p < span_; ++p) {
      if (!used_[p]) continue;
      // Tap p of output o stands at 1-based position first + p.
      index[k] = mirrored(first + p, length_);
      weight[k] = static_cast<float>(row[p]);
      ++k;
    }
  }
}

std::int64_t ResizeTaps::blockOutputs() const noexcept { return perBlock(kBlockTaps, taps_); }

std::int64_t ResizeTaps::blockOutputs(std::int64_t span) noexcept { return perBlock(kBlockTaps, span); }

std::int64_t ResizeTaps::spanOf(std::int64_t length, std::int64_t outLength) noexcept {
  if (length == outLength || length <= 0 || outLength <= 0) return 0;
  return axisSpan(length, outLength).taps;
}

std::uint64_t ResizeTaps::blockBytes(std::int64_t length, std::int64_t outLength) noexcept {
  if (length == outLength || length <= 0 || outLength <= 0) return 0;
  const auto taps = static_cast<std::uint64_t>(axisSpan(length, outLength).taps);
  // A block's indices and weights (at most kBlockTaps of them, or one
  // output's), the flags of the taps used, and one output's whole span of
  // weights in double twice (while the taps used are found, and for the
  // block being made).
  const std::uint64_t blockTaps = std::max<std::uint64_t>(static_cast<std::uint64_t>(kBlockTaps), taps);
  return sumBytes(bytesOf(blockTaps, sizeof(std::int64_t) + sizeof(float)),
                  bytesOf(taps, 2 * sizeof(double) + sizeof(char)));
}

SizeResizer::Block::Block(std::int64_t count, std::int64_t span)
    : outputs(count), index(count * span), weight(count * span), scratch(span) {}

namespace {

// The outputs of an axis's blocks: as many as keep their taps (at most
// `span` each) within kBlockTaps, and, when `work` multiply-adds go to
// each output, within kBlockWork; at most the axis's, at least one.
std::int64_t blockLength(std::int64_t outLength, std::int64_t span, std::int64_t work) {
  return std::min(outLength, std::min(ResizeTaps::blockOutputs(span), perBlock(kBlockWork, work)));
}

}  // namespace

SizeResizer::SizeResizer(std::int64_t m, std::int64_t n, std::int64_t rows, std::int64_t cols,
                         const Interrupt& interrupt, std::uint64_t alsoNeeded)
    : m_(m),
      n_(n),
      rowBlock_(blockLength(rows, ResizeTaps::spanOf(m, rows), 0), ResizeTaps::spanOf(m, rows)),
      colBlock_(blockLength(cols, ResizeTaps::spanOf(n, cols), rows * ResizeTaps::spanOf(n, cols)),
                ResizeTaps::spanOf(n, cols)),
      fits_((requireMemory(sumBytes(alsoNeeded, workingBytes(m, n, rows, cols))), true)),
      rowTaps_(m, rows, interrupt),
      colTaps_(n, cols, interrupt) {}

std::uint64_t SizeResizer::workingBytes(std::int64_t m, std::int64_t n, std::int64_t rows, std::int64_t cols) noexcept {
  const auto M = static_cast<std::uint64_t>(rows), N = static_cast<std::uint64_t>(cols);
  const auto um = static_cast<std::uint64_t>(m), un = static_cast<std::uint64_t>(n);
  // The input plane and the output plane in single, the plane between the
  // two steps, and the taps of a block of each step.
  const std::uint64_t planes =
      bytesOf(sumBytes(sumBytes(bytesOf(um, un), bytesOf(M, N)), bytesOf(M, un)), sizeof(float));
  return sumBytes(planes, sumBytes(ResizeTaps::blockBytes(m, rows), ResizeTaps::blockBytes(n, cols)));
}

void SizeResizer::resizeRows(float* out, const float* in, const Interrupt& interrupt) const {
  const std::int64_t m = m_, n = n_, M = outRows(), taps = rowTaps_.taps();
  const std::int64_t rowBlock = rowBlock_.outputs;
  const std::int64_t* index = rowBlock_.index.data();
  const float* weight = rowBlock_.weight.data();
  for (std::int64_t top = 0; top < M; top += rowBlock) {
    if (interrupt.asked()) throw Interrupted();
    const std::int64_t bottom = std::min(M, top + rowBlock);
    rowTaps_.fill(top, bottom, rowBlock_.index.data(), rowBlock_.weight.data(), rowBlock_.scratch.data());
    // The columns of this block of rows, a bounded amount of work at a time.
    const std::int64_t colBlock = perBlock(kBlockWork, (bottom - top) * taps);
    for (std::int64_t begin = 0; begin < n; begin += colBlock) {
      if (interrupt.asked()) throw Interrupted();
      const std::int64_t end = std::min(n, begin + colBlock);
      parallelFor(end - begin, stepTeam((end - begin) * (bottom - top)), [&](std::int64_t j, int) {
        const std::int64_t c = begin + j;
        const float* column = in + c * m;
        float* target = out + c * M;
        for (std::int64_t i = top; i < bottom; ++i) {
          const std::int64_t* at = index + (i - top) * taps;
          const float* w = weight + (i - top) * taps;
          float sum = 0.0f;
          for (std::int64_t k = 0; k < taps; ++k) sum += w[k] * column[at[k]];
          target[i] = sum;
        }
      });
    }
  }
}

void SizeResizer::resizeColumns(float* out, const float* in, const Interrupt& interrupt) const {
  const std::int64_t M = outRows(), N = outCols(), taps = colTaps_.taps();
  const std::int64_t block = colBlock_.outputs;
  const std::int64_t* index = colBlock_.index.data();
  const float* weight = colBlock_.weight.data();
  for (std::int64_t begin = 0; begin < N; begin += block) {
    if (interrupt.asked()) throw Interrupted();
    const std::int64_t end = std::min(N, begin + block);
    colTaps_.fill(begin, end, colBlock_.index.data(), colBlock_.weight.data(), colBlock_.scratch.data());
    parallelFor(end - begin, stepTeam((end - begin) * M), [&](std::int64_t j, int) {
      const std::int64_t c = begin + j;
      const std::int64_t* at = index + (c - begin) * taps;
      const float* w = weight + (c - begin) * taps;
      float* target = out + c * M;
      // Each output sums its taps in order from +0, as in resizeRows; only
      // the loop over the rows is inside.
      for (std::int64_t i = 0; i < M; ++i) target[i] = 0.0f;
      for (std::int64_t k = 0; k < taps; ++k) {
        const float* source = in + at[k] * M;
        const float wk = w[k];
        for (std::int64_t i = 0; i < M; ++i) target[i] = target[i] + wk * source[i];
      }
    });
  }
}

void SizeResizer::resize(float* out, const float* in, const Interrupt& interrupt) const {
  const std::int64_t M = outRows(), N = outCols();
  if (M == 0 || N == 0) return;
  const bool rows = m_ != M, cols = n_ != N;
  if (rows && cols) {
    Buffer<float> between(M * n_);
    resizeRows(between.data(), in, interrupt);
    resizeColumns(out, between.data(), interrupt);
  } else if (rows) {
    resizeRows(out, in, interrupt);
  } else if (cols) {
    resizeColumns(out, in, interrupt);
  } else if (out != in) {
    std::memcpy(out, in, static_cast<std::size_t>(M * N) * sizeof(float));
  }
}

void SizeResizer::resizeImage(void* out, const void* in, PixelClass cls, std::int64_t channels,
                              const Interrupt& interrupt) const {
  const std::int64_t plane = m_ * n_, outPlane = outRows() * outCols();
  if (cls == PixelClass::kSingle) {
    for (std::int64_t k = 0; k < channels; ++k)
      resize(static_cast<float*>(out) + k * outPlane, static_cast<const float*>(in) + k * plane, interrupt);
    return;
  }
  Buffer<float> source(plane), target(outPlane);
  for (std::int64_t k = 0; k < channels; ++k) {
    switch (cls) {
      case PixelClass::kUint8:
        toSingle(source.data(), static_cast<const std::uint8_t*>(in) + k * plane, plane);
        break;
      case PixelClass::kUint16:
        toSingle(source.data(), static_cast<const std::uint16_t*>(in) + k * plane, plane);
        break;
      default:
        toSingle(source.data(), static_cast<const double*>(in) + k * plane, plane);
        break;
    }
    resize(target.data(), source.data(), interrupt);
    switch (cls) {
      case PixelClass::kUint8:
        toInteger(static_cast<std::uint8_t*>(out) + k * outPlane, target.data(), outPlane, 255.0f);
        break;
      case PixelClass::kUint16:
        toInteger(static_cast<std::uint16_t*>(out) + k * outPlane, target.data(), outPlane, 65535.0f);
        break;
      default: {
        double* o = static_cast<double*>(out) + k * outPlane;
        for (std::int64_t i = 0; i < outPlane; ++i) o[i] = static_cast<double>(target[i]);
        break;
      }
    }
  }
}

}  // namespace velkor::pipeline
