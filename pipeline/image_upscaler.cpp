#include "pipeline/image_upscaler.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "memory/limits.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/plane_kernels.hpp"

namespace velkor::pipeline {
namespace {

class Clock {
 public:
  // Seconds since the last call (or the start).
  double lap() noexcept {
    // One reading both ends this lap and starts the next, so successive laps add up with no gap
    // between them.
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return s;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// Pixels converted at a time by one call of a colour kernel: the threads
// take such runs in turn.
constexpr std::int64_t kRun = 4096;

// Colour: the input as luma (or grey) and chroma planes of its size.
void readPlanes(float* y, float* b, float* r, const void* in, PixelClass cls, const ImageShape& shape) noexcept {
  const std::int64_t pixels = shape.pixels(), runs = (pixels + kRun - 1) / kRun;
  const PlaneKernels& kernels = levelKernels();
  const auto readGrey = kernels.readGrey[static_cast<int>(cls)];
  const auto readRgb = kernels.readRgb[static_cast<int>(cls)];
  const bool rgb = shape.channels == 3;
  parallelFor(runs, stepTeam(pixels), [&](std::int64_t k, int) {
    const std::int64_t first = k * kRun, count = pixels - first < kRun ? pixels - first : kRun;
    if (rgb)
      readRgb(y, b, r, in, pixels, first, count);
    else
      readGrey(y, in, first, count);
  });
}

// Back: the refined grey image in the output's class.
void writeGrey(void* out, PixelClass cls, bool limit, const float* y, std::int64_t pixels) noexcept {
  const std::int64_t runs = (pixels + kRun - 1) / kRun;
  const auto write = levelKernels().writeGrey[static_cast<int>(cls)][limit ? 1 : 0];
  parallelFor(runs, stepTeam(pixels), [&](std::int64_t k, int) {
    const std::int64_t first = k * kRun;
    write(out, y, first, pixels - first < kRun ? pixels - first : kRun);
  });
}

// Back: the chroma enlarged column by column beside the refined luma, to
// RGB in the output's class. `cbRows` and `crRows` are the chroma planes
// enlarged down the columns; `scratch` holds two columns for each thread.
void writeRgb(void* out, PixelClass cls, bool limit, const float* y, const float* cbRows, const float* crRows,
              const Enlarger& enlarger, float* scratch) noexcept {
  const std::int64_t outM = enlarger.outRows(), outN = enlarger.outCols(), outPixels = outM * outN;
  const auto write = levelKernels().writeRgb[static_cast<int>(cls)][limit ? 1 : 0];
  parallelFor(outN, stepTeam(outPixels), [&](std::int64_t c, int thread) {
    float* cbColumn = scratch + 2 * outM * thread;
    float* crColumn = cbColumn + outM;
    enlarger.enlargeColumn(cbColumn, cbRows, c);
    enlarger.enlargeColumn(crColumn, crRows, c);
    write(out, outPixels, c * outM, y + c * outM, cbColumn, crColumn, outM);
  });
}

template <class T>
ValueRange examineFloats(const T* v, std::int64_t count) noexcept {
  // Each member looks at its share and reports what it found; an answer
  // that any member finds is the answer of all.
  std::atomic<bool> nan{false}, below{false}, above{false}, notAllNan{false}, huge{false};
  const T most = static_cast<T>(kMaxMagnitude);
  runTeam(count > 0 ? stepTeam(count) : 1, [&](int member, int size) {
    const Share share = shareOf(count, member, size);
    bool n = false, b = false, a = false, all = true, h = false;
    for (std::int64_t i = share.first; i < share.last; ++i) {
      const T x = v[i];
      const bool isNan = x != x;
      n = n || isNan;
      all = all && isNan;
      b = b || x < 0;
      a = a || x > 1;
      h = h || x > most || x < -most;
    }
    if (n) nan.store(true, std::memory_order_relaxed);
    if (b) below.store(true, std::memory_order_relaxed);
    if (a) above.store(true, std::memory_order_relaxed);
    if (!all) notAllNan.store(true, std::memory_order_relaxed);
    if (h) huge.store(true, std::memory_order_relaxed);
  });
  ValueRange range;
  range.anyNaN = nan.load();
  range.anyBelowZero = below.load();
  range.anyAboveOne = above.load();
  range.allNaN = !notAllNan.load();
  range.anyHuge = huge.load();
  return range;
}

// Whether any of `count` values is Inf or NaN.
bool anyNotFinite(const float* v, std::int64_t count) {
  std::atomic<bool> found{false};
  runTeam(count > 0 ? stepTeam(count) : 1, [&](int member, int size) {
    const Share share = shareOf(count, member, size);
    bool f = false;
    for (std::int64_t i = share.first; i < share.last; ++i) f = f || !std::isfinite(v[i]);
    if (f) found.store(true, std::memory_order_relaxed);
  });
  return found.load();
}

}  // namespace

bool roundsStayFinite(const BackProjection& rounds) noexcept {
  const double growth = std::fabs(1.0 - static_cast<double>(rounds.step));
  if (rounds.iterations <= 0 || growth <= 1.0) return true;
  return static_cast<double>(rounds.iterations) * std::log10(growth) <= std::log10(kMaxRoundsGrowth);
}

const char* NonFiniteResult::what() const noexcept {
  return "the model's result is not finite (Inf or NaN) though the image holds no NaN: its tables or "
         "back-projection step are beyond what single precision computes.";
}

ValueRange examine(const void* data, PixelClass cls, std::int64_t count) noexcept {
  switch (cls) {
    case PixelClass::kSingle:
      return examineFloats(static_cast<const float*>(data), count);
    case PixelClass::kDouble:
      return examineFloats(static_cast<const double*>(data), count);
    default: {
      // The data is not read for integer classes. ValueRange starts with allNaN true, which has to
      // be cleared or rgbAcceptable would refuse the image.
      ValueRange range;
      range.allNaN = false;
      return range;
    }
  }
}

// For 100 x 50 pixels at scale 2 with 4 threads the terms are 40000, 20000, 20000 and 200 * 10 =
// 2000 floats, 328000 bytes in all. The last term follows OpenMP's thread limit at the time of the
// call, so ask under the limit the job will run with.
std::uint64_t ImageUpscaler::workingBytes(const ImageShape& shape) const noexcept {
  const auto in = static_cast<std::uint64_t>(shape.rows), n = static_cast<std::uint64_t>(shape.cols);
  const auto s = static_cast<std::uint64_t>(scale_);
  const std::uint64_t pixels = bytesOf(in, n), outRows = bytesOf(in, s), outPixels = bytesOf(pixels, s * s);
  const auto floats = [](std::uint64_t count) { return bytesOf(count, sizeof(float)); };
  // The enlarged luma and the pass's sums; the input's planes; the luma
  // enlarged down the columns (the enlargement's and the back-projection's
  // intermediate, and the chroma's two in finish); the threads' columns.
  std::uint64_t bytes = sumBytes(floats(outPixels), floats(outPixels));
  bytes = sumBytes(bytes, floats(bytesOf(pixels, 4)));
  bytes = sumBytes(bytes, floats(bytesOf(bytesOf(outRows, n), 2)));
  bytes = sumBytes(bytes, floats(bytesOf(outRows, 2 * static_cast<std::uint64_t>(omp_get_max_threads()) + 2)));
  return bytes;
}

// Going through addStage means a new upscaler has one stage at once, which setBackProjection needs
// for its stages_.back().
ImageUpscaler::ImageUpscaler(const ModelInputs& model, std::int32_t scale) : scale_(scale) { addStage(model); }

void ImageUpscaler::addStage(const ModelInputs& model) {
  // The model is built before the list is touched, so a throw here leaves the stages as they were.
  // The empty braces give zero rounds of back-projection.
  Stage stage{std::make_unique<VelkorSuperRes>(model), {}};
  stages_.push_back(std::move(stage));
}

bool ImageUpscaler::projects() const noexcept {
  for (const Stage& stage : stages_)
    if (stage.rounds.iterations > 0) return true;
  return false;
}

RefinedImage ImageUpscaler::refine(const void* in, PixelClass cls, const ImageShape& shape, const Interrupt& interrupt,
                                   StageTimes* times) const {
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
  readPlanes(luma.data(), image.cb_.data(), image.cr_.data(), in, cls, shape);
  // A NaN of the image may spread through the refined luma (and what it
  // meets there is not checked); without one, a value that is not finite
  // there is the model's.
  const bool imageNaN = anyNotFinite(luma.data(), shape.pixels());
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
  if (!imageNaN && anyNotFinite(image.luma_.data(), image.outRows() * image.outCols())) throw NonFiniteResult();
  return image;
}

void ImageUpscaler::finish(void* out, PixelClass cls, RefinedImage& image, bool limit, StageTimes* times) const {
  Clock clock;
  const float* y = image.luma_.data();
  if (image.shape_.channels != 3) {
    writeGrey(out, cls, limit, y, image.outRows() * image.outCols());
  } else {
    const Enlarger& enlarger = image.enlarger_;
    // The chroma is enlarged down the rows only, 100 x 50 at scale 2 giving 200 x 50; writeRgb
    // does the other direction a column at a time, so no chroma plane of the full output size is
    // needed.
    Buffer<float> cbRows(enlarger.outRows() * enlarger.inCols()), crRows(enlarger.outRows() * enlarger.inCols());
    enlarger.enlargeRows(cbRows.data(), image.cb_.data());
    enlarger.enlargeRows(crRows.data(), image.cr_.data());
    // Freed once the enlarged rows exist, before the next allocation. An RGB image can therefore
    // be finished only once.
    image.cb_ = Buffer<float>();
    image.cr_ = Buffer<float>();
    // Allocated here because writeRgb is noexcept: a bad_alloc thrown inside it would end the
    // program.
    Buffer<float> columns(2 * enlarger.outRows() * omp_get_max_threads());
    writeRgb(out, cls, limit, y, cbRows.data(), crRows.data(), enlarger, columns.data());
  }
  // Only back is written, so the times that refine stored in the same struct remain.
  if (times != nullptr) times->back = clock.lap();
}

void ImageUpscaler::upscale(void* out, const void* in, PixelClass cls, const ImageShape& shape, bool limit,
                            const Interrupt& interrupt, StageTimes* times) const {
  // refine is not given out, so if it throws, nothing has been written there yet.
  RefinedImage image = refine(in, cls, shape, interrupt, times);
  finish(out, cls, image, limit, times);
}

}  // namespace velkor::pipeline
