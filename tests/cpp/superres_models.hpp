// Random super-resolution models for the tests: valid tables of the given
// shape, with buckets of 0, 1 and several anchors, or with the buckets'
// anchor ranges laid out as given.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/model_tables.hpp"
#include "bits.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::testing {

using velkor::support::ModelTables;

inline std::vector<float> unitVector(std::size_t n, std::mt19937& rng) {
  std::normal_distribution<float> g;
  std::vector<float> v(n);
  float s = 0;
  for (float& x : v) {
    x = g(rng);
    s += x * x;
  }
  for (float& x : v) x /= std::sqrt(s);
  return v;
}

// Bucket b gets b % 4 anchors (so 0, 1, 2 and 3 all occur when there are
// four buckets or more); empty buckets get arbitrary starts.
inline ModelTables randomModel(std::int32_t side, std::int32_t stride, std::int32_t margin, std::int32_t hashBits,
                               std::mt19937& rng) {
  ModelTables t;
  t.side = side;
  t.stride = stride;
  t.margin = margin;
  t.hashBits = hashBits;
  const std::int64_t dim = t.dim(), buckets = std::int64_t{1} << hashBits;
  for (std::int64_t b = 0; b < buckets; ++b) {
    const std::int32_t count = static_cast<std::int32_t>((b + 2) % 4);
    t.bucketCounts.push_back(count);
    t.bucketStarts.push_back(count == 0 ? -77 : t.anchorCount);
    t.anchorCount += count;
  }
  t.bucketStarts.push_back(t.anchorCount);
  for (std::int32_t k = 0; k < t.anchorCount; ++k) {
    const auto a = unitVector(static_cast<std::size_t>(dim), rng);
    t.anchors.insert(t.anchors.end(), a.begin(), a.end());
  }
  t.regressors = randomValues(static_cast<std::size_t>(dim * dim * t.anchorCount), rng, -0.3f, 0.3f);
  t.defaultRegressor = randomValues(static_cast<std::size_t>(dim * dim), rng, -0.3f, 0.3f);
  for (std::int32_t i = 0; i < hashBits; ++i) {
    const auto c = unitVector(static_cast<std::size_t>(dim), rng);
    t.hashCentres.insert(t.hashCentres.end(), c.begin(), c.end());
  }
  // Distances between unit vectors lie in 0 .. 4; around 2 splits evenly.
  t.hashThresholds = randomValues(static_cast<std::size_t>(hashBits), rng, 1.6f, 2.4f);
  t.filters = randomValues(static_cast<std::size_t>(3 * dim), rng);
  return t;
}

// A bucket's anchors: `count` of them from anchor `start` on (the start of
// an empty bucket is never read).
struct BucketSpan {
  std::int32_t start, count;
};

// Buckets of the given counts one after the other, empty ones with an
// arbitrary start.
inline std::vector<BucketSpan> backToBack(const std::vector<std::int32_t>& counts) {
  std::vector<BucketSpan> spans;
  std::int32_t next = 0;
  for (std::int32_t count : counts) {
    spans.push_back({count == 0 ? -77 : next, count});
    next += count;
  }
  return spans;
}

// A random model whose bucket b (of a power of two of them, one per hash
// code) holds the anchors of span b; the anchors run to the end of the last
// span, and spans may share or overlap anchors. The hash thresholds lie
// close to 2, the squared distance of a unit patch to a centre it is
// orthogonal to: a centred patch's dot product with a random centre is as
// often positive as negative, so every bit splits the patches about evenly
// at any patch size, and every bucket gets patches.
inline ModelTables bucketModel(std::int32_t side, std::int32_t stride, std::int32_t margin,
                               const std::vector<BucketSpan>& buckets, std::mt19937& rng) {
  ModelTables t;
  t.side = side;
  t.stride = stride;
  t.margin = margin;
  t.hashBits = 0;
  while ((std::size_t{1} << t.hashBits) < buckets.size()) ++t.hashBits;
  for (const BucketSpan& b : buckets) {
    t.bucketCounts.push_back(b.count);
    t.bucketStarts.push_back(b.start);
    if (b.count > 0) t.anchorCount = std::max(t.anchorCount, b.start + b.count);
  }
  t.bucketStarts.push_back(t.anchorCount);
  const std::int64_t dim = t.dim();
  for (std::int32_t k = 0; k < t.anchorCount; ++k) {
    const auto a = unitVector(static_cast<std::size_t>(dim), rng);
    t.anchors.insert(t.anchors.end(), a.begin(), a.end());
  }
  t.regressors = randomValues(static_cast<std::size_t>(dim * dim * t.anchorCount), rng, -0.3f, 0.3f);
  t.defaultRegressor = randomValues(static_cast<std::size_t>(dim * dim), rng, -0.3f, 0.3f);
  for (std::int32_t i = 0; i < t.hashBits; ++i) {
    const auto c = unitVector(static_cast<std::size_t>(dim), rng);
    t.hashCentres.insert(t.hashCentres.end(), c.begin(), c.end());
  }
  t.hashThresholds = randomValues(static_cast<std::size_t>(t.hashBits), rng, 1.9f, 2.1f);
  t.filters = randomValues(static_cast<std::size_t>(3 * dim), rng);
  return t;
}

}  // namespace velkor::testing
