// What the upscaling pass derives from a model, built once with the model
// and only read by the pass: the tables of the eight patch moves, the
// anchors laid out for scoring and the regressors in whole row vectors.
#pragma once

#include <cstdint>

#include "memory/buffer.hpp"
#include "simd/lane_types.hpp"

namespace velkor {

class VelkorSuperRes;

// How reverting one orientation moves a patch of at most kWidth x kWidth
// pixels, whole columns at a time: column c of the result is column
// `column[c]` of the prediction, or of its transpose when `transpose`, with
// its rows in reverse order when `reverseRows`.
struct ColumnMoves {
  bool transpose = false, reverseRows = false;
  std::int32_t column[lanes::kWidth] = {};
};

// The masks and row orders by which the pass reverts a prediction of at
// most kWidth x kWidth pixels column by column (see PassPlan), built with
// the plan from its column moves.
struct LaneMasks {
  // All bits in the rows of a patch; the sign bit there, or nowhere; row i
  // read from row side - 1 - i.
  lanes::U patchRows, patchSigns, noSigns;
  lanes::I reversedRows;
  // Per move, the order in which a reverted column takes its rows.
  lanes::I rowOrder[8];
  // For reverting and adding a group in registers (stride 1), per move and
  // lane l: the rows that a reverted column moved down l rows takes from
  // the prediction's column; and per lane, the lanes of the upper and of
  // the lower vector that hold rows of the patch, and their sign bits.
  lanes::I shiftedOrder[8][lanes::kWidth];
  lanes::U upperRows[lanes::kWidth], lowerRows[lanes::kWidth], upperSigns[lanes::kWidth], lowerSigns[lanes::kWidth];
};

// Where the row vectors of a regressor's columns lie (see PassPlan).
struct RegressorSteps {
  std::int64_t column = 0, vector = 0;
};

struct PassPlan {
  // Patches of up to this many pixels go through the pass kWidth at a time
  // in vector lanes; larger ones fill the vectors on their own and go one
  // at a time, without any of the tables below.
  static constexpr std::int64_t kLaneDimLimit = 128;

  bool inLanes = false;
  std::int64_t side = 0, dim = 0;
  // dim rounded up to whole vectors: the rows of a prediction.
  std::int64_t paddedDim = 0;

  // The eight moves o (1 transpose, + 2 mirror left-right, + 4 mirror
  // up-down, as orientLanes numbers them; the sign is separate): applying
  // move o gives out[j] = in[apply[o * dim + j]], reverting it
  // out[j] = in[revert[o * dim + j]].
  Buffer<std::int32_t> apply, revert;
  // For patches of at most kWidth rows, the same reverts as whole columns.
  bool revertsByColumn = false;
  ColumnMoves columnMoves[8];
  LaneMasks masks;

  // Anchors for the scores, in runs of kWidth anchors: value j of anchors
  // k .. k + kWidth - 1 of a run lie side by side at run + j * anchorStride.
  // Compact (anchorStride == kWidth): each run holds dim x kWidth values of
  // its own, and the run of the first anchors of a bucket that starts at
  // anchor s is run firstRun[s]; the anchors past the bucket's end in its
  // last run are zero. Otherwise one table of dim rows, anchorStride values
  // apart, and the run of a bucket starting at s begins at value s.
  Buffer<float> anchorRuns;
  Buffer<std::int32_t> firstRun;
  std::int64_t anchorStride = 0;
  std::int64_t largestBucket = 0;  // the most anchors of any bucket

  // Every regressor block, the default one as block anchorCount, from
  // value k * regressorBlock on, each column's rows in row vectors of
  // kWidth rows (rows past dim zero): row vector v of column j lies at
  // j * regressorSteps.column + v * regressorSteps.vector. Only the row
  // vectors below (regressedVectors) are kept, and no vector read
  // straddles two cache lines. Tables that stay in the shared cache are in
  // strips: the strip of row vector v holds all the columns' vectors one
  // after the other, so that a kernel that predicts some row vectors of a
  // patch reads each of its strips from start to end. Larger tables come
  // from memory a regressor per patch, mostly for one patch at a time, and
  // are kept column after column, each block one stream.
  Buffer<float> regressors;
  RegressorSteps regressorSteps;
  std::int64_t regressorBlock = 0;

  // The row vectors of a prediction that the regressors' columns give, and
  // whether its last row comes apart. For odd sides dim is one more than a
  // multiple of kWidth, and a last vector of one row would cost a whole
  // vector's arithmetic for each patch: that row is predicted for kWidth
  // patches side by side instead, from lastRowOf(k), where row dim - 1 of
  // regressor block k (the default one last) lies in dim consecutive
  // values. With strips, those rows are a table of their own (`lastRows`,
  // paddedDim apart); with columns, each is at the end of its block, so
  // that a patch's regressor stays one stream from memory.
  std::int64_t regressedVectors = 0;
  bool lastRowApart = false;
  bool lastRowsInBlocks = false;
  Buffer<float> lastRows;

  const float* lastRowOf(std::int64_t k) const noexcept {
    return lastRowsInBlocks ? regressors.data() + k * regressorBlock + regressedVectors * dim * lanes::kWidth
                            : lastRows.data() + k * paddedDim;
  }

  // The first value of the anchors that bucket `start` scores.
  const float* anchorsOf(std::int64_t start) const noexcept {
    return anchorStride == lanes::kWidth ? anchorRuns.data() + std::int64_t{firstRun[start]} * dim * lanes::kWidth
                                         : anchorRuns.data() + start;
  }
  // The next run of kWidth anchors after `run`.
  const float* nextRun(const float* run) const noexcept {
    return anchorStride == lanes::kWidth ? run + dim * lanes::kWidth : run + lanes::kWidth;
  }
};

// Throws std::bad_alloc when the tables cannot be had.
PassPlan planPass(const VelkorSuperRes& model);

}  // namespace velkor
