// The default models and the photograph they are timed on, as
// bench/export_bench_inputs.m writes them for each scale s:
//
//   model_x<s>.bin   the model's tables
//   image_x<s>.bin   the enlarged luma that the pass refines
//
// Both little-endian. int32 and float32 are 4 bytes each; arrays are
// column-major, as Octave holds them.
//
//   model_x<s>.bin: the 8 bytes "VLKMODEL"; int32 scale, side, stride,
//     margin, reserved, hashBits, anchorCount; then, with dim = side^2 and
//     B = 2^hashBits: float32 anchors [dim x anchorCount], regressors
//     [dim x dim x anchorCount], defaultRegressor [dim x dim], hashCentres
//     [dim x hashBits], hashThresholds [hashBits]; int32 bucketCounts [B],
//     bucketStarts [B + 1]; float32 filters [3 x dim]. The arrays come in
//     the order of ModelInputs.
//   image_x<s>.bin: the 8 bytes "VLKIMAGE"; int32 scale, rows, cols,
//     noteLength; noteLength bytes of text saying where the image comes
//     from; float32 pixels [rows x cols].
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/model_tables.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor::bench {

using support::ModelTables;

// The model's tables, as read, and the model built from them.
struct PhotoInputs : ModelTables {
  std::int32_t scale = 0;
  std::unique_ptr<VelkorSuperRes> model;

  // The enlarged luma, rows x cols, column-major, and where it comes from.
  std::vector<float> image;
  std::int64_t rows = 0, cols = 0;
  std::string note;
};

// Reads model_x<scale>.bin and image_x<scale>.bin from `folder` and builds
// the model. Throws std::runtime_error naming the file when one is missing,
// short, too long or inconsistent (a bucket's run of anchors outside the
// table, a negative size).
PhotoInputs readPhotoInputs(const std::string& folder, std::int32_t scale);

}  // namespace velkor::bench
