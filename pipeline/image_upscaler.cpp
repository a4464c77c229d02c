#include "pipeline/image_upscaler.hpp"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "pipeline/colour.hpp"

namespace velkor::pipeline {
namespace {

// Values of each class as single values in 0..1, and back. Integer results
// round half away from zero and saturate, NaN giving 0.
template <class T>
float toUnit(T v) noexcept {
  if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<float>(v) / 255.0f;
  else if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<float>(v) / 65535.0f;
  else return static_cast<float>(v);
}

template <class T>
T fromUnit(float v) noexcept {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    constexpr float top = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
    const float x = std::round(v * top);
    return x >= 0.0f ? (x <= top ? static_cast<T>(x) : static_cast<T>(top)) : T{0};
  }
}

class Clock {
 public:
  // Seconds since the last call (or the start).
  double lap() noexcept {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return s;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Between stages, on the calling thread.
void checkInterrupt(const Interrupt& interrupt) {
  if (interrupt.pending != nullptr && interrupt.pending()) throw Interrupted();
}

template <class T>
void runJob(const VelkorSuperRes& model, std::int64_t scale, T* out, const T* in, const ImageShape& shape,
            bool limit, const Interrupt& interrupt, StageTimes& times) {
  const std::int64_t m = shape.rows, n = shape.cols, lowPixels = shape.pixels();
  const bool rgb = shape.channels == 3;
  const Enlarger enlarger(m, n, scale);
  const std::int64_t outM = enlarger.outRows(), outN = enlarger.outCols(), outPixels = outM * outN;
  Clock clock;

  // Colour: luma (or grey) and chroma planes of the input's size.
  Buffer<float> luma(lowPixels), cb(rgb ? lowPixels : 0), cr(rgb ? lowPixels : 0);
  {
    float* y = luma.data();
    float* b = cb.data();
    float* r = cr.data();
#pragma omp parallel for schedule(static) default(none) shared(in, y, b, r, lowPixels, rgb)
    for (std::int64_t i = 0; i < lowPixels; ++i) {
      if (rgb) {
        const colour::Ycc v = colour::fromRgb(toUnit(in[i]), toUnit(in[i + lowPixels]),
                                              toUnit(in[i + 2 * lowPixels]));
        y[i] = v.y;
        b[i] = v.cb;
        r[i] = v.cr;
      } else {
        y[i] = toUnit(in[i]);
      }
    }
  }
  times.colour = clock.lap();
  checkInterrupt(interrupt);

  // Enlarge the luma, then refine it in place.
  Buffer<float> refined(outPixels);
  enlarger.enlarge(refined.data(), luma.data());
  luma = Buffer<float>();
  times.enlarge = clock.lap();
  checkInterrupt(interrupt);
  model.upscaleImagePar(refined.data(), refined.data(), outM, outN, interrupt);
  times.pass = clock.lap();
  checkInterrupt(interrupt);

  // Back to the input's class, column by column.
  const float* y = refined.data();
  if (!rgb) {
#pragma omp parallel for schedule(static) default(none) shared(out, y, outPixels, limit)
    for (std::int64_t i = 0; i < outPixels; ++i) out[i] = fromUnit<T>(limit ? colour::clampUnit(y[i]) : y[i]);
  } else {
    Buffer<float> cbRows(outM * n), crRows(outM * n);
    enlarger.enlargeRows(cbRows.data(), cb.data());
    enlarger.enlargeRows(crRows.data(), cr.data());
    cb = Buffer<float>();
    cr = Buffer<float>();
    // Two enlarged chroma columns per thread.
    const int threads = omp_get_max_threads();
    Buffer<float> columns(2 * outM * threads);
    const float* cbr = cbRows.data();
    const float* crr = crRows.data();
    float* scratch = columns.data();
#pragma omp parallel for schedule(static) default(none) \
    shared(out, y, cbr, crr, scratch, enlarger, outM, outN, outPixels, limit)
    for (std::int64_t c = 0; c < outN; ++c) {
      float* cbColumn = scratch + 2 * outM * omp_get_thread_num();
      float* crColumn = cbColumn + outM;
      enlarger.enlargeColumn(cbColumn, cbr, c);
      enlarger.enlargeColumn(crColumn, crr, c);
      const float* yColumn = y + c * outM;
      T* target = out + c * outM;
      for (std::int64_t r = 0; r < outM; ++r) {
        colour::Rgb v = colour::toRgb(colour::clampUnit(yColumn[r]), colour::clampUnit(cbColumn[r]),
                                      colour::clampUnit(crColumn[r]));
        if (limit) v = {colour::clampUnit(v.r), colour::clampUnit(v.g), colour::clampUnit(v.b)};
        target[r] = fromUnit<T>(v.r);
        target[r + outPixels] = fromUnit<T>(v.g);
        target[r + 2 * outPixels] = fromUnit<T>(v.b);
      }
    }
  }
  times.back = clock.lap();
}

template <class T>
ValueRange examineFloats(const T* v, std::int64_t count) noexcept {
  bool nan = false, below = false, above = false, allNan = true;
#pragma omp parallel for schedule(static) default(none) shared(v, count) \
    reduction(|| : nan, below, above) reduction(&& : allNan)
  for (std::int64_t i = 0; i < count; ++i) {
    const T x = v[i];
    const bool isNan = x != x;
    nan = nan || isNan;
    allNan = allNan && isNan;
    below = below || x < 0;
    above = above || x > 1;
  }
  ValueRange range;
  range.anyNaN = nan;
  range.anyBelowZero = below;
  range.anyAboveOne = above;
  range.allNaN = allNan;
  return range;
}

}  // namespace

ValueRange examine(const void* data, PixelClass cls, std::int64_t count) noexcept {
  switch (cls) {
    case PixelClass::kSingle: return examineFloats(static_cast<const float*>(data), count);
    case PixelClass::kDouble: return examineFloats(static_cast<const double*>(data), count);
    default: {
      ValueRange range;
      range.allNaN = false;
      return range;
    }
  }
}

void ImageUpscaler::upscale(void* out, const void* in, PixelClass cls, const ImageShape& shape, bool limit,
                            const Interrupt& interrupt, StageTimes* times) const {
  StageTimes local;
  StageTimes& t = times != nullptr ? *times : local;
  switch (cls) {
    case PixelClass::kUint8:
      return runJob(model_, scale_, static_cast<std::uint8_t*>(out), static_cast<const std::uint8_t*>(in),
                    shape, limit, interrupt, t);
    case PixelClass::kUint16:
      return runJob(model_, scale_, static_cast<std::uint16_t*>(out), static_cast<const std::uint16_t*>(in),
                    shape, limit, interrupt, t);
    case PixelClass::kSingle:
      return runJob(model_, scale_, static_cast<float*>(out), static_cast<const float*>(in), shape, limit,
                    interrupt, t);
    case PixelClass::kDouble:
      return runJob(model_, scale_, static_cast<double*>(out), static_cast<const double*>(in), shape, limit,
                    interrupt, t);
  }
}

}  // namespace velkor::pipeline
