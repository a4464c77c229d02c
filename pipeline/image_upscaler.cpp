#include "pipeline/image_upscaler.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/colour.hpp"

namespace velkor::pipeline {
namespace {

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

// Colour: the input as luma (or grey) and chroma planes of its size.
template <class T>
void readPlanes(float* y, float* b, float* r, const T* in, const ImageShape& shape) noexcept {
  const std::int64_t pixels = shape.pixels();
  const bool rgb = shape.channels == 3;
#pragma omp parallel for schedule(static) default(none) shared(in, y, b, r, pixels, rgb) if (pixels > kParallelWork) \
    num_threads(stepThreads())
  for (std::int64_t i = 0; i < pixels; ++i) {
    if (rgb) {
      const colour::Ycc v = colour::fromRgb(toUnit(in[i]), toUnit(in[i + pixels]), toUnit(in[i + 2 * pixels]));
      y[i] = v.y;
      b[i] = v.cb;
      r[i] = v.cr;
    } else {
      y[i] = toUnit(in[i]);
    }
  }
}

// Back: the refined grey image in the output's class.
template <class T, bool Limit>
void writeGrey(T* out, const float* y, std::int64_t pixels) noexcept {
#pragma omp parallel for schedule(static) default(none) shared(out, y, pixels) if (pixels > kParallelWork) \
    num_threads(stepThreads())
  for (std::int64_t i = 0; i < pixels; ++i) out[i] = fromUnit<T>(Limit ? colour::clampUnit(y[i]) : y[i]);
}

// One output column of an RGB image from its luma and chroma columns.
template <class T, bool Limit>
void rgbColumn(T* __restrict r, T* __restrict g, T* __restrict b, const float* __restrict y, const float* __restrict cb,
               const float* __restrict cr, std::int64_t length) noexcept {
  for (std::int64_t i = 0; i < length; ++i) {
    colour::Rgb v = colour::toRgb(colour::clampUnit(y[i]), colour::clampUnit(cb[i]), colour::clampUnit(cr[i]));
    if (Limit) v = {colour::clampUnit(v.r), colour::clampUnit(v.g), colour::clampUnit(v.b)};
    r[i] = fromUnit<T>(v.r);
    g[i] = fromUnit<T>(v.g);
    b[i] = fromUnit<T>(v.b);
  }
}

// Back: the chroma enlarged column by column beside the refined luma, to
// RGB in the output's class. `cbRows` and `crRows` are the chroma planes
// enlarged down the columns; `scratch` holds two columns for each thread.
template <class T, bool Limit>
void writeRgb(T* out, const float* y, const float* cbRows, const float* crRows, const Enlarger& enlarger,
              float* scratch) noexcept {
  const std::int64_t outM = enlarger.outRows(), outN = enlarger.outCols(), outPixels = outM * outN;
#pragma omp parallel for schedule(static) default(none)                                                     \
    shared(out, y, cbRows, crRows, scratch, enlarger, outM, outN, outPixels) if (outPixels > kParallelWork) \
        num_threads(stepThreads())
  for (std::int64_t c = 0; c < outN; ++c) {
    float* cbColumn = scratch + 2 * outM * omp_get_thread_num();
    float* crColumn = cbColumn + outM;
    enlarger.enlargeColumn(cbColumn, cbRows, c);
    enlarger.enlargeColumn(crColumn, crRows, c);
    T* target = out + c * outM;
    rgbColumn<T, Limit>(target, target + outPixels, target + 2 * outPixels, y + c * outM, cbColumn, crColumn, outM);
  }
}

// `p` as a pointer to T, keeping its constness.
template <class T, class Data>
auto* as(Data* p) noexcept {
  if constexpr (std::is_const_v<Data>)
    return static_cast<const T*>(p);
  else
    return static_cast<T*>(p);
}

// Calls f with `data` as a pointer to the element type of `cls`.
template <class Data, class F>
void withClass(PixelClass cls, Data* data, F&& f) {
  switch (cls) {
    case PixelClass::kUint8:
      return f(as<std::uint8_t>(data));
    case PixelClass::kUint16:
      return f(as<std::uint16_t>(data));
    case PixelClass::kSingle:
      return f(as<float>(data));
    case PixelClass::kDouble:
      return f(as<double>(data));
  }
}

template <class T>
ValueRange examineFloats(const T* v, std::int64_t count) noexcept {
  bool nan = false, below = false, above = false, allNan = true;
#pragma omp parallel for schedule(static) default(none) shared(v, count) \
    reduction(|| : nan, below, above) reduction(&& : allNan) if (count > kParallelWork) num_threads(stepThreads())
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
    case PixelClass::kSingle:
      return examineFloats(static_cast<const float*>(data), count);
    case PixelClass::kDouble:
      return examineFloats(static_cast<const double*>(data), count);
    default: {
      ValueRange range;
      range.allNaN = false;
      return range;
    }
  }
}

ImageUpscaler::ImageUpscaler(const ModelInputs& model, std::int32_t scale) : scale_(scale) { addStage(model); }

void ImageUpscaler::addStage(const ModelInputs& model) {
  Stage stage{std::make_unique<VelkorSuperRes>(model), {}};
  stages_.push_back(std::move(stage));
}

bool ImageUpscaler::projects() const noexcept {
  for (const Stage& stage : stages_)
    if (stage.rounds.iterations > 0) return true;
  return false;
}

ThreadLimit::ThreadLimit(std::int32_t threads) noexcept {
  if (threads > 0) {
    earlier_ = omp_get_max_threads();
    omp_set_num_threads(threads);
  }
}

ThreadLimit::~ThreadLimit() {
  if (earlier_ > 0) omp_set_num_threads(earlier_);
}

RefinedImage ImageUpscaler::refine(const void* in, PixelClass cls, const ImageShape& shape, const Interrupt& interrupt,
                                   StageTimes* times) const {
  const ThreadLimit limit(threads_);
  StageTimes local;
  StageTimes& t = times != nullptr ? *times : local;
  t.pass = t.project = 0;
  Clock clock;
  const bool rgb = shape.channels == 3;
  RefinedImage image(shape, scale_);
  const Enlarger& enlarger = image.enlarger_;
  Buffer<float> luma(shape.pixels());
  image.cb_ = Buffer<float>(rgb ? shape.pixels() : 0);
  image.cr_ = Buffer<float>(rgb ? shape.pixels() : 0);
  withClass(cls, in, [&](auto* pixels) { readPlanes(luma.data(), image.cb_.data(), image.cr_.data(), pixels, shape); });
  t.colour = clock.lap();
  if (interrupt.asked()) throw Interrupted();

  // Enlarge the luma, then refine it in place.
  image.luma_ = Buffer<float>(image.outRows() * image.outCols());
  enlarger.enlarge(image.luma_.data(), luma.data());
  // The input's luma is kept only when back-projection compares with it.
  if (!projects()) luma = Buffer<float>();
  t.enlarge = clock.lap();
  for (const Stage& stage : stages_) {
    if (interrupt.asked()) throw Interrupted();
    stage.pass->upscaleImagePar(image.luma_.data(), image.luma_.data(), image.outRows(), image.outCols(), interrupt);
    t.pass += clock.lap();
    if (stage.rounds.iterations > 0) {
      if (interrupt.asked()) throw Interrupted();
      backProject(image.luma_.data(), luma.data(), shape.rows, shape.cols, scale_, stage.rounds.iterations,
                  stage.rounds.step, interrupt);
      t.project += clock.lap();
    }
  }
  return image;
}

void ImageUpscaler::finish(void* out, PixelClass cls, RefinedImage& image, bool limit, StageTimes* times) const {
  const ThreadLimit threads(threads_);
  Clock clock;
  const float* y = image.luma_.data();
  if (image.shape_.channels != 3) {
    withClass(cls, out, [&](auto* pixels) {
      using T = std::remove_pointer_t<decltype(pixels)>;
      const std::int64_t count = image.outRows() * image.outCols();
      limit ? writeGrey<T, true>(pixels, y, count) : writeGrey<T, false>(pixels, y, count);
    });
  } else {
    const Enlarger& enlarger = image.enlarger_;
    Buffer<float> cbRows(enlarger.outRows() * enlarger.inCols()), crRows(enlarger.outRows() * enlarger.inCols());
    enlarger.enlargeRows(cbRows.data(), image.cb_.data());
    enlarger.enlargeRows(crRows.data(), image.cr_.data());
    image.cb_ = Buffer<float>();
    image.cr_ = Buffer<float>();
    Buffer<float> columns(2 * enlarger.outRows() * omp_get_max_threads());
    withClass(cls, out, [&](auto* pixels) {
      using T = std::remove_pointer_t<decltype(pixels)>;
      if (limit)
        writeRgb<T, true>(pixels, y, cbRows.data(), crRows.data(), enlarger, columns.data());
      else
        writeRgb<T, false>(pixels, y, cbRows.data(), crRows.data(), enlarger, columns.data());
    });
  }
  if (times != nullptr) times->back = clock.lap();
}

void ImageUpscaler::upscale(void* out, const void* in, PixelClass cls, const ImageShape& shape, bool limit,
                            const Interrupt& interrupt, StageTimes* times) const {
  RefinedImage image = refine(in, cls, shape, interrupt, times);
  finish(out, cls, image, limit, times);
}

}  // namespace velkor::pipeline
