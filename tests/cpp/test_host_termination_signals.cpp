// SIGTERM and SIGHUP during a module call (host/mex_host.hpp,
// TerminationSignals): the command stops as on an interrupt, with its own
// sentence, and the signal still reaches what the host had for it (its
// handler, the default action, or nothing when ignored), which is back in
// place when the call ends. Windows has neither the signals nor sigaction.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>

#include "bits.hpp"
#include "host/mex_host.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "superres_models.hpp"
#include "tests/support/sentences.hpp"

namespace {

namespace say = velkor::support::sentences;

using namespace velkor::testing;
using standin::Array;
using standin::call;
using standin::makeDouble;
using standin::makeString;
using velkor::pipeline::ImageShape;

// What the host's handlers received.
std::atomic<int> gHandled{0};
std::atomic<int> gLastSignal{0};

void hostHandler(int sig) {
  gHandled.fetch_add(1);
  gLastSignal.store(sig);
}

void hostInfoHandler(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_signo == sig) hostHandler(sig);
}

// The host's disposition of a signal for the length of a scope.
class HostDisposition {
 public:
  HostDisposition(int sig, const struct sigaction& action) : sig_(sig) {
    EXPECT_EQ(sigaction(sig, &action, &saved_), 0);
  }
  ~HostDisposition() { sigaction(sig_, &saved_, nullptr); }
  HostDisposition(const HostDisposition&) = delete;
  HostDisposition& operator=(const HostDisposition&) = delete;

 private:
  int sig_;
  struct sigaction saved_;
};

struct sigaction plainHandler() {
  struct sigaction a = {};
  a.sa_handler = hostHandler;
  a.sa_flags = SA_RESTART;
  return a;
}

struct sigaction infoHandler() {
  struct sigaction a = {};
  a.sa_sigaction = hostInfoHandler;
  a.sa_flags = SA_SIGINFO;
  return a;
}

struct sigaction plain(void (*handler)(int)) {
  struct sigaction a = {};
  a.sa_handler = handler;
  return a;
}

struct sigaction current(int sig) {
  struct sigaction a = {};
  EXPECT_EQ(sigaction(sig, nullptr, &a), 0);
  return a;
}

// The calling thread blocks (or accepts) a signal for the length of a scope.
class ThreadMask {
 public:
  ThreadMask(int sig, bool blocked) {
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &one, &saved_);
  }
  ~ThreadMask() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  ThreadMask(const ThreadMask&) = delete;
  ThreadMask& operator=(const ThreadMask&) = delete;

 private:
  sigset_t saved_;
};

bool blockedHere(int sig) {
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, sig) == 1;
}

// The stand-in raises a signal during the calls of a scope.
class RaiseDuringCalls {
 public:
  RaiseDuringCalls(long poll, int sig) { standin::raiseAtPoll(poll, sig); }
  ~RaiseDuringCalls() { standin::raiseAtPoll(0, 0); }
  RaiseDuringCalls(const RaiseDuringCalls&) = delete;
  RaiseDuringCalls& operator=(const RaiseDuringCalls&) = delete;
};

class SignalsDuringCall : public ::testing::Test {
 protected:
  void SetUp() override {
    gHandled = 0;
    gLastSignal = 0;
    standin::Result made = call(mod, 1, upscaleNew(tables, makeDouble(2)).args());
    ASSERT_TRUE(made.ok()) << made.error.value_or("");
    handle = std::move(made.outputs.at(0));
    plainRun = call(mod, 1, args());
    ASSERT_TRUE(plainRun.ok()) << plainRun.error.value_or("");
    ASSERT_GT(plainRun.interruptPolls, 3);
  }
  void TearDown() override {
    if (handle) {
      EXPECT_TRUE(call(mod, 0, {cmdDelete.get(), handle.get()}).ok());
    }
    EXPECT_EQ(mod.locks, 0);
  }
  std::vector<const mxArray*> args() const { return {cmdUpscale.get(), handle.get(), image.get()}; }

  // On one thread a call asks the same number of times every time.
  Threads threads{1};
  standin::Module& mod = upscaleModule();
  std::mt19937 rng{71};
  ModelTables tables = randomModel(3, 1, 1, 2, rng);
  const ImageShape shape{24, 20, 1};
  Array image = hostImage(randomImage<float>(shape, rng), shape);
  Array cmdUpscale = makeString("upscale"), cmdDelete = makeString("delete");
  Array handle;
  standin::Result plainRun;
};

// SIGTERM to a host that blocks it on the calling thread and handles it
// (as Octave does, taking it in a thread of its own), SIGHUP to one with an
// SA_SIGINFO handler: the call stops at the poll after the signal, the
// host's handler runs once, and the disposition and the thread's mask are
// the host's again afterwards. The next call, without a signal, runs to
// its end.
TEST_F(SignalsDuringCall, StopTheCallAndReachTheHostsHandler) {
  const struct {
    int sig;
    struct sigaction action;
    bool blocked;
  } cases[] = {{SIGTERM, plainHandler(), true}, {SIGHUP, infoHandler(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("signal " + std::to_string(c.sig));
    gHandled = 0;
    const HostDisposition host(c.sig, c.action);
    const ThreadMask mask(c.sig, c.blocked);
    {
      const RaiseDuringCalls raising(3, c.sig);
      const standin::Result r = call(mod, 1, args());
      EXPECT_HOST_ERROR_ID(r, say::kInterruptedId, say::kTerminated);
      EXPECT_EQ(r.interruptPolls, 3);
    }
    EXPECT_EQ(gHandled.load(), 1);
    EXPECT_EQ(gLastSignal.load(), c.sig);
    const struct sigaction after = current(c.sig);
    EXPECT_EQ(after.sa_flags & SA_SIGINFO, c.action.sa_flags & SA_SIGINFO);
    if ((c.action.sa_flags & SA_SIGINFO) != 0)
      EXPECT_EQ(after.sa_sigaction, c.action.sa_sigaction);
    else
      EXPECT_EQ(after.sa_handler, c.action.sa_handler);
    EXPECT_EQ(blockedHere(c.sig), c.blocked);

    const standin::Result again = call(mod, 1, args());
    ASSERT_TRUE(again.ok()) << again.error.value_or("");
    EXPECT_EQ(bytesOf(again.out(0)), bytesOf(plainRun.out(0)));
    EXPECT_EQ(gHandled.load(), 1);
  }
}

// A signal the host ignores stays ignored and does not stop the call.
TEST_F(SignalsDuringCall, IgnoredSignalIsLeftIgnored) {
  const HostDisposition host(SIGTERM, plain(SIG_IGN));
  {
    const RaiseDuringCalls raising(2, SIGTERM);
    const standin::Result r = call(mod, 1, args());
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    EXPECT_EQ(bytesOf(r.out(0)), bytesOf(plainRun.out(0)));
  }
  EXPECT_EQ(current(SIGTERM).sa_handler, SIG_IGN);
}

// With the default action, the signal still ends the process, by that
// signal (in a child process, which does nothing but this).
TEST(SignalsDefaultAction, StillEndsTheProcess) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      struct sigaction fallback = plain(SIG_DFL);
      sigaction(sig, &fallback, nullptr);
      const ThreadMask accepted(sig, false);
      const velkor::host::TerminationSignals guard;
      raise(sig);
      _exit(velkor::host::TerminationSignals::caught() ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

}  // namespace

#endif
