// What the modules' calls may cost and how they refuse what they cannot do:
// work and memory bounded by the sizes of the input and the result, the
// counts of inputs and outputs every command takes, whole-number inputs
// that are not logical, and calls that do not fit in memory refused at
// once with velkor:outOfMemory (under a real address-space limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "memory/buffer.hpp"
#include "memory/limits.hpp"
#include "superres_models.hpp"
#include "tests/support/sentences.hpp"

#if defined(__linux__)
#include <sys/resource.h>

#include <cstdio>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_ASAN 1
#endif
#endif

namespace {

namespace say = velkor::support::sentences;

using namespace velkor::testing;
using standin::Array;
using standin::call;
using standin::makeDouble;
using standin::makeString;

// The bytes the core asks for while a Counted lives.
std::atomic<std::uint64_t> gTotal{0};
bool countBytes(std::size_t bytes) {
  gTotal += bytes;
  return true;
}
class Counted {
 public:
  Counted() {
    gTotal = 0;
    velkor::setAllocationHook(countBytes);
  }
  ~Counted() { velkor::setAllocationHook(nullptr); }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

Array filledSingle(std::size_t rows, std::size_t cols, float value) {
  return standin::makeSingle(rows, cols, std::vector<float>(rows * cols, value));
}

// A double or single array of these dimensions, every value `value`.
Array filled(mxClassID id, std::vector<std::size_t> dims, double value) {
  Array a = standin::makeArray(id, std::move(dims));
  const std::size_t n = mxGetNumberOfElements(a.get());
  if (id == mxDOUBLE_CLASS)
    std::fill_n(static_cast<double*>(mxGetData(a.get())), n, value);
  else
    std::fill_n(static_cast<float*>(mxGetData(a.get())), n, static_cast<float>(value));
  return a;
}

// A row [a b] of doubles.
Array doublePair(double a, double b) {
  Array pair = standin::makeArray(mxDOUBLE_CLASS, {1, 2});
  static_cast<double*>(mxGetData(pair.get()))[0] = a;
  static_cast<double*>(mxGetData(pair.get()))[1] = b;
  return pair;
}

class Bounds : public ::testing::Test {
 protected:
  standin::Module& mod = upscaleModule();
  std::mt19937 rng{23};
  ModelTables tables = randomModel(3, 1, 1, 2, rng);

  Array instance(std::int32_t scale) {
    standin::Result r = call(mod, 1, upscaleNew(tables, makeDouble(scale)).args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? std::move(r.outputs.at(0)) : Array();
  }
  void destroy(const Array& h) {
    Array del = makeString("delete");
    EXPECT_TRUE(call(mod, 0, {del.get(), h.get()}).ok());
  }
};

// The enlargement's and the shrink's work and tables follow the sizes of
// the plane and of the result, not the factor: each row gives the most the
// core may ask for in all (the result itself is the host's).
TEST_F(Bounds, EnlargeAndShrinkCostWhatTheirSizesCost) {
  struct Case {
    const char* name;
    const char* command;
    std::int32_t scale;
    std::size_t rows, cols;
    std::size_t outRows, outCols;
    std::uint64_t mostBytes;
  };
  const std::size_t wide = std::size_t{1} << 24, long_ = std::size_t{1} << 18;
  const Case cases[] = {
      // Nothing to enlarge: no tables of 2^25 outputs.
      {"enlarge 0 x 2^24", "enlarge", 2, 0, wide, 0, 2 * wide, 4096},
      // The plane enlarged down the columns (2 x 2^18 values) and little
      // else: four taps per output would be 24 MB of tables.
      {"enlarge 1 x 2^18", "enlarge", 2, 1, long_, 2, 2 * long_, 2 * long_ * 4 + (1 << 20)},
      // One output pixel from 400 taps per axis.
      {"shrink 1 x 1 by 100", "shrink", 100, 1, 1, 1, 1, 1 << 20},
      {"shrink 300 x 7 by 100", "shrink", 100, 300, 7, 3, 1, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array h = instance(c.scale), command = makeString(c.command);
    Array plane = filledSingle(c.rows, c.cols, 5.0f);
    standin::Result r;
    {
      const Counted counted;
      r = call(mod, 1, {command.get(), h.get(), plane.get()});
    }
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    EXPECT_EQ(mxGetM(r.out(0)), c.outRows);
    EXPECT_EQ(mxGetN(r.out(0)), c.outCols);
    EXPECT_LE(gTotal.load(), c.mostBytes);
    destroy(h);
  }
}

// The bicubic resize to any size costs what its planes cost, with its taps
// made a block at a time: not tables of every output's taps (12 bytes a
// tap, six taps an output when enlarging, a span of the whole input per
// output when shrinking it to little). The result itself is the host's.
TEST_F(Bounds, ResizeCostsWhatItsPlanesCost) {
  struct Case {
    const char* name;
    std::size_t rows, cols, outRows, outCols;
    std::uint64_t mostBytes;
  };
  const std::size_t wide = std::size_t{1} << 20;
  const Case cases[] = {
      // 2^20 outputs of six taps: 72 MB of tables at once.
      {"40 x 50 to 1 x 2^20", 40, 50, 1, wide, std::uint64_t{12} << 20},
      {"2^20 x 1 to 3 x 1", wide, 1, 3, 1, std::uint64_t{6} * wide * sizeof(float) + (std::uint64_t{32} << 20)},
      {"1 x 2^20 to 2 x 5", 1, wide, 2, 5, std::uint64_t{6} * wide * sizeof(float) + (std::uint64_t{32} << 20)},
  };
  Array h = instance(2), command = makeString("resize");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array image = filledSingle(c.rows, c.cols, 0.25f);
    Array size = doublePair(static_cast<double>(c.outRows), static_cast<double>(c.outCols));
    standin::Result r;
    {
      const Counted counted;
      r = call(mod, 1, {command.get(), h.get(), image.get(), size.get()});
    }
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    EXPECT_EQ(mxGetM(r.out(0)), c.outRows);
    EXPECT_EQ(mxGetN(r.out(0)), c.outCols);
    EXPECT_LE(gTotal.load(), c.mostBytes);
    // A constant stays one, to within the rounding of up to 2^20 taps'
    // sums in single precision.
    for (float v : standin::values<float>(r.out(0))) ASSERT_NEAR(v, 0.25f, 0.25f * 1e-2f);
  }
  destroy(h);
}

// A constant plane enlarged or shrunk by any factor the module takes comes
// back as that constant, to within the rounding of the sums of its taps in
// single precision.
TEST_F(Bounds, ConstantsStayConstantAtEveryFactor) {
  Array enlarge = makeString("enlarge"), shrink = makeString("shrink");
  Array plane = filledSingle(7, 5, 5.0f);
  for (std::int32_t scale : {1, 2, 3, 4, 7, 16, 50, 99, 100}) {
    SCOPED_TRACE(scale);
    Array h = instance(scale);
    for (const Array* command : {&enlarge, &shrink}) {
      standin::Result r = call(mod, 1, {command->get(), h.get(), plane.get()});
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      for (float v : standin::values<float>(r.out(0))) ASSERT_NEAR(v, 5.0f, 5.0f * 4e-6f);
    }
    destroy(h);
  }
}

// Every command refuses more outputs (all modules) or more inputs (the
// whole-image module) than it takes, with velkor:usage, before it reads
// anything; the modules whose inputs are read by position let further
// inputs be. Whole numbers of the whole-image module are not logical.
TEST_F(Bounds, CountsAndWholeNumbers) {
  Array h = instance(2), hTransform, hSuperRes;
  {
    Array n = makeString("new"), side = makeDouble(3), filters = filledSingle(3, 9, 0.5f);
    standin::Result r = call(transformModule(), 1, {n.get(), side.get(), filters.get()});
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    hTransform = std::move(r.outputs.at(0));
    standin::Result s = call(superResModule(), 1, superResNew(tables).args());
    ASSERT_TRUE(s.ok()) << s.error.value_or("");
    hSuperRes = std::move(s.outputs.at(0));
  }
  Array img = filledSingle(6, 5, 0.5f), plane = filledSingle(6, 5, 0.5f), low = filledSingle(3, 3, 0.5f),
        high = filledSingle(6, 6, 0.5f), rgb = standin::makeArray(mxSINGLE_CLASS, {2, 2, 3}), two = makeDouble(2),
        one = makeDouble(1), yes = standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1}), patch = filledSingle(9, 1, 0.5f),
        patches = filledSingle(9, 4, 0.5f), flags = standin::makeBytes(mxLOGICAL_CLASS, 4, 1, {0, 1, 0, 1});
  // Values beyond single precision's squares, a step whose rounds would
  // grow past it, and a model whose result is not finite (regressors near
  // the largest single value, which the handle's "new" takes as finite).
  Array huge = makeDouble(1e39), big = makeDouble(3e38);
  Array hugeImage = filled(mxDOUBLE_CLASS, {5, 5}, 1e39), stack = filled(mxSINGLE_CLASS, {6, 5, 1, 2}, 0.5);
  Array varied = filled(mxSINGLE_CLASS, {6, 5}, 0.0);
  {
    float* v = static_cast<float*>(mxGetData(varied.get()));
    for (int i = 0; i < 30; ++i) v[i] = static_cast<float>((i * 7) % 11) / 10.0f;
    float* f = static_cast<float*>(mxGetData(stack.get()));
    for (int i = 0; i < 60; ++i) f[i] = static_cast<float>((i * 5) % 13) / 12.0f;
  }
  Array size = doublePair(7, 7);
  ModelTables overflowing = tables;
  for (std::vector<float>* table : {&overflowing.regressors, &overflowing.defaultRegressor})
    for (float& v : *table) v = v < 0 ? -3e38f : 3e38f;
  Array hOverflow;
  {
    standin::Result r = call(mod, 1, upscaleNew(overflowing, makeDouble(2)).args());
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    hOverflow = std::move(r.outputs.at(0));
  }
  const mxArray* hu = h.get();
  const mxArray* ho = hOverflow.get();
  struct Case {
    standin::Module* module;
    int nlhs;
    std::vector<std::string> command;  // one string: the command
    std::vector<const mxArray*> rest;
    const char* id;  // null: the call succeeds
    const char* message;
  };
  standin::Module* up = &mod;
  standin::Module* tr = &transformModule();
  standin::Module* sr = &superResModule();
  const std::vector<Case> cases = {
      {up, 2, {"upscale"}, {hu, img.get()}, "velkor:usage", say::tooManyOutputs("upscale")},
      {up, 1, {"upscale"}, {hu, img.get(), img.get()}, "velkor:usage", say::tooManyInputs("upscale")},
      {up, 2, {"enlarge"}, {hu, plane.get()}, "velkor:usage", say::tooManyOutputs("enlarge")},
      {up, 3, {"shrink"}, {hu, plane.get()}, "velkor:usage", say::tooManyOutputs("shrink")},
      {up,
       1,
       {"backProject"},
       {hu, high.get(), low.get(), one.get(), one.get(), one.get()},
       "velkor:usage",
       say::tooManyInputs("backProject")},
      {up, 2, {"rgbToYCbCr"}, {hu, rgb.get()}, "velkor:usage", say::tooManyOutputs("rgbToYCbCr")},
      {up, 1, {"yCbCrToRgb"}, {hu, rgb.get(), rgb.get()}, "velkor:usage", say::tooManyInputs("yCbCrToRgb")},
      {up, 1, {"threads"}, {hu, two.get()}, "velkor:usage", say::tooManyOutputs("threads")},
      {up, 0, {"threads"}, {hu, two.get(), two.get()}, "velkor:usage", say::tooManyInputs("threads")},
      {up, 1, {"backProjection"}, {hu, one.get(), one.get()}, "velkor:usage", say::tooManyOutputs("backProjection")},
      {up, 0, {"threads"}, {hu, yes.get()}, "velkor:badInput", say::kThreadsInvalid},
      {up, 0, {"backProjection"}, {hu, yes.get(), one.get()}, "velkor:badInput", say::kRoundsInvalid},
      {up, 0, {"backProjection"}, {hu, one.get(), yes.get()}, "velkor:badInput", say::kRoundStepInvalid},
      {up, 1, {"backProject"}, {hu, high.get(), low.get(), one.get(), yes.get()}, "velkor:badInput", say::kStepInvalid},
      {up, 0, {"backProjection"}, {hu, one.get(), big.get()}, "velkor:badInput", say::kRoundStepGrowth},
      {up, 0, {"backProjection"}, {hu, two.get(), huge.get()}, "velkor:badInput", say::kRoundStepInvalid},
      {up, 1, {"resize"}, {hu, hugeImage.get(), size.get()}, "velkor:badInput", say::kResizeHuge},
      {up, 1, {"upscale"}, {ho, varied.get()}, "velkor:nonFinite", say::kUpscaleNonFinite},
      {up, 1, {"job"}, {ho, varied.get()}, "velkor:nonFinite", say::kJobNonFinite},
      {up, 1, {"job"}, {ho, stack.get(), two.get()}, "velkor:nonFinite", say::kJobNonFinite},
      {up, 0, {"threads"}, {hu, two.get()}, nullptr, nullptr},
      {up, 0, {"upscale"}, {hu, img.get()}, nullptr, nullptr},
      {sr,
       2,
       {"upscaleImagePar"},
       {hSuperRes.get(), img.get()},
       "velkor:usage",
       say::tooManyOutputs("upscaleImagePar")},
      {sr, 1, {"upscaleImagePar"}, {hSuperRes.get(), img.get(), img.get()}, nullptr, nullptr},
      {tr, 2, {"getDim"}, {hTransform.get()}, "velkor:usage", say::tooManyOutputs("getDim")},
      {tr, 2, {"getSide"}, {hTransform.get()}, "velkor:usage", say::tooManyOutputs("getSide")},
      {tr,
       2,
       {"obtainTransfElement"},
       {hTransform.get(), patch.get()},
       "velkor:usage",
       say::tooManyOutputs("obtainTransfElement")},
      {tr,
       2,
       {"applyTransfElement"},
       {hTransform.get(), flags.get(), patch.get()},
       "velkor:usage",
       say::tooManyOutputs("applyTransfElement")},
      {tr,
       2,
       {"revertTransfElement"},
       {hTransform.get(), flags.get(), patch.get()},
       "velkor:usage",
       say::tooManyOutputs("revertTransfElement")},
      {tr,
       3,
       {"applyTransfPar"},
       {hTransform.get(), patches.get()},
       "velkor:usage",
       say::tooManyOutputs("applyTransfPar")},
      {tr, 2, {"applyTransfPar"}, {hTransform.get(), patches.get(), patches.get()}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " with " + std::to_string(c.rest.size()) + " inputs after it, " +
                 std::to_string(c.nlhs) + " outputs");
    Array command = makeString(c.command[0].c_str());
    std::vector<const mxArray*> args{command.get()};
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    const int locks = c.module->locks;
    const std::size_t arrays = standin::liveArrays();
    standin::Result r = call(*c.module, c.nlhs, args);
    if (c.id == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error.value_or("");
      continue;
    }
    EXPECT_HOST_ERROR_ID(r, c.id, c.message);
    EXPECT_EQ(c.module->locks, locks);
    EXPECT_EQ(standin::liveArrays(), arrays);
  }

  destroy(hOverflow);

  // "new" of the whole-image module takes the model and the scale, no more.
  Inputs extra = upscaleNew(tables, makeDouble(2));
  extra.add(makeDouble(2));
  EXPECT_HOST_ERROR_ID(call(mod, 1, extra.args()), "velkor:usage", say::kNewTooManyInputs);
  EXPECT_EQ(mod.locks, 1);

  Array del = makeString("delete");
  EXPECT_TRUE(call(transformModule(), 0, {del.get(), hTransform.get()}).ok());
  EXPECT_TRUE(call(superResModule(), 0, {del.get(), hSuperRes.get()}).ok());
  destroy(h);
}

#if defined(__linux__) && !defined(VELKOR_ASAN)
// The soft limit of the address space lowered to `room` bytes above what
// the process has mapped now, while it lives; raised back at its end
// (a process may raise its soft limit up to the hard one).
class AddressLimit {
 public:
  explicit AddressLimit(std::uint64_t room) {
    getrlimit(RLIMIT_AS, &earlier_);
    std::FILE* f = std::fopen("/proc/self/status", "r");
    unsigned long long kb = 0;
    char line[256];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr)
      if (std::sscanf(line, "VmSize: %llu", &kb) == 1) break;
    if (f != nullptr) std::fclose(f);
    rlimit lowered = earlier_;
    lowered.rlim_cur = static_cast<rlim_t>(kb * 1024 + room);
    rlimit now{};
    applied_ = kb > 0 && setrlimit(RLIMIT_AS, &lowered) == 0 && getrlimit(RLIMIT_AS, &now) == 0 &&
               now.rlim_cur == lowered.rlim_cur;
  }
  ~AddressLimit() { setrlimit(RLIMIT_AS, &earlier_); }
  AddressLimit(const AddressLimit&) = delete;
  AddressLimit& operator=(const AddressLimit&) = delete;
  // Whether the system took the limit (an emulator may keep the address
  // space to itself and ignore it).
  bool applied() const { return applied_; }

 private:
  rlimit earlier_{};
  bool applied_ = false;
};

// Under a real limit of the address space, a job whose output and buffers
// would not fit fails at once with velkor:outOfMemory (the memory the
// module reports drops with the limit), and a small job still runs.
TEST_F(Bounds, CallsBeyondTheAddressLimitFailAtOnce) {
  Array h = instance(4);
  Array upscale = makeString("upscale"), enlarge = makeString("enlarge"), info = makeString("info");
  Array small = filledSingle(20, 20, 0.5f), big = filledSingle(2000, 2000, 0.5f),
        plane = filledSingle(4000, 4000, 0.5f);
  // The threads and their memory first, so that the room is left to the
  // calls below.
  ASSERT_TRUE(call(mod, 1, {upscale.get(), h.get(), small.get()}).ok());
  const std::uint64_t room = std::uint64_t{256} << 20;
  std::vector<standin::Result> results;
  {
    const AddressLimit limit(room);
    if (!limit.applied()) GTEST_SKIP() << "this system does not apply a limit of the address space";
    results.push_back(call(mod, 5, {info.get()}));
    // 8000 x 8000 single: 256 MB of output and as much again of buffers;
    // 8000 x 8000 single again from "enlarge".
    results.push_back(call(mod, 1, {upscale.get(), h.get(), big.get()}));
    results.push_back(call(mod, 1, {enlarge.get(), h.get(), plane.get()}));
    results.push_back(call(mod, 1, {upscale.get(), h.get(), small.get()}));
  }
  ASSERT_TRUE(results[0].ok());
  EXPECT_LE(mxGetScalar(results[0].out(4)), static_cast<double>(room));
  EXPECT_HOST_ERROR_ID(results[1], "velkor:outOfMemory", say::kOutOfMemory);
  EXPECT_HOST_ERROR_ID(results[2], "velkor:outOfMemory", say::kOutOfMemory);
  EXPECT_TRUE(results[3].ok()) << results[3].error.value_or("");
  destroy(h);
}
#endif

}  // namespace
