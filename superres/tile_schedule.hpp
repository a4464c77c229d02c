// The tile schedule of the upscaling pass: how the patch grid is split
// into tiles that threads take as they come free, which tiles a tile waits
// for, and the flags and meeting points by which the threads tell one
// another how far they are.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "memory/buffer.hpp"
#include "parallel/interrupt.hpp"

namespace velkor {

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
void meet(std::atomic<int>& arrived, int team, StopFlag* stop);

}  // namespace velkor
