/*
 * Estimates the arithmetic of one pass from its patch grid and from the buckets its patches hash
 * into. The grid fixes the cost that all patches share. A parallel loop then hashes each patch to
 * learn how many anchors it is scored against, and a reduction adds up the threads' counts.
 */
#include "bench/pass_flops.hpp"

#include <cstring>
#include <vector>

namespace velkor::bench {

PassFlops nominalFlops(const VelkorSuperRes& model, const float* in, std::int64_t m, std::int64_t n) {
  const std::int64_t side = model.side(), dim = model.dim(), stride = model.stride(), margin = model.margin();
  const std::int64_t lastRow = m - side - margin, lastCol = n - side - margin;
  // With m = 10, side 3, stride 2 and margin 1, lastRow is 6 and (6 - 1) / 2 + 1 = 3 positions:
  // rows 1, 3 and 5. An image too small for one patch gives 0.
  const std::int64_t rowPositions = lastRow >= margin ? (lastRow - margin) / stride + 1 : 0;
  const std::int64_t colPositions = lastCol >= margin ? (lastCol - margin) / stride + 1 : 0;
  const std::int32_t* bucketCounts = model.bucketCounts().data();

  std::int64_t scoredPatches = 0, anchorsScored = 0;
  if (dim > 0) {
#pragma omp parallel reduction(+ : scoredPatches, anchorsScored)
    {
      // Declared inside the parallel region, so each thread reuses its own buffers.
      std::vector<float> raw(static_cast<std::size_t>(dim)), canonical(raw.size()), unit(raw.size());
      std::uint8_t flags[kFlagCount];
#pragma omp for schedule(dynamic, 4)
      for (std::int64_t cp = 0; cp < colPositions; ++cp)
        for (std::int64_t rp = 0; rp < rowPositions; ++rp) {
          const float* topLeft = in + margin + rp * stride + (margin + cp * stride) * m;
          for (std::int64_t j = 0; j < side; ++j)
            std::memcpy(raw.data() + j * side, topLeft + j * m, static_cast<std::size_t>(side) * sizeof(float));
          model.obtainTransfElement(flags, raw.data());
          model.applyInto(canonical.data(), flags, raw.data());
          model.centreAndNormalise(unit.data(), canonical.data());
          const std::int64_t count = bucketCounts[model.hashCode(unit.data())];
          if (count > 1) {
            ++scoredPatches;
            anchorsScored += count;
          }
        }
    }
  }

  PassFlops f;
  f.patches = rowPositions * colPositions;
  f.scoredPatches = scoredPatches;
  f.anchorsScored = anchorsScored;
  const double d = static_cast<double>(dim);
  // For dim 49 and 5 hash bits: 294 + 196 + 735 + 4802 + 49 = 6076.
  const double perPatch = 6.0 * d + 4.0 * d + 3.0 * d * model.hashBits() + 2.0 * d * d + d;
  f.total = perPatch * static_cast<double>(f.patches) + 2.0 * d * static_cast<double>(anchorsScored);
  return f;
}

}  // namespace velkor::bench
