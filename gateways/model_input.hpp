// The fourteen model inputs of "new" (inputs 2 to 15), read and checked
// the same way by every module that builds a super-resolution model.
#pragma once

#include "host/mex_host.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::gateways {

inline constexpr int kLastModelInput = 15;

// Pointers into the call's inputs: valid while the command runs.
inline ModelInputs readModel(const host::Call& call) {
  using namespace host;
  constexpr ScalarInput kAnchorCount = VELKOR_SCALAR_INPUT("New: Anchor count", 4);
  constexpr ScalarInput kStride = VELKOR_SCALAR_INPUT("New: Stride", 6);
  constexpr ScalarInput kMargin = VELKOR_SCALAR_INPUT("New: Margin", 7);
  constexpr ScalarInput kReserved = VELKOR_SCALAR_INPUT("New: Reserved value", 8);
  constexpr ScalarInput kHashBits = VELKOR_SCALAR_INPUT("New: Hash bits", 10);
  constexpr ScalarInput kSide = VELKOR_SCALAR_INPUT("New: Patch side", 14);

  constexpr DataInput kAnchors = VELKOR_DATA_INPUT("New: Anchors", 2, "single", "dim x anchorCount");
  constexpr DataInput kRegressors =
      VELKOR_DATA_INPUT("New: Regressors", 3, "single", "dim x dim x anchorCount");
  constexpr DataInput kDefaultRegressor =
      VELKOR_DATA_INPUT("New: Default regressor", 5, "single", "dim x dim");
  constexpr DataInput kHashCentres =
      VELKOR_DATA_INPUT("New: Hash centres", 9, "single", "dim x hashBits");
  constexpr DataInput kHashThresholds =
      VELKOR_DATA_INPUT("New: Hash thresholds", 11, "single", "hashBits");
  constexpr DataInput kBucketCounts =
      VELKOR_DATA_INPUT("New: Bucket counts", 12, "int32", "2^hashBits");
  constexpr DataInput kBucketStarts =
      VELKOR_DATA_INPUT("New: Bucket starts", 13, "int32", "2^hashBits + 1");
  constexpr DataInput kFilters = VELKOR_DATA_INPUT("New: Filter bank", 15, "single", "3 x side x side");

  if (call.nrhs < kLastModelInput) fail("New: The model needs 14 inputs after the command.");

  ModelInputs model{};
  model.anchorCount = scalarValue(call, kAnchorCount);
  model.stride = scalarValue(call, kStride);
  model.margin = scalarValue(call, kMargin);
  model.reserved = scalarValue(call, kReserved);
  model.hashBits = scalarValue(call, kHashBits);
  model.side = scalarValue(call, kSide);
  if (model.anchorCount < 0) fail("New: Anchor count (input 4) must not be negative.");
  if (model.stride < 1) fail("New: Stride (input 6) must be at least 1.");
  if (model.margin < 0) fail("New: Margin (input 7) must not be negative.");
  if (model.hashBits < 0 || model.hashBits > 30)
    fail("New: Hash bits (input 10) must be from 0 to 30.");
  if (model.side < 0) fail("New: Patch side (input 14) must not be negative.");
  if (model.side > kMaxSide)
    fail("New: Patch side (input 14) is too large: 3 x side x side must fit a 32-bit signed integer.");

  const ModelSizes size = modelSizes(model.side, model.anchorCount, model.hashBits);
  model.anchors = singleData(call, kAnchors, size.anchors);
  model.regressors = singleData(call, kRegressors, size.regressors);
  model.defaultRegressor = singleData(call, kDefaultRegressor, size.defaultRegressor);
  model.hashCentres = singleData(call, kHashCentres, size.hashCentres);
  model.hashThresholds = singleData(call, kHashThresholds, size.hashThresholds);
  model.bucketCounts = int32Data(call, kBucketCounts, size.bucketCounts);
  model.bucketStarts = int32Data(call, kBucketStarts, size.bucketStarts);
  model.filters = singleData(call, kFilters, 3 * size.dim);

  // Every bucket's run of anchors must lie inside the anchor table; an
  // empty bucket is never read past its count, so its start is free.
  for (std::int64_t b = 0; b < size.bucketCounts; ++b) {
    const std::int64_t count = model.bucketCounts[b], start = model.bucketStarts[b];
    if (count < 0) fail("New: Bucket counts (input 12) must not be negative.");
    if (count > 0 && (start < 0 || start + count > model.anchorCount))
      fail("New: Bucket starts (input 13) must keep every bucket's anchors inside the anchor table.");
  }
  return model;
}

}  // namespace velkor::gateways
