// The upscaling pass: clear, visit the patch grid, blend.
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "superres/velkor_superres.hpp"

namespace velkor {
namespace {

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

// The scratch of one thread, allocated once per call.
struct PatchScratch {
  explicit PatchScratch(std::int64_t dim)
      : raw(dim), canonical(dim), unit(dim), prediction(dim), restored(dim) {}
  Buffer<float> raw, canonical, unit, prediction, restored;
  std::uint8_t flags[kFlagCount] = {};
};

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
  std::atomic<bool> outOfMemory{false};

  if (rowPositions > 0 && colPositions > 0) {
#pragma omp parallel default(none) \
    shared(acc, cnt, in, m, side, dim, stride, margin, rowPositions, colPositions, outOfMemory)
    {
      const int t = omp_get_thread_num(), threads = omp_get_num_threads();
      const Block block = staticBlock(colPositions, t, threads);
      // Image columns that another thread's patches may reach too: those up
      // to the last column of the previous block's patches, and those from
      // the first column of the next block. Only they need atomic additions.
      const std::int64_t sharedUpTo =
          block.begin > 0 ? margin + (block.begin - 1) * stride + side - 1 : -1;
      const std::int64_t sharedFrom = block.end < colPositions
                                          ? margin + block.end * stride
                                          : std::numeric_limits<std::int64_t>::max();
      try {
        if (block.begin < block.end) {
          PatchScratch s(dim);
          for (std::int64_t cp = block.begin; cp < block.end; ++cp) {
            const std::int64_t c = margin + cp * stride;
            for (std::int64_t rp = 0; rp < rowPositions; ++rp) {
              const std::int64_t r = margin + rp * stride;
              const std::int64_t topLeft = r + c * m;
              for (std::int64_t j = 0; j < side; ++j)
                std::memcpy(s.raw.data() + j * side, in + topLeft + j * m,
                            static_cast<std::size_t>(side) * sizeof(float));
              obtainTransfElement(s.flags, s.raw.data());
              applyInto(s.canonical.data(), s.flags, s.raw.data());
              centreAndNormalise(s.unit.data(), s.canonical.data());
              const float* regressor = selectRegressor(s.unit.data());
              s.prediction.fill(0.0f);
              multiplyAccumulate(regressor, s.canonical.data(), s.prediction.data(), dim, dim);
              revertInto(s.restored.data(), s.flags, s.prediction.data());
              for (std::int64_t j = 0; j < side; ++j) {
                const std::int64_t col = c + j;
                float* a = acc + topLeft + j * m;
                std::int32_t* k = cnt + topLeft + j * m;
                const float* v = s.restored.data() + j * side;
                if (col <= sharedUpTo || col >= sharedFrom) {
                  for (std::int64_t i = 0; i < side; ++i) {
#pragma omp atomic
                    a[i] += v[i];
#pragma omp atomic
                    k[i] += 1;
                  }
                } else {
                  for (std::int64_t i = 0; i < side; ++i) {
                    a[i] += v[i];
                    k[i] += 1;
                  }
                }
              }
            }
          }
        }
      } catch (const std::bad_alloc&) {
        outOfMemory.store(true);
      }
    }
  }
  if (outOfMemory.load()) throw std::bad_alloc();

#pragma omp parallel for schedule(static) default(none) shared(acc, cnt, in, out, total)
  for (std::int64_t i = 0; i < total; ++i) {
    const float d = static_cast<float>(cnt[i]) + 0.000001f;
    const float q = acc[i] / d;
    out[i] = q + in[i];
  }
}

}  // namespace velkor
