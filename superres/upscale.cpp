// The upscaling pass: clear, visit the patch grid, blend.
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

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "parallel/threads.hpp"
#include "superres/interrupt.hpp"
#include "superres/lane_orientation.hpp"
#include "superres/lanes.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor {
namespace {

using lanes::F;
constexpr int kLanes = lanes::kWidth;

// Lane groups per batch, at most. A regressor that several of the batch's
// patches chose is read once for all of them, so larger batches read
// fewer; the batch's canonical patches and predictions (about 450 bytes a
// patch at side 7, some 450 KB in all) should still stay in the core's
// second-level cache. Measured with the default models, this is about the
// best size. A thread that can get fewer lane groups (a small image, a
// small tile) keeps room for those only.
constexpr std::int64_t kBatchGroups = 128;

// Lane groups prepared together: each step of the preparation is a chain
// of sums as long as the patch, and two groups' chains side by side keep
// the vector unit busy where one group's would leave it waiting.
constexpr int kPrepared = 2;

// The grid, split into tiles that threads take as they come free, so that
// a slow core holds no one up. Along each axis, chunks of `width` positions
// alternate with seams of `seam` positions, seam i lying between chunks i
// and i + 1. The seam is the least number of positions that keeps the
// patches of two neighbouring chunks apart, and a chunk is at least as
// wide, so along an axis a part's patches reach no pixel of any part but
// its two neighbours. A tile is a column part (chunk or seam) times a row
// part. The tiles belong to four rounds (column part named first): chunk x
// chunk, seam x chunk, chunk x seam, seam x seam. No two tiles of one round
// reach a common pixel, so no two threads ever add to the same pixel at
// once and the additions need no atomics; a tile waits only for the tiles
// of earlier rounds next to it, so each pixel still receives its terms
// round by round, in an order that depends on the grid alone.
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

// The tiles in the order threads take them, round after round.
struct Tiles {
  Axis cols, rows;
  std::int64_t perRound() const noexcept { return cols.count * rows.count; }
  std::int64_t count() const noexcept { return 4 * perRound(); }
  struct Tile {
    int round;
    std::int64_t col, row;  // chunk or seam index along each axis
    int colKind() const noexcept { return round & 1; }
    int rowKind() const noexcept { return round >> 1; }
  };
  Tile at(std::int64_t t) const noexcept {
    const std::int64_t rest = t % perRound();
    return {static_cast<int>(t / perRound()), rest / rows.count, rest % rows.count};
  }
  std::int64_t indexOf(int round, std::int64_t col, std::int64_t row) const noexcept {
    return round * perRound() + col * rows.count + row;
  }
  // Calls visit(t) for every tile t of an earlier round whose patches may
  // reach a pixel of tile `tile`'s: the parts next to its own on both axes.
  template <class Visit>
  void forEachEarlierNeighbour(const Tile& tile, Visit&& visit) const {
    const std::int64_t colPart = 2 * tile.col + tile.colKind(), rowPart = 2 * tile.row + tile.rowKind();
    for (int round = 0; round < tile.round; ++round) {
      const int colKind = round & 1, rowKind = round >> 1;
      for (std::int64_t i = tile.col - 1; i <= tile.col + 1; ++i) {
        if (i < 0 || i >= cols.count || std::abs(2 * i + colKind - colPart) > 1) continue;
        for (std::int64_t j = tile.row - 1; j <= tile.row + 1; ++j)
          if (j >= 0 && j < rows.count && std::abs(2 * j + rowKind - rowPart) <= 1) visit(indexOf(round, i, j));
      }
    }
  }
};

// One flag per tile, set with release order when the tile is done.
class DoneFlags {
 public:
  explicit DoneFlags(std::int64_t count)
      : count_(count),
        flags_(static_cast<std::atomic<bool>*>(allocateBytes(byteSize(count, sizeof(std::atomic<bool>))))) {
    for (std::int64_t i = 0; i < count_; ++i) new (flags_ + i) std::atomic<bool>(false);
  }
  DoneFlags(const DoneFlags&) = delete;
  DoneFlags& operator=(const DoneFlags&) = delete;
  ~DoneFlags() {
    for (std::int64_t i = 0; i < count_; ++i) flags_[i].~atomic();
    releaseBytes(flags_);
  }
  void set(std::int64_t i) const noexcept { flags_[i].store(true, std::memory_order_release); }
  bool isSet(std::int64_t i) const noexcept { return flags_[i].load(std::memory_order_acquire); }

 private:
  std::int64_t count_;
  std::atomic<bool>* flags_;
};

// Waits until all `team` threads have arrived. A waiting thread gives its
// core away rather than spinning on it, so that on a busy machine it does
// not hold a core that a working thread needs; with `stop`, it asks the
// host meanwhile.
void meet(std::atomic<int>& arrived, int team, StopFlag* stop) {
  arrived.fetch_add(1, std::memory_order_acq_rel);
  while (arrived.load(std::memory_order_acquire) < team) {
    if (stop != nullptr) stop->pollHost();
    std::this_thread::yield();
  }
}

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

// --- sums along the pixels, many at once -------------------------------------

// acc = A x over `count` columns of A whose row vector v of column j lies
// at j * steps.column + v * steps.vector, x read `xStride` apart: every sum
// starts at +0 and adds its terms in ascending column order, the V vectors
// held in registers.
template <int V>
void accumulateColumns(const float* a, RegressorSteps steps, const float* x, std::int64_t xStride, std::int64_t count,
                       F* acc) {
  for (int v = 0; v < V; ++v) acc[v] = lanes::zero();
  for (std::int64_t j = 0; j < count; ++j) {
    const F xj = lanes::broadcast(x[j * xStride]);
    const float* column = a + j * steps.column;
    for (int v = 0; v < V; ++v) acc[v] = acc[v] + xj * lanes::load(column + v * steps.vector);
  }
}

// y = R x for a regressor R laid out as the plan says, x read kLanes
// apart: every row's sum starts at +0 and adds its terms in ascending
// column order.
template <int V>
void regressOne(const float* r, RegressorSteps steps, std::int64_t dim, const float* const* x, float* const* y) {
  F acc[V];
  accumulateColumns<V>(r, steps, x[0], kLanes, dim, acc);
  for (int v = 0; v < V; ++v) lanes::store(y[0] + v * kLanes, acc[v]);
}

// A value the compiler must hold in a register: a vector read once and
// used several times is then loaded once, not folded into each use as a
// fresh load. Changes no value.
inline F inRegister(F v) {
#if (defined(__GNUC__) || defined(__clang__)) && defined(__AVX__) && !defined(VELKOR_LANES_ELEMENTWISE)
  asm("" : "+x"(v));
#endif
  return v;
}

// The same for P patches and one regressor, for the VB row vectors from
// `firstVector` on: each column of R is read once for all P patches.
template <int VB, int P>
void regressRows(const float* r, RegressorSteps steps, std::int64_t dim, const float* const* x, float* const* y,
                 std::int64_t firstVector) {
  F acc[P][VB];
  for (int p = 0; p < P; ++p)
    for (int v = 0; v < VB; ++v) acc[p][v] = lanes::zero();
  const float* column = r + firstVector * steps.vector;
  for (std::int64_t j = 0; j < dim; ++j, column += steps.column) {
    F xj[P];
    for (int p = 0; p < P; ++p) xj[p] = lanes::broadcast(x[p][j * kLanes]);
    for (int v = 0; v < VB; ++v) {
      const F rv = inRegister(lanes::load(column + v * steps.vector));
      for (int p = 0; p < P; ++p) acc[p][v] = acc[p][v] + xj[p] * rv;
    }
  }
  for (int p = 0; p < P; ++p)
    for (int v = 0; v < VB; ++v) lanes::store(y[p] + (firstVector + v) * kLanes, acc[p][v]);
}

// Two patches with two different regressors, side by side: for short
// predictions, one patch's V sums are too few to hide the latency of the
// additions.
template <int V>
void regressPair(const float* r0, const float* r1, RegressorSteps steps, std::int64_t dim, const float* x0,
                 const float* x1, float* y0, float* y1) {
  F a0[V], a1[V];
  for (int v = 0; v < V; ++v) a0[v] = a1[v] = lanes::zero();
  for (std::int64_t j = 0; j < dim; ++j) {
    const F u0 = lanes::broadcast(x0[j * kLanes]), u1 = lanes::broadcast(x1[j * kLanes]);
    for (int v = 0; v < V; ++v) {
      a0[v] = a0[v] + u0 * lanes::load(r0 + j * steps.column + v * steps.vector);
      a1[v] = a1[v] + u1 * lanes::load(r1 + j * steps.column + v * steps.vector);
    }
  }
  for (int v = 0; v < V; ++v) {
    lanes::store(y0 + v * kLanes, a0[v]);
    lanes::store(y1 + v * kLanes, a1[v]);
  }
}

using PairKernel = void (*)(const float*, const float*, RegressorSteps, std::int64_t, const float*, const float*,
                            float*, float*);
constexpr std::int64_t kPairedVectors = 4;  // predictions of at most this many vectors go in pairs
PairKernel pairKernel(std::int64_t vectors) {
  static constexpr PairKernel kernels[] = {regressPair<1>, regressPair<2>, regressPair<3>, regressPair<4>};
  static_assert(sizeof kernels / sizeof kernels[0] == kPairedVectors);
  return kernels[vectors - 1];
}

using RegressKernel = void (*)(const float*, RegressorSteps, std::int64_t, const float* const*, float* const*);

// The most patches predicted together, and the most row vectors each
// kernel keeps for them: P x VB sums in registers.
constexpr int kTogether = 3;
constexpr int kRowVectors[kTogether + 1] = {0, 0, 4, 3};

// All V row vectors of P patches, in blocks as even as the register budget
// allows (seven vectors for three patches: 2, 2 and 3).
template <int V, int P, int First = 0>
void regressBlocks(const float* r, RegressorSteps steps, std::int64_t dim, const float* const* x, float* const* y) {
  constexpr int remaining = V - First;
  if constexpr (remaining > 0) {
    constexpr int blocks = (remaining + kRowVectors[P] - 1) / kRowVectors[P];
    constexpr int size = remaining / blocks;
    regressRows<size, P>(r, steps, dim, x, y, First);
    regressBlocks<V, P, First + size>(r, steps, dim, x, y);
  }
}

template <int P, int... V>
constexpr std::array<RegressKernel, sizeof...(V)> blockKernels(std::integer_sequence<int, V...>) {
  return {regressBlocks<V + 1, P>...};
}

RegressKernel regressOneKernel(std::int64_t vectors) {
  static constexpr RegressKernel kernels[] = {regressOne<1>,  regressOne<2>,  regressOne<3>,  regressOne<4>,
                                              regressOne<5>,  regressOne<6>,  regressOne<7>,  regressOne<8>,
                                              regressOne<9>,  regressOne<10>, regressOne<11>, regressOne<12>,
                                              regressOne<13>, regressOne<14>, regressOne<15>, regressOne<16>};
  static_assert(sizeof kernels / sizeof kernels[0] * kLanes == PassPlan::kLaneDimLimit);
  return kernels[vectors - 1];
}

// Predicts `patches` (1 .. kTogether) patches that share regressor r.
void regressTogether(const float* r, RegressorSteps steps, std::int64_t dim, std::int64_t vectors, int patches,
                     const float* const* x, float* const* y) {
  constexpr int kVectors = PassPlan::kLaneDimLimit / kLanes;
  static constexpr auto two = blockKernels<2>(std::make_integer_sequence<int, kVectors>());
  static constexpr auto three = blockKernels<3>(std::make_integer_sequence<int, kVectors>());
  static_assert(kTogether == 3);
  if (patches == 1) return regressOneKernel(vectors)(r, steps, dim, x, y);
  (patches == 2 ? two : three)[vectors - 1](r, steps, dim, x, y);
}

// Squared distances of the lanes' unit patches to centres first .. first +
// B - 1; each lane sums in ascending pixel order. Sets the bits of `code`.
template <int B>
void hashBlock(const float* unit, const float* centres, const float* thresholds, std::int64_t dim, std::int32_t first,
               std::int32_t* code) {
  F distance[B];
  for (int b = 0; b < B; ++b) distance[b] = lanes::zero();
  for (std::int64_t j = 0; j < dim; ++j) {
    const F u = lanes::load(unit + j * kLanes);
    for (int b = 0; b < B; ++b) {
      const F diff = u - lanes::broadcast(centres[(first + b) * dim + j]);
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

// At most this many patches scored against one run of anchors at once:
// one per lane, so that once their scores are transposed the patches
// choose side by side.
constexpr int kRunsAtOnce = kLanes;

// Absolute scores of one run of kLanes anchors against P unit patches (of
// any lanes) that share it: the run is read once for all of them, and each
// anchor's sum adds its terms in ascending pixel order. Only the order of
// the magnitudes matters; clearing the sign bit orders them as |s| does
// (-0 and +0 compare equal, a NaN compares false).
template <int P>
void scoreShared(const float* run, const float* const* unit, std::int64_t dim, std::int64_t stride, F* scores) {
  F acc[P];
  for (int p = 0; p < P; ++p) acc[p] = lanes::zero();
  for (std::int64_t j = 0; j < dim; ++j) {
    const F a = inRegister(lanes::load(run + j * stride));
    for (int p = 0; p < P; ++p) acc[p] = acc[p] + lanes::broadcast(unit[p][j * kLanes]) * a;
  }
  for (int p = 0; p < P; ++p) scores[p] = lanes::magnitude(acc[p]);
}

void scoreSharedRun(int patches, const float* run, const float* const* unit, std::int64_t dim, std::int64_t stride,
                    F* scores) {
  using Kernel = void (*)(const float*, const float* const*, std::int64_t, std::int64_t, F*);
  static constexpr Kernel kernels[] = {scoreShared<1>, scoreShared<2>, scoreShared<3>, scoreShared<4>,
                                       scoreShared<5>, scoreShared<6>, scoreShared<7>, scoreShared<8>};
  static_assert(sizeof kernels / sizeof kernels[0] == kRunsAtOnce);
  kernels[patches - 1](run, unit, dim, stride, scores);
}

// One run for each lane, lane l's against its own unit patch: the lanes'
// offsets in the unit patches are then constants, and all kLanes sums
// stay in registers.
void scoreEachLane(const float* const* anchors, const float* unit, std::int64_t dim, std::int64_t stride, F* scores) {
  F acc[kLanes];
  const float* a[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    acc[l] = lanes::zero();
    a[l] = anchors[l];
  }
  for (std::int64_t j = 0; j < dim; ++j)
    for (int l = 0; l < kLanes; ++l)
      acc[l] = acc[l] + lanes::broadcast(unit[j * kLanes + l]) * lanes::load(a[l] + j * stride);
  for (int l = 0; l < kLanes; ++l) scores[l] = lanes::magnitude(acc[l]);
}

// Whether a thread should go on: the calling thread also asks the host.
struct Progress {
  StopFlag& stop;
  bool caller;
  bool keepGoing() const noexcept { return caller ? !stop.pollHost() : !stop.stopped(); }
};

// --- patches of at most kLaneDimLimit pixels, kLanes at a time ---------------

// Lanes past the grid repeat the last real patch, so they compute on real
// values; their results are dropped.
struct LaneGroup {
  std::int64_t top;  // lane 0's top-left pixel
  std::int64_t row;  // lane 0's top row
  int lanes;         // real patches
  std::int32_t moves[kLanes];
  bool negate[kLanes];
  std::int32_t code[kLanes];  // the hash codes
  std::int32_t regressor[kLanes];
};

// The patches of a batch grouped by a key (the regressor they chose, or
// their bucket), each group in grid order. Patch p is lane p % kLanes of
// lane group p / kLanes.
class PatchGroups {
 public:
  // Twice as many slots as patches, so that probes stay short; the top
  // bits of a multiplicative hash pick the slot.
  explicit PatchGroups(std::int64_t groups)
      : slotBits_(slotBitsFor(2 * groups * kLanes)),
        slots_(std::uint32_t{1} << slotBits_),
        slotKey_(slots_),
        slotGroup_(slots_),
        key_(groups * kLanes),
        start_(groups * kLanes + 1),
        members_(groups * kLanes),
        groupOf_(groups * kLanes) {}

  // Groups the patches by key(group, lane), a value from 0 to 2^31 - 1.
  template <class Key>
  void build(const LaneGroup* groups, std::int64_t groupCount, Key key) {
    slotKey_.fill(-1);
    count_ = 0;
    for (std::int64_t g = 0; g < groupCount; ++g)
      for (int l = 0; l < groups[g].lanes; ++l) {
        const std::int32_t r = key(groups[g], l);
        std::uint32_t slot = (static_cast<std::uint32_t>(r) * 2654435761u) >> (32 - slotBits_);
        while (slotKey_[slot] != -1 && slotKey_[slot] != r) slot = (slot + 1) & (slots_ - 1);
        if (slotKey_[slot] == -1) {
          slotKey_[slot] = r;
          slotGroup_[slot] = static_cast<std::int32_t>(count_);
          key_[count_] = r;
          start_[count_ + 1] = 0;
          ++count_;
        }
        const std::int32_t group = slotGroup_[slot];
        groupOf_[g * kLanes + l] = group;
        ++start_[group + 1];
      }
    start_[0] = 0;
    for (std::int64_t i = 0; i < count_; ++i) start_[i + 1] += start_[i];
    // Each group's members in grid order, placed from its start on.
    for (std::int64_t g = 0; g < groupCount; ++g)
      for (int l = 0; l < groups[g].lanes; ++l) {
        const std::int32_t group = groupOf_[g * kLanes + l];
        members_[start_[group]++] = static_cast<std::int32_t>(g * kLanes + l);
      }
    for (std::int64_t i = count_; i > 0; --i) start_[i] = start_[i - 1];
    start_[0] = 0;
  }

  std::int64_t count() const noexcept { return count_; }
  std::int32_t key(std::int64_t group) const noexcept { return key_[group]; }
  const std::int32_t* begin(std::int64_t group) const noexcept { return members_.data() + start_[group]; }
  const std::int32_t* end(std::int64_t group) const noexcept { return members_.data() + start_[group + 1]; }

 private:
  static int slotBitsFor(std::int64_t least) {
    int bits = 1;
    while ((std::int64_t{1} << bits) < least) ++bits;
    return bits;
  }
  int slotBits_;
  std::uint32_t slots_;
  Buffer<std::int32_t> slotKey_, slotGroup_, key_, start_, members_, groupOf_;
  std::int64_t count_ = 0;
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
    for (int i = 0; i < kLanes; ++i) {
      patchRows_[i] = i < side_ ? 0xffffffffu : 0u;
      patchSigns_[i] = i < side_ ? 0x80000000u : 0u;
      noSigns_[i] = 0u;
      reversedRows_[i] = i < side_ ? static_cast<std::int32_t>(side_ - 1 - i) : i;
      for (int move = 0; move < 8; ++move)
        rowOrder_[move][i] = plan_.columnMoves[move].reverseRows ? reversedRows_[i] : i;
      for (int l = 0; l < kLanes; ++l) {
        // Lane i of the vectors moved down l rows holds row (i - l) mod
        // kLanes of the patch's column: in the upper vector from lane l
        // on, in the lower one before it.
        const int row = (i - l + kLanes) % kLanes;
        const bool inPatch = row < side_;
        upperRows_[l][i] = inPatch && i >= l ? 0xffffffffu : 0u;
        lowerRows_[l][i] = inPatch && i < l ? 0xffffffffu : 0u;
        upperSigns_[l][i] = upperRows_[l][i] & 0x80000000u;
        lowerSigns_[l][i] = lowerRows_[l][i] & 0x80000000u;
      }
    }
    for (int move = 0; move < 8; ++move)
      for (int l = 0; l < kLanes; ++l)
        for (int i = 0; i < kLanes; ++i) shiftedOrder_[move][l][i] = rowOrder_[move][(i - l + kLanes) % kLanes];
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
    byBucket_.build(groups_.data(), groupCount, [](const LaneGroup& g, int l) { return g.code[l]; });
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
    byRegressor_.build(groups_.data(), groupCount, [](const LaneGroup& g, int l) { return g.regressor[l]; });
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
      const lanes::I& order = shiftedOrder_[move][l];
      const bool negate = group.negate[l];
      const lanes::U& upperSign = negate ? upperSigns_[l] : noSigns_;
      const lanes::U& lowerSign = negate ? lowerSigns_[l] : noSigns_;
      const bool spills = l + side_ > kLanes;
      for (std::int64_t jc = 0; jc < side_; ++jc) {
        const F v = lanes::permute(from[moves.column[jc]], order);
        upper[jc] = upper[jc] + lanes::maskAndFlip(v, upperRows_[l], upperSign);
        if (spills) lower[jc] = lower[jc] + lanes::maskAndFlip(v, lowerRows_[l], lowerSign);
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
      const lanes::U& sign = group.negate[l] ? patchSigns_ : noSigns_;
      F restored[kLanes];
      for (std::int64_t jc = 0; jc < side_; ++jc)
        restored[jc] = lanes::maskAndFlip(lanes::permute(from[moves.column[jc]], rowOrder_[move]), patchRows_, sign);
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
  // For reverting by columns: all bits in the rows of a patch; the sign bit
  // there, or nowhere; row i read from row side - 1 - i.
  lanes::U patchRows_, patchSigns_, noSigns_;
  lanes::I reversedRows_;
  // Per move, the order in which a reverted column takes its rows.
  lanes::I rowOrder_[8];
  // For reverting and adding a group in registers, per move and lane l:
  // the rows that a reverted column moved down l rows takes from the
  // prediction's column; and per lane, the lanes of the upper and of the
  // lower vector that hold rows of the patch, and their sign bits.
  lanes::I shiftedOrder_[8][kLanes];
  lanes::U upperRows_[kLanes], lowerRows_[kLanes], upperSigns_[kLanes], lowerSigns_[kLanes];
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

// One thread's share of the grid, with its own scratch.
class Worker {
 public:
  Worker(const VelkorSuperRes& model, const Accumulator& sink, std::int64_t batchGroups) {
    if (model.passPlan().inLanes)
      lanes_ = std::make_unique<LanePass>(model, sink, batchGroups);
    else
      patches_ = std::make_unique<PatchPass>(model, sink);
  }
  void tile(const float* in, std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin, std::int64_t rowEnd,
            const Progress& progress) {
    if (colBegin >= colEnd || rowBegin >= rowEnd) return;
    if (lanes_)
      lanes_->tile(in, colBegin, colEnd, rowBegin, rowEnd, progress);
    else
      patches_->tile(in, colBegin, colEnd, rowBegin, rowEnd, progress);
  }

 private:
  std::unique_ptr<LanePass> lanes_;
  std::unique_ptr<PatchPass> patches_;
};

}  // namespace

void VelkorSuperRes::upscaleImagePar(float* out, const float* in, std::int64_t m, std::int64_t n,
                                     const Interrupt& interrupt) const {
  const std::int64_t total = m * n;
  if (total == 0) return;
  const std::int64_t side = this->side(), stride = stride_, margin = margin_;
  const std::int64_t lastRow = m - side - margin, lastCol = n - side - margin;
  const std::int64_t rowPositions = lastRow >= margin ? (lastRow - margin) / stride + 1 : 0;
  const std::int64_t colPositions = lastCol >= margin ? (lastCol - margin) / stride + 1 : 0;
  // A patch of no pixels adds nothing anywhere.
  const bool patches = rowPositions > 0 && colPositions > 0 && dim() > 0;
  Buffer<float> accumulator(total);
  float* acc = accumulator.data();
  const Buffer<std::int32_t> rowCover = coverage(m, rowPositions, side, margin, stride);
  const Buffer<std::int32_t> colCover = coverage(n, colPositions, side, margin, stride);
  const std::int32_t* rowCount = rowCover.data();
  const std::int32_t* colCount = colCover.data();
  // Column parts as narrow as allowed; row parts long, so that few patches
  // fall in the row seams, whose lanes are partly empty.
  const Tiles tiles{Axis(colPositions, (side - 1) / stride, 4), Axis(rowPositions, (side - 1) / stride, 256)};
  const DoneFlags done(patches ? tiles.count() : 0);
  std::atomic<std::int64_t> nextTile{0}, tilesDone{0};
  std::atomic<bool> outOfMemory{false};
  StopFlag stop(interrupt);
  const Accumulator sink{acc, m, side};

  // The team's two meeting points: the image cleared, the tiles done.
  std::atomic<int> cleared{0}, finished{0};

#pragma omp parallel default(none)                                                                           \
    shared(acc, total, in, out, m, n, patches, rowPositions, colPositions, tiles, done, nextTile, tilesDone, \
           outOfMemory, stop, sink, rowCount, colCount, cleared, finished)
  {
    const int team = omp_get_num_threads();
    // The thread that made the call is thread 0 of the team; only it asks
    // the host whether the user interrupted.
    const bool caller = omp_get_thread_num() == 0;
#pragma omp for schedule(static) nowait
    for (std::int64_t i = 0; i < total; ++i) acc[i] = 0.0f;
    meet(cleared, team, caller ? &stop : nullptr);

    if (patches) {
      const Progress progress{stop, caller};
      // A thread without scratch takes no tile; the call then fails as a
      // whole.
      std::unique_ptr<Worker> worker;
      // A batch holds at most the lane groups that the thread can get: the
      // whole grid when it is alone, else the largest tile.
      const std::int64_t cols = team == 1 ? colPositions : std::max(tiles.cols.width, tiles.cols.seam);
      const std::int64_t rows = team == 1 ? rowPositions : std::max(tiles.rows.width, tiles.rows.seam);
      const std::int64_t laneGroups =
          std::min(cols, colPositions) * ((std::min(rows, rowPositions) + kLanes - 1) / kLanes);
      try {
        const std::int64_t batchGroups = laneGroups < kBatchGroups ? laneGroups : kBatchGroups;
        worker = std::make_unique<Worker>(*this, sink, batchGroups > 0 ? batchGroups : 1);
      } catch (const std::bad_alloc&) {
        outOfMemory.store(true);
      }
      const auto abandoned = [&] { return stop.stopped() || outOfMemory.load(std::memory_order_relaxed); };
      if (team == 1) {
        // Alone, the thread visits the grid in plain order.
        if (worker) worker->tile(in, 0, colPositions, 0, rowPositions, progress);
      } else {
        // The calling thread asks once before any work, whether or not it
        // gets a tile of its own, and then until the last tile is done.
        if (caller) stop.pollHost();
        for (std::int64_t t = nextTile.fetch_add(1); t < tiles.count() && !abandoned(); t = nextTile.fetch_add(1)) {
          const Tiles::Tile tile = tiles.at(t);
          // Earlier rounds' tiles next to this one must be done; meanwhile
          // the calling thread keeps asking the host, so that an interrupt
          // is seen while other threads work.
          tiles.forEachEarlierNeighbour(tile, [&](std::int64_t u) {
            while (!done.isSet(u) && !abandoned()) {
              if (caller) stop.pollHost();
              std::this_thread::yield();
            }
          });
          if (worker && !abandoned())
            worker->tile(in, tiles.cols.begin(tile.col, tile.colKind()), tiles.cols.end(tile.col, tile.colKind()),
                         tiles.rows.begin(tile.row, tile.rowKind()), tiles.rows.end(tile.row, tile.rowKind()),
                         progress);
          done.set(t);
          tilesDone.fetch_add(1, std::memory_order_release);
        }
        if (caller)
          while (tilesDone.load(std::memory_order_acquire) < tiles.count() && !abandoned()) {
            stop.pollHost();
            std::this_thread::yield();
          }
      }
    }
    // Nobody asks the host here, so every thread sees the same answer
    // after it: nothing changes either flag once all have met. `out` may
    // be `in`: each pixel reads its own input before it is written.
    meet(finished, team, nullptr);
    if (!stop.stopped() && !outOfMemory.load()) {
#pragma omp for schedule(static) nowait
      for (std::int64_t c = 0; c < n; ++c)
        for (std::int64_t r = 0; r < m; ++r) {
          const std::int64_t i = r + c * m;
          const float d = static_cast<float>(rowCount[r] * colCount[c]) + kCoverSlack;
          const float q = acc[i] / d;
          out[i] = q + in[i];
        }
    }
  }
  if (outOfMemory.load()) throw std::bad_alloc();
  stop.throwIfStopped();
}

}  // namespace velkor
