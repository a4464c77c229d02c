// The lane pass of commit a954aa4 (superres/upscale.cpp there): clear,
// visit the patch grid, blend. Its code is that commit's, but for what
// lets it stand alone: no interrupt polling, its own lane tables (built as
// that commit's model built them), and its own copy of the scalar
// regression of large patches.
//
// Every patch's sums are fixed term by term (single precision, ascending
// index, no fused multiply-add), and most of them are short chains: the
// filter responses, the mean, the norm, the hash distances. One patch at a
// time cannot fill the vector lanes, so the grid is walked kLanes patches
// at a time (neighbouring row positions of one column position), with the
// patches side by side in lanes: pixel j of lane l at j * kLanes + l. Every
// lane then runs exactly the operations a lone patch would, in the same
// order, and the loops across lanes vectorise. What differs per patch (the
// chosen anchors and regressor) runs lane by lane, vectorised along the
// anchors of a bucket and along the rows of the regressor instead.
#include "bench/previous_pass.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "parallel/threads.hpp"
#include "superres/lane_orientation.hpp"
#include "simd/lanes.hpp"

namespace velkor::bench {
namespace {

constexpr int kLanes = lanes::kWidth;

// Patches of at most this many values go in lanes; the regression of one
// holds the whole patch in registers.
constexpr std::int64_t kLaneDimLimit = 128;
// Values past the last regressor, so that its columns can be read as
// whole vectors.
constexpr std::int64_t kLanePad = 8;

std::int64_t paddedDimFor(std::int64_t dim, std::int64_t limit) {
  return dim > 0 && dim <= limit ? (dim + 7) / 8 * 8 : 0;
}

// Value j of column k of a rows x cols matrix, moved to j * rowLength + k;
// the padding is zero.
Buffer<float> byRows(const Buffer<float>& m, std::int64_t rows, std::int64_t cols, std::int64_t rowLength) {
  Buffer<float> t(rows * rowLength);
  t.fill(0.0f);
  for (std::int64_t k = 0; k < cols; ++k)
    for (std::int64_t j = 0; j < rows; ++j) t[j * rowLength + k] = m[k * rows + j];
  return t;
}

// Every dim x dim block, then the default, then `pad` zeros.
Buffer<float> withDefault(const Buffer<float>& blocks, const Buffer<float>& last, std::int64_t pad) {
  Buffer<float> p(blocks.size() + last.size() + pad);
  p.fill(0.0f);
  if (blocks.size() > 0) std::memcpy(p.data(), blocks.data(), blocks.size() * sizeof(float));
  if (last.size() > 0) std::memcpy(p.data() + blocks.size(), last.data(), last.size() * sizeof(float));
  return p;
}

// y += R x for a column-major rows x cols matrix R. Each y[i] adds its terms
// in ascending column order; the loop runs along the rows so that it
// vectorises without changing any sum.
void multiplyAccumulate(const float* r, const float* x, float* y, std::int64_t cols, std::int64_t rows) noexcept {
  for (std::int64_t j = 0; j < cols; ++j) {
    const float xj = x[j];
    const float* column = r + j * rows;
    for (std::int64_t i = 0; i < rows; ++i) y[i] = y[i] + xj * column[i];
  }
}

// The lane tables of one model, as the pass reads them.
struct LaneTables {
  // The anchors transposed, value j of anchor k at j * rowLength + k.
  const float* byPixel;
  std::int64_t rowLength;
  // dim rounded up to whole vectors.
  std::int64_t paddedDim;
  // The regressors, the default as block anchorCount, then zeros.
  const float* regressors;
};

// The grid, split into tiles that threads take as they come free, so that
// a slow core holds no one up. Along each axis, chunks of `width` positions
// alternate with seams of `seam` positions, seam i lying between chunks i
// and i + 1. The seam is the least number of positions that keeps the
// patches of two neighbouring chunks apart, and a chunk is at least as
// wide, so along an axis no two chunks reach a common pixel, nor do two
// seams. A tile is a column part (chunk or seam) times a row part. The
// tiles go in four rounds, one after the other (column part named first):
// chunk x chunk, seam x chunk, chunk x seam, seam x seam. No two tiles of
// one round reach a common pixel, so no two threads ever add to the same
// pixel at once and the additions need no atomics; and each pixel receives
// its terms in an order that depends on the grid alone.
struct Axis {
  Axis(std::int64_t positions, std::int64_t seam, std::int64_t least)
      : positions(positions),
        seam(seam),
        width(std::max(seam, least)),
        count((positions + width + seam - 1) / (width + seam)) {}
  // Part i of kind k (0 the chunk, 1 the seam after it): [begin, end).
  std::int64_t begin(std::int64_t i, int k) const noexcept {
    return std::min(positions, i * (width + seam) + (k == 0 ? 0 : width));
  }
  std::int64_t end(std::int64_t i, int k) const noexcept {
    return std::min(positions, i * (width + seam) + (k == 0 ? width : width + seam));
  }
  std::int64_t positions, seam, width, count;
};

// Adds restored patches into the accumulator. The caller owns the columns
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

  // The same for a patch of at most kLanes rows whose columns are padded to
  // kLanes values with zeros. Where the padding ends before `rowLimit`, the
  // first row past the caller's tile, the columns are added as whole
  // vectors: the padding adds +0, which changes nothing, since a sum that
  // starts at +0 never becomes -0 and is never a signalling NaN; but it is
  // still a write, so it must not reach rows that another thread may be
  // adding to.
  void addPadded(std::int64_t topLeft, std::int64_t row, std::int64_t rowLimit, const float* restored) const noexcept {
    if (row + kLanes > rowLimit) return add(topLeft, restored, kLanes);
    for (std::int64_t j = 0; j < side; ++j) {
      float* a = acc + topLeft + j * m;
      lanes::store(a, lanes::load(a) + lanes::load(restored + j * kLanes));
    }
  }
};

// How many grid positions along one axis cover each of its `length`
// pixels: `positions` patches of `side` pixels from `margin`, `stride`
// apart. A pixel's count in the image is the product of its row's and its
// column's, which is exactly how many patches add to it.
Buffer<std::int32_t> coverage(std::int64_t length, std::int64_t positions, std::int64_t side, std::int64_t margin,
                              std::int64_t stride) {
  Buffer<std::int32_t> cover(length + 1);
  cover.fill(0);
  for (std::int64_t p = 0; p < positions; ++p) {
    cover[margin + p * stride] += 1;
    cover[margin + p * stride + side] -= 1;
  }
  for (std::int64_t i = 1; i < length; ++i) cover[i] += cover[i - 1];
  return cover;
}

// Where each move reads from, for the 8 orientations o (1 transpose, + 2
// left-right mirror, + 4 up-down mirror, as orientLanes gives them; the
// sign is separate): out[j] = in[index[o][j]].
// For patches of at most kLanes rows, `revertPadded` gives the reverted
// patch in columns of kLanes values, the rows past the patch reading index
// `zeroSlot`, which the caller keeps at zero.
struct MoveTables {
  // Empty when `dim` is 0: the pass then does not use them.
  MoveTables(const Velkor& v, std::int64_t dim, std::int64_t zeroSlot)
      : apply(8 * dim), revert(8 * dim), revertPadded(v.side() <= kLanes ? 8 * std::int64_t{v.side()} * kLanes : 0) {
    if (dim == 0) return;
    const std::int64_t side = v.side();
    Buffer<float> probe(dim), moved(dim);
    for (std::int64_t j = 0; j < dim; ++j) probe[j] = static_cast<float>(j);  // exact up to 2^24
    for (int o = 0; o < 8; ++o) {
      const std::uint8_t flags[kFlagCount] = {std::uint8_t(o & 1), 0, std::uint8_t(o >> 1 & 1),
                                              std::uint8_t(o >> 2 & 1)};
      v.applyInto(moved.data(), flags, probe.data());
      for (std::int64_t j = 0; j < dim; ++j) apply[o * dim + j] = static_cast<std::int32_t>(moved[j]);
      v.revertInto(moved.data(), flags, probe.data());
      for (std::int64_t j = 0; j < dim; ++j) revert[o * dim + j] = static_cast<std::int32_t>(moved[j]);
      if (revertPadded.size() == 0) continue;
      for (std::int64_t jc = 0; jc < side; ++jc)
        for (std::int64_t i = 0; i < kLanes; ++i)
          revertPadded[(o * side + jc) * kLanes + i] =
              static_cast<std::int32_t>(i < side ? moved[i + jc * side] : static_cast<float>(zeroSlot));
    }
  }
  Buffer<std::int32_t> apply, revert, revertPadded;
};

// Scratch of one thread, allocated once per call.
struct LaneScratch {
  LaneScratch(std::int64_t dim, std::int64_t side, std::int64_t paddedDim, std::int64_t maxBucket)
      : raw(dim * kLanes),
        canonical(dim * kLanes),
        unit(dim * kLanes),
        prediction(paddedDim + 1),
        restored(std::max(dim, side * kLanes)),
        scores((maxBucket + kLanes - 1) / kLanes * kLanes + kLanes) {}
  Buffer<float> raw, canonical, unit;  // dim x kLanes, lanes innermost
  Buffer<float> prediction, restored, scores;
};

struct PatchScratch {
  explicit PatchScratch(std::int64_t dim) : raw(dim), canonical(dim), unit(dim), prediction(dim), restored(dim) {}
  Buffer<float> raw, canonical, unit, prediction, restored;
};

// acc = A x over `count` columns of A, `lead` apart, each read as V whole
// vectors, x read `xStride` apart: every sum starts at +0 and adds its
// terms in ascending column order, the V vectors held in registers.
template <int V>
void accumulateColumns(const float* a, std::int64_t lead, const float* x, std::int64_t xStride, std::int64_t count,
                       lanes::F* acc) {
  for (int v = 0; v < V; ++v) acc[v] = lanes::zero();
  for (std::int64_t j = 0; j < count; ++j) {
    const lanes::F xj = lanes::broadcast(x[j * xStride]);
    const float* column = a + j * lead;
    for (int v = 0; v < V; ++v) acc[v] = acc[v] + xj * lanes::load(column + v * kLanes);
  }
}

// y = R x for a dim x dim column-major R, x read `xStride` apart: every
// row's sum starts at +0 and adds its terms in ascending column order, the
// rows held in registers across the whole product. Each column is read as
// V whole vectors, so up to kLanes - 1 values past it (the start of the
// next column, or the table's padding) feed rows past dim, which y gets but
// nothing uses.
template <int V>
void regressInRegisters(const float* r, const float* x, std::int64_t xStride, std::int64_t dim, float* y) {
  lanes::F acc[V];
  accumulateColumns<V>(r, dim, x, xStride, dim, acc);
  for (int v = 0; v < V; ++v) lanes::store(y + v * kLanes, acc[v]);
}

using RegressKernel = void (*)(const float*, const float*, std::int64_t, std::int64_t, float*);
RegressKernel regressKernel(std::int64_t paddedDim) {
  static constexpr RegressKernel kernels[] = {
      regressInRegisters<1>,  regressInRegisters<2>,  regressInRegisters<3>,  regressInRegisters<4>,
      regressInRegisters<5>,  regressInRegisters<6>,  regressInRegisters<7>,  regressInRegisters<8>,
      regressInRegisters<9>,  regressInRegisters<10>, regressInRegisters<11>, regressInRegisters<12>,
      regressInRegisters<13>, regressInRegisters<14>, regressInRegisters<15>, regressInRegisters<16>};
  static_assert(sizeof kernels / sizeof kernels[0] * kLanes == kLaneDimLimit);
  return kernels[paddedDim / kLanes - 1];
}

// Squared distances of the lanes' unit patches to centres first .. first +
// B - 1; each lane sums in ascending pixel order. Sets the bits of `code`.
template <int B>
void hashBlock(const float* unit, const float* centres, const float* thresholds, std::int64_t dim, std::int32_t first,
               std::int32_t* code) {
  lanes::F distance[B];
  for (int b = 0; b < B; ++b) distance[b] = lanes::zero();
  for (std::int64_t j = 0; j < dim; ++j) {
    const lanes::F u = lanes::load(unit + j * kLanes);
    for (int b = 0; b < B; ++b) {
      const lanes::F diff = u - lanes::broadcast(centres[(first + b) * dim + j]);
      distance[b] = distance[b] + diff * diff;
    }
  }
  // A distance equal to its threshold sets the bit; a NaN distance does
  // not. As masks, not branches: about half of the comparisons hold.
  lanes::I bits = lanes::loadInt(code);
  for (int b = 0; b < B; ++b)
    bits = bits + ((distance[b] <= lanes::broadcast(thresholds[first + b])) &
                   lanes::broadcastInt(std::int32_t{1} << (first + b)));
  lanes::storeInt(code, bits);
}

void hashLanes(const float* unit, const float* centres, const float* thresholds, std::int64_t dim, std::int32_t bits,
               std::int32_t* code) {
  using Kernel = void (*)(const float*, const float*, const float*, std::int64_t, std::int32_t, std::int32_t*);
  static constexpr Kernel kernels[] = {hashBlock<1>, hashBlock<2>, hashBlock<3>, hashBlock<4>,
                                       hashBlock<5>, hashBlock<6>, hashBlock<7>, hashBlock<8>};
  for (std::int32_t first = 0; first < bits; first += 8)
    kernels[std::min<std::int32_t>(8, bits - first) - 1](unit, centres, thresholds, dim, first, code);
}

// Absolute scores of a run of `count` anchors against one unit patch,
// kLanes anchors at a time; reads whole vectors past the run (the rows are
// padded), and each anchor's sum still adds its terms in ascending pixel
// order.
template <int B>
void scoreBlocks(const float* byPixel, std::int64_t rowLength, const float* unit, std::int64_t unitStride,
                 std::int64_t dim, float* score) {
  lanes::F acc[B];
  accumulateColumns<B>(byPixel, rowLength, unit, unitStride, dim, acc);
  // Only the order of the magnitudes matters; clearing the sign bit orders
  // them as |s| does (-0 and +0 compare equal, a NaN compares false).
  for (int b = 0; b < B; ++b) lanes::store(score + b * kLanes, lanes::magnitude(acc[b]));
}

void scoreAnchors(const float* byPixel, std::int64_t rowLength, const float* unit, std::int64_t unitStride,
                  std::int64_t dim, std::int64_t count, float* score) {
  std::int64_t k = 0;
  for (; count - k > 4 * kLanes; k += 4 * kLanes)
    scoreBlocks<4>(byPixel + k, rowLength, unit, unitStride, dim, score + k);
  switch ((count - k + kLanes - 1) / kLanes) {
    case 1:
      return scoreBlocks<1>(byPixel + k, rowLength, unit, unitStride, dim, score + k);
    case 2:
      return scoreBlocks<2>(byPixel + k, rowLength, unit, unitStride, dim, score + k);
    case 3:
      return scoreBlocks<3>(byPixel + k, rowLength, unit, unitStride, dim, score + k);
    default:
      return scoreBlocks<4>(byPixel + k, rowLength, unit, unitStride, dim, score + k);
  }
}

void passOnePatchAtATime(const VelkorSuperRes& model, const float* in, std::int64_t m, std::int64_t c,
                         std::int64_t rowBegin, std::int64_t rowEnd, const Accumulator& sink, PatchScratch& s) {
  const std::int64_t side = model.side(), dim = model.dim();
  std::uint8_t flags[kFlagCount];
  for (std::int64_t rp = rowBegin; rp < rowEnd; ++rp) {
    const std::int64_t topLeft = model.margin() + rp * model.stride() + c * m;
    for (std::int64_t j = 0; j < side; ++j)
      std::memcpy(s.raw.data() + j * side, in + topLeft + j * m, static_cast<std::size_t>(side) * sizeof(float));
    model.obtainTransfElement(flags, s.raw.data());
    model.applyInto(s.canonical.data(), flags, s.raw.data());
    model.centreAndNormalise(s.unit.data(), s.canonical.data());
    const float* regressor = model.selectRegressor(s.unit.data());
    s.prediction.fill(0.0f);
    multiplyAccumulate(regressor, s.canonical.data(), s.prediction.data(), dim, dim);
    model.revertInto(s.restored.data(), flags, s.prediction.data());
    sink.add(topLeft, s.restored.data(), side);
  }
}

void passInLanes(const VelkorSuperRes& model, const LaneTables& tables, const float* in, std::int64_t m, std::int64_t c,
                 std::int64_t rowBegin, std::int64_t rowEnd, const MoveTables& moves, const Accumulator& sink,
                 LaneScratch& s) {
  using lanes::F;
  const std::int64_t side = model.side(), dim = model.dim(), stride = model.stride();
  const std::int32_t hashBits = model.hashBits();
  const float* f = model.filters();
  const float* centres = model.hashCentres().data();
  const float* thresholds = model.hashThresholds().data();
  const std::int32_t* bucketCounts = model.bucketCounts().data();
  const std::int32_t* bucketStarts = model.bucketStarts().data();
  const float* byPixel = tables.byPixel;
  const std::int64_t rowLength = tables.rowLength;
  const std::int64_t paddedDim = tables.paddedDim;
  const float* regressors = tables.regressors;
  const std::int64_t block = dim * dim;
  const float* defaultRegressor = regressors + std::int64_t{model.anchorCount()} * block;
  const RegressKernel regress = regressKernel(paddedDim);
  const F dimAsSingle = lanes::broadcast(static_cast<float>(dim));
  const F one = lanes::broadcast(1.0f);
  float* raw = s.raw.data();
  float* canon = s.canonical.data();
  float* unit = s.unit.data();
  // Patches of at most kLanes rows are restored into padded columns and
  // added as whole vectors.
  const bool padded = side <= kLanes;
  lanes::U patchRows;  // the sign bit in the rows of a patch
  for (int i = 0; i < kLanes; ++i) patchRows[i] = i < side ? 0x80000000u : 0u;
  s.prediction[paddedDim] = 0.0f;  // the zero that padded rows read
  // The first image row past this tile's patches.
  const std::int64_t rowLimit = model.margin() + (rowEnd - 1) * stride + side;

  for (std::int64_t first = rowBegin; first < rowEnd; first += kLanes) {
    const int lanes = static_cast<int>(std::min<std::int64_t>(kLanes, rowEnd - first));
    const std::int64_t top = model.margin() + first * stride + c * m;  // lane 0's top-left pixel

    // Extract: lane l holds the patch at row position first + l. Lanes past
    // the grid repeat the last real patch, so they compute on real values;
    // their results are dropped.
    for (std::int64_t jc = 0; jc < side; ++jc)
      for (std::int64_t k = 0; k < side; ++k) {
        const float* src = in + top + k + jc * m;
        float* dst = raw + (k + jc * side) * kLanes;
        if (stride == 1 && lanes == kLanes) {
          std::memcpy(dst, src, kLanes * sizeof(float));
        } else {
          for (int l = 0; l < kLanes; ++l) dst[l] = src[std::min(l, lanes - 1) * stride];
        }
      }

    // Filter responses, each lane summing in ascending pixel order.
    F r0 = lanes::zero(), r1 = lanes::zero(), r2 = lanes::zero();
    for (std::int64_t j = 0; j < dim; ++j) {
      const F p = lanes::load(raw + j * kLanes);
      r0 = r0 + p * lanes::broadcast(f[3 * j]);
      r1 = r1 + p * lanes::broadcast(f[3 * j + 1]);
      r2 = r2 + p * lanes::broadcast(f[3 * j + 2]);
    }
    const LaneOrientation o = orientLanes(r0, r1, r2);
    const lanes::U& negate = o.negate;

    // Canonical patches: a permutation per lane, then the sign of the
    // lanes that are negated.
    std::int32_t table[kLanes];
    for (int l = 0; l < kLanes; ++l) table[l] = o.moves[l] * static_cast<std::int32_t>(dim);
    const std::int32_t* applyMoves = moves.apply.data();
    for (std::int64_t j = 0; j < dim; ++j)
      for (int l = 0; l < kLanes; ++l) canon[j * kLanes + l] = raw[applyMoves[table[l] + j] * kLanes + l];
    for (std::int64_t j = 0; j < dim; ++j)
      lanes::store(canon + j * kLanes, lanes::flipSigns(lanes::load(canon + j * kLanes), negate));

    // Centre and normalise, each lane in the order of one patch: the sum,
    // one division by dim, the centred values and their squares, one square
    // root, one reciprocal, then a product per value.
    F sum = lanes::zero(), squares = lanes::zero();
    for (std::int64_t j = 0; j < dim; ++j) sum = sum + lanes::load(canon + j * kLanes);
    const F mean = sum / dimAsSingle;
    for (std::int64_t j = 0; j < dim; ++j) {
      const F centred = lanes::load(canon + j * kLanes) - mean;
      lanes::store(canon + j * kLanes, centred);
      squares = squares + centred * centred;
    }
    F norm = squares;
    for (int l = 0; l < kLanes; ++l) norm[l] = std::sqrt(squares[l]);
    const F scale = one / norm;
    for (std::int64_t j = 0; j < dim; ++j) lanes::store(unit + j * kLanes, scale * lanes::load(canon + j * kLanes));

    std::int32_t code[kLanes] = {};
    hashLanes(unit, centres, thresholds, dim, hashBits, code);

    // Per lane: choose the regressor, predict, restore, add.
    for (int l = 0; l < lanes; ++l) {
      const std::int64_t count = bucketCounts[code[l]], start = bucketStarts[code[l]];
      const float* regressor = defaultRegressor;
      if (count == 1) {
        regressor = regressors + start * block;
      } else if (count > 1) {
        const float* score = s.scores.data();
        scoreAnchors(byPixel + start, rowLength, unit + l, kLanes, dim, count, s.scores.data());
        std::int64_t best = 0;
        float bestScore = score[0];
        // The first of equal best scores wins; a NaN score never does,
        // unless it is the first.
        for (std::int64_t k = 1; k < count; ++k) {
          const bool better = score[k] > bestScore;
          best = better ? k : best;
          bestScore = better ? score[k] : bestScore;
        }
        regressor = regressors + (start + best) * block;
      }
      float* y = s.prediction.data();
      regress(regressor, canon + l, kLanes, dim, y);

      const std::int32_t* from = moves.revert.data() + o.moves[l] * dim;
      float* restored = s.restored.data();
      const std::int64_t top_l = top + l * stride;
      if (padded) {
        // Columns of kLanes values, the rows past the patch zero.
        const std::int32_t* fromPadded = moves.revertPadded.data() + o.moves[l] * side * kLanes;
        const lanes::U laneSign = negate[l] != 0 ? patchRows : lanes::U{};
        for (std::int64_t jc = 0; jc < side; ++jc) {
          float* column = restored + jc * kLanes;
          const std::int32_t* index = fromPadded + jc * kLanes;
          for (int i = 0; i < kLanes; ++i) column[i] = y[index[i]];
          lanes::store(column, lanes::flipSigns(lanes::load(column), laneSign));
        }
        sink.addPadded(top_l, model.margin() + (first + l) * stride, rowLimit, restored);
      } else {
        for (std::int64_t j = 0; j < dim; ++j) restored[j] = negate[l] != 0 ? flipSign(y[from[j]]) : y[from[j]];
        sink.add(top_l, restored, side);
      }
    }
  }
}

}  // namespace

PreviousPass::PreviousPass(const VelkorSuperRes& model)
    : model_(model),
      paddedDim_(paddedDimFor(model.dim(), kLaneDimLimit)),
      // Rows are whole cache lines of 16 values, so that a bucket whose
      // start is a multiple of 16 reads no more lines than it needs.
      anchorRow_((std::int64_t{model.anchorCount()} + kLanePad + 15) / 16 * 16),
      anchorsByPixel_(paddedDim_ > 0 ? byRows(model.anchors(), model.dim(), model.anchorCount(), anchorRow_)
                                     : Buffer<float>()),
      laneRegressors_(paddedDim_ > 0 ? withDefault(model.regressors(), model.defaultRegressor(), kLanePad)
                                     : Buffer<float>()) {}

void PreviousPass::upscale(float* out, const float* in, std::int64_t m, std::int64_t n) const {
  const VelkorSuperRes& model = model_;
  const std::int64_t total = m * n;
  const std::int64_t side = model.side(), dim = model.dim(), stride = model.stride(), margin = model.margin();
  const std::int64_t lastRow = m - side - margin, lastCol = n - side - margin;
  const std::int64_t rowPositions = lastRow >= margin ? (lastRow - margin) / stride + 1 : 0;
  const std::int64_t colPositions = lastCol >= margin ? (lastCol - margin) / stride + 1 : 0;
  Buffer<float> accumulator(total);
  float* acc = accumulator.data();
  const Buffer<std::int32_t> rowCover = coverage(m, rowPositions, side, margin, stride);
  const Buffer<std::int32_t> colCover = coverage(n, colPositions, side, margin, stride);

#pragma omp parallel for schedule(static) default(none) shared(acc, total)
  for (std::int64_t i = 0; i < total; ++i) acc[i] = 0.0f;

  // A patch of no pixels adds nothing anywhere.
  if (rowPositions > 0 && colPositions > 0 && dim > 0) {
    // Larger patches go one at a time: they fill the vectors on their own.
    const bool inLanes = paddedDim_ > 0;
    const LaneTables tables{anchorsByPixel_.data(), anchorRow_, paddedDim_, laneRegressors_.data()};
    const MoveTables moves(model, inLanes ? dim : 0, paddedDim_);
    const std::int64_t paddedDim = paddedDim_;
    const Buffer<std::int32_t>& bucketCounts = model.bucketCounts();
    std::int64_t maxBucket = 0;
    for (std::int64_t b = 0; b < bucketCounts.size(); ++b)
      maxBucket = std::max<std::int64_t>(maxBucket, bucketCounts[b]);
    // Column parts as narrow as allowed; row parts long, so that few
    // patches fall in the row seams, whose lanes are partly empty.
    const Axis cols(colPositions, (side - 1) / stride, 4), rows(rowPositions, (side - 1) / stride, 256);
    std::atomic<bool> outOfMemory{false};
    const Accumulator sink{acc, m, side};
    // Per round: the next tile to take.
    std::atomic<std::int64_t> nextTile[4] = {{0}, {0}, {0}, {0}};

#pragma omp parallel default(none)                                                                                   \
    shared(model, tables, in, m, side, dim, stride, margin, rowPositions, colPositions, outOfMemory, inLanes, moves, \
           paddedDim, maxBucket, cols, rows, sink, nextTile)
    {
      const int threads = omp_get_num_threads();
      // Scratch for this thread. A thread without it still goes through the
      // rounds, doing nothing; the call then fails as a whole.
      std::unique_ptr<LaneScratch> laneScratch;
      std::unique_ptr<PatchScratch> patchScratch;
      try {
        if (inLanes)
          laneScratch = std::make_unique<LaneScratch>(dim, side, paddedDim, maxBucket);
        else
          patchScratch = std::make_unique<PatchScratch>(dim);
      } catch (const std::bad_alloc&) {
        outOfMemory.store(true);
      }
      const auto tile = [&](std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin, std::int64_t rowEnd) {
        if (outOfMemory.load(std::memory_order_relaxed)) return;
        for (std::int64_t cp = colBegin; cp < colEnd; ++cp) {
          if (inLanes)
            passInLanes(model, tables, in, m, margin + cp * stride, rowBegin, rowEnd, moves, sink, *laneScratch);
          else
            passOnePatchAtATime(model, in, m, margin + cp * stride, rowBegin, rowEnd, sink, *patchScratch);
        }
      };

      if (threads == 1) {
        // Alone, the thread visits the grid in plain order.
        tile(0, colPositions, 0, rowPositions);
      } else {
        for (int round = 0; round < 4; ++round) {
          const int colKind = round & 1, rowKind = round >> 1;
          const std::int64_t tiles = cols.count * rows.count;
          for (std::int64_t t = nextTile[round].fetch_add(1); t < tiles; t = nextTile[round].fetch_add(1)) {
            const std::int64_t i = t / rows.count, j = t % rows.count;
            tile(cols.begin(i, colKind), cols.end(i, colKind), rows.begin(j, rowKind), rows.end(j, rowKind));
          }
          // The round ends when every thread is done with it.
#pragma omp barrier
        }
      }
    }
    if (outOfMemory.load()) throw std::bad_alloc();
  }

  // `out` may be `in`: each pixel reads its own input before it is written.
  const std::int32_t* rows = rowCover.data();
  const std::int32_t* cols = colCover.data();
#pragma omp parallel for schedule(static) default(none) shared(acc, rows, cols, in, out, m, n)
  for (std::int64_t c = 0; c < n; ++c)
    for (std::int64_t r = 0; r < m; ++r) {
      const std::int64_t i = r + c * m;
      const float d = static_cast<float>(rows[r] * cols[c]) + kCoverSlack;
      const float q = acc[i] / d;
      out[i] = q + in[i];
    }
}

}  // namespace velkor::bench
