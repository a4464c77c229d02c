// The bicubic shrink and the back-projection: the shrink against a double-
// precision evaluation of its sampling rule and against the same rule in
// single precision step by step, one iteration of back-projection against
// its steps done by hand, what more iterations do to the residual,
// independence of the thread count, interrupts, failed allocations, and
// the module's "shrink" and "backProject" as the host sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/resize.hpp"
#include "superres_models.hpp"
#include "memory/buffer.hpp"
#include "tests/support/reference_bicubic.hpp"
#include "tests/support/sentences.hpp"

using namespace velkor::testing;
using velkor::Interrupt;
using velkor::Interrupted;
using velkor::pipeline::BackProjector;
using velkor::pipeline::Enlarger;
using velkor::pipeline::Shrinker;

namespace {

namespace say = velkor::support::sentences;

constexpr int kThreadCounts[] = {2, 5};
constexpr double kUnitRoundoff = 1.0 / (1 << 24);

// ---------------------------------------------------------------------------
// The rule, written out here: output o of an axis of length L shrunk by s
// samples 1-based position 0.5 + s/2 + o s and weighs the input at i + t,
// t = 1 - 2s .. 2s, mirrored about the edges, by (1/s) cubic((t - d)/s).

using velkor::support::keysKernel;
using velkor::support::mirrorIndex;

struct Tap {
  std::int64_t index;
  double weight;
};

std::vector<Tap> referenceTaps(std::int64_t o, std::int64_t length, std::int64_t s) {
  const double position = 0.5 + s / 2.0 + static_cast<double>(o * s);
  const double base = std::floor(position), d = position - base;
  std::vector<Tap> taps;
  for (std::int64_t t = 1 - 2 * s; t <= 2 * s; ++t)
    taps.push_back({mirrorIndex(static_cast<std::int64_t>(base) + t, length), keysKernel((t - d) / s) / s});
  return taps;
}

std::int64_t shrunkLength(std::int64_t length, std::int64_t s) { return (length + s - 1) / s; }

// In double, both axes at once.
std::vector<double> referenceShrink(const std::vector<float>& in, std::int64_t m, std::int64_t n, std::int64_t s) {
  const std::int64_t outM = shrunkLength(m, s), outN = shrunkLength(n, s);
  std::vector<double> out(static_cast<std::size_t>(outM * outN));
  for (std::int64_t c = 0; c < outN; ++c) {
    const std::vector<Tap> tc = referenceTaps(c, n, s);
    for (std::int64_t r = 0; r < outM; ++r) {
      double v = 0.0;
      for (const Tap& b : referenceTaps(r, m, s))
        for (const Tap& a : tc) v += b.weight * a.weight * static_cast<double>(in[b.index + a.index * m]);
      out[r + c * outM] = v;
    }
  }
  return out;
}

// In single precision as the shrink is documented to go: weights rounded
// to single, the taps of zero weight left out, the columns first (an
// m x outN plane), then the rows, every sum in ascending tap order from +0.
std::vector<float> shrinkByHand(const std::vector<float>& in, std::int64_t m, std::int64_t n, std::int64_t s) {
  const std::int64_t outM = shrunkLength(m, s), outN = shrunkLength(n, s);
  std::vector<float> across(static_cast<std::size_t>(m * outN)), out(static_cast<std::size_t>(outM * outN));
  for (std::int64_t c = 0; c < outN; ++c)
    for (std::int64_t r = 0; r < m; ++r) {
      float v = 0.0f;
      for (const Tap& a : referenceTaps(c, n, s))
        if (a.weight != 0.0) v = v + static_cast<float>(a.weight) * in[r + a.index * m];
      across[r + c * m] = v;
    }
  for (std::int64_t c = 0; c < outN; ++c)
    for (std::int64_t r = 0; r < outM; ++r) {
      float v = 0.0f;
      for (const Tap& b : referenceTaps(r, m, s))
        if (b.weight != 0.0) v = v + static_cast<float>(b.weight) * across[b.index + c * m];
      out[r + c * outM] = v;
    }
  return out;
}

std::vector<float> shrink(const std::vector<float>& in, std::int64_t m, std::int64_t n, std::int64_t s) {
  const Shrinker shrinker(m, n, s);
  std::vector<float> out(static_cast<std::size_t>(shrinker.outRows() * shrinker.outCols()));
  shrinker.shrink(out.data(), in.data());
  return out;
}

struct PlaneSize {
  std::int64_t m, n;
};
// Single pixels, single rows and columns, sides shorter than the factor,
// sides not multiples of it; the last two are large enough for the shrink
// to run on all threads (see kParallelWork).
constexpr PlaneSize kPlaneSizes[] = {{1, 1},  {1, 7},   {9, 1},  {2, 2},   {3, 1},    {2, 5},
                                     {7, 10}, {13, 11}, {17, 4}, {64, 48}, {259, 270}};
constexpr std::int64_t kFactors[] = {1, 2, 3, 4};

// Against the rule in double, within a bound for rounding: each of the two
// sums of K = 4 s terms in single is off by at most about (K + 1) u times
// the sum of its terms' magnitudes (u = 2^-24, one more u for the weight
// rounded to single), and the second sum also carries the error of the
// first, weighted by the sum of its weights' magnitudes W (about 1.08, the
// negative lobes of the kernel). With inputs within -1..1 that is at most
// 2 (K + 2) u W^2, about 2.5e-6 at s = 4. The result is also the same, bit
// for bit, as the documented single-precision steps done by hand.
TEST(Shrink, MatchesTheSamplingRule) {
  Threads threads(3);
  std::mt19937 rng(71);
  for (const PlaneSize& size : kPlaneSizes) {
    const std::vector<float> in = randomValues(static_cast<std::size_t>(size.m * size.n), rng);
    for (std::int64_t s : kFactors) {
      SCOPED_TRACE(std::to_string(size.m) + " x " + std::to_string(size.n) + ", factor " + std::to_string(s));
      const Shrinker shrinker(size.m, size.n, s);
      ASSERT_EQ(shrinker.outRows(), shrunkLength(size.m, s));
      ASSERT_EQ(shrinker.outCols(), shrunkLength(size.n, s));
      const std::vector<float> got = shrink(in, size.m, size.n, s);
      const std::vector<double> want = referenceShrink(in, size.m, size.n, s);
      ASSERT_EQ(got.size(), want.size());
      double sumOfWeights = 0.0;
      for (const Tap& t : referenceTaps(0, 1000, s)) sumOfWeights += std::fabs(t.weight);
      const double bound = 2.0 * (4 * s + 2) * kUnitRoundoff * sumOfWeights * sumOfWeights;
      double worst = 0.0;
      for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
      EXPECT_LE(worst, bound);
      EXPECT_EQ(bitsOf(got), bitsOf(shrinkByHand(in, size.m, size.n, s)));
    }
  }
}

// Factor 1 copies the plane: values that arithmetic would change (a NaN, a
// negative zero that a sum from +0 would lose) come back bit for bit.
TEST(Shrink, FactorOneCopiesEveryBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {0.25f, nan, -0.0f, inf, -inf, 1e-42f, -3.5f, 7.0f, 0.0f, 1.0f, -1.0f, 2.0f};
  for (const PlaneSize size : {PlaneSize{3, 4}, PlaneSize{12, 1}, PlaneSize{1, 12}}) {
    SCOPED_TRACE(size.m);
    EXPECT_EQ(bitsOf(shrink(in, size.m, size.n, 1)), bitsOf(in));
  }
}

// ---------------------------------------------------------------------------
// Back-projection.

std::vector<float> backProjected(std::vector<float> hr, const std::vector<float>& lr, std::int64_t m, std::int64_t n,
                                 std::int64_t s, int iterations, float step, const Interrupt& interrupt = {}) {
  BackProjector projector(m, n, s);
  projector.run(hr.data(), lr.data(), iterations, step, interrupt);
  return hr;
}

// One iteration in single precision, step by step.
std::vector<float> iterationByHand(const std::vector<float>& hr, const std::vector<float>& lr, std::int64_t m,
                                   std::int64_t n, std::int64_t s, float step) {
  const std::vector<float> shrunk = shrinkByHand(hr, m * s, n * s, s);
  std::vector<float> r(lr.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = lr[i] - shrunk[i];
  const std::vector<float> e = enlarge(r, m, n, s);
  std::vector<float> out(hr.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float change = step * e[i];
    out[i] = hr[i] + change;
  }
  return out;
}

double residualNorm(const std::vector<float>& hr, const std::vector<float>& lr, std::int64_t m, std::int64_t n,
                    std::int64_t s) {
  const std::vector<float> shrunk = shrink(hr, m * s, n * s, s);
  double sum = 0.0;
  for (std::size_t i = 0; i < lr.size(); ++i) sum += (double(lr[i]) - shrunk[i]) * (double(lr[i]) - shrunk[i]);
  return std::sqrt(sum / static_cast<double>(lr.size()));
}

// Zero iterations leave every bit, one is its steps by hand, and each
// further iteration at step 1 brings the shrunk result closer to the
// low-resolution plane.
TEST(BackProjection, IterationsAreTheirSteps) {
  Threads threads(3);
  std::mt19937 rng(72);
  const struct {
    std::int64_t m, n, s;
    float step;
  } cases[] = {{1, 1, 2, 1.0f},    {1, 5, 3, 0.5f},  {6, 1, 4, 1.0f}, {7, 9, 2, 1.0f},
               {10, 7, 3, -0.25f}, {9, 12, 4, 1.5f}, {5, 8, 1, 1.0f}, {140, 130, 2, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + " x " + std::to_string(c.n) + ", factor " + std::to_string(c.s) + ", step " +
                 std::to_string(c.step));
    const std::vector<float> lr = randomValues(static_cast<std::size_t>(c.m * c.n), rng, 0.0f, 1.0f);
    std::vector<float> hr = randomValues(static_cast<std::size_t>(c.m * c.n * c.s * c.s), rng, 0.0f, 1.0f);
    hr[0] = std::numeric_limits<float>::quiet_NaN();
    hr[hr.size() - 1] = -0.0f;
    EXPECT_EQ(bitsOf(backProjected(hr, lr, c.m, c.n, c.s, 0, c.step)), bitsOf(hr));
    hr[0] = 0.5f;
    EXPECT_EQ(bitsOf(backProjected(hr, lr, c.m, c.n, c.s, 1, c.step)),
              bitsOf(iterationByHand(hr, lr, c.m, c.n, c.s, c.step)));
    // Three iterations are three single ones.
    std::vector<float> thrice = hr;
    for (int k = 0; k < 3; ++k) thrice = iterationByHand(thrice, lr, c.m, c.n, c.s, c.step);
    EXPECT_EQ(bitsOf(backProjected(hr, lr, c.m, c.n, c.s, 3, c.step)), bitsOf(thrice));
  }
}

// On a random refined plane (noise, unrelated to lr), the residual falls
// at every iteration at step 1: by about 0.4, 0.2, 0.13 of the first after
// one, two, three iterations, and to about 0.02 after eight, at x2, x3 and
// x4 alike; the bound below leaves room for that.
TEST(BackProjection, StepOneShrinksTheResidual) {
  Threads threads(3);
  std::mt19937 rng(73);
  for (std::int64_t s : {2, 3, 4}) {
    SCOPED_TRACE(s);
    const std::int64_t m = 37, n = 41;
    const std::vector<float> lr = randomValues(static_cast<std::size_t>(m * n), rng, 0.0f, 1.0f);
    std::vector<float> hr = randomValues(static_cast<std::size_t>(m * n * s * s), rng, 0.0f, 1.0f);
    const double first = residualNorm(hr, lr, m, n, s);
    double last = first;
    for (int k = 1; k <= 8; ++k) {
      hr = backProjected(hr, lr, m, n, s, 1, 1.0f);
      const double now = residualNorm(hr, lr, m, n, s);
      EXPECT_LT(now, last) << "iteration " << k;
      last = now;
    }
    EXPECT_LT(last, 0.05 * first);
  }
}

TEST(BackProjectionParallel, ResultsDoNotDependOnTheThreadCount) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(74);
  // Planes on both sides of the size from which the steps use all threads.
  for (const PlaneSize size : {PlaneSize{130, 140}, PlaneSize{3, 6000}, PlaneSize{5000, 2}, PlaneSize{30, 20}}) {
    for (std::int64_t s : {2, 3}) {
      SCOPED_TRACE(std::to_string(size.m) + " x " + std::to_string(size.n) + ", factor " + std::to_string(s));
      const std::int64_t bigM = size.m * s, bigN = size.n * s;
      const std::vector<float> big = randomValues(static_cast<std::size_t>(bigM * bigN), rng);
      const std::vector<float> lr = randomValues(static_cast<std::size_t>(size.m * size.n), rng);
      std::vector<float> shrunk, projected;
      {
        Threads t(1);
        shrunk = shrink(big, bigM, bigN, s);
        projected = backProjected(big, lr, size.m, size.n, s, 2, 1.0f);
      }
      for (int threads : kThreadCounts) {
        SCOPED_TRACE(threads);
        Threads t(threads);
        EXPECT_EQ(bitsOf(shrink(big, bigM, bigN, s)), bitsOf(shrunk));
        EXPECT_EQ(bitsOf(backProjected(big, lr, size.m, size.n, s, 2, 1.0f)), bitsOf(projected));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Interrupts: `pending` answers no for the first `gFireAfter` polls and yes
// after (never when negative), and notes a poll on any thread other than
// the one that started the call.

std::atomic<long> gFireAfter{-1};
std::atomic<long> gPolls{0};
std::atomic<bool> gPolledElsewhere{false};
std::thread::id gCaller;

bool scriptedPending() {
  if (std::this_thread::get_id() != gCaller) gPolledElsewhere = true;
  const long n = ++gPolls, after = gFireAfter;
  return after >= 0 && n > after;
}

struct Outcome {
  bool interrupted = false, fired = false, polledElsewhere = false;
  long polls = 0;
  std::vector<float> out;
};

Outcome runScripted(const std::vector<float>& hr, const std::vector<float>& lr, std::int64_t m, std::int64_t n,
                    std::int64_t s, int iterations, long fireAfter) {
  gCaller = std::this_thread::get_id();
  gPolls = 0;
  gPolledElsewhere = false;
  gFireAfter = fireAfter;
  Outcome o;
  try {
    o.out = backProjected(hr, lr, m, n, s, iterations, 1.0f, Interrupt{scriptedPending});
  } catch (const Interrupted&) {
    o.interrupted = true;
  }
  o.polls = gPolls;
  o.fired = fireAfter >= 0 && o.polls > fireAfter;
  o.polledElsewhere = gPolledElsewhere;
  gFireAfter = -1;
  return o;
}

// On one thread the polls come in the same order every time: every k below
// their number stops the call at exactly poll k + 1, and k equal to it lets
// the call finish with the bits of a call that cannot be interrupted.
TEST(BackProjection, OneThreadStopsAtEveryPoll) {
  Threads threads(1);
  std::mt19937 rng(75);
  const std::int64_t m = 9, n = 7, s = 2;
  const std::vector<float> lr = randomValues(m * n, rng), hr = randomValues(m * n * s * s, rng);
  const std::vector<float> plain = backProjected(hr, lr, m, n, s, 3, 1.0f);
  const Outcome never = runScripted(hr, lr, m, n, s, 3, -1);
  EXPECT_EQ(bitsOf(never.out), bitsOf(plain));
  const long total = never.polls;
  ASSERT_GT(total, 3 * 3);  // between the steps of each iteration, and within them
  for (long k : {0L, 1L, 2L, 3L, 4L, total / 2, total - 1, total}) {
    SCOPED_TRACE("interrupt after " + std::to_string(k) + " of " + std::to_string(total) + " polls");
    const Outcome o = runScripted(hr, lr, m, n, s, 3, k);
    EXPECT_FALSE(o.polledElsewhere);
    if (k < total) {
      EXPECT_TRUE(o.interrupted);
      EXPECT_EQ(o.polls, k + 1);
    } else {
      EXPECT_FALSE(o.interrupted);
      EXPECT_EQ(bitsOf(o.out), bitsOf(plain));
    }
  }
  EXPECT_EQ(runScripted(hr, lr, m, n, s, 0, 0).polls, 0);  // zero iterations ask nothing
}

// On several threads only the calling thread asks; a yes stops the call,
// and a call that never heard one finishes with the uninterrupted bits.
TEST(BackProjectionParallel, InterruptOnSeveralThreads) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(76);
  const std::int64_t m = 150, n = 160, s = 2;
  const std::vector<float> lr = randomValues(m * n, rng), hr = randomValues(m * n * s * s, rng);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Threads th(threads);
    const std::vector<float> plain = backProjected(hr, lr, m, n, s, 2, 1.0f);
    for (long k : {-1L, 0L, 1L, 7L, 100L, 400L}) {
      SCOPED_TRACE("interrupt after " + std::to_string(k) + " polls");
      const Outcome o = runScripted(hr, lr, m, n, s, 2, k);
      EXPECT_FALSE(o.polledElsewhere);
      EXPECT_EQ(o.interrupted, o.fired);
      if (o.fired) {
        EXPECT_EQ(o.polls, k + 1);
      } else {
        EXPECT_EQ(bitsOf(o.out), bitsOf(plain));
      }
      if (k >= 0 && k <= 1) {
        EXPECT_TRUE(o.interrupted);  // the first polls come before the first step
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Failed allocations: the k-th allocation of the core refused, on any
// thread. Every buffer is had before the refined plane is touched, so a
// refusal leaves it as it was; the sanitizer build's leak check sees that
// nothing stays allocated.

std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0}, gRefuse{0};

bool countingHook(std::size_t) {
  if (!gCounting) return true;
  return ++gAllocations != gRefuse;
}

// Counts the allocations of `f`, refusing the `refuse`-th (none when 0).
template <class F>
long withAllocations(long refuse, F&& f) {
  gAllocations = 0;
  gRefuse = refuse;
  velkor::setAllocationHook(countingHook);
  gCounting = true;
  struct Off {
    ~Off() {
      gCounting = false;
      velkor::setAllocationHook(nullptr);
    }
  } off;
  f();
  return gAllocations;
}

TEST(BackProjection, RefusedAllocationsThrowBadAlloc) {
  Threads threads(4);
  std::mt19937 rng(77);
  const std::int64_t m = 200, n = 180, s = 3;  // large enough for every step to use all threads
  const std::vector<float> lr = randomValues(m * n, rng), big = randomValues(m * n * s * s, rng);
  std::vector<float> want, small(static_cast<std::size_t>(m * n));
  const long projection = withAllocations(0, [&] { want = backProjected(big, lr, m, n, s, 1, 1.0f); });
  const long shrinking = withAllocations(0, [&] { shrink(big, m * s, n * s, s); });
  ASSERT_GT(projection, 0);
  ASSERT_GT(shrinking, 0);
  for (long k = 1; k <= projection; ++k) {
    SCOPED_TRACE("back-projection, allocation " + std::to_string(k) + " of " + std::to_string(projection));
    std::vector<float> hr = big;
    EXPECT_THROW(withAllocations(k, [&] { velkor::pipeline::backProject(hr.data(), lr.data(), m, n, s, 1, 1.0f); }),
                 std::bad_alloc);
    EXPECT_EQ(bitsOf(hr), bitsOf(big));
  }
  for (long k = 1; k <= shrinking; ++k) {
    SCOPED_TRACE("shrink, allocation " + std::to_string(k) + " of " + std::to_string(shrinking));
    EXPECT_THROW(withAllocations(k,
                                 [&] {
                                   const Shrinker shrinker(m * s, n * s, s);
                                   shrinker.shrink(small.data(), big.data());
                                 }),
                 std::bad_alloc);
  }
  EXPECT_EQ(bitsOf(backProjected(big, lr, m, n, s, 1, 1.0f)), bitsOf(want));
}

// ---------------------------------------------------------------------------
// The module's commands.

class BackProjectionGateway : public ::testing::Test {
 protected:
  standin::Module& mod = upscaleModule();
  std::mt19937 rng{78};
  ModelTables tables = randomModel(3, 1, 1, 2, rng);
  standin::Array cmdShrink = standin::makeString("shrink"), cmdProject = standin::makeString("backProject");

  standin::Array makeInstance(std::int32_t scale) {
    standin::Result r = standin::call(mod, 1, upscaleNew(tables, standin::makeDouble(scale)).args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? std::move(r.outputs.at(0)) : standin::Array();
  }
  void destroy(const mxArray* h) {
    standin::Array del = standin::makeString("delete");
    EXPECT_TRUE(standin::call(mod, 0, {del.get(), h}).ok());
  }
};

// The commands give the core's results, by the instance's scale; the
// refined input is not changed.
TEST_F(BackProjectionGateway, CommandsAreTheCoresPieces) {
  for (std::int32_t s : {1, 3}) {
    SCOPED_TRACE(s);
    standin::Array h = makeInstance(s);
    const std::int64_t m = 7, n = 5;
    const std::vector<float> lr = randomValues(m * n, rng), hr = randomValues(m * n * s * s, rng);
    standin::Array low = standin::makeSingle(m, n, lr), high = standin::makeSingle(m * s, n * s, hr);
    standin::Result small = standin::call(mod, 1, {cmdShrink.get(), h.get(), high.get()});
    ASSERT_TRUE(small.ok()) << small.error.value_or("");
    EXPECT_EQ(mxGetM(small.out(0)), std::size_t(m));
    EXPECT_EQ(mxGetN(small.out(0)), std::size_t(n));
    EXPECT_EQ(bitsOf(standin::values<float>(small.out(0))), bitsOf(shrink(hr, m * s, n * s, s)));
    standin::Array iterations = standin::makeDouble(2), step = standin::makeSingle(1, 1, {0.75f});
    standin::Result out =
        standin::call(mod, 1, {cmdProject.get(), h.get(), high.get(), low.get(), iterations.get(), step.get()});
    ASSERT_TRUE(out.ok()) << out.error.value_or("");
    EXPECT_EQ(mxGetM(out.out(0)), std::size_t(m * s));
    EXPECT_EQ(bitsOf(standin::values<float>(out.out(0))), bitsOf(backProjected(hr, lr, m, n, s, 2, 0.75f)));
    EXPECT_EQ(bitsOf(standin::values<float>(high.get())), bitsOf(hr));
    destroy(h.get());
  }
  EXPECT_EQ(mod.locks, 0);
}

// Interrupted by the host: the module's sentence and identifier, no output,
// nothing left behind, the instance still usable. Out of memory in the
// core: the module's sentence, before any output is made.
TEST_F(BackProjectionGateway, InterruptsAndRefusedAllocations) {
  Threads threads(4);
  standin::Array h = makeInstance(2);
  const std::int64_t m = 60, n = 50;
  standin::Array low = standin::makeSingle(m, n, randomValues(m * n, rng));
  standin::Array high = standin::makeSingle(2 * m, 2 * n, randomValues(4 * m * n, rng));
  standin::Array iterations = standin::makeDouble(3), step = standin::makeDouble(1);
  const std::vector<const mxArray*> in = {cmdProject.get(), h.get(),          high.get(),
                                          low.get(),        iterations.get(), step.get()};
  const standin::Result plain = standin::call(mod, 1, in);
  ASSERT_TRUE(plain.ok()) << plain.error.value_or("");
  const std::size_t arrays = standin::liveArrays();
  for (long after : {0L, 2L, 50L}) {
    SCOPED_TRACE(after);
    standin::interruptAfterPolls(after);
    const standin::Result r = standin::call(mod, 1, in);
    standin::interruptAfterPolls(-1);
    EXPECT_HOST_ERROR(r, say::kInterrupted);
    EXPECT_EQ(r.errorId, say::kInterruptedId);
    EXPECT_EQ(standin::liveArrays(), arrays);
  }
  long total = 0;
  withAllocations(0, [&] { ASSERT_TRUE(standin::call(mod, 1, in).ok()); });
  total = gAllocations;
  ASSERT_GT(total, 0);
  for (long k = 1; k <= total; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
    standin::Result r;
    withAllocations(k, [&] { r = standin::call(mod, 1, in); });
    EXPECT_HOST_ERROR(r, say::kOutOfMemory);
    EXPECT_EQ(standin::liveArrays(), arrays);
  }
  const standin::Result again = standin::call(mod, 1, in);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(bitsOf(standin::values<float>(again.out(0))), bitsOf(standin::values<float>(plain.out(0))));
  destroy(h.get());
}

TEST_F(BackProjectionGateway, InputChecks) {
  standin::Array h = makeInstance(2);
  const auto single = [](std::size_t m, std::size_t n) {
    return standin::makeSingle(m, n, std::vector<float>(m * n, 0.5f));
  };
  standin::Array low = single(3, 4), high = single(6, 8), one = standin::makeDouble(1);
  struct Case {
    const char* name;
    std::vector<standin::Array> rest;  // after the command and the handle; empty arrays stand for the good ones
    const char* message;
  };
  // Each case replaces some inputs of a good call: refined, lowres, iterations, step.
  const auto make = [&](standin::Array a, standin::Array b, standin::Array c, standin::Array d) {
    std::vector<standin::Array> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    v.push_back(std::move(c));
    v.push_back(std::move(d));
    return v;
  };
  std::vector<Case> cases;
  cases.push_back({"refined double", make(standin::makeDouble(0.5), {}, {}, {}), say::kRefinedClass});
  cases.push_back({"refined 3-D", make(standin::makeArray(mxSINGLE_CLASS, {6, 8, 2}), {}, {}, {}), say::kRefinedShape});
  cases.push_back({"lowres double", make({}, standin::makeDouble(0.5), {}, {}), say::kLowResClass});
  cases.push_back({"lowres empty", make({}, standin::makeArray(mxSINGLE_CLASS, {0, 4}), {}, {}), say::kLowResEmpty});
  cases.push_back({"refined one row short", make(single(5, 8), {}, {}, {}), say::kRefinedSize});
  cases.push_back({"refined transposed", make(single(8, 6), {}, {}, {}), say::kRefinedSize});
  cases.push_back({"refined the low size", make(single(3, 4), {}, {}, {}), say::kRefinedSize});
  cases.push_back({"iterations -1", make({}, {}, standin::makeDouble(-1), {}), say::kIterationsInvalid});
  cases.push_back({"iterations 1001", make({}, {}, standin::makeDouble(1001), {}), say::kIterationsInvalid});
  cases.push_back({"iterations 1.5", make({}, {}, standin::makeDouble(1.5), {}), say::kIterationsInvalid});
  cases.push_back({"step NaN", make({}, {}, {}, standin::makeDouble(std::nan(""))), say::kStepInvalid});
  cases.push_back(
      {"step Inf", make({}, {}, {}, standin::makeDouble(std::numeric_limits<double>::infinity())), say::kStepInvalid});
  cases.push_back({"step beyond single", make({}, {}, {}, standin::makeDouble(1e39)), say::kStepInvalid});
  cases.push_back({"step 1 x 2", make({}, {}, {}, single(1, 2)), say::kStepInvalid});
  cases.push_back({"step a string", make({}, {}, {}, standin::makeString("1")), say::kStepInvalid});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mxArray* good[4] = {high.get(), low.get(), one.get(), one.get()};
    std::vector<const mxArray*> in = {cmdProject.get(), h.get()};
    for (int k = 0; k < 4; ++k) in.push_back(c.rest[k] ? c.rest[k].get() : good[k]);
    EXPECT_HOST_ERROR(standin::call(mod, 1, in), c.message);
  }
  // Missing inputs, one after the other.
  const char* missing[] = {say::kRefinedMissing, say::kLowResMissing, say::kIterationsMissing, say::kStepMissing};
  std::vector<const mxArray*> in = {cmdProject.get(), h.get()};
  const mxArray* good[4] = {high.get(), low.get(), one.get(), one.get()};
  for (int k = 0; k < 4; ++k) {
    EXPECT_HOST_ERROR(standin::call(mod, 1, in), missing[k]);
    in.push_back(good[k]);
  }
  EXPECT_TRUE(standin::call(mod, 1, in).ok());
  // The shrink's own checks.
  EXPECT_HOST_ERROR(standin::call(mod, 1, {cmdShrink.get(), h.get()}), say::kPlaneMissing);
  EXPECT_HOST_ERROR(standin::call(mod, 1, {cmdShrink.get(), h.get(), one.get()}), say::kPlaneClass);
  standin::Array empty = standin::makeArray(mxSINGLE_CLASS, {4, 0});
  EXPECT_HOST_ERROR(standin::call(mod, 1, {cmdShrink.get(), h.get(), empty.get()}), say::kPlaneEmpty);
  standin::Array cube = standin::makeArray(mxSINGLE_CLASS, {4, 4, 2});
  EXPECT_HOST_ERROR(standin::call(mod, 1, {cmdShrink.get(), h.get(), cube.get()}), say::kPlaneShape);
  destroy(h.get());
}

}  // namespace
