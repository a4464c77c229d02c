// Models from the .mat files that velkor_save_model writes (version 7, one
// variable per field of the model; or a file whose one variable is the
// model struct, as velkor_load_model also takes), read with libmatio and
// checked as the toolbox checks a model (toolbox/private/velkor_check_model.m),
// with the same sentences.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/image_upscaler.hpp"

namespace velkor::cli {

// A model that cannot be read or is faulty, as a sentence that starts with
// what it names (the model file).
class ModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One stage: the fourteen inputs of the super-resolution pass, owned.
struct StageTables {
  std::vector<float> anchors, regressors, defaultRegressor, hashCentres, hashThresholds, filters;
  std::vector<std::int32_t> bucketCounts, bucketStarts;
  std::int32_t anchorCount = 0, stride = 0, margin = 0, reserved = 0, hashBits = 0, side = 0, scale = 0;
  // The stage's own rounds of back-projection, when it has them.
  std::optional<pipeline::BackProjection> rounds;

  ModelInputs inputs() const noexcept;
};

struct Model {
  std::int32_t scale = 0;
  std::vector<StageTables> stages;
  // The model's rounds after its last stage (for a single stage, its own).
  std::optional<pipeline::BackProjection> rounds;
};

// Reads and checks `path`. Throws ModelError.
Model readModelFile(const std::string& path);

// The whole job for a checked model: every stage in order, each with the
// rounds after it, as velkor_new_upscaler builds it (a cascade's own
// rounds after its last stage when they are more than none).
std::unique_ptr<pipeline::ImageUpscaler> buildUpscaler(const Model& model);

}  // namespace velkor::cli
