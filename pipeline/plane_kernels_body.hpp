// The plane kernels (pipeline/plane_kernels.hpp) as the code of one
// instruction-set level: included once by each of
// pipeline/plane_kernels_baseline.cpp, plane_kernels_avx2.cpp and
// plane_kernels_avx512.cpp, which define VELKOR_LEVEL_ID.

// The standard library and the shared code first: they stay the build's
// own (simd/level_begin.hpp).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "pipeline/colour.hpp"
#include "pipeline/plane_kernels.hpp"
#include "pipeline/resize.hpp"
#include "simd/lane_types.hpp"

#include "simd/level_begin.hpp"

#include "simd/lanes.hpp"

namespace velkor::pipeline::VELKOR_LEVEL_NS {

namespace lanes = velkor::VELKOR_LEVEL_NS::lanes;

namespace {

// --- the bicubic enlargement ----------------------------------------------

// One output of the enlargement down a column: its four taps' values at
// x[0..3] (any stride apart) weighted by w, summed from +0.
float fourTaps(const float* w, float x0, float x1, float x2, float x3) noexcept {
  float v = 0.0f;
  v = v + w[0] * x0;
  v = v + w[1] * x1;
  v = v + w[2] * x2;
  v = v + w[3] * x3;
  return v;
}

// Input pixel q gives outputs q factor .. q factor + factor - 1, phase by
// phase. Inner pixels read their taps straight from the column; those near
// the edges through the mirrored index.
void enlargeDown(float* __restrict target, const float* __restrict column, const AxisTaps& taps) noexcept {
  const std::int64_t m = taps.length(), s = taps.factor(), inner0 = taps.innerBegin(), inner1 = taps.innerEnd();
  for (std::int64_t q = 0; q < m; ++q) {
    float* __restrict t = target + q * s;
    if (q >= inner0 && q < inner1) {
      const float* c = column + q - 2;
      for (std::int64_t r = 0; r < s; ++r) {
        const float* x = c + taps.phaseBase(r);
        t[r] = fourTaps(taps.phaseWeights(r), x[0], x[1], x[2], x[3]);
      }
    } else {
      for (std::int64_t r = 0; r < s; ++r) {
        const std::int64_t o = q * s + r;
        t[r] = fourTaps(taps.phaseWeights(r), column[taps.index(o, 0)], column[taps.index(o, 1)],
                        column[taps.index(o, 2)], column[taps.index(o, 3)]);
      }
    }
  }
}

void enlargeAcross(float* __restrict out, const float* const* sources, const float* weights,
                   std::int64_t length) noexcept {
  const float* __restrict a = sources[0];
  const float* __restrict b = sources[1];
  const float* __restrict c = sources[2];
  const float* __restrict d = sources[3];
  const float wa = weights[0], wb = weights[1], wc = weights[2], wd = weights[3];
  for (std::int64_t r = 0; r < length; ++r) {
    float v = 0.0f;
    v = v + wa * a[r];
    v = v + wb * b[r];
    v = v + wc * c[r];
    v = v + wd * d[r];
    out[r] = v;
  }
}

// --- the bicubic shrink -----------------------------------------------------

// Rows of a column combined at a time, in vectors of lanes: their sums
// stay in registers while the taps go by.
constexpr int kBlockVectors = 8;
constexpr std::int64_t kBlockRows = kBlockVectors * lanes::kWidth;

// The column of `length` values at `out`: the input's columns of tap k of
// the output column, weighted, summed in ascending tap order from +0. The
// rows after the last whole block go value by value, with the same
// operations.
void combineColumns(float* __restrict out, const float* in, std::int64_t length, const ShrinkTaps& cols,
                    std::int64_t column) noexcept {
  const std::int64_t taps = cols.count();
  std::int64_t r0 = 0;
  for (; r0 + kBlockRows <= length; r0 += kBlockRows) {
    lanes::F sum[kBlockVectors];
    for (int v = 0; v < kBlockVectors; ++v) sum[v] = lanes::zero();
    for (std::int64_t k = 0; k < taps; ++k) {
      const lanes::F w = lanes::broadcast(cols.weight(k, column));
      const float* source = in + cols.index(k, column) * length + r0;
      for (int v = 0; v < kBlockVectors; ++v) sum[v] = sum[v] + w * lanes::load(source + v * lanes::kWidth);
    }
    for (int v = 0; v < kBlockVectors; ++v) lanes::store(out + r0 + v * lanes::kWidth, sum[v]);
  }
  for (std::int64_t r = r0; r < length; ++r) out[r] = 0.0f;
  for (std::int64_t k = 0; k < taps; ++k) {
    const float w = cols.weight(k, column);
    const float* __restrict source = in + cols.index(k, column) * length;
    for (std::int64_t r = r0; r < length; ++r) out[r] = out[r] + w * source[r];
  }
}

// One column of `length` values shrunk down its length: output pixel o
// from the values at its taps' indices, summed in ascending tap order from
// +0. The inner outputs read the column split into its phases (`phases`,
// factor x outLength values), where each tap's values lie side by side;
// the outputs near the edges go through the index table.
void shrinkDown(float* __restrict out, const float* __restrict column, float* __restrict phases, std::int64_t length,
                std::int64_t factor, const ShrinkTaps& rows) noexcept {
  const std::int64_t outM = rows.outLength(), lo = rows.interiorBegin(), hi = rows.interiorEnd();
  for (std::int64_t o = 0; o < outM; ++o) out[o] = 0.0f;
  if (lo < hi) {
    for (std::int64_t p = 0; p < factor; ++p) {
      float* __restrict phase = phases + p * outM;
      for (std::int64_t j = 0; j * factor + p < length; ++j) phase[j] = column[j * factor + p];
    }
  }
  for (std::int64_t k = 0; k < rows.count(); ++k) {
    const std::int64_t* __restrict index = rows.indices(k);
    const float* __restrict weight = rows.weights(k);
    for (std::int64_t o = 0; o < lo; ++o) out[o] = out[o] + weight[o] * column[index[o]];
    const float* __restrict source = phases + rows.phase(k) * outM + rows.shift(k);
    for (std::int64_t o = lo; o < hi; ++o) out[o] = out[o] + weight[o] * source[o];
    for (std::int64_t o = std::max(lo, hi); o < outM; ++o) out[o] = out[o] + weight[o] * column[index[o]];
  }
}

// --- back-projection -------------------------------------------------------

void residual(float* __restrict target, const float* __restrict low, std::int64_t length) noexcept {
  for (std::int64_t i = 0; i < length; ++i) target[i] = low[i] - target[i];
}

void correct(float* __restrict target, const float* __restrict change, float step, std::int64_t length) noexcept {
  for (std::int64_t i = 0; i < length; ++i) {
    const float product = step * change[i];
    target[i] = target[i] + product;
  }
}

// --- colour -----------------------------------------------------------------

// Values of each class as single values in 0..1, and back. Integer results
// round half away from zero and saturate, NaN giving 0.
template <class T>
float toUnit(T v) noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return static_cast<float>(v) / 255.0f;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return static_cast<float>(v) / 65535.0f;
  else
    return static_cast<float>(v);
}

template <class T>
T fromUnit(float v) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    constexpr float top = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
    // Limited to 0..top first (NaN gives 0), then rounded half away from
    // zero in a form that vectorises: x - whole is exact, so no halfway
    // case is lost to rounding.
    const float scaled = v * top;
    const float low = 0.0f < scaled ? scaled : 0.0f;
    const float x = low < top ? low : top;
    const std::int32_t whole = static_cast<std::int32_t>(x);
    return static_cast<T>(whole + (x - static_cast<float>(whole) >= 0.5f ? 1 : 0));
  }
}

template <class T>
void readGrey(float* __restrict y, const void* in, std::int64_t first, std::int64_t count) noexcept {
  const T* __restrict v = static_cast<const T*>(in);
  for (std::int64_t i = first; i < first + count; ++i) y[i] = toUnit(v[i]);
}

template <class T>
void readRgb(float* __restrict y, float* __restrict cb, float* __restrict cr, const void* in, std::int64_t pixels,
             std::int64_t first, std::int64_t count) noexcept {
  const T* __restrict r = static_cast<const T*>(in);
  const T* __restrict g = r + pixels;
  const T* __restrict b = r + 2 * pixels;
  for (std::int64_t i = first; i < first + count; ++i) {
    const colour::Ycc v = colour::fromRgb(toUnit(r[i]), toUnit(g[i]), toUnit(b[i]));
    y[i] = v.y;
    cb[i] = v.cb;
    cr[i] = v.cr;
  }
}

template <class T, bool Limit>
void writeGrey(void* out, const float* __restrict y, std::int64_t first, std::int64_t count) noexcept {
  T* __restrict target = static_cast<T*>(out);
  for (std::int64_t i = first; i < first + count; ++i) target[i] = fromUnit<T>(Limit ? colour::clampUnit(y[i]) : y[i]);
}

template <class T, bool Limit>
void writeRgb(void* out, std::int64_t pixels, std::int64_t first, const float* __restrict y, const float* __restrict cb,
              const float* __restrict cr, std::int64_t length) noexcept {
  T* __restrict r = static_cast<T*>(out) + first;
  T* __restrict g = r + pixels;
  T* __restrict b = r + 2 * pixels;
  for (std::int64_t i = 0; i < length; ++i) {
    colour::Rgb v = colour::toRgb(colour::clampUnit(y[i]), colour::clampUnit(cb[i]), colour::clampUnit(cr[i]));
    if (Limit) v = {colour::clampUnit(v.r), colour::clampUnit(v.g), colour::clampUnit(v.b)};
    r[i] = fromUnit<T>(v.r);
    g[i] = fromUnit<T>(v.g);
    b[i] = fromUnit<T>(v.b);
  }
}

}  // namespace

const PlaneKernels& planeKernels() noexcept {
  using std::uint16_t, std::uint8_t;
  static constexpr PlaneKernels kernels{
      enlargeDown,
      enlargeAcross,
      combineColumns,
      shrinkDown,
      residual,
      correct,
      {readGrey<uint8_t>, readGrey<uint16_t>, readGrey<float>, readGrey<double>},
      {readRgb<uint8_t>, readRgb<uint16_t>, readRgb<float>, readRgb<double>},
      {{writeGrey<uint8_t, false>, writeGrey<uint8_t, true>},
       {writeGrey<uint16_t, false>, writeGrey<uint16_t, true>},
       {writeGrey<float, false>, writeGrey<float, true>},
       {writeGrey<double, false>, writeGrey<double, true>}},
      {{writeRgb<uint8_t, false>, writeRgb<uint8_t, true>},
       {writeRgb<uint16_t, false>, writeRgb<uint16_t, true>},
       {writeRgb<float, false>, writeRgb<float, true>},
       {writeRgb<double, false>, writeRgb<double, true>}},
  };
  return kernels;
}

}  // namespace velkor::pipeline::VELKOR_LEVEL_NS

#include "simd/level_end.hpp"
