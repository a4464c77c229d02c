// What the benchmarks measure on: a smooth random texture like an image
// that was interpolated to a larger size, and random models whose hash
// spreads that texture's patches about evenly over the buckets, as a
// trained model's does.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "tests/support/model_tables.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::bench {

using support::ModelTables;

// A smooth random texture in about [0, 1], m x n, column-major,
// band-limited like an image that was interpolated to a larger size: a sum
// of plane waves with periods of 8 to 400 pixels whose amplitudes fall as
// 1 / frequency, as in natural images, plus a little pixel noise, so that
// no patch is flat.
std::vector<float> makeTexture(std::int64_t m, std::int64_t n, std::mt19937_64& rng);

// The shape of a model: what decides how much work the pass does per patch.
struct ModelShape {
  std::int32_t side, stride, margin, hashBits, anchorsPerBucket;
  std::int32_t buckets() const noexcept { return std::int32_t{1} << hashBits; }
  std::int32_t anchorCount() const noexcept { return buckets() * anchorsPerBucket; }
};

// The host-side tables of one model (its scalars those of `shape`, the
// reserved value 0 as in the default models) and the model built from them.
struct BenchModel : ModelTables {
  ModelShape shape{};
  std::unique_ptr<VelkorSuperRes> model;
  // How evenly the hash spreads the image's patches over the buckets.
  int bucketsUsed = 0;
  double smallestShare = 0.0, largestShare = 0.0;
  // How often the next patch down a column needs another regressor: each
  // change streams a dim x dim block from memory unless it is cached.
  double regressorChanges = 0.0;
};

// A random model of the given shape for m x n images like `image` (a
// texture as above). Filters 0 and 1 are the gradients along the columns
// and along the rows, filter 2 a centre-surround profile. The hash centres
// lie along the leading principal directions of the image's canonical
// unit-norm patches, each threshold at the median distance of those patches
// to its centre; each bucket's anchors are patches of the image that hash
// into it. The regressors are small random values, so that the predicted
// detail stays a few per cent of the image.
BenchModel makeModel(const ModelShape& shape, const std::vector<float>& image, std::int64_t m, std::int64_t n,
                     std::mt19937_64& rng);

}  // namespace velkor::bench
