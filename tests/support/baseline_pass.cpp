/*
 * Adds predicted detail to an image by way of overlapping square patches. upscaleWith walks a grid
 * of positions; for each, onePatch copies the patch, turns it to a canonical orientation, centres
 * it, selects a regressor by hash bucket and anchor score, predicts, undoes the orientation and
 * adds the result to shared sum and count buffers. A final loop divides the sums by the counts and
 * adds the input. Both kinds of model are first flattened into Fields, so they run through the
 * same code. The order of the float operations is part of the result: regrouping a sum can change
 * its last bits.
 */
#include "tests/support/baseline_pass.hpp"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace velkor::support {
namespace {

using Patch = std::vector<float>;

// The plain fields of a model, read once per call.
struct Fields {
  std::int64_t side, dim, stride, margin;
  std::int32_t hashBits;
  // The tables are borrowed, not copied, so the model has to stay alive and unchanged while a
  // Fields is in use.
  const float* filters;
  const float* anchors;
  const float* regressors;
  const float* defaultRegressor;
  const float* hashCentres;
  const float* hashThresholds;
  const std::int32_t* bucketCounts;
  const std::int32_t* bucketStarts;
};

Fields fieldsOf(const VelkorSuperRes& model) {
  // The list is positional and must follow the declaration order in Fields; two swapped tables of
  // the same type would still compile.
  return {model.side(),
          model.dim(),
          model.stride(),
          model.margin(),
          model.hashBits(),
          model.filters(),
          model.anchors().data(),
          model.regressors().data(),
          model.defaultRegressor().data(),
          model.hashCentres().data(),
          model.hashThresholds().data(),
          model.bucketCounts().data(),
          model.bucketStarts().data()};
}

Fields fieldsOf(const ModelInputs& model) {
  // Here dim is computed from the side, widened to 64 bits before the multiplication.
  return {model.side,
          std::int64_t{model.side} * model.side,
          model.stride,
          model.margin,
          model.hashBits,
          model.filters,
          model.anchors,
          model.regressors,
          model.defaultRegressor,
          model.hashCentres,
          model.hashThresholds,
          model.bucketCounts,
          model.bucketStarts};
}

// Flips only the sign bit, so 0 becomes -0 and a NaN keeps its other bits.
float negated(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= 0x80000000u;
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// --- orientation flags -----------------------------------------------------

float response(const float* filters, std::int64_t dim, const float* patch, int k) {
  float r = 0.0f;
  for (std::int64_t j = 0; j < dim; ++j) {
    // The three filters are interleaved, pixel by pixel: filter 1 reads entries 1, 4, 7 and so on.
    const float product = patch[j] * filters[3 * j + k];
    r = r + product;
  }
  return r;
}

// Decides the steps for applyFlags: transpose, negate, mirror left-right, mirror up-down, in flag
// order. a and b follow the first two responses through the swap and the negation, so the last two
// tests see their updated signs. For responses 1, -3, -2: the larger second one sets flag 0 and
// gives a = -3, b = 1; the negative third sets flag 1 and gives a = 3, b = -1; then b sets flag 2
// and flag 3 stays 0.
void obtainFlags(const float* filters, std::int64_t dim, std::uint8_t* flags, const float* patch) {
  for (int i = 0; i < 4; ++i) flags[i] = 0;
  const float r0 = response(filters, dim, patch, 0);
  const float r1 = response(filters, dim, patch, 1);
  const float r2 = response(filters, dim, patch, 2);
  float a = r0, b = r1;
  // The comparisons are strict, so equal magnitudes, zeros of either sign and NaN leave their flag
  // at 0.
  if (std::fabs(r1) > std::fabs(r0)) {
    flags[0] = 1;
    a = r1;
    b = r0;
  }
  if (r2 < 0.0f) {
    flags[1] = 1;
    a = negated(a);
    b = negated(b);
  }
  if (b < 0.0f) flags[2] = 1;
  if (a < 0.0f) flags[3] = 1;
}

// Patches are column-major, with row r of column c at r + c * side. The moves need a second
// buffer, because in place an element would be overwritten before it is read.
void transposeMove(Patch& spare, const Patch& working, std::int64_t side) {
  for (std::int64_t c = 0; c < side; ++c)
    for (std::int64_t r = 0; r < side; ++r) spare[r + c * side] = working[c + r * side];
}

void leftRightMove(Patch& spare, const Patch& working, std::int64_t side) {
  // Columns are taken in reverse: for side 3, columns 0, 1, 2 come from 2, 1, 0.
  for (std::int64_t c = 0; c < side; ++c)
    for (std::int64_t r = 0; r < side; ++r) spare[r + c * side] = working[r + (side - 1 - c) * side];
}

void upDownMove(Patch& spare, const Patch& working, std::int64_t side) {
  for (std::int64_t c = 0; c < side; ++c)
    for (std::int64_t r = 0; r < side; ++r) spare[r + c * side] = working[(side - 1 - r) + c * side];
}

void negateInPlace(Patch& working) {
  for (float& v : working) v = negated(v);
}

// Both moves allocate their working and spare patches per call.
void applyFlags(std::int64_t side, float* out, const std::uint8_t* flags, const float* in) {
  const std::int64_t dim = side * side;
  Patch working(in, in + dim), spare(static_cast<std::size_t>(dim));
  if (flags[0] != 0) {
    transposeMove(spare, working, side);
    // Exchanges the buffers, not their elements, and leaves the current patch in working for the
    // next step.
    std::swap(working, spare);
  }
  if (flags[1] != 0) negateInPlace(working);
  if (flags[2] != 0) {
    leftRightMove(spare, working, side);
    std::swap(working, spare);
  }
  if (flags[3] != 0) {
    upDownMove(spare, working, side);
    std::swap(working, spare);
  }
  for (std::int64_t j = 0; j < dim; ++j) out[j] = working[j];
}

// Each step is its own inverse, so running them in the opposite order undoes applyFlags. The order
// matters: mirroring left-right after a transpose equals mirroring up-down before it.
void revertFlags(std::int64_t side, float* out, const std::uint8_t* flags, const float* in) {
  const std::int64_t dim = side * side;
  Patch working(in, in + dim), spare(static_cast<std::size_t>(dim));
  if (flags[3] != 0) {
    upDownMove(spare, working, side);
    std::swap(working, spare);
  }
  if (flags[2] != 0) {
    leftRightMove(spare, working, side);
    std::swap(working, spare);
  }
  if (flags[1] != 0) negateInPlace(working);
  if (flags[0] != 0) {
    transposeMove(spare, working, side);
    std::swap(working, spare);
  }
  for (std::int64_t j = 0; j < dim; ++j) out[j] = working[j];
}

// --- regressor selection ---------------------------------------------------

void centreAndNormalise(std::int64_t dim, float* unitPatch, float* patch) {
  // Centres patch in place and writes the scaled copy to unitPatch. For 3, 3, 5, 5 the mean is 4,
  // patch becomes -1, -1, 1, 1, the norm is 2 and unitPatch holds -0.5, -0.5, 0.5, 0.5.
  float sum = 0.0f;
  for (std::int64_t j = 0; j < dim; ++j) sum = sum + patch[j];
  const float mean = sum / static_cast<float>(dim);
  float squares = 0.0f;
  for (std::int64_t j = 0; j < dim; ++j) {
    const float c = patch[j] - mean;
    patch[j] = c;
    const float square = c * c;
    squares = squares + square;
  }
  const float norm = std::sqrt(squares);
  // If all centred values are 0, the scale is infinite and unitPatch becomes NaN. The comparisons
  // in hashCode and selectRegressor then fail, which leads to bucket 0 and its first anchor, or to
  // the default regressor if that bucket is empty.
  const float scale = 1.0f / norm;
  for (std::int64_t j = 0; j < dim; ++j) unitPatch[j] = scale * patch[j];
}

// Bit i is set when the squared distance to centre i is at most threshold i, so the thresholds are
// squared distances as well. Bits 0 and 2 give code 5. Codes run from 0 to 2^hashBits - 1, and the
// bucket tables need an entry for each; without hash bits there is only bucket 0.
std::int32_t hashCode(const Fields& f, const float* unitPatch) {
  if (f.hashBits <= 0) return 0;
  std::int32_t code = 0;
  for (std::int32_t i = 0; i < f.hashBits; ++i) {
    float distance = 0.0f;
    for (std::int64_t j = 0; j < f.dim; ++j) {
      const float diff = unitPatch[j] - f.hashCentres[i * f.dim + j];
      const float square = diff * diff;
      distance = distance + square;
    }
    if (distance <= f.hashThresholds[i]) code += std::int32_t{1} << i;
  }
  return code;
}

float absDot(const float* a, const float* b, std::int64_t n) {
  float s = 0.0f;
  for (std::int64_t j = 0; j < n; ++j) {
    const float product = a[j] * b[j];
    s = s + product;
  }
  return s < 0.0f ? -s : s;
}

const float* selectRegressor(const Fields& f, const float* unitPatch) {
  const std::int32_t code = hashCode(f, unitPatch);
  const std::int64_t count = f.bucketCounts[code];
  const std::int64_t start = f.bucketStarts[code];
  // Tested before start is used, since an empty bucket may carry any start value.
  if (count == 0) return f.defaultRegressor;
  // A lone anchor wins without scoring. Regressor blocks lie dim * dim floats apart: with dim 9,
  // block 2 begins at 162.
  if (count == 1) return f.regressors + start * f.dim * f.dim;
  std::vector<float> scores(static_cast<std::size_t>(count));
  for (std::int64_t j = 0; j < count; ++j) scores[j] = absDot(unitPatch, f.anchors + (start + j) * f.dim, f.dim);
  // Only a strictly larger score replaces the best one, so the lowest index wins a tie.
  std::int64_t best = 0;
  float bestScore = scores[0];
  for (std::int64_t j = 1; j < count; ++j)
    if (scores[j] > bestScore) {
      best = j;
      bestScore = scores[j];
    }
  return f.regressors + (start + best) * f.dim * f.dim;
}

// y += R x, R column-major rows x cols; each y[i] finished before the next.
void multiplyAccumulate(const float* r, const float* x, float* y, std::int64_t cols, std::int64_t rows) {
  for (std::int64_t i = 0; i < rows; ++i) {
    // The sum starts from what y already holds, so a caller wanting the plain product has to pass
    // zeros.
    float s = y[i];
    for (std::int64_t j = 0; j < cols; ++j) {
      const float product = x[j] * r[i + j * rows];
      s = s + product;
    }
    y[i] = s;
  }
}

// --- the pass ----------------------------------------------------------------

void onePatch(const Fields& f, const float* in, std::int64_t m, std::int64_t r, std::int64_t c, float* accumulator,
              std::int32_t* counter) {
  // The image is column-major with m rows: for m = 10, r = 2, c = 3 the corner is 32, and the
  // patch pixel one down and one right is 32 + 1 + 10 = 43.
  const std::int64_t topLeft = r + c * m;
  const std::size_t dim = static_cast<std::size_t>(f.dim);
  Patch rawPatch(dim), unitPatch(dim), canonicalPatch(dim);
  std::vector<std::uint8_t> flags(4, 0);
  Patch prediction(dim, 0.0f), restoredPrediction(dim, 0.0f);

  for (std::int64_t j = 0; j < f.side; ++j)
    for (std::int64_t k = 0; k < f.side; ++k) rawPatch[k + j * f.side] = in[topLeft + k + j * m];
  obtainFlags(f.filters, f.dim, flags.data(), rawPatch.data());
  applyFlags(f.side, canonicalPatch.data(), flags.data(), rawPatch.data());
  // canonicalPatch is now centred but not scaled. The unit copy serves only to choose the
  // regressor, which is then applied to the centred patch, so the patch's contrast carries into
  // the prediction.
  centreAndNormalise(f.dim, unitPatch.data(), canonicalPatch.data());
  const float* regressor = selectRegressor(f, unitPatch.data());
  multiplyAccumulate(regressor, canonicalPatch.data(), prediction.data(), f.dim, f.dim);
  revertFlags(f.side, restoredPrediction.data(), flags.data(), prediction.data());

  for (std::int64_t j = 0; j < f.side; ++j)
    for (std::int64_t k = 0; k < f.side; ++k) {
      // Patches overlap, and different threads may handle neighbouring grid columns, so each
      // update is atomic. With several threads the order of the additions, and so their rounding,
      // can vary.
      const std::int64_t p = topLeft + k + j * m;
      const float value = restoredPrediction[k + j * f.side];
#pragma omp atomic
      accumulator[p] += value;
#pragma omp atomic
      counter[p] += 1;
    }
}

}  // namespace

// Repeats the first steps of onePatch and has to stay in line with them. rawPatch holds side *
// side adjacent values, not a window into an image.
void baselineUnitPatch(std::int32_t side, const float* filters, const float* rawPatch, float* unitPatch) {
  const std::int64_t dim = std::int64_t{side} * side;
  std::uint8_t flags[4];
  Patch canonical(static_cast<std::size_t>(dim));
  obtainFlags(filters, dim, flags, rawPatch);
  applyFlags(side, canonical.data(), flags, rawPatch);
  centreAndNormalise(dim, unitPatch, canonical.data());
}

// The result points into the model's tables and is valid only as long as they are.
const float* baselineRegressor(const VelkorSuperRes& model, const float* rawPatch) {
  const Fields f = fieldsOf(model);
  std::uint8_t flags[4];
  Patch canonical(static_cast<std::size_t>(f.dim)), unit(static_cast<std::size_t>(f.dim));
  obtainFlags(f.filters, f.dim, flags, rawPatch);
  applyFlags(f.side, canonical.data(), flags, rawPatch);
  centreAndNormalise(f.dim, unit.data(), canonical.data());
  return selectRegressor(f, unit.data());
}

namespace {

void upscaleWith(const Fields& f, float* out, const float* in, std::int64_t m, std::int64_t n) {
  const std::int64_t total = m * n;
  // A negative total would become a huge size in the cast, so it counts as 0.
  std::vector<float> accumulator(static_cast<std::size_t>(total > 0 ? total : 0));
  std::vector<std::int32_t> counter(accumulator.size());
  float* acc = accumulator.data();
  std::int32_t* cnt = counter.data();

#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < total; ++i) {
    acc[i] = 0.0f;
    cnt[i] = 0;
  }

  // The last allowed patch starts: with m = 20, side 5 and margin 2, lastRow is 13, and that patch
  // covers rows 13 to 17, leaving two rows free.
  const std::int64_t lastRow = m - f.side - f.margin, lastCol = n - f.side - f.margin;
  // With lastCol 13, margin 2 and stride 3 this gives 11 / 3 + 1 = 4 columns: 2, 5, 8, 11. The
  // test is needed because division truncates toward zero: a lastCol of 1 would give -1 / 3 + 1 =
  // 1 position instead of none.
  const std::int64_t columnPositions = lastCol >= f.margin ? (lastCol - f.margin) / f.stride + 1 : 0;

#pragma omp parallel for schedule(static)
  for (std::int64_t cp = 0; cp < columnPositions; ++cp) {
    const std::int64_t c = f.margin + cp * f.stride;
    for (std::int64_t r = f.margin; r <= lastRow; r += f.stride) onePatch(f, in, m, r, c, acc, cnt);
  }

#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < total; ++i) {
    // Where no patch reached, sum and count are both 0; as long as kCoverSlack is not zero, the
    // quotient is 0 and the pixel keeps its input value.
    const float d = static_cast<float>(cnt[i]) + kCoverSlack;
    const float q = acc[i] / d;
    // The output is first written here, after the last patch has been read, so no patch sees a
    // changed pixel even if out and in are the same buffer.
    out[i] = q + in[i];
  }
}

}  // namespace

void baselineUpscale(const VelkorSuperRes& model, float* out, const float* in, std::int64_t m, std::int64_t n) {
  upscaleWith(fieldsOf(model), out, in, m, n);
}

void baselineUpscale(const ModelInputs& model, float* out, const float* in, std::int64_t m, std::int64_t n) {
  upscaleWith(fieldsOf(model), out, in, m, n);
}

}  // namespace velkor::support
