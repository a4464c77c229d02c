// The OpenMP runtime calls of the whole project, and its thread policy, in
// one place. The core's parallel regions run on parallel/team.hpp's teams;
// OpenMP gives their thread count (omp_get_max_threads() on the calling
// thread, which OMP_NUM_THREADS and ThreadLimit set).
//
// Built with OpenMP (_OPENMP defined), the calls are those of <omp.h>.
// Built without it (VELKOR_OPENMP off, for compilers that ship no OpenMP
// runtime), the pragmas fall away and every loop runs on the calling
// thread: a team of one, whose only member is thread 0, and a thread count
// that cannot be raised. The code was written for a team of any size, so a
// team of one computes exactly what one OpenMP thread does.
#pragma once

#include <cstdint>

#include "parallel/team.hpp"

#if defined(_OPENMP)
#include <omp.h>
#else
inline int omp_get_num_threads() noexcept { return 1; }
inline int omp_get_thread_num() noexcept { return 0; }
inline int omp_get_max_threads() noexcept { return 1; }
inline int omp_get_num_procs() noexcept { return 1; }
inline void omp_set_num_threads(int) noexcept {}
#endif

namespace velkor {

// Below this many values a short step (a resize, a round of back-
// projection, a colour conversion) runs on the calling thread alone:
// starting the threads would cost more than it saves. The results do not
// depend on it.
inline constexpr std::int64_t kParallelWork = std::int64_t{1} << 16;

// Threads for those short steps: all but one when there are more than two.
// A step ends when its last thread does, and with every core taken, one
// thread that the system sets aside for another program holds the whole
// step up for a scheduler tick (milliseconds, longer than the step). The
// results do not depend on it.
inline int stepThreads() noexcept {
  const int n = omp_get_max_threads();
  return n > 2 ? n - 1 : n;
}

// The team of a short step over `work` values: stepThreads(), or the
// calling thread alone below kParallelWork.
inline int stepTeam(std::int64_t work) noexcept { return work > kParallelWork ? stepThreads() : 1; }

// While it lives, parallel regions started on this thread use at most
// `threads` threads (0: no change); the earlier limit comes back when it
// ends, also on an exception. An instance's thread setting is applied by
// one of these where a call into the instance starts (a gateway's command,
// the command-line program's job), so that every step of the call, its
// checks included, runs under the same limit.
class ThreadLimit {
 public:
  explicit ThreadLimit(std::int32_t threads) noexcept {
    if (threads > 0) {
      earlier_ = omp_get_max_threads();
      omp_set_num_threads(threads);
    }
  }
  ~ThreadLimit() {
    if (earlier_ > 0) omp_set_num_threads(earlier_);
  }
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

 private:
  int earlier_ = 0;
};

}  // namespace velkor
