// The fourteen inputs of a super-resolution model, read and checked the same
// way by every module and command that builds one, in the order and with
// the sentences of the model's table (superres/model_layout.hpp).
#pragma once

#include <cstddef>
#include <type_traits>

#include "host/mex_host.hpp"
#include "host/sentence.hpp"
#include "superres/model_layout.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::gateways {

using host::Sentence;

// The endings of the sentences of a scalar and of a table, as
// VELKOR_SCALAR_INPUT and VELKOR_DATA_INPUT word them.
inline constexpr const char* kMissingEnd = " is missing.";
inline constexpr const char* kScalarInvalidEnd = " must be a real, finite numeric scalar in the 32-bit integer range.";

// The sentences of the fourteen model inputs of one command, whose first
// model input is input `first`: "new" takes them after the command,
// "addStage" after the handle.
struct ModelMessages {
  int first;
  Sentence tooFew;
  // For each input: missing; not a scalar or of the wrong class; for a
  // table, too few values.
  Sentence missing[kModelInputCount], invalid[kModelInputCount], tooFewValues[kModelInputCount];
  Sentence negativeAnchorCount, strideBelowOne, negativeMargin, hashBitsRange, negativeSide, sideTooLarge,
      negativeBucketCount, bucketOutside;

  constexpr int index(const ModelInput& in) const { return first + in.position - 1; }
  constexpr int last() const { return first + kModelInputCount - 1; }

  host::ScalarInput scalar(const ModelInput& in) const {
    const int i = in.position - 1;
    return {index(in), missing[i].text, invalid[i].text};
  }
  host::DataInput data(const ModelInput& in) const {
    const int i = in.position - 1;
    return {index(in), missing[i].text, invalid[i].text, tooFewValues[i].text};
  }
};

// The messages of command `cmd` (as the sentences name it), whose model is
// `what` and comes after `after`, from input `first` on.
constexpr ModelMessages modelMessages(const char* cmd, const char* what, const char* after, int first) {
  ModelMessages m{};
  m.first = first;
  m.tooFew << cmd << ": The " << what << " needs " << kModelInputCount << " inputs after the " << after << ".";
  // "<cmd>: <label> (input <index>)", which every sentence of an input
  // starts with.
  const auto start = [&](Sentence& s, const ModelInput& in) -> Sentence& {
    return s << cmd << ": " << in.label << " (input " << m.index(in) << ")";
  };
  for (const ModelInput& in : kModelLayout) {
    const int i = in.position - 1;
    start(m.missing[i], in) << kMissingEnd;
    if (in.kind == ModelValue::kScalar) {
      start(m.invalid[i], in) << kScalarInvalidEnd;
    } else {
      start(m.invalid[i], in) << " must be a real " << (in.kind == ModelValue::kSingle ? "single" : "int32")
                              << " array.";
      start(m.tooFewValues[i], in) << " must hold at least " << in.countText << " values.";
    }
  }
  start(m.negativeAnchorCount, modelInput(ModelField::anchorCount)) << " must not be negative.";
  start(m.strideBelowOne, modelInput(ModelField::stride)) << " must be at least 1.";
  start(m.negativeMargin, modelInput(ModelField::margin)) << " must not be negative.";
  start(m.hashBitsRange, modelInput(ModelField::hashBits)) << " must be from 0 to 30.";
  start(m.negativeSide, modelInput(ModelField::side)) << " must not be negative.";
  start(m.sideTooLarge, modelInput(ModelField::side))
      << " is too large: 3 x side x side must fit a 32-bit signed integer.";
  start(m.negativeBucketCount, modelInput(ModelField::bucketCounts)) << " must not be negative.";
  start(m.bucketOutside, modelInput(ModelField::bucketStarts))
      << " must keep every bucket's anchors inside the anchor table.";
  return m;
}

inline constexpr ModelMessages kNewModel = modelMessages("New", "model", "command", 2);
inline constexpr int kLastModelInput = kNewModel.last();

namespace detail {

constexpr bool endsWith(const char* s, const char* end) {
  std::size_t n = 0, k = 0;
  while (s[n] != '\0') ++n;
  while (end[k] != '\0') ++k;
  if (k > n) return false;
  for (std::size_t j = 0; j < k; ++j)
    if (s[n - k + j] != end[j]) return false;
  return true;
}

constexpr bool sameText(const char* a, const char* b) {
  for (; *a != '\0' || *b != '\0'; ++a, ++b)
    if (*a != *b) return false;
  return true;
}

// The model's sentences end as those of every other input of the modules.
static_assert(endsWith(VELKOR_SCALAR_INPUT("x", 1).missing, kMissingEnd) &&
                  endsWith(VELKOR_SCALAR_INPUT("x", 1).invalid, kScalarInvalidEnd),
              "the model's scalar sentences differ from the host's");
static_assert(sameText(kNewModel.invalid[0].text,
                       VELKOR_DATA_INPUT("New: Anchors", 2, "single", "dim x anchorCount").wrongClass) &&
                  sameText(kNewModel.tooFewValues[0].text,
                           VELKOR_DATA_INPUT("New: Anchors", 2, "single", "dim x anchorCount").tooFew),
              "the model's table sentences differ from the host's");

}  // namespace detail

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
  if (model.hashBits < 0 || model.hashBits > 30) fail(msg.hashBitsRange.text);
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
