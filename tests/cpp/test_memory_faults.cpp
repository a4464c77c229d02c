// Out of memory at every allocation of a command, one allocation at a time.
//
// This program replaces the global operator new and delete, and hooks the
// core's allocations, so that while a module call is armed the k-th
// allocation of that call fails, whoever makes it: the gateway, the handle
// registry, the core (on any thread), or the host creating an output array.
// Each command is first run once to count its allocations; then it is run
// again failing each of them in turn. Every such call must end with an
// error (the module's own sentence, or the host's own error when the host
// could not create an array), leave the lock count, the live host arrays
// and the heap blocks as they were, make no instance, and the next call must
// give the same answer as before. A command that changes its instance
// ("addStage") has its allocations counted on a twin instance; each failing
// call must leave the instance giving the answers it gave before. LeakSanitizer
// checks the rest in the sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "superres_models.hpp"
#include "memory/buffer.hpp"
#include "tests/support/sentences.hpp"

#if defined(_WIN32)
#include <malloc.h>
#endif

// ThreadSanitizer's runtime brings its own operator new and delete, which
// cannot be replaced; these tests are not among those it runs anyway.
#if defined(__SANITIZE_THREAD__)
#define VELKOR_REPLACE_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELKOR_REPLACE_NEW 0
#endif
#endif
#ifndef VELKOR_REPLACE_NEW
#define VELKOR_REPLACE_NEW 1
#endif

namespace {

namespace say = velkor::support::sentences;

std::atomic<bool> gArmed{false};
std::atomic<long> gSeen{0};          // allocations of the armed call so far
std::atomic<long> gFailAt{0};        // the one to fail, counted from 1; 0 for none
std::atomic<long> gBlocks{0};        // operator new blocks not yet deleted
std::atomic<std::size_t> gBytes{0};  // bytes asked of operator new while armed

bool admit(std::size_t bytes, bool countBytes) {
  if (!gArmed.load(std::memory_order_relaxed)) return true;
  if (countBytes) gBytes += bytes;
  return ++gSeen != gFailAt.load();
}

#if VELKOR_REPLACE_NEW
void* allocate(std::size_t bytes, std::size_t alignment = 0) {
  if (!admit(bytes, true)) throw std::bad_alloc();
#if defined(_WIN32)
  // Windows frees an aligned block only through _aligned_free, so every
  // block is made by _aligned_malloc and release() need not know which.
  void* p = _aligned_malloc(bytes == 0 ? 1 : bytes, std::max(alignment, alignof(std::max_align_t)));
#else
  void* p = alignment > alignof(std::max_align_t)
                ? std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment)
                : std::malloc(bytes == 0 ? 1 : bytes);
#endif
  if (p == nullptr) throw std::bad_alloc();
  ++gBlocks;
  return p;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  --gBlocks;
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}
#endif

bool coreHook(std::size_t bytes) { return admit(bytes, false); }

}  // namespace

#if VELKOR_REPLACE_NEW
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate(n, static_cast<std::size_t>(a)); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
#endif

namespace {

using namespace velkor::testing;
using standin::Array;

constexpr const char* kHostOutOfMemory = "Out of memory.";

// Arms the counting for the duration of the module's entry only: the host's
// own work around the call is not failed.
struct Armed {
  Armed() {
    gSeen = 0;
    gArmed = true;
  }
  ~Armed() { gArmed = false; }
};
template <void (*Entry)(int, mxArray*[], int, const mxArray*[])>
void armedEntry(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Armed armed;
  Entry(nlhs, plhs, nrhs, prhs);
}

// The bits of every output of a call, to compare answers.
std::vector<std::vector<std::uint8_t>> contents(const standin::Result& r) {
  std::vector<std::vector<std::uint8_t>> c;
  for (const Array& a : r.outputs) {
    const auto* p = static_cast<const std::uint8_t*>(mxGetData(a.get()));
    const std::size_t bytes = mxGetNumberOfElements(a.get()) * (mxGetClassID(a.get()) == mxLOGICAL_CLASS ? 1 : 4);
    c.emplace_back(p, p + (p == nullptr ? 0 : bytes));
  }
  return c;
}

class Faults : public ::testing::Test {
 protected:
  // A few threads are enough for failures on workers and keep the many
  // repeated parallel calls quick.
  static constexpr int kThreads = 4;
  void SetUp() override {
    if (!VELKOR_REPLACE_NEW) GTEST_SKIP() << "needs its own operator new";
    // The team's threads start once in a process and are kept; started
    // here, before any counted call, every call allocates the same.
    velkor::runTeam(kThreads, [](int, int) {});
    velkor::setAllocationHook(coreHook);
  }
  void TearDown() override {
    velkor::setAllocationHook(nullptr);
    gFailAt = 0;
  }
  const Threads threads_{kThreads};

  standin::Module transform{"Velkor_interface_mex", armedEntry<Velkor_interface_mex_entry>};
  standin::Module superRes{"VelkorSuperRes_interface_mex", armedEntry<VelkorSuperRes_interface_mex_entry>};
  standin::Module upscale{"VelkorUpscale_interface_mex", armedEntry<VelkorUpscale_interface_mex_entry>};
  std::mt19937 rng{5};

  Array makeTransform(std::int32_t side) {
    standin::Result r = standin::call(transform, 1, transformNew(side, rng).args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return std::move(r.outputs.at(0));
  }
  void destroy(standin::Module& m, const mxArray* h) {
    Array del = standin::makeString("delete");
    EXPECT_TRUE(standin::call(m, 0, {del.get(), h}).ok());
  }

  // Runs the call with each of its allocations failing in turn. `answer`
  // checks a successful result (and cleans up after it, for "new").
  template <class Check>
  void failEachAllocation(standin::Module& m, int nlhs, const std::vector<const mxArray*>& in, Check answer) {
    gFailAt = 0;
    long total = 0;
    {
      standin::Result first = standin::call(m, nlhs, in);
      ASSERT_TRUE(first.ok()) << first.error.value_or("");
      total = gSeen;
      answer(first);
    }
    ASSERT_GT(total, 0);
    RecordProperty("allocations", std::to_string(total));
    int hostErrors = 0;
    for (long k = 1; k <= total; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
      const int locks = m.locks;
      const std::size_t arrays = standin::liveArrays();
      const long blocks = gBlocks;
      gFailAt = k;
      {
        standin::Result r = standin::call(m, nlhs, in);
        ASSERT_TRUE(r.error.has_value());
        if (*r.error == kHostOutOfMemory) {
          ++hostErrors;
        } else {
          EXPECT_EQ(*r.error, say::kOutOfMemory);
          EXPECT_EQ(r.errorId, "velkor:outOfMemory");
        }
        EXPECT_TRUE(r.outputs.empty());
      }
      gFailAt = 0;
      EXPECT_EQ(m.locks, locks);
      EXPECT_EQ(standin::liveArrays(), arrays);
      EXPECT_EQ(gBlocks, blocks);
      standin::Result again = standin::call(m, nlhs, in);
      ASSERT_TRUE(again.ok()) << again.error.value_or("");
      answer(again);
    }
    // Every command here creates host arrays, so some failures are the host's.
    EXPECT_GT(hostErrors, 0);
  }

  // The same for a command that changes its instance and gives no output:
  // its allocations are counted on `twin`, the same call on a twin of the
  // instance. With each of them failing in turn, the call on the instance
  // (`in`) must end out of memory, leave the lock count, the live host
  // arrays and the heap blocks as they were, and leave the instance as
  // `unchanged` finds it. Then the call succeeds, with as many allocations.
  template <class Unchanged>
  void failEachAllocationOfChange(standin::Module& m, const std::vector<const mxArray*>& twin,
                                  const std::vector<const mxArray*>& in, Unchanged unchanged) {
    gFailAt = 0;
    long total = 0;
    {
      standin::Result first = standin::call(m, 0, twin);
      ASSERT_TRUE(first.ok()) << first.error.value_or("");
      EXPECT_TRUE(first.outputs.empty());
      total = gSeen;
    }
    ASSERT_GT(total, 0);
    RecordProperty("allocations", std::to_string(total));
    for (long k = 1; k <= total; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(total));
      const int locks = m.locks;
      const std::size_t arrays = standin::liveArrays();
      const long blocks = gBlocks;
      gFailAt = k;
      {
        standin::Result r = standin::call(m, 0, in);
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(*r.error, say::kOutOfMemory);
        EXPECT_TRUE(r.outputs.empty());
      }
      gFailAt = 0;
      EXPECT_EQ(m.locks, locks);
      EXPECT_EQ(standin::liveArrays(), arrays);
      EXPECT_EQ(gBlocks, blocks);
      unchanged();
    }
    standin::Result last = standin::call(m, 0, in);
    ASSERT_TRUE(last.ok()) << last.error.value_or("");
    EXPECT_EQ(gSeen, total);
  }
};

TEST_F(Faults, TransformNew) {
  // One cycle first, so that the registry's tables exist already.
  destroy(transform, makeTransform(3).get());
  const int locks = transform.locks;
  Inputs in = transformNew(3, rng);
  failEachAllocation(transform, 1, in.args(), [&](const standin::Result& r) {
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(transform.locks, locks + 1);
    destroy(transform, r.out(0));
  });
  EXPECT_EQ(transform.locks, locks);
}

TEST_F(Faults, SuperResNew) {
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  Inputs in = superResNew(t);
  {
    standin::Result r = standin::call(superRes, 1, in.args());
    ASSERT_TRUE(r.ok());
    destroy(superRes, r.out(0));
  }
  failEachAllocation(superRes, 1, in.args(), [&](const standin::Result& r) {
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(superRes.locks, 1);
    destroy(superRes, r.out(0));
  });
  EXPECT_EQ(superRes.locks, 0);
}

TEST_F(Faults, PatchOperationsAndBatch) {
  Array h = makeTransform(4);
  Array patch = standin::makeSingle(16, 1, randomValues(16, rng));
  Array flags = standin::makeBytes(mxLOGICAL_CLASS, 4, 1, {1, 0, 1, 1});
  // Enough columns that every thread has some.
  const int columns = 7 * kThreads + 3;
  Array batch = standin::makeSingle(16, columns, randomValues(16u * columns, rng));
  struct Case {
    const char* command;
    std::vector<const mxArray*> rest;
    int nlhs;
  };
  const Case cases[] = {{"obtainTransfElement", {patch.get()}, 1},
                        {"applyTransfElement", {flags.get(), patch.get()}, 1},
                        {"revertTransfElement", {flags.get(), patch.get()}, 1},
                        {"applyTransfPar", {batch.get()}, 2},
                        {"applyTransfPar", {batch.get()}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Array command = standin::makeString(c.command);
    std::vector<const mxArray*> in{command.get(), h.get()};
    in.insert(in.end(), c.rest.begin(), c.rest.end());
    std::vector<std::vector<std::uint8_t>> expected;
    failEachAllocation(transform, c.nlhs, in, [&](const standin::Result& r) {
      if (expected.empty()) expected = contents(r);
      EXPECT_EQ(contents(r), expected);
    });
  }
  destroy(transform, h.get());
  EXPECT_EQ(transform.locks, 0);
}

TEST_F(Faults, Upscale) {
  // Side 3 goes through the pass in vector lanes, side 6 one patch at a
  // time; the image is wide enough that every thread has columns.
  for (std::int32_t side : {3, 6}) {
    SCOPED_TRACE(side);
    const ModelTables t = randomModel(side, 2, 1, 2, rng);
    Array h;
    {
      standin::Result r = standin::call(superRes, 1, superResNew(t).args());
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      h = std::move(r.outputs.at(0));
    }
    const std::size_t rows = 20, cols = 4 * kThreads + 2 * side + 6;
    Array image = standin::makeSingle(rows, cols, randomValues(rows * cols, rng));
    Array command = standin::makeString("upscaleImagePar");
    std::vector<float> expected;
    failEachAllocation(superRes, 1, {command.get(), h.get(), image.get()}, [&](const standin::Result& r) {
      ASSERT_EQ(r.outputs.size(), 1u);
      const auto out = standin::values<float>(r.out(0));
      if (expected.empty()) expected = out;
      // Sums may differ in the last bits with the order
      // of the threads' additions.
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], expected[i], 1e-5f * (1 + std::abs(expected[i])));
    });
    destroy(superRes, h.get());
  }
  EXPECT_EQ(superRes.locks, 0);
}

TEST_F(Faults, WholeImageNew) {
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  const Inputs in = upscaleNew(t, standin::makeDouble(2));
  {
    standin::Result r = standin::call(upscale, 1, in.args());
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    destroy(upscale, r.out(0));
  }
  failEachAllocation(upscale, 1, in.args(), [&](const standin::Result& r) {
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(upscale.locks, 1);
    destroy(upscale, r.out(0));
  });
  EXPECT_EQ(upscale.locks, 0);
}

TEST_F(Faults, WholeImageCommands) {
  // Side 3 goes through the pass in vector lanes, side 12 one patch at a
  // time; the images are wide enough that every thread has columns.
  for (std::int32_t side : {3, 12}) {
    SCOPED_TRACE("side " + std::to_string(side));
    const ModelTables t = randomModel(side, 2, 1, 2, rng);
    Array h;
    {
      standin::Result r = standin::call(upscale, 1, upscaleNew(t, standin::makeDouble(2)).args());
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      h = std::move(r.outputs.at(0));
    }
    using velkor::pipeline::ImageShape;
    const ImageShape grey{14, 4 * kThreads + side, 1}, rgb{14, 4 * kThreads + side, 3};
    struct Case {
      const char* command;
      Array input;
    };
    Case cases[] = {
        {"upscale", hostImage(randomImage<std::uint8_t>(grey, rng), grey)},
        {"upscale", hostImage(randomImage<float>(rgb, rng), rgb)},
        {"upscale", hostImage(randomImage<std::uint16_t>(rgb, rng), rgb)},
        {"enlarge", standin::makeSingle(9, 8, randomValues(72, rng, 0, 1))},
    };
    for (Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " of class " + std::to_string(mxGetClassID(c.input.get())) + ", " +
                   std::to_string(mxGetNumberOfDimensions(c.input.get())) + "-D");
      Array command = standin::makeString(c.command);
      std::vector<std::uint8_t> expected;
      failEachAllocation(upscale, 1, {command.get(), h.get(), c.input.get()}, [&](const standin::Result& r) {
        ASSERT_EQ(r.outputs.size(), 1u);
        // On more than one thread the pass's sums come in an order fixed
        // by the grid, so every answer is the same to the bit.
        if (expected.empty()) expected = bytesOf(r.out(0));
        EXPECT_EQ(bytesOf(r.out(0)), expected);
      });
    }
    destroy(upscale, h.get());
  }
  EXPECT_EQ(upscale.locks, 0);
}

// "addStage" failing at each of its allocations leaves the instance as it
// was, with its earlier stages and rounds of back-projection: it upscales
// to the same bits as before. A stage added for good changes the result,
// to that of the twin that had the stage when the allocations were counted.
// Setting the rounds asks for no memory at all, so it cannot run out.
TEST_F(Faults, WholeImageAddStage) {
  const ModelTables first = randomModel(3, 1, 1, 2, rng), second = randomModel(5, 1, 0, 2, rng),
                    third = randomModel(3, 2, 0, 1, rng);
  Array cmdAdd = standin::makeString("addStage"), cmdRounds = standin::makeString("backProjection"),
        cmdUpscale = standin::makeString("upscale");
  Array iterations = standin::makeDouble(2), step = standin::makeDouble(0.5);
  // The stage's inputs after the handle: the fourteen model inputs, as "new" takes them.
  const Inputs secondIn = superResNew(second), thirdIn = superResNew(third);
  const auto stageCall = [&](const Inputs& stage, const mxArray* h) {
    std::vector<const mxArray*> args = stage.args();
    args[0] = cmdAdd.get();
    args.insert(args.begin() + 1, h);
    return args;
  };
  // Two instances of two stages and two rounds, made the same way.
  const auto make = [&] {
    standin::Result r = standin::call(upscale, 1, upscaleNew(first, standin::makeDouble(2)).args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    Array h = std::move(r.outputs.at(0));
    EXPECT_TRUE(standin::call(upscale, 0, stageCall(secondIn, h.get())).ok());
    const standin::Result rounds = standin::call(upscale, 0, {cmdRounds.get(), h.get(), iterations.get(), step.get()});
    EXPECT_TRUE(rounds.ok()) << rounds.error.value_or("");
    EXPECT_EQ(gSeen, 0);
    return h;
  };
  Array h = make(), twin = make();
  // Wide enough that every thread has columns.
  const velkor::pipeline::ImageShape shape{14, 4 * kThreads + 8, 1};
  Array image = hostImage(randomImage<float>(shape, rng), shape);
  const auto upscaled = [&](const mxArray* instance) {
    standin::Result r = standin::call(upscale, 1, {cmdUpscale.get(), instance, image.get()});
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? bytesOf(r.out(0)) : std::vector<std::uint8_t>();
  };
  const std::vector<std::uint8_t> before = upscaled(h.get());
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(upscaled(twin.get()), before);
  failEachAllocationOfChange(upscale, stageCall(thirdIn, twin.get()), stageCall(thirdIn, h.get()),
                             [&] { EXPECT_EQ(upscaled(h.get()), before); });
  const std::vector<std::uint8_t> after = upscaled(h.get());
  EXPECT_NE(after, before);
  EXPECT_EQ(after, upscaled(twin.get()));
  destroy(upscale, h.get());
  destroy(upscale, twin.get());
  EXPECT_EQ(upscale.locks, 0);
}

// "shrink" and "backProject" failing at each allocation, by scales 2 and 3:
// the planes are large enough for every step to run on all threads.
TEST_F(Faults, WholeImageShrinkAndBackProject) {
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  struct Case {
    std::int32_t scale;
    std::size_t m, n;  // of the low-resolution plane
  };
  // Refined planes of 264 x 252 and 270 x 255 values: above the work from
  // which the steps are threaded.
  const Case cases[] = {{2, 132, 126}, {3, 90, 85}};
  for (const Case& c : cases) {
    SCOPED_TRACE("scale " + std::to_string(c.scale));
    Array h;
    {
      standin::Result r = standin::call(upscale, 1, upscaleNew(t, standin::makeDouble(c.scale)).args());
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      h = std::move(r.outputs.at(0));
    }
    const std::size_t bigM = c.m * std::size_t(c.scale), bigN = c.n * std::size_t(c.scale);
    Array low = standin::makeSingle(c.m, c.n, randomValues(c.m * c.n, rng, 0, 1));
    Array refined = standin::makeSingle(bigM, bigN, randomValues(bigM * bigN, rng, 0, 1));
    Array iterations = standin::makeDouble(2), step = standin::makeSingle(1, 1, {0.75f});
    Array cmdShrink = standin::makeString("shrink"), cmdProject = standin::makeString("backProject");
    const std::vector<std::uint8_t> refinedBytes = bytesOf(refined.get());
    // The shrink of the refined plane is of the low-resolution size; the
    // back-projection keeps the refined size.
    const struct {
      const char* name;
      std::vector<const mxArray*> in;
      std::size_t rows, cols;
    } calls[] = {
        {"shrink", {cmdShrink.get(), h.get(), refined.get()}, c.m, c.n},
        {"backProject",
         {cmdProject.get(), h.get(), refined.get(), low.get(), iterations.get(), step.get()},
         bigM,
         bigN},
    };
    for (const auto& call : calls) {
      SCOPED_TRACE(call.name);
      std::vector<std::uint8_t> expected;
      failEachAllocation(upscale, 1, call.in, [&](const standin::Result& r) {
        ASSERT_EQ(r.outputs.size(), 1u);
        EXPECT_EQ(mxGetM(r.out(0)), call.rows);
        EXPECT_EQ(mxGetN(r.out(0)), call.cols);
        // Every output value is summed by one thread in a fixed order.
        if (expected.empty()) expected = bytesOf(r.out(0));
        EXPECT_EQ(bytesOf(r.out(0)), expected);
      });
      EXPECT_EQ(bytesOf(refined.get()), refinedBytes);
    }
    destroy(upscale, h.get());
  }
  EXPECT_EQ(upscale.locks, 0);
}

// Handles never give their memory back, so what one "new" costs must not
// depend on how many instances came before it.
TEST_F(Faults, NewCostsTheSameAfterManyInstances) {
  Inputs in = transformNew(1, rng);
  Array del = standin::makeString("delete");
  constexpr int kCycles = 4096;
  std::size_t bytes = 0;
  for (int i = 0; i < kCycles; ++i) {
    gBytes = 0;
    standin::Result r = standin::call(transform, 1, in.args());
    ASSERT_TRUE(r.ok());
    bytes += gBytes;
    ASSERT_TRUE(standin::call(transform, 0, {del.get(), r.out(0)}).ok());
  }
  EXPECT_LT(bytes / kCycles, 1024u);
  EXPECT_EQ(transform.locks, 0);
}

}  // namespace
