// The core's parallel regions: a team of threads of our own, whose waits
// give the cores back.
//
// A thread of the team that has nothing to do spins for a short while
// (the next step of a job usually starts within microseconds) and then
// sleeps until it is given work, so that on a machine where every core is
// taken by other programs the idle members take nothing from those that
// work, and between calls they take nothing at all. The OpenMP runtime's
// own waits cannot be set from inside a program or a module: the runtime
// reads its wait policy once, when it is loaded, which for the program is
// before main and for a module in Octave is when Octave itself starts.
// The thread count is still OpenMP's: omp_get_max_threads() on the
// calling thread (OMP_NUM_THREADS, ThreadLimit), one in a build without
// OpenMP.
//
// The team only shares out work: which member runs which part never
// changes a result where the parts are independent, and the code that
// depends on the team's size (the pass) is given the size it asked for.
#pragma once

#include <cstdint>
#include <utility>

namespace velkor {

namespace team_detail {
using Task = void (*)(void* context, int member, int size);
// Runs task(context, member, size) on members 0 .. size - 1, member 0 on
// the calling thread; returns when all have returned. An exception thrown
// by a member is caught there and thrown again here once all are done.
void run(int size, Task task, void* context);
}  // namespace team_detail

// Runs body(member, size) on a team of `threads` threads (fewer than 1
// counts as 1). The calling thread is member 0; it alone may talk to the
// host. Inside a team, a nested call runs on its calling thread alone
// (size 1), as an OpenMP region inside another does by default.
template <class Body>
void runTeam(int threads, Body&& body) {
  team_detail::run(
      threads, [](void* context, int member, int size) { (*static_cast<Body*>(context))(member, size); },
      static_cast<void*>(&body));
}

// Member `member` of `size`'s share of 0 .. count - 1, as [first, last):
// contiguous blocks, the first count % size members one longer (OpenMP's
// static schedule).
struct Share {
  std::int64_t first;
  std::int64_t last;
};
inline Share shareOf(std::int64_t count, int member, int size) noexcept {
  const std::int64_t base = count / size, extra = count % size;
  const std::int64_t first = member * base + (member < extra ? member : extra);
  return {first, first + base + (member < extra ? 1 : 0)};
}

// body(i, member) for i in 0 .. count - 1, shared out in contiguous blocks
// among a team of `threads`.
template <class Body>
void parallelFor(std::int64_t count, int threads, Body&& body) {
  if (count <= 0) return;
  if (threads > count) threads = static_cast<int>(count);
  runTeam(threads, [&](int member, int size) {
    const Share share = shareOf(count, member, size);
    for (std::int64_t i = share.first; i < share.last; ++i) body(i, member);
  });
}

}  // namespace velkor
