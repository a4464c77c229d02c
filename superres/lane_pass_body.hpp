// The upscaling pass on one thread's tiles, as the code of one instruction-
// set level: included once by each of superres/lane_pass_baseline.cpp,
// lane_pass_avx2.cpp and lane_pass_avx512.cpp, which define VELKOR_LEVEL_ID.
//
// Every patch's sums are fixed term by term (single precision, ascending
// index, no fused multiply-add), and most of them are short chains: the
// filter responses, the mean, the norm, the hash distances. One patch at a
// time cannot fill the vector lanes, so the grid is walked kLanes patches
// at a time (neighbouring row positions of one column position), with the
// patches side by side in lanes: pixel j of lane l at j * kLanes + l. Every
// lane then runs exactly the operations a lone patch would, in the same
// order, and the loops across lanes vectorise.
//
// What differs per patch, the chosen anchors and regressor, is done for a
// batch of lane groups at a time, in three steps that each keep many
// independent sums in flight: the anchor scores of all lanes together;
// then the predictions, the patches that chose the same regressor side by
// side, so that each column of a regressor is read once for all of them;
// then, in grid order, each prediction reverted and added to the image.

// The standard library and the shared code first: they stay the build's
// own (simd/level_begin.hpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"
#include "simd/lane_types.hpp"
#include "superres/lane_pass.hpp"
#include "superres/pass_plan.hpp"
#include "superres/patch_groups.hpp"
#include "superres/velkor_superres.hpp"

#include "simd/level_begin.hpp"

#include "simd/lanes.hpp"
#include "superres/lane_orientation.hpp"
#include "superres/lane_kernels.hpp"

namespace velkor::VELKOR_LEVEL_NS {
namespace {

// Lane groups prepared together: each step of the preparation is a chain
// of sums as long as the patch, and two groups' chains side by side keep
// the vector unit busy where one group's would leave it waiting.
constexpr int kPrepared = 2;

// Adds restored patches into the accumulator. The caller owns the pixels
// it adds to while it adds (see Axis).
struct Accumulator {
  float* acc;
  std::int64_t m, side;

  // `restored` holds the patch column by column, `columnLength` apart.
  void add(std::int64_t topLeft, const float* restored, std::int64_t columnLength) const noexcept {
    for (std::int64_t j = 0; j < side; ++j) {
      float* a = acc + topLeft + j * m;
      const float* v = restored + j * columnLength;
      for (std::int64_t i = 0; i < side; ++i) a[i] = a[i] + v[i];
    }
  }

  // Adds one column of at most kLanes rows, given as a vector whose lanes
  // past the patch are +0. Where they end before `rowLimit`, the first row
  // past the caller's tile, the column is added as a whole vector: the
  // padding adds +0, which changes nothing, since a sum that starts at +0
  // never becomes -0 and is never a signalling NaN; but it is still a
  // write, so it must not reach rows that another thread may be adding to.
  void addColumn(float* a, bool whole, const F& column) const noexcept {
    if (whole) {
      lanes::store(a, lanes::load(a) + column);
    } else {
      for (std::int64_t i = 0; i < side; ++i) a[i] = a[i] + column[static_cast<int>(i)];
    }
  }
};

// Values kept per prediction: its rows in whole vectors, and for
// reverting by columns, room to read a whole vector from the start of its
// last column and to store it back as one vector per column; whole cache
// lines, so that no vector store of a prediction is split across two.
std::int64_t predictionLength(const PassPlan& plan) {
  const std::int64_t byColumns = plan.revertsByColumn ? plan.side * kLanes : 0;
  const std::int64_t least = std::max({plan.paddedDim, (plan.side - 1) * plan.side + kLanes, byColumns});
  return (least + 15) / 16 * 16;
}

class LanePass {
 public:
  // Room for batches of `batchGroups` lane groups.
  LanePass(const VelkorSuperRes& model, const Accumulator& sink, std::int64_t batchGroups)
      : model_(model),
        plan_(model.passPlan()),
        masks_(plan_.masks),
        sink_(sink),
        dim_(plan_.dim),
        side_(plan_.side),
        stride_(model.stride()),
        predictionStride_(predictionLength(plan_)),
        batchGroups_(batchGroups),
        scoreByBucket_(plan_.largestBucket > kLanes),
        raw_(kPrepared * dim_ * kLanes),
        unit_(kPrepared * dim_ * kLanes),
        restored_(dim_),
        groups_(batchGroups),
        byRegressor_(batchGroups),
        byBucket_(scoreByBucket_ ? batchGroups : 1) {
    // Each lane group's predictions, then its canonical patches, in one
    // table of its own: whole cache lines, and no table larger than it
    // needs to be.
    batch_.reserve(static_cast<std::size_t>(batchGroups));
    for (std::int64_t g = 0; g < batchGroups; ++g)
      batch_.emplace_back(kLanes * predictionStride_ + dim_ * kLanes * (scoreByBucket_ ? 2 : 1));
  }

  // The patches of column positions [colBegin, colEnd) x row positions
  // [rowBegin, rowEnd), column by column, each column in row order.
  void tile(const float* in, std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin, std::int64_t rowEnd,
            const Progress& progress) {
    const std::int64_t margin = model_.margin(), m = sink_.m;
    // The first image row past this tile's patches.
    rowLimit_ = margin + (rowEnd - 1) * stride_ + side_;
    // Lane groups are prepared two at a time as they come, so that the
    // two groups' chains of sums run side by side.
    std::int64_t batched = 0, prepared = 0;
    for (std::int64_t cp = colBegin; cp < colEnd; ++cp)
      for (std::int64_t first = rowBegin; first < rowEnd; first += kLanes) {
        if (!progress.keepGoing()) return;
        LaneGroup& group = groups_[batched];
        group.row = margin + first * stride_;
        group.top = group.row + (margin + cp * stride_) * m;
        group.lanes = static_cast<int>(std::min<std::int64_t>(kLanes, rowEnd - first));
        if (++batched - prepared == kPrepared) {
          prepare<kPrepared>(in, prepared);
          prepared = batched;
        }
        if (batched == batchGroups_) {
          for (; prepared < batched; ++prepared) prepare<1>(in, prepared);
          finish(batched);
          batched = prepared = 0;
        }
      }
    for (; prepared < batched; ++prepared) prepare<1>(in, prepared);
    if (batched > 0) finish(batched);
  }

 private:
  // Extracts the patches of lane groups first .. first + G - 1 of the
  // batch, orients them, centres them, hashes them and chooses their
  // regressors; leaves their centred canonical patches in canonicalOf.
  template <int G>
  void prepare(const float* in, std::int64_t first) {
    float* raw[G];
    float* canon[G];
    float* unit[G];
    for (int g = 0; g < G; ++g) {
      raw[g] = raw_.data() + g * dim_ * kLanes;
      canon[g] = canonicalOf(first + g);
      unit[g] = scoreByBucket_ ? unitOf(first + g) : unit_.data() + g * dim_ * kLanes;
      extract(in, groups_[first + g], raw[g]);
    }
    LaneOrientation o[G];
    orient<G>(raw, o);
    for (int g = 0; g < G; ++g) {
      LaneGroup& group = groups_[first + g];
      for (int l = 0; l < kLanes; ++l) {
        group.moves[l] = o[g].moves[l];
        group.negate[l] = o[g].negate[l] != 0;
      }
      canonicalise(o[g], raw[g], canon[g]);
    }
    normalise<G>(canon, unit);
    for (int g = 0; g < G; ++g) {
      LaneGroup& group = groups_[first + g];
      for (int l = 0; l < kLanes; ++l) group.code[l] = 0;
      hashLanes(unit[g], model_.hashCentres().data(), model_.hashThresholds().data(), dim_, model_.hashBits(),
                group.code);
      if (!scoreByBucket_) choose(group, unit[g]);
    }
  }

  // For buckets of more than kLanes anchors: the batch's patches grouped
  // by bucket, and each run of a bucket's anchors scored against up to
  // kRunsAtOnce of its patches at once, read once for all of them. The
  // scores are then turned so that vector i holds every patch's score of
  // anchor i, and the patches fold them side by side, each in ascending
  // anchor order.
  void chooseByBucket(std::int64_t groupCount) {
    const std::int32_t* counts = model_.bucketCounts().data();
    const std::int32_t* starts = model_.bucketStarts().data();
    byBucket_.build(groups_.data(), groupCount, &LaneGroup::code);
    for (std::int64_t b = 0; b < byBucket_.count(); ++b) {
      const std::int32_t code = byBucket_.key(b);
      const std::int64_t count = counts[code], start = starts[code];
      const std::int32_t* member = byBucket_.begin(b);
      const std::int32_t* end = byBucket_.end(b);
      for (; member < end; member += kRunsAtOnce) {
        const int together = static_cast<int>(std::min<std::int64_t>(kRunsAtOnce, end - member));
        // Per patch (lane), the best anchor so far, counted from start, and
        // its score: a NaN score never wins unless it is the first.
        lanes::I best = lanes::broadcastInt(0);
        if (count >= 2) {
          const float* unit[kRunsAtOnce];
          for (int p = 0; p < together; ++p) unit[p] = unitOf(member[p] / kLanes) + member[p] % kLanes;
          const float* run = plan_.anchorsOf(start);
          F top = lanes::zero();
          for (std::int64_t first = 0; first < count; first += kLanes, run = plan_.nextRun(run)) {
            F scores[kLanes];
            scoreSharedRun(together, run, unit, dim_, plan_.anchorStride, scores);
            for (int p = together; p < kLanes; ++p) scores[p] = lanes::zero();
            lanes::transpose8(scores);
            const int valid = static_cast<int>(std::min<std::int64_t>(kLanes, count - first));
            int i = 0;
            if (first == 0) top = scores[i++];
            for (; i < valid; ++i) {
              const lanes::I better = top < scores[i];
              top = lanes::select(better, scores[i], top);
              best = lanes::select(better, lanes::broadcastInt(static_cast<std::int32_t>(first + i)), best);
            }
          }
        }
        for (int p = 0; p < together; ++p)
          groups_[member[p] / kLanes].regressor[member[p] % kLanes] =
              count == 0 ? model_.anchorCount() : static_cast<std::int32_t>(start + best[p]);
      }
    }
  }

  // Lane l holds the patch at row position first + l.
  void extract(const float* in, const LaneGroup& group, float* raw) const {
    const std::int64_t m = sink_.m;
    const int lanes = group.lanes;
    for (std::int64_t jc = 0; jc < side_; ++jc)
      for (std::int64_t k = 0; k < side_; ++k) {
        const float* src = in + group.top + k + jc * m;
        float* dst = raw + (k + jc * side_) * kLanes;
        if (stride_ == 1 && lanes == kLanes) {
          // One vector store, which the filter responses read back as the
          // same vector (a copy in halves would make them wait for both).
          lanes::store(dst, lanes::load(src));
        } else {
          for (int l = 0; l < kLanes; ++l) dst[l] = src[std::min(l, lanes - 1) * stride_];
        }
      }
  }

  // The filter responses of G lane groups, each lane summing in ascending
  // pixel order.
  template <int G>
  void orient(const float* const* raw, LaneOrientation* o) const {
    const float* f = model_.filters();
    F r0[G], r1[G], r2[G];
    for (int g = 0; g < G; ++g) r0[g] = r1[g] = r2[g] = lanes::zero();
    for (std::int64_t j = 0; j < dim_; ++j) {
      const F f0 = lanes::broadcast(f[3 * j]), f1 = lanes::broadcast(f[3 * j + 1]), f2 = lanes::broadcast(f[3 * j + 2]);
      for (int g = 0; g < G; ++g) {
        const F p = lanes::load(raw[g] + j * kLanes);
        r0[g] = r0[g] + p * f0;
        r1[g] = r1[g] + p * f1;
        r2[g] = r2[g] + p * f2;
      }
    }
    for (int g = 0; g < G; ++g) o[g] = orientLanes(r0[g], r1[g], r2[g]);
  }

  // Canonical patches: a permutation per lane, then the sign of the lanes
  // that are negated. Lanes with the same move read the same raw row, so
  // each row of the canonical patches is put together from whole raw rows,
  // one for each move that some lane makes.
  void canonicalise(const LaneOrientation& o, const float* raw, float* canon) const {
    const std::int32_t* from[kLanes];
    lanes::I lanesOf[kLanes];
    int moves = 0;
    for (int k = 0; k < 8; ++k) {
      const lanes::I mask = o.moves == lanes::broadcastInt(k);
      bool any = false;
      for (int l = 0; l < kLanes; ++l) any = any || mask[l] != 0;
      if (!any) continue;
      from[moves] = plan_.apply.data() + k * dim_;
      lanesOf[moves++] = mask;
    }
    for (std::int64_t j = 0; j < dim_; ++j) {
      F row = lanes::load(raw + std::int64_t{from[0][j]} * kLanes);
      for (int k = 1; k < moves; ++k)
        row = lanes::select(lanesOf[k], lanes::load(raw + std::int64_t{from[k][j]} * kLanes), row);
      lanes::store(canon + j * kLanes, lanes::flipSigns(row, o.negate));
    }
  }

  // Centre and normalise G lane groups, each lane in the order of one
  // patch: the sum, one division by dim, the centred values and their
  // squares, one square root, one reciprocal, then a product per value.
  template <int G>
  void normalise(float* const* canon, float* const* unit) const {
    F sum[G], squares[G], mean[G], scale[G];
    for (int g = 0; g < G; ++g) sum[g] = squares[g] = lanes::zero();
    for (std::int64_t j = 0; j < dim_; ++j)
      for (int g = 0; g < G; ++g) sum[g] = sum[g] + lanes::load(canon[g] + j * kLanes);
    for (int g = 0; g < G; ++g) mean[g] = sum[g] / lanes::broadcast(static_cast<float>(dim_));
    for (std::int64_t j = 0; j < dim_; ++j)
      for (int g = 0; g < G; ++g) {
        const F centred = lanes::load(canon[g] + j * kLanes) - mean[g];
        lanes::store(canon[g] + j * kLanes, centred);
        squares[g] = squares[g] + centred * centred;
      }
    for (int g = 0; g < G; ++g) {
      F norm = squares[g];
      for (int l = 0; l < kLanes; ++l) norm[l] = std::sqrt(squares[g][l]);
      scale[g] = lanes::broadcast(1.0f) / norm;
    }
    for (std::int64_t j = 0; j < dim_; ++j)
      for (int g = 0; g < G; ++g) lanes::store(unit[g] + j * kLanes, scale[g] * lanes::load(canon[g] + j * kLanes));
  }

  // Per lane, the anchor of its bucket with the largest absolute score, the
  // first of equal best ones (a NaN score never wins unless it is the
  // first); the only anchor of a bucket of one; the default regressor for
  // an empty bucket. No bucket holds more than kLanes anchors here (larger
  // ones are scored by chooseByBucket), so every lane's one run is scored
  // at once.
  void choose(LaneGroup& group, const float* unit) {
    const std::int32_t* counts = model_.bucketCounts().data();
    const std::int32_t* starts = model_.bucketStarts().data();
    std::int64_t count[kLanes] = {}, start[kLanes] = {};
    const float* anchors[kLanes];
    bool scored = false;
    for (int l = 0; l < kLanes; ++l) {
      const bool real = l < group.lanes;
      count[l] = real ? counts[group.code[l]] : 0;
      start[l] = real ? starts[group.code[l]] : 0;
      scored = scored || count[l] >= 2;
      anchors[l] = count[l] >= 2 ? plan_.anchorsOf(start[l]) : plan_.anchorRuns.data();
    }
    lanes::I best = lanes::broadcastInt(0);
    if (scored) {
      F scores[kLanes];
      scoreEachLane(anchors, unit, dim_, plan_.anchorStride, scores);
      // Turned so that vector k holds every lane's score of its anchor k,
      // the lanes choose side by side, each in ascending anchor order.
      lanes::transpose8(scores);
      lanes::I counts8;
      for (int l = 0; l < kLanes; ++l) counts8[l] = static_cast<std::int32_t>(count[l]);
      F top = scores[0];
      for (int k = 1; k < kLanes; ++k) {
        const lanes::I better = (top < scores[k]) & (lanes::broadcastInt(k) < counts8);
        top = lanes::select(better, scores[k], top);
        best = lanes::select(better, lanes::broadcastInt(k), best);
      }
    }
    for (int l = 0; l < group.lanes; ++l)
      group.regressor[l] = count[l] == 0 ? model_.anchorCount() : static_cast<std::int32_t>(start[l] + best[l]);
  }

  // Predicts every patch of the batch, the patches of one regressor
  // together, then adds them to the image in grid order.
  void finish(std::int64_t groupCount) {
    if (scoreByBucket_) chooseByBucket(groupCount);
    byRegressor_.build(groups_.data(), groupCount, &LaneGroup::regressor);
    const std::int64_t block = plan_.regressorBlock, vectors = plan_.regressedVectors;
    const RegressorSteps steps = plan_.regressorSteps;
    const auto input = [&](std::int64_t patch) { return canonicalOf(patch / kLanes) + patch % kLanes; };
    const auto output = [&](std::int64_t patch) {
      return predictionsOf(patch / kLanes) + (patch % kLanes) * predictionStride_;
    };
    const auto regressorOf = [&](std::int64_t group) {
      return plan_.regressors.data() + std::int64_t{byRegressor_.key(group)} * block;
    };
    // A patch left alone with its regressor waits here for another one.
    const bool pairs = vectors <= kPairedVectors;
    const float* aloneRegressor = nullptr;
    std::int64_t alone = 0;
    for (std::int64_t g = 0; g < byRegressor_.count(); ++g) {
      const float* r = regressorOf(g);
      const std::int32_t* member = byRegressor_.begin(g);
      const std::int32_t* end = byRegressor_.end(g);
      while (member < end) {
        // Threes, and twos rather than a one left at the end.
        const std::int64_t left = end - member;
        const int together = left == 4 ? 2 : static_cast<int>(std::min<std::int64_t>(kTogether, left));
        if (together == 1 && pairs) {
          if (aloneRegressor == nullptr) {
            aloneRegressor = r;
            alone = *member;
          } else {
            pairKernel(vectors)(aloneRegressor, r, steps, dim_, input(alone), input(*member), output(alone),
                                output(*member));
            aloneRegressor = nullptr;
          }
          ++member;
          continue;
        }
        const float* x[kTogether];
        float* y[kTogether];
        for (int p = 0; p < together; ++p) {
          x[p] = input(member[p]);
          y[p] = output(member[p]);
        }
        regressTogether(r, steps, dim_, vectors, together, x, y);
        member += together;
      }
    }
    if (aloneRegressor != nullptr) {
      const float* x[1] = {input(alone)};
      float* y[1] = {output(alone)};
      regressTogether(aloneRegressor, steps, dim_, vectors, 1, x, y);
    }
    if (plan_.lastRowApart)
      for (std::int64_t g = 0; g < groupCount; ++g) predictLastRow(groups_[g], g);
    add(groupCount);
  }

  // Row dim - 1 of the lane group's predictions, the lanes side by side:
  // lane l adds its canonical value j times row dim - 1 of its regressor,
  // j ascending from +0, as the kernels do for the other rows. The lanes'
  // rows of the regressors are turned into vectors kLanes values at a time.
  void predictLastRow(const LaneGroup& group, std::int64_t g) {
    const float* rows[kLanes];
    for (int l = 0; l < kLanes; ++l) rows[l] = plan_.lastRowOf(group.regressor[std::min(l, group.lanes - 1)]);
    const float* x = canonicalOf(g);
    F acc = lanes::zero();
    for (std::int64_t first = 0; first < dim_; first += kLanes) {
      F r[kLanes];
      for (int l = 0; l < kLanes; ++l) r[l] = lanes::load(rows[l] + first);
      lanes::transpose8(r);
      const std::int64_t count = std::min<std::int64_t>(kLanes, dim_ - first);
      for (std::int64_t i = 0; i < count; ++i) acc = acc + lanes::load(x + (first + i) * kLanes) * r[i];
    }
    float* y = predictionsOf(g) + dim_ - 1;
    for (int l = 0; l < group.lanes; ++l) y[l * predictionStride_] = acc[l];
  }

  // Adds the batch's predictions to the image in grid order. Reverting by
  // columns, a lane group whose 2 x kLanes rows the tile owns is reverted
  // and added in registers; any other is written back in place, column by
  // column, and then added patch by patch.
  void add(std::int64_t groupCount) {
    if (!plan_.revertsByColumn) {
      for (std::int64_t g = 0; g < groupCount; ++g) addByTable(groups_[g], predictionsOf(g));
      return;
    }
    for (std::int64_t g = 0; g < groupCount; ++g) {
      const LaneGroup& group = groups_[g];
      if (stride_ == 1 && group.row + 2 * kLanes <= rowLimit_) {
        revertAndAddGroup(group, predictionsOf(g));
      } else {
        revertInPlace(group, predictionsOf(g));
        addLaneByLane(group, predictionsOf(g));
      }
    }
  }

  // With stride 1, lane l's patch covers rows l .. l + side - 1 of the
  // group's 2 x kLanes rows, whose image columns the caller owns. Each of
  // those columns is read once as two vectors, receives every lane's
  // reverted column, lane after lane as the grid orders them, and is
  // written once. A lane's column is reverted and moved down its l rows in
  // one permutation, and split between the two vectors by masks that also
  // clear the rows past the patch (which add +0) and flip the signs of a
  // negated patch.
  void revertAndAddGroup(const LaneGroup& group, const float* predictions) const {
    F upper[kLanes], lower[kLanes];
    for (std::int64_t jc = 0; jc < side_; ++jc) {
      const float* a = sink_.acc + group.top + jc * sink_.m;
      upper[jc] = lanes::load(a);
      lower[jc] = lanes::load(a + kLanes);
    }
    for (int l = 0; l < group.lanes; ++l) {
      const float* y = predictions + l * predictionStride_;
      const int move = group.moves[l];
      const ColumnMoves& moves = plan_.columnMoves[move];
      F columns[2][kLanes];
      const F* from = columnsOf(y, moves, columns);
      const lanes::I& order = masks_.shiftedOrder[move][l];
      const bool negate = group.negate[l];
      const lanes::U& upperSign = negate ? masks_.upperSigns[l] : masks_.noSigns;
      const lanes::U& lowerSign = negate ? masks_.lowerSigns[l] : masks_.noSigns;
      const bool spills = l + side_ > kLanes;
      for (std::int64_t jc = 0; jc < side_; ++jc) {
        const F v = lanes::permute(from[moves.column[jc]], order);
        upper[jc] = upper[jc] + lanes::maskAndFlip(v, masks_.upperRows[l], upperSign);
        if (spills) lower[jc] = lower[jc] + lanes::maskAndFlip(v, masks_.lowerRows[l], lowerSign);
      }
    }
    for (std::int64_t jc = 0; jc < side_; ++jc) {
      float* a = sink_.acc + group.top + jc * sink_.m;
      lanes::store(a, upper[jc]);
      lanes::store(a + kLanes, lower[jc]);
    }
  }

  // A prediction's columns as whole vectors, as they are and transposed
  // (the values past a column feed rows past the patch, which the callers
  // mask off); gives the set whose columns the move takes.
  const F* columnsOf(const float* y, const ColumnMoves& moves, F (&columns)[2][kLanes]) const {
    for (int c = 0; c < kLanes; ++c)
      columns[0][c] = columns[1][c] = c < side_ ? lanes::load(y + c * side_) : lanes::zero();
    lanes::transpose8(columns[1]);
    return columns[moves.transpose ? 1 : 0];
  }

  // For patches of more than kLanes rows: each prediction reverted through
  // the table of its move and added patch by patch.
  void addByTable(const LaneGroup& group, const float* predictions) {
    for (int l = 0; l < group.lanes; ++l) {
      const float* y = predictions + l * predictionStride_;
      const std::int32_t* from = plan_.revert.data() + group.moves[l] * dim_;
      float* restored = restored_.data();
      for (std::int64_t j = 0; j < dim_; ++j) restored[j] = group.negate[l] ? flipSign(y[from[j]]) : y[from[j]];
      sink_.add(group.top + l * stride_, restored, side_);
    }
  }

  // Reverts each of the group's predictions (at most kLanes x kLanes
  // pixels) in registers and stores it back over itself, column jc at
  // jc * kLanes, its rows past the patch +0. The prediction's columns are
  // read as whole vectors (the values past a column are masked off). No
  // branch depends on the move: the moves change from patch to patch in
  // ways no branch predictor follows, so the columns are transposed
  // whether or not the move takes them from the transpose, and each is
  // permuted, in reverse or in order.
  void revertInPlace(const LaneGroup& group, float* predictions) const {
    for (int l = 0; l < group.lanes; ++l) {
      float* y = predictions + l * predictionStride_;
      const int move = group.moves[l];
      const ColumnMoves& moves = plan_.columnMoves[move];
      F columns[2][kLanes];
      const F* from = columnsOf(y, moves, columns);
      const lanes::U& sign = group.negate[l] ? masks_.patchSigns : masks_.noSigns;
      F restored[kLanes];
      for (std::int64_t jc = 0; jc < side_; ++jc)
        restored[jc] =
            lanes::maskAndFlip(lanes::permute(from[moves.column[jc]], masks_.rowOrder[move]), masks_.patchRows, sign);
      for (std::int64_t jc = 0; jc < side_; ++jc) lanes::store(y + jc * kLanes, restored[jc]);
    }
  }

  // Adds reverted predictions patch by patch, column by column.
  void addLaneByLane(const LaneGroup& group, const float* predictions) const {
    for (int l = 0; l < group.lanes; ++l) {
      const float* y = predictions + l * predictionStride_;
      const std::int64_t topLeft = group.top + l * stride_;
      const bool whole = group.row + l * stride_ + kLanes <= rowLimit_;
      for (std::int64_t jc = 0; jc < side_; ++jc)
        sink_.addColumn(sink_.acc + topLeft + jc * sink_.m, whole, lanes::load(y + jc * kLanes));
    }
  }

  const VelkorSuperRes& model_;
  const PassPlan& plan_;
  const LaneMasks& masks_;
  const Accumulator& sink_;
  const std::int64_t dim_, side_, stride_, predictionStride_, batchGroups_;
  // Whether some bucket holds more than kLanes anchors: the scores then
  // wait for the whole batch and go bucket by bucket.
  const bool scoreByBucket_;
  std::int64_t rowLimit_ = 0;
  Buffer<float> raw_, unit_;  // kPrepared x dim x kLanes, lanes innermost
  // Lane group g of the batch: its predictions, patch by patch, and its
  // centred canonical patches, side by side in lanes.
  float* predictionsOf(std::int64_t g) noexcept { return batch_[static_cast<std::size_t>(g)].data(); }
  float* canonicalOf(std::int64_t g) noexcept { return predictionsOf(g) + kLanes * predictionStride_; }
  // Its unit-norm patches, when the scores wait for the whole batch.
  float* unitOf(std::int64_t g) noexcept { return canonicalOf(g) + dim_ * kLanes; }
  std::vector<Buffer<float>> batch_;
  Buffer<float> restored_;  // one reverted patch, for patches of more than kLanes rows
  Buffer<LaneGroup> groups_;
  PatchGroups byRegressor_;
  PatchGroups byBucket_;
};

// --- larger patches, one at a time ---------------------------------------------

class PatchPass {
 public:
  PatchPass(const VelkorSuperRes& model, const Accumulator& sink)
      : model_(model),
        sink_(sink),
        raw_(model.dim()),
        canonical_(model.dim()),
        unit_(model.dim()),
        prediction_(model.dim()),
        restored_(model.dim()) {}

  void tile(const float* in, std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin, std::int64_t rowEnd,
            const Progress& progress) {
    const std::int64_t side = model_.side(), dim = model_.dim(), m = sink_.m;
    std::uint8_t flags[kFlagCount];
    for (std::int64_t cp = colBegin; cp < colEnd; ++cp)
      for (std::int64_t rp = rowBegin; rp < rowEnd; ++rp) {
        if (!progress.keepGoing()) return;
        const std::int64_t topLeft =
            model_.margin() + rp * model_.stride() + (model_.margin() + cp * model_.stride()) * m;
        for (std::int64_t j = 0; j < side; ++j)
          std::memcpy(raw_.data() + j * side, in + topLeft + j * m, static_cast<std::size_t>(side) * sizeof(float));
        model_.obtainTransfElement(flags, raw_.data());
        model_.applyInto(canonical_.data(), flags, raw_.data());
        model_.centreAndNormalise(unit_.data(), canonical_.data());
        const float* regressor = model_.selectRegressor(unit_.data());
        prediction_.fill(0.0f);
        multiplyAccumulate(regressor, canonical_.data(), prediction_.data(), dim, dim);
        model_.revertInto(restored_.data(), flags, prediction_.data());
        sink_.add(topLeft, restored_.data(), side);
      }
  }

 private:
  const VelkorSuperRes& model_;
  const Accumulator& sink_;
  Buffer<float> raw_, canonical_, unit_, prediction_, restored_;
};

// One thread's share of the grid, with its own scratch: the patches go in
// lanes when the plan says so, one at a time otherwise.
class LevelWorker final : public TileWorker {
 public:
  LevelWorker(const VelkorSuperRes& model, float* acc, std::int64_t m, std::int64_t batchGroups)
      : sink_{acc, m, model.side()} {
    if (model.passPlan().inLanes)
      lanes_ = std::make_unique<LanePass>(model, sink_, batchGroups);
    else
      patches_ = std::make_unique<PatchPass>(model, sink_);
  }
  void tile(const float* in, std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin, std::int64_t rowEnd,
            const Progress& progress) override {
    if (colBegin >= colEnd || rowBegin >= rowEnd) return;
    if (lanes_)
      lanes_->tile(in, colBegin, colEnd, rowBegin, rowEnd, progress);
    else
      patches_->tile(in, colBegin, colEnd, rowBegin, rowEnd, progress);
  }

 private:
  const Accumulator sink_;
  std::unique_ptr<LanePass> lanes_;
  std::unique_ptr<PatchPass> patches_;
};

}  // namespace

std::unique_ptr<TileWorker> makeTileWorker(const VelkorSuperRes& model, float* acc, std::int64_t m,
                                           std::int64_t batchGroups) {
  return std::make_unique<LevelWorker>(model, acc, m, batchGroups);
}

}  // namespace velkor::VELKOR_LEVEL_NS

#include "simd/level_end.hpp"
