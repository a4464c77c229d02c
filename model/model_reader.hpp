// A model read and checked once, from any source (model/model_source.hpp):
// a single stage (the fourteen inputs of the super-resolution pass and its
// scale) or a cascade (a scale and a struct array of such stages in field
// "stages"), each with optional rounds of back-projection in field
// "backProjection" (a cascade's own run after its last stage). The checks
// and their sentences are those the toolbox's users read: every field
// present with its class and size, the scalars in range, the tables
// finite, every bucket's anchors inside the anchor table, every stage of a
// cascade of the cascade's scale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/model_source.hpp"
#include "pipeline/image_upscaler.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::model {

// A faulty model, as a sentence that starts with what names it (the
// caller given to readModel).
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The fourteen inputs of the super-resolution pass, owned.
struct Tables {
  std::int32_t anchorCount = 0, stride = 0, margin = 0, reserved = 0, hashBits = 0, side = 0;
  std::vector<float> anchors, regressors, defaultRegressor, hashCentres, hashThresholds, filters;
  std::vector<std::int32_t> bucketCounts, bucketStarts;

  std::int64_t dim() const noexcept { return std::int64_t{side} * side; }
  // The fourteen values over the tables above, valid while this object
  // lives and its tables keep their sizes.
  ModelInputs inputs() const noexcept;
};

struct Stage {
  Tables tables;
  std::int32_t scale = 0;
  // The stage's own rounds of back-projection, when it has them.
  std::optional<pipeline::BackProjection> rounds;
};

struct Model {
  std::int32_t scale = 0;
  std::vector<Stage> stages;
  // The model's rounds after its last stage (for a single stage, its own).
  std::optional<pipeline::BackProjection> rounds;
};

// Reads and checks the model in `source`; every sentence starts with
// "<caller>: ". Throws ModelError.
Model readModel(const Fields& source, const std::string& caller);
// The same for a value that must be the model's scalar struct.
Model readModel(const Value& source, const std::string& caller);

// The whole job of a checked model: every stage in order, each with the
// rounds after it (a cascade's own rounds after its last stage when they
// are more than none). Throws std::bad_alloc.
std::unique_ptr<pipeline::ImageUpscaler> buildUpscaler(const Model& model);

}  // namespace velkor::model
