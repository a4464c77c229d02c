/*
 * A barrier on a counter that is never reset, so each meeting needs a fresh one.
 */
#include "superres/tile_schedule.hpp"

#include <thread>

namespace velkor {

void meet(std::atomic<int>& arrived, int team, StopFlag* stop) {
  arrived.fetch_add(1, std::memory_order_acq_rel);
  while (arrived.load(std::memory_order_acquire) < team) {
    if (stop != nullptr) stop->pollHost();
    std::this_thread::yield();
  }
}

}  // namespace velkor
