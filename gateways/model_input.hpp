// The fourteen inputs of a super-resolution model, read and checked the same
// way by every module and command that builds one.
#pragma once

#include "host/mex_host.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::gateways {

// The sentences of the fourteen model inputs of one command, whose first
// model input is input `first`: "new" takes them after the command, "addStage"
// after the handle.
struct ModelMessages {
  int first;
  const char* tooFew;
  host::ScalarInput anchorCount, stride, margin, reserved, hashBits, side;
  host::DataInput anchors, regressors, defaultRegressor, hashCentres, hashThresholds, bucketCounts,
      bucketStarts, filters;
  const char *negativeAnchorCount, *strideBelowOne, *negativeMargin, *hashBitsRange, *negativeSide,
      *sideTooLarge, *negativeBucketCount, *bucketOutside;
};

// The fourteen inputs are numbered i1 to i14 (string literals of numbers).
#define VELKOR_MODEL_MESSAGES(cmd, tooFew, i1, i2, i3, i4, i5, i6, i7, i8, i9, i10, i11, i12, i13, i14) \
  ::velkor::gateways::ModelMessages {                                                                 \
    i1, tooFew, VELKOR_SCALAR_INPUT(cmd ": Anchor count", i3), VELKOR_SCALAR_INPUT(cmd ": Stride", i5), \
        VELKOR_SCALAR_INPUT(cmd ": Margin", i6), VELKOR_SCALAR_INPUT(cmd ": Reserved value", i7),     \
        VELKOR_SCALAR_INPUT(cmd ": Hash bits", i9), VELKOR_SCALAR_INPUT(cmd ": Patch side", i13),     \
        VELKOR_DATA_INPUT(cmd ": Anchors", i1, "single", "dim x anchorCount"),                        \
        VELKOR_DATA_INPUT(cmd ": Regressors", i2, "single", "dim x dim x anchorCount"),               \
        VELKOR_DATA_INPUT(cmd ": Default regressor", i4, "single", "dim x dim"),                      \
        VELKOR_DATA_INPUT(cmd ": Hash centres", i8, "single", "dim x hashBits"),                      \
        VELKOR_DATA_INPUT(cmd ": Hash thresholds", i10, "single", "hashBits"),                        \
        VELKOR_DATA_INPUT(cmd ": Bucket counts", i11, "int32", "2^hashBits"),                         \
        VELKOR_DATA_INPUT(cmd ": Bucket starts", i12, "int32", "2^hashBits + 1"),                     \
        VELKOR_DATA_INPUT(cmd ": Filter bank", i14, "single", "3 x side x side"),                     \
        cmd ": Anchor count (input " #i3 ") must not be negative.",                                    \
        cmd ": Stride (input " #i5 ") must be at least 1.",                                            \
        cmd ": Margin (input " #i6 ") must not be negative.",                                          \
        cmd ": Hash bits (input " #i9 ") must be from 0 to 30.",                                       \
        cmd ": Patch side (input " #i13 ") must not be negative.",                                     \
        cmd ": Patch side (input " #i13 ") is too large: 3 x side x side must fit a 32-bit signed "   \
            "integer.",                                                                               \
        cmd ": Bucket counts (input " #i11 ") must not be negative.",                                  \
        cmd ": Bucket starts (input " #i12 ") must keep every bucket's anchors inside the anchor "    \
            "table."                                                                                  \
  }

inline constexpr ModelMessages kNewModel = VELKOR_MODEL_MESSAGES(
    "New", "New: The model needs 14 inputs after the command.", 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);

// The index of the last model input of `messages`.
constexpr int lastModelInput(const ModelMessages& messages) { return messages.first + 13; }
inline constexpr int kLastModelInput = lastModelInput(kNewModel);

// Pointers into the call's inputs: valid while the command runs.
inline ModelInputs readModel(const host::Call& call, const ModelMessages& msg = kNewModel) {
  using namespace host;
  if (call.nrhs < lastModelInput(msg)) fail(msg.tooFew);

  ModelInputs model{};
  model.anchorCount = scalarValue(call, msg.anchorCount);
  model.stride = scalarValue(call, msg.stride);
  model.margin = scalarValue(call, msg.margin);
  model.reserved = scalarValue(call, msg.reserved);
  model.hashBits = scalarValue(call, msg.hashBits);
  model.side = scalarValue(call, msg.side);
  if (model.anchorCount < 0) fail(msg.negativeAnchorCount);
  if (model.stride < 1) fail(msg.strideBelowOne);
  if (model.margin < 0) fail(msg.negativeMargin);
  if (model.hashBits < 0 || model.hashBits > 30) fail(msg.hashBitsRange);
  if (model.side < 0) fail(msg.negativeSide);
  if (model.side > kMaxSide) fail(msg.sideTooLarge);

  const ModelSizes size = modelSizes(model.side, model.anchorCount, model.hashBits);
  model.anchors = singleData(call, msg.anchors, size.anchors);
  model.regressors = singleData(call, msg.regressors, size.regressors);
  model.defaultRegressor = singleData(call, msg.defaultRegressor, size.defaultRegressor);
  model.hashCentres = singleData(call, msg.hashCentres, size.hashCentres);
  model.hashThresholds = singleData(call, msg.hashThresholds, size.hashThresholds);
  model.bucketCounts = int32Data(call, msg.bucketCounts, size.bucketCounts);
  model.bucketStarts = int32Data(call, msg.bucketStarts, size.bucketStarts);
  model.filters = singleData(call, msg.filters, 3 * size.dim);

  // Every bucket's run of anchors must lie inside the anchor table; an
  // empty bucket is never read past its count, so its start is free.
  for (std::int64_t b = 0; b < size.bucketCounts; ++b) {
    const std::int64_t count = model.bucketCounts[b], start = model.bucketStarts[b];
    if (count < 0) fail(msg.negativeBucketCount);
    if (count > 0 && (start < 0 || start + count > model.anchorCount)) fail(msg.bucketOutside);
  }
  return model;
}

}  // namespace velkor::gateways
