// The plain upscaling pass that the benchmark measures the production pass
// against: one patch at a time, written step by step from the algorithm
// and sharing none of the production code's helpers. Every patch allocates
// its own buffers, every loop is a plain scalar loop in the order the
// algorithm states, and every addition into the image buffers is atomic.
//
// It is also the reference of the bit-for-bit checks, of the benchmark and
// of the C++ tests (tests/cpp/test_superres.cpp): on one thread its output
// is what the pass must give exactly.
#pragma once

#include <cstdint>

#include "superres/velkor_superres.hpp"

namespace velkor::support {

// out = in + the mean predicted detail at each pixel, for an m x n
// column-major image; reads only the model's fields. Runs on the OpenMP
// runtime's current number of threads, static schedule over the grid's
// column positions.
void baselineUpscale(const VelkorSuperRes& model, float* out, const float* in, std::int64_t m, std::int64_t n);
// The same pass on the model's inputs as a command takes them, before any
// copy into a model: the tests' reference, which reads the tables as given.
void baselineUpscale(const ModelInputs& model, float* out, const float* in, std::int64_t m, std::int64_t n);

// The unit-norm copy of a patch as the pass computes it: flags decided
// from the raw patch, applied, then centred and scaled to unit norm. The
// benchmark uses it to place the hash thresholds among real patches.
void baselineUnitPatch(std::int32_t side, const float* filters, const float* rawPatch, float* unitPatch);

// The regressor that the pass chooses for a raw patch (dim values read from
// the image): the start of a dim x dim block of the model's tables.
const float* baselineRegressor(const VelkorSuperRes& model, const float* rawPatch);

}  // namespace velkor::support
