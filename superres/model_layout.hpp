// The fourteen inputs of a super-resolution model, in the order a command
// takes them, and what each must hold: its kind and, for a table, the
// least number of its values from the model's sizes. The gateways read and
// check a model from this one table (their sentences' words are theirs,
// gateways/model_sentences.hpp), and the tests build their models' inputs
// from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "superres/velkor_superres.hpp"

namespace velkor {

// A model input is a numeric scalar (read as a 32-bit integer) or a table
// of single or int32 values.
enum class ModelValue { kScalar, kSingle, kInt32 };

struct ModelInput {
  const char* name;  // the member of ModelInputs that holds it
  int position;      // 1 for the first model input, 14 for the last
  ModelValue kind;
  // The least number of values of a table, from the model's sizes; a
  // scalar has none.
  std::int64_t (*count)(const ModelSizes& sizes);
};

// One row per input, in the order of the call:
//   X(member, position, kind, least count from ModelSizes `s`)
// `reserved` is a place in the model's inputs that nothing reads (see
// ModelInputs).
#define VELKOR_MODEL_LAYOUT(X)                        \
  X(anchors, 1, kSingle, s.anchors)                   \
  X(regressors, 2, kSingle, s.regressors)             \
  X(anchorCount, 3, kScalar, 0)                       \
  X(defaultRegressor, 4, kSingle, s.defaultRegressor) \
  X(stride, 5, kScalar, 0)                            \
  X(margin, 6, kScalar, 0)                            \
  X(reserved, 7, kScalar, 0)                          \
  X(hashCentres, 8, kSingle, s.hashCentres)           \
  X(hashBits, 9, kScalar, 0)                          \
  X(hashThresholds, 10, kSingle, s.hashThresholds)    \
  X(bucketCounts, 11, kInt32, s.bucketCounts)         \
  X(bucketStarts, 12, kInt32, s.bucketStarts)         \
  X(side, 13, kScalar, 0)                             \
  X(filters, 14, kSingle, 3 * s.dim)

// The rows by member name, numbered from 0.
enum class ModelField : int {
#define VELKOR_MODEL_FIELD(member, ...) member,
  VELKOR_MODEL_LAYOUT(VELKOR_MODEL_FIELD)
#undef VELKOR_MODEL_FIELD
};

inline constexpr ModelInput kModelLayout[] = {
#define VELKOR_MODEL_ROW(member, position, kind, count)                                                            \
  {#member, position, ModelValue::kind,                                                                            \
   ModelValue::kind == ModelValue::kScalar ? nullptr : +[]([[maybe_unused]] const ModelSizes& s) -> std::int64_t { \
     return count;                                                                                                 \
   }},
    VELKOR_MODEL_LAYOUT(VELKOR_MODEL_ROW)
#undef VELKOR_MODEL_ROW
};

inline constexpr int kModelInputCount = static_cast<int>(std::size(kModelLayout));

constexpr const ModelInput& modelInput(ModelField field) { return kModelLayout[static_cast<int>(field)]; }
constexpr ModelField fieldOf(const ModelInput& in) { return static_cast<ModelField>(in.position - 1); }

// Calls visit(input, member) for every model input in the order of the
// call, `member` being the member of `model` of the input's name: a
// ModelInputs, or any type with members of the same names (the tests'
// model tables).
template <class Model, class Visit>
constexpr void forEachModelInput(Model& model, Visit&& visit) {
#define VELKOR_MODEL_VISIT(member, position, ...) visit(kModelLayout[position - 1], model.member);
  VELKOR_MODEL_LAYOUT(VELKOR_MODEL_VISIT)
#undef VELKOR_MODEL_VISIT
}

namespace detail {

// The rows are numbered 1, 2, ... in order, and the kind of each row is
// the type of its member of ModelInputs.
constexpr bool modelLayoutConsistent() {
  for (int i = 0; i < kModelInputCount; ++i)
    if (kModelLayout[i].position != i + 1) return false;
  ModelInputs model{};
  bool kindsMatch = true;
  forEachModelInput(model, [&](const ModelInput& in, auto& member) {
    using Member = std::decay_t<decltype(member)>;
    const ModelValue kind = std::is_same_v<Member, std::int32_t>          ? ModelValue::kScalar
                            : std::is_same_v<Member, const float*>        ? ModelValue::kSingle
                            : std::is_same_v<Member, const std::int32_t*> ? ModelValue::kInt32
                                                                          : ModelValue{-1};
    if (kind != in.kind) kindsMatch = false;
  });
  return kindsMatch;
}

}  // namespace detail

static_assert(kModelInputCount == 14, "a model has fourteen inputs");
static_assert(detail::modelLayoutConsistent(), "the model's table is out of order or disagrees with ModelInputs");

}  // namespace velkor
