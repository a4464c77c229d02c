#include "pipeline/resize_to_size.hpp"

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
    const float v = in[i];
    out[i] = !(v > 0.0f) ? T{0} : v >= top ? static_cast<T>(top) : static_cast<T>(std::round(v));
  }
}

template <class T>
void toSingle(float* out, const T* in, std::int64_t count) noexcept {
  for (std::int64_t i = 0; i < count; ++i) out[i] = static_cast<float>(in[i]);
}

}  // namespace

ResizeTaps::ResizeTaps(std::int64_t length, std::int64_t outLength) : length_(length), outLength_(outLength) {
  if (length == outLength || length <= 0 || outLength <= 0) return;
  const double scale = static_cast<double>(outLength) / static_cast<double>(length);
  const bool shrink = scale < 1.0;
  const double width = shrink ? 4.0 / scale : 4.0;
  const auto span = static_cast<std::int64_t>(std::ceil(width)) + 2;

  // Every output's span of taps and their normalised weights, in double.
  Buffer<std::int64_t> first(outLength);
  Buffer<double> w(outLength * span);
  Buffer<char> used(span);
  used.fill(0);
  for (std::int64_t o = 0; o < outLength; ++o) {
    const double u = static_cast<double>(o + 1) / scale + 0.5 * (1.0 - 1.0 / scale);
    const auto left = static_cast<std::int64_t>(std::floor(u - width / 2.0));
    first[o] = left;
    double* row = w.data() + o * span;
    double sum = 0.0;
    for (std::int64_t p = 0; p < span; ++p) {
      const double d = u - static_cast<double>(left + p);
      row[p] = shrink ? scale * cubicKernel(scale * d) : cubicKernel(d);
      sum += row[p];
    }
    for (std::int64_t p = 0; p < span; ++p) {
      row[p] /= sum;
      if (row[p] != 0.0) used[p] = 1;
    }
  }

  // Only the taps that weigh in somewhere.
  for (std::int64_t p = 0; p < span; ++p) taps_ += used[p];
  index_ = Buffer<std::int64_t>(outLength * taps_);
  weight_ = Buffer<float>(outLength * taps_);
  for (std::int64_t o = 0; o < outLength; ++o) {
    std::int64_t k = o * taps_;
    for (std::int64_t p = 0; p < span; ++p) {
      if (!used[p]) continue;
      // Tap p of output o stands at 1-based position first[o] + p.
      index_[k] = mirrored(first[o] + p, length);
      weight_[k] = static_cast<float>(w[o * span + p]);
      ++k;
    }
  }
}

SizeResizer::SizeResizer(std::int64_t m, std::int64_t n, std::int64_t rows, std::int64_t cols)
    : m_(m), n_(n), rowTaps_(m, rows), colTaps_(n, cols) {}

std::uint64_t SizeResizer::workingBytes() const noexcept {
  const auto M = static_cast<std::uint64_t>(outRows()), N = static_cast<std::uint64_t>(outCols());
  const auto m = static_cast<std::uint64_t>(m_), n = static_cast<std::uint64_t>(n_);
  // The input plane and the output plane in single, and the plane between
  // the two steps.
  return bytesOf(sumBytes(sumBytes(bytesOf(m, n), bytesOf(M, N)), bytesOf(M, n)), sizeof(float));
}

void SizeResizer::resizeRows(float* out, const float* in) const noexcept {
  const std::int64_t m = m_, n = n_, M = outRows(), taps = rowTaps_.taps();
  const ResizeTaps& t = rowTaps_;
  parallelFor(n, stepTeam(M * n), [&](std::int64_t c, int) {
    const float* column = in + c * m;
    float* target = out + c * M;
    for (std::int64_t i = 0; i < M; ++i) {
      const std::int64_t* index = t.indices(i);
      const float* weight = t.weights(i);
      float sum = 0.0f;
      for (std::int64_t k = 0; k < taps; ++k) sum += weight[k] * column[index[k]];
      target[i] = sum;
    }
  });
}

void SizeResizer::resizeColumns(float* out, const float* in) const noexcept {
  const std::int64_t M = outRows(), N = outCols(), taps = colTaps_.taps();
  const ResizeTaps& t = colTaps_;
  parallelFor(N, stepTeam(M * N), [&](std::int64_t c, int) {
    const std::int64_t* index = t.indices(c);
    const float* weight = t.weights(c);
    float* target = out + c * M;
    // Each output sums its taps in order from +0, as in resizeRows; only
    // the loop over the rows is inside.
    for (std::int64_t i = 0; i < M; ++i) target[i] = 0.0f;
    for (std::int64_t k = 0; k < taps; ++k) {
      const float* source = in + index[k] * M;
      const float w = weight[k];
      for (std::int64_t i = 0; i < M; ++i) target[i] = target[i] + w * source[i];
    }
  });
}

void SizeResizer::resize(float* out, const float* in) const {
  const std::int64_t M = outRows(), N = outCols();
  if (M == 0 || N == 0) return;
  const bool rows = m_ != M, cols = n_ != N;
  if (rows && cols) {
    Buffer<float> between(M * n_);
    resizeRows(between.data(), in);
    resizeColumns(out, between.data());
  } else if (rows) {
    resizeRows(out, in);
  } else if (cols) {
    resizeColumns(out, in);
  } else if (out != in) {
    std::memcpy(out, in, static_cast<std::size_t>(M * N) * sizeof(float));
  }
}

void SizeResizer::resizeImage(void* out, const void* in, PixelClass cls, std::int64_t channels) const {
  const std::int64_t plane = m_ * n_, outPlane = outRows() * outCols();
  if (cls == PixelClass::kSingle) {
    for (std::int64_t k = 0; k < channels; ++k)
      resize(static_cast<float*>(out) + k * outPlane, static_cast<const float*>(in) + k * plane);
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
    resize(target.data(), source.data());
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
