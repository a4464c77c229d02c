// The trained super-resolution model: a patch transform plus the patch grid,
// a hash of yes/no bits that sorts a canonical patch into a bucket, the
// anchors of each bucket and one linear regressor per anchor.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"
#include "superres/pass_plan.hpp"
#include "transform/velkor.hpp"

namespace velkor {

// The pass divides each pixel's sum of predictions by the number of
// patches that cover it plus this, so that a pixel no patch covers divides
// zero by a nonzero value and keeps its input.
inline constexpr float kCoverSlack = 0.000001f;

// The fourteen model values, in the order "new" receives them. Data
// pointers are read only while the model is built.
struct ModelInputs {
  const float* anchors;
  const float* regressors;
  std::int32_t anchorCount;
  const float* defaultRegressor;
  std::int32_t stride;
  std::int32_t margin;
  // A place held in the model's inputs, not a setting: "new" takes any
  // 32-bit integer here (its eighth input) and the model keeps it as
  // given, but nothing reads it and no result depends on it. It keeps the
  // inputs after it at their positions and lets a model be passed on whole,
  // every field of a model file included (the toolbox's trained models hold
  // 0 there).
  std::int32_t reserved;
  const float* hashCentres;
  std::int32_t hashBits;
  const float* hashThresholds;
  const std::int32_t* bucketCounts;
  const std::int32_t* bucketStarts;
  std::int32_t side;
  const float* filters;
};

// Table lengths of a model, in 64 bits; -1 where a length cannot exist
// (a negative factor, or a bucket count beyond 2^30).
struct ModelSizes {
  std::int64_t dim, anchors, regressors, defaultRegressor, hashCentres, hashThresholds, bucketCounts, bucketStarts;
};
ModelSizes modelSizes(std::int32_t side, std::int32_t anchorCount, std::int32_t hashBits) noexcept;

class VelkorSuperRes : public Velkor {
 public:
  // Copies every table bit for bit. The values are taken as given; the
  // gateway checks them first, so that the pass never reads outside a table.
  explicit VelkorSuperRes(const ModelInputs& in);

  // The reserved value as it was given (see ModelInputs).
  std::int32_t reserved() const noexcept { return reserved_; }
  std::int32_t anchorCount() const noexcept { return anchorCount_; }
  std::int32_t stride() const noexcept { return stride_; }
  std::int32_t margin() const noexcept { return margin_; }
  std::int32_t hashBits() const noexcept { return hashBits_; }
  std::int64_t bucketCount() const noexcept { return bucketCounts_.size(); }
  const Buffer<float>& anchors() const noexcept { return anchors_; }
  const Buffer<float>& regressors() const noexcept { return regressors_; }
  const Buffer<float>& defaultRegressor() const noexcept { return defaultRegressor_; }
  const Buffer<float>& hashCentres() const noexcept { return hashCentres_; }
  const Buffer<float>& hashThresholds() const noexcept { return hashThresholds_; }
  const Buffer<std::int32_t>& bucketCounts() const noexcept { return bucketCounts_; }
  const Buffer<std::int32_t>& bucketStarts() const noexcept { return bucketStarts_; }

  // Centres `patch` in place and writes its unit-norm copy to `unitPatch`.
  void centreAndNormalise(float* unitPatch, float* patch) const noexcept;
  // The hash code of a unit-norm patch: bit i is set when its squared
  // distance to centre i is at most threshold i.
  std::int32_t hashCode(const float* unitPatch) const noexcept;
  // The regressor (dim x dim, column-major) that applies to the patch.
  const float* selectRegressor(const float* unitPatch) const noexcept;

  // Refines an M x N image that was interpolated to the target size: the
  // input plus, at each pixel, the mean of the predicted detail of every
  // patch that covers it. Runs on all threads: on one, every pixel adds its
  // terms patch by patch in grid order; on more, in an order fixed by the
  // grid alone, so the result does not depend on the thread count or on
  // timing (and differs from one thread's only by rounding, where
  // threads' tiles meet). `out` may be `in`, refining the image in place.
  // Throws std::bad_alloc when its buffers cannot be had, and Interrupted
  // when `interrupt` reports a pending interrupt before the patches are
  // done; `out` is then unspecified.
  void upscaleImagePar(float* out, const float* in, std::int64_t m, std::int64_t n,
                       const Interrupt& interrupt = {}) const;

  // What the pass derives from the tables, built with the model.
  const PassPlan& passPlan() const noexcept { return plan_; }

 private:
  VelkorSuperRes(const ModelInputs& in, const ModelSizes& sizes);

  std::int32_t reserved_;
  Buffer<float> anchors_;
  Buffer<float> regressors_;
  Buffer<float> defaultRegressor_;
  std::int32_t anchorCount_;
  std::int32_t stride_;
  std::int32_t margin_;
  Buffer<float> hashCentres_;
  Buffer<float> hashThresholds_;
  Buffer<std::int32_t> bucketCounts_;
  Buffer<std::int32_t> bucketStarts_;
  std::int32_t hashBits_;
  PassPlan plan_;  // last: it is built from the tables above
};

// |a[0] b[0] + ... + a[n-1] b[n-1]|, summed in ascending order.
float absDot(const float* a, const float* b, std::int64_t n) noexcept;

// y += R x for a column-major rows x cols matrix R. Each y[i] adds its terms
// in ascending column order; the loop runs along the rows so that it
// vectorises without changing any sum.
void multiplyAccumulate(const float* r, const float* x, float* y, std::int64_t cols, std::int64_t rows) noexcept;

}  // namespace velkor
