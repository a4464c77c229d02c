// A way for a long call to learn that it should stop (Ctrl-C in the host,
// or a signal that asks the host to end), without the core knowing the
// host.
#pragma once

#include <atomic>
#include <exception>

namespace velkor {

// `pending` asks the host whether an interrupt is waiting. It is called only
// on the thread that started the call, since hosts answer nowhere else; a
// null `pending` means the call cannot be interrupted and runs to the end.
struct Interrupt {
  bool (*pending)() = nullptr;
  // On the calling thread: whether the host reports an interrupt.
  bool asked() const { return pending != nullptr && pending(); }
};

// Thrown, after every worker has stopped and every buffer is released, by a
// call that stopped early because an interrupt was pending.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "Interrupted."; }
};

// The stop flag of one call. The calling thread asks the host and raises
// the flag; every thread reads the flag between small pieces of work.
class StopFlag {
 public:
  explicit StopFlag(const Interrupt& interrupt) noexcept : interrupt_(interrupt) {}

  // On the calling thread: asks the host, then answers whether to stop.
  bool pollHost() noexcept {
    if (!stopped() && interrupt_.asked()) stopped_.store(true, std::memory_order_relaxed);
    return stopped();
  }
  // On any thread.
  bool stopped() const noexcept { return stopped_.load(std::memory_order_relaxed); }
  // Outside any parallel region: throws Interrupted when the call stopped.
  void throwIfStopped() const {
    if (stopped()) throw Interrupted();
  }

 private:
  Interrupt interrupt_;
  std::atomic<bool> stopped_{false};
};

}  // namespace velkor
