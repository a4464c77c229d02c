// The whole job of super-resolution on an image: from the low-resolution
// image of any supported class to the enlarged image of the same class.
//
//   colour   the image as single values in 0..1 (integer classes divided by
//            their largest value); RGB to YCbCr
//   enlarge  the luma (or the grey image) enlarged bicubic to the target size
//   pass     each stage's upscaling pass on it in turn, in place: a model
//            is a cascade of one or more stages, each trained on what the
//            stages before it give
//   project  optionally, after any stage, rounds of back-projection: the
//            refined luma shrunk bicubic to the input's size, the
//            difference to the input's luma enlarged bicubic and added back
//   back     the chroma enlarged bicubic, column by column; YCbCr limited to
//            0..1 and turned back to RGB; values limited to 0..1 when the
//            image allows it; converted to the class of the input
//
// Every stage runs on all threads. Only the pass depends on the thread
// count, and only as far as the pass itself does. The job comes in two
// halves, so that the output need not exist until the pass is done: refine
// (colour, enlarge, pass) and finish (back). Memory: one plane of the
// output size for the enlarged luma and, during the pass, its accumulator
// of the same size; then the output and two planes of 1 / scale of it for
// the chroma enlarged down the columns.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "parallel/interrupt.hpp"
#include "parallel/threads.hpp"
#include "pipeline/resize.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::pipeline {

enum class PixelClass { kUint8, kUint16, kSingle, kDouble };

// A column-major rows x cols x channels image, channels 1 (grey) or 3 (RGB).
struct ImageShape {
  std::int64_t rows, cols;
  int channels;
  std::int64_t pixels() const noexcept { return rows * cols; }
};

// The largest magnitude of a value the job takes: the pass sums squares of
// a patch's values in single precision, which stay finite up to it.
inline constexpr double kMaxMagnitude = 1e15;

// What the job needs to know of the values of a floating-point image.
struct ValueRange {
  bool anyNaN = false, anyBelowZero = false, anyAboveOne = false, allNaN = true;
  // A value (Inf included) of magnitude above kMaxMagnitude.
  bool anyHuge = false;
  // Every value lies in 0..1: the result is then limited to 0..1.
  bool withinUnit() const noexcept { return !anyNaN && !anyBelowZero && !anyAboveOne; }
  // The smallest and largest values that are not NaN lie in 0..1, as an
  // RGB image of a floating-point class must.
  bool rgbAcceptable() const noexcept { return !allNaN && !anyBelowZero && !anyAboveOne; }
};
// Of `count` values of a floating-point class, on all threads; an integer
// class is always within 0..1.
ValueRange examine(const void* data, PixelClass cls, std::int64_t count) noexcept;

// How long each stage of the last job took, in seconds.
struct StageTimes {
  double colour = 0, enlarge = 0, pass = 0, project = 0, back = 0;
};

// Back-projection after a stage: `iterations` rounds, each adding `step`
// times the enlarged difference. No rounds by default.
struct BackProjection {
  std::int32_t iterations = 0;
  float step = 1.0f;
};

// The most that rounds of back-projection may multiply the residual by.
// A shrink of an enlargement keeps a constant and lessens every other
// pattern, so each round multiplies the residual's constant part by
// 1 - step and no part by more than max(1, |1 - step|) in magnitude. For
// an image's values up to kMaxMagnitude (1e15) the result then stays
// within single precision (3.4e38) when that growth, over the rounds, is
// at most 3.4e38 / 1e15 with a margin: 1e23.
inline constexpr double kMaxRoundsGrowth = 1e23;

// Whether max(1, |1 - step|)^iterations is at most kMaxRoundsGrowth.
bool roundsStayFinite(const BackProjection& rounds) noexcept;

// Thrown by refine (and by upscale and the jobs built on it) when the
// refined luma holds a value that is not finite though the image's luma
// held none: the model's tables or back-projection step carry the job
// beyond single precision, and the result is no image. An image with a
// NaN is not checked: its NaN passes through.
class NonFiniteResult : public std::exception {
 public:
  const char* what() const noexcept override;
};

class ImageUpscaler;

// A job between its halves: the refined luma at the output size, the
// chroma at the input's, and the enlargement both halves use.
class RefinedImage {
 public:
  std::int64_t outRows() const noexcept { return enlarger_.outRows(); }
  std::int64_t outCols() const noexcept { return enlarger_.outCols(); }

 private:
  friend class ImageUpscaler;
  RefinedImage(const ImageShape& shape, std::int64_t scale) : shape_(shape), enlarger_(shape.rows, shape.cols, scale) {}
  ImageShape shape_;
  Enlarger enlarger_;
  Buffer<float> luma_, cb_, cr_;
};

class ImageUpscaler {
 public:
  // An upscaler of one stage; more are added with addStage.
  ImageUpscaler(const ModelInputs& model, std::int32_t scale);

  // Appends a stage, whose pass runs on the result of the stages before
  // it, with no back-projection after it. Throws std::bad_alloc, the
  // upscaler then unchanged.
  void addStage(const ModelInputs& model);
  // The rounds of back-projection after the stage added last.
  void setBackProjection(const BackProjection& rounds) noexcept { stages_.back().rounds = rounds; }

  std::size_t stageCount() const noexcept { return stages_.size(); }
  const VelkorSuperRes& stage(std::size_t k) const noexcept { return *stages_[k].pass; }
  const BackProjection& backProjection(std::size_t k) const noexcept { return stages_[k].rounds; }
  std::int32_t scale() const noexcept { return scale_; }

  // An upper bound of the bytes a job on an image of this shape asks for
  // besides its output, at its peak (refine and finish together).
  std::uint64_t workingBytes(const ImageShape& shape) const noexcept;

  // The threads every step of a job is to run on: 0 (the default) for as
  // many as OpenMP gives, else at most that many. The upscaler only holds
  // it: the caller runs each call of a job under ThreadLimit(threads()),
  // set once where its call starts, so that the checks before the job run
  // under the same limit. Only the pass's result depends on it, and only
  // between one thread and more than one.
  void setThreads(std::int32_t threads) noexcept { threads_ = threads; }
  std::int32_t threads() const noexcept { return threads_; }

  // Writes the scale * rows x scale * cols x channels result to `out`, of
  // the class of `in`. `limit` says whether the result is limited to 0..1
  // (always for integer classes; for floating-point images when every value
  // is within 0..1, see examine). Throws std::bad_alloc when its buffers
  // cannot be had, Interrupted when an interrupt was pending and
  // NonFiniteResult (see there); `out` is then unspecified.
  void upscale(void* out, const void* in, PixelClass cls, const ImageShape& shape, bool limit,
               const Interrupt& interrupt = {}, StageTimes* times = nullptr) const;

  // The same in two halves. refine reads `in` and runs colour, enlarge,
  // every pass and the back-projection (throwing as upscale does, and
  // NonFiniteResult); finish writes the result to `out`,
  // of class `cls`, releasing the chroma of `image` (std::bad_alloc when
  // its planes cannot be had).
  RefinedImage refine(const void* in, PixelClass cls, const ImageShape& shape, const Interrupt& interrupt = {},
                      StageTimes* times = nullptr) const;
  void finish(void* out, PixelClass cls, RefinedImage& image, bool limit, StageTimes* times = nullptr) const;

 private:
  struct Stage {
    std::unique_ptr<VelkorSuperRes> pass;
    BackProjection rounds;
  };
  bool projects() const noexcept;

  std::vector<Stage> stages_;
  std::int32_t scale_;
  std::int32_t threads_ = 0;
};

}  // namespace velkor::pipeline
