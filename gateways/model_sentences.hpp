// The sentences of the fourteen model inputs, as every module and command
// that reads a model gives them: each input's words (its label and, for a
// table, the least count of its values in words) and the sentences of one
// command put together from them, in the order of the model's table
// (superres/model_layout.hpp).
#pragma once

#include <cstddef>

#include "host/mex_host.hpp"
#include "host/sentence.hpp"
#include "limits/limits.hpp"
#include "superres/model_layout.hpp"

namespace velkor::gateways {

using host::Sentence;

// The words of one model input in the sentences.
struct ModelInputWords {
  const char* label;  // the input's name
  const char* count;  // a table's least number of values; none for a scalar
};

// By member name: a row missing here is a warning of the switch, a row
// given twice an error.
constexpr ModelInputWords wordsOf(ModelField field) {
  switch (field) {
    case ModelField::anchors:
      return {"Anchors", "dim x anchorCount"};
    case ModelField::regressors:
      return {"Regressors", "dim x dim x anchorCount"};
    case ModelField::anchorCount:
      return {"Anchor count", nullptr};
    case ModelField::defaultRegressor:
      return {"Default regressor", "dim x dim"};
    case ModelField::stride:
      return {"Stride", nullptr};
    case ModelField::margin:
      return {"Margin", nullptr};
    case ModelField::reserved:
      return {"Reserved value", nullptr};
    case ModelField::hashCentres:
      return {"Hash centres", "dim x hashBits"};
    case ModelField::hashBits:
      return {"Hash bits", nullptr};
    case ModelField::hashThresholds:
      return {"Hash thresholds", "hashBits"};
    case ModelField::bucketCounts:
      return {"Bucket counts", "2^hashBits"};
    case ModelField::bucketStarts:
      return {"Bucket starts", "2^hashBits + 1"};
    case ModelField::side:
      return {"Patch side", nullptr};
    case ModelField::filters:
      return {"Filter bank", "3 x side x side"};
  }
  throw "a model input without words";
}

constexpr ModelInputWords wordsOf(const ModelInput& in) { return wordsOf(fieldOf(in)); }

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
    return s << cmd << ": " << wordsOf(in).label << " (input " << m.index(in) << ")";
  };
  for (const ModelInput& in : kModelLayout) {
    const int i = in.position - 1;
    start(m.missing[i], in) << kMissingEnd;
    if (in.kind == ModelValue::kScalar) {
      start(m.invalid[i], in) << kScalarInvalidEnd;
    } else {
      start(m.invalid[i], in) << " must be a real " << (in.kind == ModelValue::kSingle ? "single" : "int32")
                              << " array.";
      start(m.tooFewValues[i], in) << " must hold at least " << wordsOf(in).count << " values.";
    }
  }
  start(m.negativeAnchorCount, modelInput(ModelField::anchorCount)) << " must not be negative.";
  start(m.strideBelowOne, modelInput(ModelField::stride)) << " must be at least 1.";
  start(m.negativeMargin, modelInput(ModelField::margin)) << " must not be negative.";
  start(m.hashBitsRange, modelInput(ModelField::hashBits)) << " must be from 0 to " << limits::kMaxHashBits << ".";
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

// Every table has its count in words, and no scalar has one.
constexpr bool wordsFitLayout() {
  for (const ModelInput& in : kModelLayout)
    if ((in.kind == ModelValue::kScalar) != (wordsOf(in).count == nullptr)) return false;
  return true;
}
static_assert(wordsFitLayout(), "a model input's words disagree with its kind");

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

}  // namespace velkor::gateways
