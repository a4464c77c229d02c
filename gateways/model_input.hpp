// The fourteen inputs of a super-resolution model, read and checked the same
// way by every module and command that builds one, in the order of the
// model's table (superres/model_layout.hpp) and with the sentences of
// gateways/model_sentences.hpp.
#pragma once

#include <cstdint>
#include <type_traits>

#include "gateways/model_sentences.hpp"
#include "host/mex_host.hpp"
#include "limits/limits.hpp"
#include "superres/model_layout.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::gateways {

// Pointers into the call's inputs: valid while the command runs.
inline ModelInputs readModel(const host::Call& call, const ModelMessages& msg = kNewModel) {
  using namespace host;
  if (call.nrhs < msg.last()) fail(msg.tooFew.text);

  // The scalars first, in the order of the call: they give the sizes that
  // the tables are checked against.
  ModelInputs model{};
  forEachModelInput(model, [&](const ModelInput& in, auto& member) {
    if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::int32_t>)
      member = scalarValue(call, msg.scalar(in));
  });
  if (model.anchorCount < 0) fail(msg.negativeAnchorCount.text);
  if (model.stride < 1) fail(msg.strideBelowOne.text);
  if (model.margin < 0) fail(msg.negativeMargin.text);
  if (model.hashBits < 0 || model.hashBits > limits::kMaxHashBits) fail(msg.hashBitsRange.text);
  if (model.side < 0) fail(msg.negativeSide.text);
  if (model.side > kMaxSide) fail(msg.sideTooLarge.text);

  const ModelSizes size = modelSizes(model.side, model.anchorCount, model.hashBits);
  forEachModelInput(model, [&](const ModelInput& in, auto& member) {
    using Member = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<Member, const float*>)
      member = singleData(call, msg.data(in), in.count(size));
    else if constexpr (std::is_same_v<Member, const std::int32_t*>)
      member = int32Data(call, msg.data(in), in.count(size));
  });

  // Every bucket's run of anchors must lie inside the anchor table; an
  // empty bucket is never read past its count, so its start is free.
  for (std::int64_t b = 0; b < size.bucketCounts; ++b) {
    const std::int64_t count = model.bucketCounts[b], start = model.bucketStarts[b];
    if (count < 0) fail(msg.negativeBucketCount.text);
    if (count > 0 && (start < 0 || start + count > model.anchorCount)) fail(msg.bucketOutside.text);
  }
  return model;
}

}  // namespace velkor::gateways
