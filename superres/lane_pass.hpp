// The pass's work on one thread's share of the patch grid, built once per
// instruction-set level (superres/lane_pass_body.hpp): the part of the
// pass where the time goes. The driver (superres/upscale.cpp) makes one
// worker per thread, at the level the process chose, and hands it tiles.
#pragma once

#include <cstdint>
#include <memory>

#include "parallel/interrupt.hpp"
#include "simd/dispatch.hpp"

namespace velkor {

class VelkorSuperRes;

// Lane groups per batch, at most. A regressor that several of the batch's
// patches chose is read once for all of them, so larger batches read
// fewer; the batch's canonical patches and predictions (about 450 bytes a
// patch at side 7, some 450 KB in all) should still stay in the core's
// second-level cache. Measured with the default models, this is about the
// best size. A thread that can get fewer lane groups (a small image, a
// small tile) keeps room for those only.
inline constexpr std::int64_t kBatchGroups = 128;

// Whether a thread should go on: the calling thread also asks the host.
struct Progress {
  StopFlag& stop;
  bool caller;
  bool keepGoing() const noexcept { return caller ? !stop.pollHost() : !stop.stopped(); }
};

// One thread's share of the grid, with its own scratch.
class TileWorker {
 public:
  virtual ~TileWorker() = default;
  // Adds the predictions of the patches of column positions [colBegin,
  // colEnd) x row positions [rowBegin, rowEnd) of `in` to the accumulator,
  // column by column, each column in row order; stops early when
  // `progress` says so.
  virtual void tile(const float* in, std::int64_t colBegin, std::int64_t colEnd, std::int64_t rowBegin,
                    std::int64_t rowEnd, const Progress& progress) = 0;
};

// A worker of `model` that adds into the accumulator `acc` (m rows,
// column-major), with room for batches of `batchGroups` lane groups.
// Throws std::bad_alloc when its scratch cannot be had.
VELKOR_DECLARE_LEVELS(std::unique_ptr<TileWorker> makeTileWorker(const VelkorSuperRes& model, float* acc,
                                                                 std::int64_t m, std::int64_t batchGroups))

}  // namespace velkor
