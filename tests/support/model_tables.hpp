// A model's fourteen inputs as tables of its own: what the tests, the
// benchmarks and the fingerprints build or read, and then hand to a model
// through inputs().
#pragma once

#include <cstdint>
#include <vector>

#include "superres/velkor_superres.hpp"

namespace velkor::support {

struct ModelTables {
  std::int32_t side = 3, stride = 1, margin = 0, hashBits = 2, anchorCount = 0, reserved = 0;
  std::vector<float> anchors, regressors, defaultRegressor, hashCentres, hashThresholds, filters;
  std::vector<std::int32_t> bucketCounts, bucketStarts;

  std::int64_t dim() const { return std::int64_t{side} * side; }
  // The fourteen model values over the tables above, valid while this
  // object lives and its tables keep their sizes.
  ModelInputs inputs() const {
    return {anchors.data(),
            regressors.data(),
            anchorCount,
            defaultRegressor.data(),
            stride,
            margin,
            reserved,
            hashCentres.data(),
            hashBits,
            hashThresholds.data(),
            bucketCounts.data(),
            bucketStarts.data(),
            side,
            filters.data()};
  }
};

}  // namespace velkor::support
