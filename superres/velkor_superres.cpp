/*
 * Computes the lengths of a model's arrays, builds the model from them and gives the steps for a
 * single patch. The patch is centred and scaled to unit length, its hash code picks a bucket, and
 * the bucket's anchor with the largest absolute dot product picks the regressor.
 * multiplyAccumulate adds a column-major matrix times a vector to a result.
 */
#include "superres/velkor_superres.hpp"

#include <cmath>
#include <limits>

namespace velkor {

ModelSizes modelSizes(std::int32_t side, std::int32_t anchorCount, std::int32_t hashBits) noexcept {
  // -1 marks a length that cannot exist: a negative factor or a product
  // beyond 64 bits. Allocating it fails, as a negative length must.
  const auto product = [](std::int64_t a, std::int64_t b) -> std::int64_t {
    // Dividing first keeps the check itself from overflowing. A -1 passed on as a factor gives -1
    // again, so a bad length carries into those derived from it.
    if (a < 0 || b < 0 || (b != 0 && a > std::numeric_limits<std::int64_t>::max() / b)) return -1;
    return a * b;
  };
  const std::int64_t dim = product(side, side);
  const std::int64_t square = product(dim, dim);
  const std::int64_t buckets = hashBits >= 0 && hashBits <= 30 ? std::int64_t{1} << hashBits : -1;
  return {dim,     product(dim, anchorCount),     product(square, anchorCount),
          square,  product(dim, hashBits),        hashBits < 0 ? -1 : hashBits,
          buckets, buckets < 0 ? -1 : buckets + 1};
}

VelkorSuperRes::VelkorSuperRes(const ModelInputs& in)
    : VelkorSuperRes(in, modelSizes(in.side, in.anchorCount, in.hashBits)) {}

// planPass receives the model during construction, so plan_ must be declared after the members it
// reads: declaration order, not this list, decides.
VelkorSuperRes::VelkorSuperRes(const ModelInputs& in, const ModelSizes& size)
    : Velkor(in.side, in.filters),
      reserved_(in.reserved),
      anchors_(size.anchors, in.anchors),
      regressors_(size.regressors, in.regressors),
      defaultRegressor_(size.defaultRegressor, in.defaultRegressor),
      anchorCount_(in.anchorCount),
      stride_(in.stride),
      margin_(in.margin),
      hashCentres_(size.hashCentres, in.hashCentres),
      hashThresholds_(size.hashThresholds, in.hashThresholds),
      bucketCounts_(size.bucketCounts, in.bucketCounts),
      bucketStarts_(size.bucketStarts, in.bucketStarts),
      hashBits_(in.hashBits),
      plan_(planPass(*this)) {}

void VelkorSuperRes::centreAndNormalise(float* unitPatch, float* patch) const noexcept {
  const std::int32_t d = dim();
  float sum = 0.0f;
  for (std::int32_t j = 0; j < d; ++j) sum = sum + patch[j];
  const float mean = sum / static_cast<float>(d);
  float squares = 0.0f;
  for (std::int32_t j = 0; j < d; ++j) {
    const float c = patch[j] - mean;
    patch[j] = c;
    squares = squares + c * c;
  }
  // If every centred pixel is zero, scale is infinite and unitPatch becomes NaN. hashCode then
  // sets no bit, and selectRegressor takes bucket 0's first anchor, or the default regressor if
  // that bucket is empty.
  const float scale = 1.0f / std::sqrt(squares);
  for (std::int32_t j = 0; j < d; ++j) unitPatch[j] = scale * patch[j];
}

std::int32_t VelkorSuperRes::hashCode(const float* unitPatch) const noexcept {
  const std::int64_t d = dim();
  std::int32_t code = 0;
  for (std::int32_t i = 0; i < hashBits_; ++i) {
    const float* centre = hashCentres_.data() + i * d;
    float distance = 0.0f;
    for (std::int64_t j = 0; j < d; ++j) {
      const float diff = unitPatch[j] - centre[j];
      distance = distance + diff * diff;
    }
    // Thresholds are compared with squared distances, so no root is taken. Bits 0 and 2 set give
    // code 1 + 4 = 5.
    if (distance <= hashThresholds_[i]) code += std::int32_t{1} << i;
  }
  return code;
}

float absDot(const float* a, const float* b, std::int64_t n) noexcept {
  float s = 0.0f;
  for (std::int64_t j = 0; j < n; ++j) s = s + a[j] * b[j];
  return s < 0.0f ? -s : s;
}

const float* VelkorSuperRes::selectRegressor(const float* unitPatch) const noexcept {
  const std::int32_t code = hashCode(unitPatch);
  const std::int32_t count = bucketCounts_[code];
  const std::int64_t start = bucketStarts_[code];
  const std::int64_t d = dim();
  if (count == 0) return defaultRegressor_.data();
  std::int64_t best = 0;
  if (count > 1) {
    float bestScore = absDot(unitPatch, anchors_.data() + start * d, d);
    for (std::int64_t j = 1; j < count; ++j) {
      const float score = absDot(unitPatch, anchors_.data() + (start + j) * d, d);
      // Strictly greater, so the earliest anchor wins a tie.
      if (score > bestScore) {
        best = j;
        bestScore = score;
      }
    }
  }
  // Regressors lie in anchor order, d * d values each: start 10, best 2 and d 9 give offset 12 *
  // 81 = 972.
  return regressors_.data() + (start + best) * d * d;
}

void multiplyAccumulate(const float* r, const float* x, float* y, std::int64_t cols, std::int64_t rows) noexcept {
  for (std::int64_t j = 0; j < cols; ++j) {
    const float xj = x[j];
    const float* column = r + j * rows;
    for (std::int64_t i = 0; i < rows; ++i) y[i] = y[i] + xj * column[i];
  }
}

}  // namespace velkor
