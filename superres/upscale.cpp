// The upscaling pass: clear, visit the patch grid, blend. The threads take
// the grid's tiles in the order of the tile schedule
// (superres/tile_schedule.hpp); each has a worker of the instruction-set
// level in use (superres/lane_pass.hpp) for the patches of its tiles.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>

#include "parallel/interrupt.hpp"
#include "parallel/threads.hpp"
#include "simd/dispatch.hpp"
#include "superres/lane_pass.hpp"
#include "superres/patch_groups.hpp"
#include "superres/tile_schedule.hpp"
#include "superres/velkor_superres.hpp"

namespace velkor {
namespace {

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

  // Each thread's worker is of the instruction-set level in use.
  const auto makeWorker = VELKOR_AT_LEVEL(makeTileWorker);

  // The team's two meeting points: the image cleared, the tiles done.
  std::atomic<int> cleared{0}, finished{0};

  // No more threads than there are tiles, so that a small image (a frame
  // of a stack of small frames) does not wait for a whole team: the result
  // depends only on whether the team has one thread or more, so a team of
  // more than one keeps at least two. Without patches every pixel is its
  // input plus nothing, the same on any team, and one thread does it.
  const int most = omp_get_max_threads();
  const int threads = !patches || most == 1
                          ? 1
                          : static_cast<int>(std::min<std::int64_t>(most, std::max<std::int64_t>(2, tiles.count())));

  runTeam(threads, [&](int member, int team) {
    // The thread that made the call is member 0 of the team; only it asks
    // the host whether the user interrupted.
    const bool caller = member == 0;
    const Share clear = shareOf(total, member, team);
    for (std::int64_t i = clear.first; i < clear.last; ++i) acc[i] = 0.0f;
    meet(cleared, team, caller ? &stop : nullptr);

    if (patches) {
      const Progress progress{stop, caller};
      // A thread without scratch takes no tile; the call then fails as a
      // whole.
      std::unique_ptr<TileWorker> worker;
      // A batch holds at most the lane groups that the thread can get: the
      // whole grid when it is alone, else the largest tile.
      const std::int64_t cols = team == 1 ? colPositions : std::max(tiles.cols.width, tiles.cols.seam);
      const std::int64_t rows = team == 1 ? rowPositions : std::max(tiles.rows.width, tiles.rows.seam);
      const std::int64_t laneGroups =
          std::min(cols, colPositions) * ((std::min(rows, rowPositions) + kLanes - 1) / kLanes);
      try {
        const std::int64_t batchGroups = laneGroups < kBatchGroups ? laneGroups : kBatchGroups;
        worker = makeWorker(*this, acc, m, batchGroups > 0 ? batchGroups : 1);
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
      const Share blend = shareOf(n, member, team);
      for (std::int64_t c = blend.first; c < blend.last; ++c)
        for (std::int64_t r = 0; r < m; ++r) {
          const std::int64_t i = r + c * m;
          const float d = static_cast<float>(rowCount[r] * colCount[c]) + kCoverSlack;
          const float q = acc[i] / d;
          out[i] = q + in[i];
        }
    }
  });
  if (outOfMemory.load()) throw std::bad_alloc();
  stop.throwIfStopped();
}

}  // namespace velkor
