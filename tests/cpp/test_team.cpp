// The core's teams of threads (parallel/team.hpp): the shares of a loop,
// members that run at once, nesting, exceptions, and calls from several
// host threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "parallel/team.hpp"

namespace {

// Waits until `count` threads have arrived. A team whose members did not
// run at once would never get past it.
void arriveAndWait(std::atomic<int>& arrived, int count) {
  // The counter only grows, so one counter serves one meeting and a new round needs a fresh one.
  // The wait yields, so that members still to arrive can run even where threads outnumber cores.
  arrived.fetch_add(1);
  while (arrived.load() < count) std::this_thread::yield();
}

// The first count % size members take one index more than the rest. 10 over 3 gives 0..4, 4..7 and
// 7..10, ends excluded; 5 over 8 gives one index to members 0 to 4 and an empty share to the other
// three.
TEST(Team, SharesCoverTheLoopInOrderAsOpenMPStatic) {
  struct Case {
    std::int64_t count;
    int size;
  };
  for (const Case c : {Case{0, 1}, Case{1, 4}, Case{10, 3}, Case{7, 7}, Case{5, 8}, Case{1000, 15}, Case{9, 1}}) {
    SCOPED_TRACE(std::to_string(c.count) + " over " + std::to_string(c.size));
    std::int64_t next = 0;
    const std::int64_t base = c.count / c.size, extra = c.count % c.size;
    for (int member = 0; member < c.size; ++member) {
      const velkor::Share s = velkor::shareOf(c.count, member, c.size);
      EXPECT_EQ(s.first, next);
      EXPECT_EQ(s.last - s.first, base + (member < extra ? 1 : 0));
      // Carrying the end over to the next member makes a gap or an overlap between neighbours fail
      // the check of `first`.
      next = s.last;
    }
    EXPECT_EQ(next, c.count);
  }
}

TEST(TeamParallel, ParallelForVisitsEveryIndexOnceOnMembersOfTheTeam) {
  for (const int threads : {1, 2, 4, 7}) {
    SCOPED_TRACE(threads);
    const std::int64_t count = 1001;
    // Atomic counters, so that two members visiting one index at the same time show as 2 and no
    // count is lost.
    std::vector<std::atomic<int>> visits(count);
    std::atomic<bool> badMember{false};
    velkor::parallelFor(count, threads, [&](std::int64_t i, int member) {
      visits[static_cast<std::size_t>(i)].fetch_add(1);
      if (member < 0 || member >= threads) badMember = true;
    });
    for (std::int64_t i = 0; i < count; ++i) ASSERT_EQ(visits[static_cast<std::size_t>(i)].load(), 1) << i;
    EXPECT_FALSE(badMember.load());
  }
}

TEST(TeamParallel, MembersRunAtOnceAndTheCallerIsMemberZero) {
  const int size = 4;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> arrived{0};
    std::vector<std::atomic<int>> seen(size);
    std::atomic<bool> callerIsZero{false}, wrongSize{false};
    const std::thread::id caller = std::this_thread::get_id();
    velkor::runTeam(size, [&](int member, int team) {
      if (team != size) wrongSize = true;
      seen[static_cast<std::size_t>(member)].fetch_add(1);
      if (member == 0) callerIsZero = std::this_thread::get_id() == caller;
      arriveAndWait(arrived, size);
    });
    for (int m = 0; m < size; ++m) EXPECT_EQ(seen[static_cast<std::size_t>(m)].load(), 1) << m;
    EXPECT_TRUE(callerIsZero.load());
    EXPECT_FALSE(wrongSize.load());
  }
}

TEST(TeamParallel, ANestedCallRunsOnItsCallingThreadAlone) {
  std::atomic<int> nestedRuns{0}, wrong{0};
  velkor::runTeam(3, [&](int, int) {
    const std::thread::id self = std::this_thread::get_id();
    velkor::runTeam(3, [&](int member, int team) {
      nestedRuns.fetch_add(1);
      if (member != 0 || team != 1 || std::this_thread::get_id() != self) wrong.fetch_add(1);
    });
  });
  // Three outer members with one nested run apiece. Nested teams of full size would give 9.
  EXPECT_EQ(nestedRuns.load(), 3);
  EXPECT_EQ(wrong.load(), 0);
  // Outside, a team has its size again.
  int size = 0;
  velkor::runTeam(3, [&](int member, int team) {
    if (member == 0) size = team;
  });
  EXPECT_EQ(size, 3);
}

TEST(TeamParallel, AMembersExceptionReachesTheCallerAfterTheOthersFinish) {
  // Member 0 throws on the calling thread itself, member 2 on another one, whose exception has to
  // be carried across.
  for (const int thrower : {0, 2}) {
    SCOPED_TRACE(thrower);
    std::atomic<int> finished{0};
    EXPECT_THROW(velkor::runTeam(4,
                                 [&](int member, int) {
                                   if (member == thrower) throw std::runtime_error("member failed");
                                   // The delay makes it likely that these members are still at
                                   // work when the exception is thrown, so a call that returned
                                   // early would show fewer than 3 finished.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                   finished.fetch_add(1);
                                 }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
  }
  // A round that failed must not spoil the next one: a team of four runs whole again.
  std::atomic<int> ran{0};
  velkor::runTeam(4, [&](int, int) { ran.fetch_add(1); });
  EXPECT_EQ(ran.load(), 4);
}

TEST(TeamParallel, CallsFromTwoHostThreadsAtOnceEachHaveAWholeTeam) {
  const int size = 3;
  // Shared by both calls, unlike `arrived`, which belongs to one team. The two member 0s meet
  // here, so a call that waited for the other to end would hang.
  std::atomic<int> callers{0};
  std::atomic<int> wrong{0};
  const auto call = [&] {
    std::atomic<int> arrived{0};
    velkor::runTeam(size, [&](int member, int team) {
      if (team != size) wrong.fetch_add(1);
      arriveAndWait(arrived, size);
      // Both calls are inside their rounds at the same time.
      if (member == 0) arriveAndWait(callers, 2);
    });
  };
  std::thread other(call);
  call();
  other.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
