#include "superres/pass_plan.hpp"

#include <algorithm>
#include <cstring>

#include "superres/velkor_superres.hpp"

namespace velkor {
namespace {

constexpr std::int64_t kWidth = lanes::kWidth;

std::int64_t runsFor(std::int64_t count) { return (count + kWidth - 1) / kWidth; }

// Where each move reads from: the moves applied to and reverted from a
// probe patch whose value j is j (exact up to 2^24, far beyond the lane
// limit).
void planMoves(const VelkorSuperRes& model, PassPlan& plan) {
  const std::int64_t dim = plan.dim;
  plan.apply = Buffer<std::int32_t>(8 * dim);
  plan.revert = Buffer<std::int32_t>(8 * dim);
  Buffer<float> probe(dim), moved(dim);
  for (std::int64_t j = 0; j < dim; ++j) probe[j] = static_cast<float>(j);
  for (int o = 0; o < 8; ++o) {
    const std::uint8_t flags[kFlagCount] = {std::uint8_t(o & 1), 0, std::uint8_t(o >> 1 & 1), std::uint8_t(o >> 2 & 1)};
    model.applyInto(moved.data(), flags, probe.data());
    for (std::int64_t j = 0; j < dim; ++j) plan.apply[o * dim + j] = static_cast<std::int32_t>(moved[j]);
    model.revertInto(moved.data(), flags, probe.data());
    for (std::int64_t j = 0; j < dim; ++j) plan.revert[o * dim + j] = static_cast<std::int32_t>(moved[j]);
  }
}

// Finds, for each revert, the column moves that do the same, checked
// against the revert table value by value.
void planColumnMoves(PassPlan& plan) {
  const std::int64_t side = plan.side;
  if (side > kWidth) return;
  for (int o = 0; o < 8; ++o) {
    const std::int32_t* from = plan.revert.data() + o * plan.dim;
    bool found = false;
    for (int shape = 0; shape < 4 && !found; ++shape) {
      ColumnMoves moves;
      moves.transpose = (shape & 1) != 0;
      moves.reverseRows = (shape & 2) != 0;
      found = true;
      for (std::int64_t jc = 0; jc < side && found; ++jc) {
        bool columnFound = false;
        for (std::int64_t c = 0; c < side && !columnFound; ++c) {
          columnFound = true;
          for (std::int64_t i = 0; i < side && columnFound; ++i) {
            const std::int64_t r = moves.reverseRows ? side - 1 - i : i;
            const std::int64_t expected = moves.transpose ? c + r * side : r + c * side;
            columnFound = from[i + jc * side] == expected;
          }
          if (columnFound) moves.column[jc] = static_cast<std::int32_t>(c);
        }
        found = columnFound;
      }
      if (found) plan.columnMoves[o] = moves;
    }
    if (!found) return;
  }
  plan.revertsByColumn = true;
}

// The masks of reverting by columns, from the column moves.
void planLaneMasks(PassPlan& plan) {
  LaneMasks& masks = plan.masks;
  const std::int64_t side = plan.side;
  for (int i = 0; i < kWidth; ++i) {
    masks.patchRows[i] = i < side ? 0xffffffffu : 0u;
    masks.patchSigns[i] = i < side ? 0x80000000u : 0u;
    masks.noSigns[i] = 0u;
    masks.reversedRows[i] = i < side ? static_cast<std::int32_t>(side - 1 - i) : i;
    for (int move = 0; move < 8; ++move)
      masks.rowOrder[move][i] = plan.columnMoves[move].reverseRows ? masks.reversedRows[i] : i;
    for (int l = 0; l < kWidth; ++l) {
      // Lane i of the vectors moved down l rows holds row (i - l) mod
      // kWidth of the patch's column: in the upper vector from lane l on,
      // in the lower one before it.
      const int row = (i - l + kWidth) % kWidth;
      const bool inPatch = row < side;
      masks.upperRows[l][i] = inPatch && i >= l ? 0xffffffffu : 0u;
      masks.lowerRows[l][i] = inPatch && i < l ? 0xffffffffu : 0u;
      masks.upperSigns[l][i] = masks.upperRows[l][i] & 0x80000000u;
      masks.lowerSigns[l][i] = masks.lowerRows[l][i] & 0x80000000u;
    }
  }
  for (int move = 0; move < 8; ++move)
    for (int l = 0; l < kWidth; ++l)
      for (int i = 0; i < kWidth; ++i) masks.shiftedOrder[move][l][i] = masks.rowOrder[move][(i - l + kWidth) % kWidth];
}

// The anchors of every bucket of two or more, in runs of kWidth. Buckets
// that start at the same anchor share their runs (the longer one's); when
// buckets overlap otherwise, copies would grow without bound, and the
// anchors are laid out as one table instead.
void planAnchors(const VelkorSuperRes& model, PassPlan& plan) {
  const std::int64_t dim = plan.dim, anchorCount = model.anchorCount();
  const std::int32_t* counts = model.bucketCounts().data();
  const std::int32_t* starts = model.bucketStarts().data();
  const std::int64_t buckets = model.bucketCount();
  const float* anchors = model.anchors().data();

  Buffer<std::int32_t> longest(anchorCount);
  longest.fill(0);
  for (std::int64_t b = 0; b < buckets; ++b) {
    plan.largestBucket = std::max<std::int64_t>(plan.largestBucket, counts[b]);
    if (counts[b] >= 2) longest[starts[b]] = std::max(longest[starts[b]], counts[b]);
  }
  std::int64_t runs = 0, coveredTo = 0;
  bool disjoint = true;
  for (std::int64_t s = 0; s < anchorCount; ++s) {
    if (longest[s] == 0) continue;
    disjoint = disjoint && s >= coveredTo;
    coveredTo = std::max(coveredTo, s + longest[s]);
    runs += runsFor(longest[s]);
  }

  if (disjoint && runs <= std::int64_t{1} << 30) {
    plan.anchorStride = kWidth;
    plan.anchorRuns = Buffer<float>(runs * dim * kWidth);
    plan.anchorRuns.fill(0.0f);
    plan.firstRun = Buffer<std::int32_t>(anchorCount);
    plan.firstRun.fill(0);
    std::int64_t run = 0;
    for (std::int64_t s = 0; s < anchorCount; ++s) {
      if (longest[s] == 0) continue;
      plan.firstRun[s] = static_cast<std::int32_t>(run);
      for (std::int64_t k = 0; k < longest[s]; ++k) {
        float* to = plan.anchorRuns.data() + (run + k / kWidth) * dim * kWidth + k % kWidth;
        const float* anchor = anchors + (s + k) * dim;
        for (std::int64_t j = 0; j < dim; ++j) to[j * kWidth] = anchor[j];
      }
      run += runsFor(longest[s]);
    }
    return;
  }
  // Rows of whole cache lines, long enough to read a whole run past any
  // bucket's last anchor.
  plan.anchorStride = (anchorCount + kWidth + 15) / 16 * 16;
  plan.anchorRuns = Buffer<float>(dim * plan.anchorStride);
  plan.anchorRuns.fill(0.0f);
  for (std::int64_t k = 0; k < anchorCount; ++k)
    for (std::int64_t j = 0; j < dim; ++j) plan.anchorRuns[j * plan.anchorStride + k] = anchors[k * dim + j];
}

// Which rows the regressors' columns give (see PassPlan): set before the
// tables are laid out.
void planPredictedRows(PassPlan& plan) {
  plan.lastRowApart = plan.dim > kWidth && plan.dim % kWidth == 1;
  plan.regressedVectors = plan.lastRowApart ? plan.dim / kWidth : plan.paddedDim / kWidth;
}

// Regressor tables up to this size are laid out in strips (see PassPlan),
// which pay only while the whole table stays in the cache the cores share:
// a server's shared last-level cache holds some tens of MB. The default
// models' tables come to 1.2 MB, the random benchmark models' to 10 MB
// (side 5) and 39 MB (side 7).
constexpr std::int64_t kStripBytes = std::int64_t{16} << 20;

// Regressor block k of the model, the default one as block anchorCount.
const float* regressorOf(const VelkorSuperRes& model, std::int64_t k) {
  return k < model.anchorCount() ? model.regressors().data() + k * model.dim() * model.dim()
                                 : model.defaultRegressor().data();
}

void planRegressors(const VelkorSuperRes& model, PassPlan& plan) {
  const std::int64_t dim = plan.dim, blocks = model.anchorCount() + std::int64_t{1};
  const std::int64_t vectors = plan.regressedVectors;
  plan.regressorBlock = vectors * dim * kWidth;
  const bool strips = blocks * plan.regressorBlock * std::int64_t{sizeof(float)} <= kStripBytes;
  // Room for the last row at the end of each block, in whole cache lines.
  plan.lastRowsInBlocks = plan.lastRowApart && !strips;
  if (plan.lastRowsInBlocks) plan.regressorBlock += (plan.paddedDim + 15) / 16 * 16;
  plan.regressorSteps = strips ? RegressorSteps{kWidth, dim * kWidth} : RegressorSteps{vectors * kWidth, kWidth};
  plan.regressors = Buffer<float>(blocks * plan.regressorBlock);
  plan.regressors.fill(0.0f);
  for (std::int64_t k = 0; k < blocks; ++k) {
    const float* block = regressorOf(model, k);
    float* to = plan.regressors.data() + k * plan.regressorBlock;
    for (std::int64_t v = 0; v < vectors; ++v)
      for (std::int64_t j = 0; j < dim; ++j)
        for (std::int64_t i = 0; i < kWidth; ++i) {
          const std::int64_t row = v * kWidth + i;
          if (row < dim) to[v * plan.regressorSteps.vector + j * plan.regressorSteps.column + i] = block[row + j * dim];
        }
  }
}

void planLastRows(const VelkorSuperRes& model, PassPlan& plan) {
  if (!plan.lastRowApart) return;
  const std::int64_t dim = plan.dim, blocks = model.anchorCount() + std::int64_t{1};
  if (!plan.lastRowsInBlocks) {
    plan.lastRows = Buffer<float>(blocks * plan.paddedDim);
    plan.lastRows.fill(0.0f);
  }
  for (std::int64_t k = 0; k < blocks; ++k) {
    const float* block = regressorOf(model, k);
    float* to = const_cast<float*>(plan.lastRowOf(k));
    for (std::int64_t j = 0; j < dim; ++j) to[j] = block[dim - 1 + j * dim];
  }
}

}  // namespace

PassPlan planPass(const VelkorSuperRes& model) {
  PassPlan plan;
  plan.side = model.side();
  plan.dim = model.dim();
  plan.inLanes = plan.dim > 0 && plan.dim <= PassPlan::kLaneDimLimit;
  if (!plan.inLanes) return plan;
  plan.paddedDim = (plan.dim + kWidth - 1) / kWidth * kWidth;
  planMoves(model, plan);
  planColumnMoves(plan);
  planLaneMasks(plan);
  planAnchors(model, plan);
  planPredictedRows(plan);
  planRegressors(model, plan);
  planLastRows(model, plan);
  return plan;
}

}  // namespace velkor
