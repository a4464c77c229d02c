// How much arithmetic one upscaling pass stands for, to set its speed
// against the machine's peak.
#pragma once

#include <cstdint>

#include "superres/velkor_superres.hpp"

namespace velkor::bench {

// The count is nominal: the single-precision operations that the sums of
// the algorithm need per patch, whatever a pass actually executes (padding
// lanes, repeated lanes past the grid, the comparisons, the moves and the
// blend are not counted):
//   filter responses      3 filters x dim multiplies and adds    6 dim
//   centring and norm     sum, subtraction, square and add        4 dim
//   hash                  difference, square and add per bit      3 dim hashBits
//   anchor scores         a dot product per anchor, only where
//                         the patch's bucket holds more than one  2 dim count
//   regression            dim x dim multiplies and adds           2 dim^2
//   accumulation          one add per pixel of the patch          dim
struct PassFlops {
  std::int64_t patches = 0;
  // Patches whose bucket holds more than one anchor, and the anchors they
  // score in all.
  std::int64_t scoredPatches = 0, anchorsScored = 0;
  // Of the whole pass.
  double total = 0.0;
};

// Hashes every patch of the pass over the m x n image `in` with the
// model's own transform and hash, on the OpenMP runtime's current threads.
PassFlops nominalFlops(const VelkorSuperRes& model, const float* in, std::int64_t m, std::int64_t n);

}  // namespace velkor::bench
