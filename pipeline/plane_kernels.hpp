// The loops of the image job outside the pass where its time goes, built
// once per instruction-set level (pipeline/plane_kernels_body.hpp): the
// bicubic enlargement and shrink, the back-projection's updates and the
// colour conversions. Each works on one column or one run of pixels, on
// the calling thread; the callers spread them over the threads. Every
// value is computed as the comments of resize.hpp, back_projection.hpp
// and colour.hpp say, in the same order at every level.
#pragma once

#include <cstdint>

#include "simd/dispatch.hpp"

namespace velkor::pipeline {

class AxisTaps;
class ShrinkTaps;

// The image classes, in the order of PixelClass (image_upscaler.hpp):
// uint8, uint16, single, double.
inline constexpr int kClassCount = 4;

struct PlaneKernels {
  // Down one column of `column`: target[o] = w(o, 0) column[i(o, 0)] +
  // ... + w(o, 3) column[i(o, 3)] with the taps' weights and indices,
  // summed from +0, for o < taps.outLength().
  void (*enlargeDown)(float* target, const float* column, const AxisTaps& taps) noexcept;
  // Across four columns: out[r] = w[0] s[0][r] + ... + w[3] s[3][r], summed
  // from +0, for r < length.
  void (*enlargeAcross)(float* out, const float* const* sources, const float* weights, std::int64_t length) noexcept;
  // The shrink of one output column (Shrinker::shrinkColumn): the input's
  // columns combined across into `out` (length values), then one column
  // shrunk down into `out` by way of `phases`.
  void (*combineColumns)(float* out, const float* in, std::int64_t length, const ShrinkTaps& cols,
                         std::int64_t column) noexcept;
  void (*shrinkDown)(float* out, const float* column, float* phases, std::int64_t length, std::int64_t factor,
                     const ShrinkTaps& rows) noexcept;
  // Back-projection: target[i] = low[i] - target[i]; and target[i] =
  // target[i] + step * change[i].
  void (*residual)(float* target, const float* low, std::int64_t length) noexcept;
  void (*correct)(float* target, const float* change, float step, std::int64_t length) noexcept;
  // Colour, by class: pixels first .. first + count - 1 of an image of
  // `pixels` pixels (its planes one after the other) to single values in
  // 0..1, the luma or grey value and for RGB the chroma.
  void (*readGrey[kClassCount])(float* y, const void* in, std::int64_t first, std::int64_t count) noexcept;
  void (*readRgb[kClassCount])(float* y, float* cb, float* cr, const void* in, std::int64_t pixels, std::int64_t first,
                               std::int64_t count) noexcept;
  // Back, by class and whether the values are limited to 0..1 first: a run
  // of grey values, and one column of `length` RGB pixels from its luma and
  // chroma, starting at pixel `first` of an image of `pixels` pixels.
  void (*writeGrey[kClassCount][2])(void* out, const float* y, std::int64_t first, std::int64_t count) noexcept;
  void (*writeRgb[kClassCount][2])(void* out, std::int64_t pixels, std::int64_t first, const float* y, const float* cb,
                                   const float* cr, std::int64_t length) noexcept;
};

VELKOR_DECLARE_LEVELS(const PlaneKernels& planeKernels() noexcept)

// The kernels of the level in use.
inline const PlaneKernels& levelKernels() noexcept { return VELKOR_AT_LEVEL(planeKernels)(); }

}  // namespace velkor::pipeline
