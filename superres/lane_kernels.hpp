// The lane kernels of the upscaling pass: the regression of patches by
// their chosen regressors, the hash distances and the anchor scores, each
// sum kept in ascending term order with the patches side by side in lanes.
// Level code (simd/level_begin.hpp): included by superres/lane_pass_body.hpp
// inside a level, after the headers it needs (superres/pass_plan.hpp,
// simd/lanes.hpp, <array>, <utility>, <algorithm>).
#pragma once

namespace velkor::VELKOR_LEVEL_NS {

using lanes::F;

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
#if defined(VELKOR_LANES_AVX2)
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
inline PairKernel pairKernel(std::int64_t vectors) {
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

inline RegressKernel regressOneKernel(std::int64_t vectors) {
  static constexpr RegressKernel kernels[] = {regressOne<1>,  regressOne<2>,  regressOne<3>,  regressOne<4>,
                                              regressOne<5>,  regressOne<6>,  regressOne<7>,  regressOne<8>,
                                              regressOne<9>,  regressOne<10>, regressOne<11>, regressOne<12>,
                                              regressOne<13>, regressOne<14>, regressOne<15>, regressOne<16>};
  static_assert(sizeof kernels / sizeof kernels[0] * kLanes == PassPlan::kLaneDimLimit);
  return kernels[vectors - 1];
}

// Predicts `patches` (1 .. kTogether) patches that share regressor r.
inline void regressTogether(const float* r, RegressorSteps steps, std::int64_t dim, std::int64_t vectors, int patches,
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

inline void hashLanes(const float* unit, const float* centres, const float* thresholds, std::int64_t dim,
                      std::int32_t bits, std::int32_t* code) {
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

inline void scoreSharedRun(int patches, const float* run, const float* const* unit, std::int64_t dim,
                           std::int64_t stride, F* scores) {
  using Kernel = void (*)(const float*, const float* const*, std::int64_t, std::int64_t, F*);
  static constexpr Kernel kernels[] = {scoreShared<1>, scoreShared<2>, scoreShared<3>, scoreShared<4>,
                                       scoreShared<5>, scoreShared<6>, scoreShared<7>, scoreShared<8>};
  static_assert(sizeof kernels / sizeof kernels[0] == kRunsAtOnce);
  kernels[patches - 1](run, unit, dim, stride, scores);
}

// One run for each lane, lane l's against its own unit patch: the lanes'
// offsets in the unit patches are then constants, and all kLanes sums
// stay in registers.
inline void scoreEachLane(const float* const* anchors, const float* unit, std::int64_t dim, std::int64_t stride,
                          F* scores) {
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

}  // namespace velkor::VELKOR_LEVEL_NS
