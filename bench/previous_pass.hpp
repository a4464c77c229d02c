// The lane pass of commit a954aa4, kept as it was so that the benchmark can
// time today's pass against it: eight patches side by side in vector
// lanes, threads taking tiles of the grid as they come free. It cannot be
// interrupted, and it builds its own lane tables from the model's tables,
// so it depends on nothing of the pass in superres/ but the model's public
// fields and transform.
//
// Its output is the production pass's at every thread count, bit for bit:
// same sums in the same order, same tiling.
#pragma once

#include <cstdint>

#include "superres/velkor_superres.hpp"
#include "memory/buffer.hpp"

namespace velkor::bench {

class PreviousPass {
 public:
  // Keeps a reference to `model`, which must outlive the pass. Throws
  // std::bad_alloc when the tables cannot be had.
  explicit PreviousPass(const VelkorSuperRes& model);

  // out = in + the mean predicted detail at each pixel, for an m x n
  // column-major image, on the OpenMP runtime's current number of threads.
  // `out` may be `in`. Throws std::bad_alloc when its buffers cannot be had.
  void upscale(float* out, const float* in, std::int64_t m, std::int64_t n) const;

 private:
  const VelkorSuperRes& model_;
  // Zero when patches are too large for the lanes: they then go one at a
  // time and the two tables below stay empty.
  std::int64_t paddedDim_;
  std::int64_t anchorRow_;
  Buffer<float> anchorsByPixel_;
  Buffer<float> laneRegressors_;
};

}  // namespace velkor::bench
