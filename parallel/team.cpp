#include "parallel/team.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#endif

namespace velkor::team_detail {
namespace {

// How long a member that ran out of work spins before it sleeps, in
// microseconds. The steps of a job follow one another within a few
// microseconds, so a short spin keeps the team awake through a job, while
// a member whose core is wanted by another program gives it back soon.
// VELKOR_SPIN_US (0 .. 100000) sets it, for measuring; other values are
// ignored.
constexpr long kDefaultSpinMicroseconds = 50;

std::chrono::microseconds spinTime() {
  static const std::chrono::microseconds time = [] {
    long us = kDefaultSpinMicroseconds;
    if (const char* text = std::getenv("VELKOR_SPIN_US")) {
      char* end = nullptr;
      const long value = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && value >= 0 && value <= 100000) us = value;
    }
    return std::chrono::microseconds(us);
  }();
  return time;
}

inline void relax() noexcept {
#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_pause();
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

// Spins until `ready` says yes or the spin time is over; answers whether
// it said yes.
template <class Ready>
bool spinFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + spinTime();
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return ready();
  }
}

// Whether this thread is running a member's part now.
thread_local bool inTeam = false;

class MemberScope {
 public:
  MemberScope() noexcept : earlier_(inTeam) { inTeam = true; }
  ~MemberScope() { inTeam = earlier_; }
  MemberScope(const MemberScope&) = delete;
  MemberScope& operator=(const MemberScope&) = delete;

 private:
  bool earlier_;
};

// The threads of one team besides the caller, with the round they are
// given. A round is announced in one word: its number above, its size in
// the low 16 bits, so that a thread learns both at once.
class Crew {
 public:
  Crew() = default;
  ~Crew() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_.store(true, std::memory_order_relaxed);
      round_.fetch_add(kRoundStep, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs a round of `size` members (2 .. kMaxSize), member 0 here. When
  // another thread cannot be had (the system refuses it, or there is no
  // memory for it), the round has the members there are, the calling
  // thread at least: the work is shared among fewer rather than the call
  // failing. A crew's threads are started once and kept, so a call after
  // the first of its size allocates nothing here.
  void run(int size, Task task, void* context) noexcept {
    try {
      threads_.reserve(static_cast<std::size_t>(size - 1));
      while (static_cast<int>(threads_.size()) < size - 1) {
        const int index = static_cast<int>(threads_.size()) + 1;
        threads_.emplace_back([this, index] { serve(index); });
      }
    } catch (const std::exception&) {
      size = std::min(size, static_cast<int>(threads_.size()) + 1);
    }
    if (size == 1) {
      const MemberScope scope;
      task(context, 0, 1);
      return;
    }
    task_ = task;
    context_ = context;
    error_ = nullptr;
    remaining_.store(size - 1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const std::uint64_t next = (round_.load(std::memory_order_relaxed) & ~kSizeMask) + kRoundStep;
      round_.store(next | static_cast<std::uint64_t>(size), std::memory_order_release);
    }
    wake_.notify_all();
    perform(0, size);
    const auto done = [this] { return remaining_.load(std::memory_order_acquire) == 0; };
    if (!spinFor(done)) {
      std::unique_lock<std::mutex> lock(mutex_);
      finished_.wait(lock, done);
    }
  }

  // The exception of a member in the last round, or none.
  std::exception_ptr error() const noexcept { return error_; }

  static constexpr int kMaxSize = 0xffff;

 private:
  static constexpr std::uint64_t kSizeMask = 0xffff;
  static constexpr std::uint64_t kRoundStep = kSizeMask + 1;

  void perform(int member, int size) noexcept {
    try {
      const MemberScope scope;
      task_(context_, member, size);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }

  void serve(int index) {
    std::uint64_t seen = 0;
    bool worked = false;
    for (;;) {
      const auto announced = [&] { return round_.load(std::memory_order_acquire) != seen; };
      // A member that took part in the last round spins for the next one;
      // one that was left out goes straight to sleep.
      if (!(worked && spinFor(announced))) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, announced);
      }
      if (quit_.load(std::memory_order_relaxed)) return;
      seen = round_.load(std::memory_order_acquire);
      const int size = static_cast<int>(seen & kSizeMask);
      worked = index < size;
      if (!worked) continue;
      perform(index, size);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Under the lock, so that the caller cannot miss the news between
        // its test and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_one();
      }
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::atomic<std::uint64_t> round_{0};
  std::atomic<int> remaining_{0};
  std::atomic<bool> quit_{false};
  // Written by the caller before the round is announced, read by members
  // after; error_ under mutex_ while the round runs.
  Task task_ = nullptr;
  void* context_ = nullptr;
  std::exception_ptr error_;
};

// The crews not in use. A call from a thread that is no member takes one
// (or makes one) for the time of its round, so that calls from several
// host threads at once each have a team of their own.
class Crews {
 public:
  // A crew, or none when there is no memory for a new one.
  std::unique_ptr<Crew> take() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Crew> crew = std::move(idle_.back());
        idle_.pop_back();
        return crew;
      }
    }
    try {
      return std::make_unique<Crew>();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // Keeps the crew for the next call; without room to keep it, its
  // threads end here.
  void give(std::unique_ptr<Crew> crew) noexcept {
    if (!crew) return;
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      idle_.push_back(std::move(crew));
    } catch (const std::bad_alloc&) {
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Crew>> idle_;
};

Crews& crews() {
  static Crews all;
  return all;
}

// A crew taken for one round and given back after it, also on an
// exception.
class Borrowed {
 public:
  Borrowed() : crew_(crews().take()) {}
  ~Borrowed() { crews().give(std::move(crew_)); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  Crew* get() const noexcept { return crew_.get(); }

 private:
  std::unique_ptr<Crew> crew_;
};

}  // namespace

void run(int size, Task task, void* context) {
  if (size > Crew::kMaxSize) size = Crew::kMaxSize;
  if (size <= 1 || inTeam) {
    const MemberScope scope;
    task(context, 0, 1);
    return;
  }
  const Borrowed crew;
  if (crew.get() == nullptr) {
    const MemberScope scope;
    task(context, 0, 1);
    return;
  }
  crew.get()->run(size, task, context);
  if (const std::exception_ptr error = crew.get()->error()) std::rethrow_exception(error);
}

}  // namespace velkor::team_detail
