// Interrupts of the pass and of the whole job, on one thread and on
// several: where the calls poll, that a yes stops them, and that the
// polls are made on the calling thread only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bits.hpp"
#include "images.hpp"
#include "parallel/threads.hpp"
#include "pipeline/image_upscaler.hpp"
#include "superres_models.hpp"
#include "superres/velkor_superres.hpp"

using namespace velkor::testing;
using velkor::Interrupt;
using velkor::Interrupted;
using velkor::VelkorSuperRes;
using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;

namespace {

constexpr int kThreadCounts[] = {2, 5};

// ---------------------------------------------------------------------------
// Interrupts. `pending` is a plain function, so the script it follows and
// what it saw live here: it answers no for the first `gFireAfter` polls and
// yes after (never when negative), and notes any poll made on a thread
// other than the one that started the call.

std::atomic<long> gFireAfter{-1};
std::atomic<long> gPolls{0};
std::atomic<bool> gPolledElsewhere{false};
std::thread::id gCaller;

bool scriptedPending() {
  if (std::this_thread::get_id() != gCaller) gPolledElsewhere = true;
  const long n = ++gPolls, after = gFireAfter;
  return after >= 0 && n > after;
}

// One call's script: set up before the call, read after it.
struct Script {
  explicit Script(long fireAfter) {
    gCaller = std::this_thread::get_id();
    gPolls = 0;
    gPolledElsewhere = false;
    gFireAfter = fireAfter;
  }
  ~Script() { gFireAfter = -1; }
  Interrupt interrupt() const { return Interrupt{scriptedPending}; }
  long polls() const { return gPolls; }
  bool fired() const { return gFireAfter >= 0 && gPolls > gFireAfter; }
  bool polledElsewhere() const { return gPolledElsewhere; }
};

struct Outcome {
  bool interrupted = false, fired = false, polledElsewhere = false;
  long polls = 0;
  std::vector<float> out;
};

// The pass on a copy of `in`, or the job on a grey single image, asking the
// scripted `pending` (a negative `fireAfter` never fires); without
// `withInterrupt` the call gets no `pending` at all.
Outcome runPass(const VelkorSuperRes& model, const std::vector<float>& in, std::int64_t m, std::int64_t n,
                long fireAfter, bool withInterrupt = true) {
  Outcome o;
  o.out = in;
  Script script(fireAfter);
  try {
    model.upscaleImagePar(o.out.data(), o.out.data(), m, n, withInterrupt ? script.interrupt() : Interrupt{});
  } catch (const Interrupted&) {
    o.interrupted = true;
  }
  o.fired = script.fired();
  o.polls = script.polls();
  o.polledElsewhere = script.polledElsewhere();
  return o;
}

Outcome runJob(const ImageUpscaler& u, const std::vector<float>& in, const ImageShape& shape, long fireAfter,
               bool withInterrupt = true) {
  Outcome o;
  Script script(fireAfter);
  try {
    o.out = runUpscaler(u, in, shape, false, withInterrupt ? script.interrupt() : Interrupt{});
  } catch (const Interrupted&) {
    o.interrupted = true;
  }
  o.fired = script.fired();
  o.polls = script.polls();
  o.polledElsewhere = script.polledElsewhere();
  return o;
}

// On one thread the polls are the same every time, so every k below their
// number stops the call at exactly poll k + 1, and k equal to it lets the
// call finish with the bits of a call that cannot be interrupted.
TEST(Interrupt, OneThreadStopsAtEveryPoll) {
  Threads threads(1);
  std::mt19937 rng(41);
  for (std::int32_t side : {3, 12}) {  // in vector lanes, and one patch at a time
    SCOPED_TRACE(side);
    const ModelTables t = randomModel(side, 2, 1, 2, rng);
    const VelkorSuperRes model(t.inputs());
    const ImageUpscaler u(t.inputs(), 2);
    const std::int64_t m = 30, n = 27;
    const std::vector<float> plane = randomValues(m * n, rng, 0, 1);
    const ImageShape shape{15, 14, 1};
    const std::vector<float> image = randomValues(15 * 14, rng, 0, 1);

    const Outcome passPlain = runPass(model, plane, m, n, -1, false);
    const Outcome passNever = runPass(model, plane, m, n, -1);
    const Outcome jobPlain = runJob(u, image, shape, -1, false);
    const Outcome jobNever = runJob(u, image, shape, -1);
    EXPECT_EQ(bitsOf(passNever.out), bitsOf(passPlain.out));
    EXPECT_EQ(bitsOf(jobNever.out), bitsOf(jobPlain.out));
    EXPECT_EQ(passPlain.polls, 0);
    // The job asks between its stages as well as during the pass.
    ASSERT_GT(passNever.polls, 1);
    ASSERT_GT(jobNever.polls, 2);

    const auto check = [](const Outcome& never, auto run) {
      const long total = never.polls;
      for (long k : {0L, 1L, 2L, 3L, total / 2, total - 2, total - 1, total}) {
        if (k < 0 || k > total) continue;
        SCOPED_TRACE("interrupt after " + std::to_string(k) + " of " + std::to_string(total) + " polls");
        const Outcome o = run(k);
        EXPECT_FALSE(o.polledElsewhere);
        if (k < total) {
          EXPECT_TRUE(o.interrupted);
          EXPECT_EQ(o.polls, k + 1);  // stopped at the first yes, and asked no more
        } else {
          EXPECT_FALSE(o.interrupted);
          EXPECT_EQ(bitsOf(o.out), bitsOf(never.out));
        }
      }
    };
    {
      SCOPED_TRACE("pass");
      check(passNever, [&](long k) { return runPass(model, plane, m, n, k); });
    }
    {
      SCOPED_TRACE("job");
      check(jobNever, [&](long k) { return runJob(u, image, shape, k); });
    }
  }
}

// On several threads only the calling thread asks; a yes stops the call
// with Interrupted, and a call that never heard yes finishes with the bits
// of an uninterruptible one. Which poll comes when depends on timing, but
// the job's first two polls come between its stages, before the pass.
TEST(PipelineParallel, InterruptOnSeveralThreads) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(42);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  const VelkorSuperRes model(t.inputs());
  const ImageUpscaler u(t.inputs(), 2);
  const std::int64_t m = 120, n = 130;
  const std::vector<float> plane = randomValues(m * n, rng, 0, 1);
  const ImageShape shape{60, 65, 1};
  const std::vector<float> image = randomValues(60 * 65, rng, 0, 1);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Threads th(threads);
    const Outcome passPlain = runPass(model, plane, m, n, -1, false);
    const Outcome jobPlain = runJob(u, image, shape, -1, false);
    for (long k : {-1L, 0L, 1L, 2L, 5L, 50L, 500L}) {
      SCOPED_TRACE("interrupt after " + std::to_string(k) + " polls");
      const Outcome pass = runPass(model, plane, m, n, k);
      const Outcome job = runJob(u, image, shape, k);
      for (const Outcome* o : {&pass, &job}) {
        EXPECT_FALSE(o->polledElsewhere);
        EXPECT_EQ(o->interrupted, o->fired);
        if (o->fired) {
          EXPECT_EQ(o->polls, k + 1);
        }
      }
      if (!pass.interrupted) {
        EXPECT_EQ(bitsOf(pass.out), bitsOf(passPlain.out));
      }
      if (!job.interrupted) {
        EXPECT_EQ(bitsOf(job.out), bitsOf(jobPlain.out));
      }
      if (k == 0) {
        EXPECT_TRUE(pass.interrupted);  // the caller works on tiles of its own
      }
      if (k >= 0 && k <= 1) {
        EXPECT_TRUE(job.interrupted);
      }
      if (k < 0) {
        EXPECT_GT(pass.polls, 0);
      }
    }
  }
}

}  // namespace
