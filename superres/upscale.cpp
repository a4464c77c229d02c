// The upscaling pass: clear, visit the patch grid, blend.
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
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include "superres/velkor_superres.hpp"

namespace velkor {
namespace {

constexpr int kLanes = 8;
// Patches larger than this go one at a time: the per-call move tables and
// the lane buffers grow with dim, and such patches fill the lanes anyway.
constexpr std::int64_t kMaxLaneDim = 1024;

// The block of iterations 0 .. count - 1 that a static schedule without
// chunk size gives to thread t of `threads`: contiguous, sizes differing by
// at most one, the larger blocks first.
struct Block {
  std::int64_t begin, end;
};
Block staticBlock(std::int64_t count, int t, int threads) {
  const std::int64_t q = count / threads, r = count % threads;
  const std::int64_t begin = t * q + std::min<std::int64_t>(t, r);
  return {begin, begin + q + (t < r ? 1 : 0)};
}

int orientation(const std::uint8_t* flags) {
  return (flags[kTranspose] != 0 ? 1 : 0) | (flags[kFlipLeftRight] != 0 ? 2 : 0) |
         (flags[kFlipUpDown] != 0 ? 4 : 0);
}

// Adds one restored patch into the image buffers. Columns that another
// thread's patches reach as well take atomic additions; the rest are the
// thread's own and take plain ones.
struct Accumulator {
  float* acc;
  std::int32_t* cnt;
  std::int64_t m, side, sharedUpTo, sharedFrom;

  void add(std::int64_t topLeft, std::int64_t col, const float* restored) const noexcept {
    for (std::int64_t j = 0; j < side; ++j) {
      float* a = acc + topLeft + j * m;
      std::int32_t* k = cnt + topLeft + j * m;
      const float* v = restored + j * side;
      if (col + j <= sharedUpTo || col + j >= sharedFrom) {
        for (std::int64_t i = 0; i < side; ++i) {
#pragma omp atomic
          a[i] += v[i];
#pragma omp atomic
          k[i] += 1;
        }
      } else {
        for (std::int64_t i = 0; i < side; ++i) {
          a[i] = a[i] + v[i];
          k[i] = k[i] + 1;
        }
      }
    }
  }
};

// Where each move reads from, for the 8 orientations (transpose, left-right
// and up-down mirrors; the sign is separate): out[j] = in[index[o][j]].
struct MoveTables {
  // Empty when `dim` is 0: the pass then does not use them.
  MoveTables(const Velkor& v, std::int64_t dim) : apply(8 * dim), revert(8 * dim) {
    if (dim == 0) return;
    Buffer<float> probe(dim), moved(dim);
    for (std::int64_t j = 0; j < dim; ++j) probe[j] = static_cast<float>(j);  // exact up to 2^24
    for (int o = 0; o < 8; ++o) {
      const std::uint8_t flags[kFlagCount] = {std::uint8_t(o & 1), 0, std::uint8_t(o >> 1 & 1),
                                              std::uint8_t(o >> 2 & 1)};
      v.applyInto(moved.data(), flags, probe.data());
      for (std::int64_t j = 0; j < dim; ++j) apply[o * dim + j] = static_cast<std::int32_t>(moved[j]);
      v.revertInto(moved.data(), flags, probe.data());
      for (std::int64_t j = 0; j < dim; ++j) revert[o * dim + j] = static_cast<std::int32_t>(moved[j]);
    }
  }
  Buffer<std::int32_t> apply, revert;
};

// Scratch of one thread, allocated once per call.
struct LaneScratch {
  LaneScratch(std::int64_t dim, std::int64_t maxBucket)
      : raw(dim * kLanes), canonical(dim * kLanes), unit(dim * kLanes), column(dim),
        unitColumn(dim), prediction(dim), restored(dim), scores(std::max<std::int64_t>(maxBucket, 1)) {}
  Buffer<float> raw, canonical, unit;         // dim x kLanes, lanes innermost
  Buffer<float> column, unitColumn, prediction, restored, scores;
};

struct PatchScratch {
  explicit PatchScratch(std::int64_t dim)
      : raw(dim), canonical(dim), unit(dim), prediction(dim), restored(dim) {}
  Buffer<float> raw, canonical, unit, prediction, restored;
};

void passOnePatchAtATime(const VelkorSuperRes& model, const float* in, std::int64_t m,
                         std::int64_t c, std::int64_t rowPositions, const Accumulator& sink,
                         PatchScratch& s) {
  const std::int64_t side = model.side(), dim = model.dim();
  std::uint8_t flags[kFlagCount];
  for (std::int64_t rp = 0; rp < rowPositions; ++rp) {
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
    sink.add(topLeft, c, s.restored.data());
  }
}

void passInLanes(const VelkorSuperRes& model, const float* in, std::int64_t m, std::int64_t c,
                 std::int64_t rowPositions, const MoveTables& moves, const Accumulator& sink,
                 LaneScratch& s) {
  const std::int64_t side = model.side(), dim = model.dim(), stride = model.stride();
  const std::int32_t hashBits = model.hashBits();
  const std::int64_t anchorCount = model.anchorCount();
  const float* f = model.filters();
  const float* centres = model.hashCentres().data();
  const float* thresholds = model.hashThresholds().data();
  const std::int32_t* bucketCounts = model.bucketCounts().data();
  const std::int32_t* bucketStarts = model.bucketStarts().data();
  const float* regressors = model.regressors().data();
  const float dimAsSingle = static_cast<float>(dim);
  float* raw = s.raw.data();
  float* canon = s.canonical.data();
  float* unit = s.unit.data();

  for (std::int64_t first = 0; first < rowPositions; first += kLanes) {
    const int lanes = static_cast<int>(std::min<std::int64_t>(kLanes, rowPositions - first));
    const std::int64_t top = model.margin() + first * stride + c * m;  // lane 0's top-left pixel

    // Extract: lane l holds the patch at row position first + l. Lanes past
    // the grid repeat the last real patch, so they compute on real values;
    // their results are dropped.
    for (std::int64_t jc = 0; jc < side; ++jc)
      for (std::int64_t k = 0; k < side; ++k) {
        const float* src = in + top + k + jc * m;
        float* dst = raw + (k + jc * side) * kLanes;
        if (stride == 1 && lanes == kLanes) {
          for (int l = 0; l < kLanes; ++l) dst[l] = src[l];
        } else {
          for (int l = 0; l < kLanes; ++l) dst[l] = src[std::min(l, lanes - 1) * stride];
        }
      }

    // Filter responses, each lane summing in ascending pixel order.
    float r0[kLanes] = {}, r1[kLanes] = {}, r2[kLanes] = {};
    for (std::int64_t j = 0; j < dim; ++j) {
      const float f0 = f[3 * j], f1 = f[3 * j + 1], f2 = f[3 * j + 2];
      const float* p = raw + j * kLanes;
      for (int l = 0; l < kLanes; ++l) {
        r0[l] = r0[l] + p[l] * f0;
        r1[l] = r1[l] + p[l] * f1;
        r2[l] = r2[l] + p[l] * f2;
      }
    }
    std::uint8_t flags[kLanes][kFlagCount];
    for (int l = 0; l < kLanes; ++l) decideFlags(flags[l], r0[l], r1[l], r2[l]);

    // Canonical patches: a permutation per lane, and the sign.
    for (int l = 0; l < kLanes; ++l) {
      const std::int32_t* from = moves.apply.data() + orientation(flags[l]) * dim;
      if (flags[l][kNegate] != 0) {
        for (std::int64_t j = 0; j < dim; ++j) canon[j * kLanes + l] = flipSign(raw[from[j] * kLanes + l]);
      } else {
        for (std::int64_t j = 0; j < dim; ++j) canon[j * kLanes + l] = raw[from[j] * kLanes + l];
      }
    }

    // Centre and normalise, lane by lane in the same order as one patch.
    float sum[kLanes] = {}, squares[kLanes] = {}, mean[kLanes], scale[kLanes];
    for (std::int64_t j = 0; j < dim; ++j)
      for (int l = 0; l < kLanes; ++l) sum[l] = sum[l] + canon[j * kLanes + l];
    for (int l = 0; l < kLanes; ++l) mean[l] = sum[l] / dimAsSingle;
    for (std::int64_t j = 0; j < dim; ++j)
      for (int l = 0; l < kLanes; ++l) {
        const float centred = canon[j * kLanes + l] - mean[l];
        canon[j * kLanes + l] = centred;
        squares[l] = squares[l] + centred * centred;
      }
    for (int l = 0; l < kLanes; ++l) scale[l] = 1.0f / std::sqrt(squares[l]);
    for (std::int64_t j = 0; j < dim; ++j)
      for (int l = 0; l < kLanes; ++l) unit[j * kLanes + l] = scale[l] * canon[j * kLanes + l];

    // Hash codes.
    std::int32_t code[kLanes] = {};
    for (std::int32_t i = 0; i < hashBits; ++i) {
      const float* centre = centres + i * dim;
      float distance[kLanes] = {};
      for (std::int64_t j = 0; j < dim; ++j) {
        const float cj = centre[j];
        for (int l = 0; l < kLanes; ++l) {
          const float diff = unit[j * kLanes + l] - cj;
          distance[l] = distance[l] + diff * diff;
        }
      }
      const float threshold = thresholds[i];
      for (int l = 0; l < kLanes; ++l)
        if (distance[l] <= threshold) code[l] += std::int32_t{1} << i;
    }

    // Per lane: choose the regressor, predict, restore, add.
    for (int l = 0; l < lanes; ++l) {
      float* x = s.column.data();
      for (std::int64_t j = 0; j < dim; ++j) x[j] = canon[j * kLanes + l];
      const std::int64_t count = bucketCounts[code[l]], start = bucketStarts[code[l]];
      const float* regressor = model.defaultRegressor().data();
      if (count == 1) {
        regressor = regressors + start * dim * dim;
      } else if (count > 1) {
        // Scores of all the bucket's anchors at once: anchor k's sum still
        // adds its terms in ascending pixel order.
        float* score = s.scores.data();
        const float* byPixel = model.anchorsByPixel().data() + start;
        for (std::int64_t k = 0; k < count; ++k) score[k] = 0.0f;
        for (std::int64_t j = 0; j < dim; ++j) {
          const float uj = unit[j * kLanes + l];
          const float* a = byPixel + j * anchorCount;
          for (std::int64_t k = 0; k < count; ++k) score[k] = score[k] + uj * a[k];
        }
        std::int64_t best = 0;
        float bestScore = score[0] < 0.0f ? -score[0] : score[0];
        for (std::int64_t k = 1; k < count; ++k) {
          const float sk = score[k] < 0.0f ? -score[k] : score[k];
          if (sk > bestScore) {
            best = k;
            bestScore = sk;
          }
        }
        regressor = regressors + (start + best) * dim * dim;
      }
      float* y = s.prediction.data();
      s.prediction.fill(0.0f);
      multiplyAccumulate(regressor, x, y, dim, dim);

      const std::int32_t* from = moves.revert.data() + orientation(flags[l]) * dim;
      float* restored = s.restored.data();
      if (flags[l][kNegate] != 0) {
        for (std::int64_t j = 0; j < dim; ++j) restored[j] = flipSign(y[from[j]]);
      } else {
        for (std::int64_t j = 0; j < dim; ++j) restored[j] = y[from[j]];
      }
      sink.add(top + l * stride, c, restored);
    }
  }
}

}  // namespace

void VelkorSuperRes::upscaleImagePar(float* out, const float* in, std::int64_t m,
                                     std::int64_t n) const {
  const std::int64_t total = m * n;
  Buffer<float> accumulator(total);
  Buffer<std::int32_t> counter(total);
  float* acc = accumulator.data();
  std::int32_t* cnt = counter.data();

#pragma omp parallel for schedule(static) default(none) shared(acc, cnt, total)
  for (std::int64_t i = 0; i < total; ++i) {
    acc[i] = 0.0f;
    cnt[i] = 0;
  }

  const std::int64_t side = this->side(), dim = this->dim(), stride = stride_, margin = margin_;
  const std::int64_t lastRow = m - side - margin, lastCol = n - side - margin;
  const std::int64_t rowPositions = lastRow >= margin ? (lastRow - margin) / stride + 1 : 0;
  const std::int64_t colPositions = lastCol >= margin ? (lastCol - margin) / stride + 1 : 0;
  // A patch of no pixels adds nothing anywhere.
  if (rowPositions > 0 && colPositions > 0 && dim > 0) {
    const bool inLanes = dim <= kMaxLaneDim;
    const MoveTables moves(*this, inLanes ? dim : 0);
    std::int64_t maxBucket = 0;
    for (std::int64_t b = 0; b < bucketCounts_.size(); ++b)
      maxBucket = std::max<std::int64_t>(maxBucket, bucketCounts_[b]);
    std::atomic<bool> outOfMemory{false};

#pragma omp parallel default(none) shared(acc, cnt, in, m, side, dim, stride, margin, rowPositions, \
                                              colPositions, outOfMemory, inLanes, moves, maxBucket)
    {
      const int t = omp_get_thread_num(), threads = omp_get_num_threads();
      const Block block = staticBlock(colPositions, t, threads);
      // Image columns that another thread's patches may reach too: those up
      // to the last column of the previous block's patches, and those from
      // the first column of the next block.
      const Accumulator sink{acc, cnt, m, side,
                             block.begin > 0 ? margin + (block.begin - 1) * stride + side - 1 : -1,
                             block.end < colPositions ? margin + block.end * stride
                                                      : std::numeric_limits<std::int64_t>::max()};
      try {
        if (block.begin < block.end) {
          if (inLanes) {
            LaneScratch scratch(dim, maxBucket);
            for (std::int64_t cp = block.begin; cp < block.end; ++cp)
              passInLanes(*this, in, m, margin + cp * stride, rowPositions, moves, sink, scratch);
          } else {
            PatchScratch scratch(dim);
            for (std::int64_t cp = block.begin; cp < block.end; ++cp)
              passOnePatchAtATime(*this, in, m, margin + cp * stride, rowPositions, sink, scratch);
          }
        }
      } catch (const std::bad_alloc&) {
        outOfMemory.store(true);
      }
    }
    if (outOfMemory.load()) throw std::bad_alloc();
  }

#pragma omp parallel for schedule(static) default(none) shared(acc, cnt, in, out, total)
  for (std::int64_t i = 0; i < total; ++i) {
    const float d = static_cast<float>(cnt[i]) + 0.000001f;
    const float q = acc[i] / d;
    out[i] = q + in[i];
  }
}

}  // namespace velkor
