// The instruction-set levels: how a process chooses its level, and the
// code of every level this processor runs giving the baseline's bits, each
// level's copy called directly (the whole programs at each level, forced
// with VELKOR_ISA, are tests/level_fingerprints.sh's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bits.hpp"
#include "module_fixture.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/plane_kernels.hpp"
#include "limits/limits.hpp"
#include "memory/limits.hpp"
#include "simd/level.hpp"
#include "superres/lane_pass.hpp"
#include "superres/velkor_superres.hpp"
#include "superres_models.hpp"
#include "tests/support/sentences.hpp"

using velkor::simd::Level;
using velkor::simd::LevelChoice;
using namespace velkor::testing;

namespace {

namespace say = velkor::support::sentences;

constexpr unsigned kBaselineOnly = 1u, kUpToAvx2 = 3u, kAll = 7u;

bool runs(Level level) {
  return velkor::simd::levelBuilt(level) && (velkor::simd::levelsSupported() >> static_cast<int>(level) & 1u) != 0;
}

// Every level's copy of the code, by level.
struct LevelCode {
  Level level;
  decltype(&velkor::level_baseline::makeTileWorker) makeWorker;
  decltype(&velkor::pipeline::level_baseline::planeKernels) kernels;
};

std::vector<LevelCode> runnableLevels() {
  std::vector<LevelCode> all{
      {Level::kBaseline, velkor::level_baseline::makeTileWorker, velkor::pipeline::level_baseline::planeKernels}};
#if defined(VELKOR_SIMD_X86_LEVELS)
  all.push_back({Level::kAvx2, velkor::level_avx2::makeTileWorker, velkor::pipeline::level_avx2::planeKernels});
  all.push_back({Level::kAvx512, velkor::level_avx512::makeTileWorker, velkor::pipeline::level_avx512::planeKernels});
#endif
  std::vector<LevelCode> usable;
  for (const LevelCode& c : all)
    if (runs(c.level)) usable.push_back(c);
  return usable;
}

}  // namespace

TEST(Levels, ChoiceFollowsTheRequestAndWhatTheProcessorRuns) {
  struct Case {
    const char* request;
    unsigned usable;
    Level expected, best;
    bool forced;
    const char* warningStart;  // null: no warning
  };
  const bool x86 = velkor::simd::levelBuilt(Level::kAvx512);
  const Level top = x86 ? Level::kAvx512 : Level::kBaseline, middle = x86 ? Level::kAvx2 : Level::kBaseline;
  const char* unavailable512 = x86 ? nullptr : "VELKOR_ISA asks for avx512";
  const std::vector<Case> cases{
      {nullptr, kAll, top, top, false, nullptr},
      {"", kAll, top, top, false, nullptr},
      {nullptr, kUpToAvx2, middle, middle, false, nullptr},
      {nullptr, kBaselineOnly, Level::kBaseline, Level::kBaseline, false, nullptr},
      {"baseline", kAll, Level::kBaseline, top, true, nullptr},
      {"avx2", kAll, middle, top, x86, x86 ? nullptr : "VELKOR_ISA asks for avx2"},
      {"avx512", kAll, top, top, x86, unavailable512},
      // A level the processor lacks: refused, the best it has used.
      {"avx512", kUpToAvx2, middle, middle, false, "VELKOR_ISA asks for avx512"},
      {"avx2", kBaselineOnly, Level::kBaseline, Level::kBaseline, false, "VELKOR_ISA asks for avx2"},
      // Names are exact.
      {"AVX2", kAll, top, top, false, "VELKOR_ISA should be baseline, avx2 or avx512"},
      {"sse4", kAll, top, top, false, "VELKOR_ISA should be baseline, avx2 or avx512"},
      // The baseline runs everywhere, whatever the bits say.
      {"baseline", 0u, Level::kBaseline, Level::kBaseline, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "VELKOR_ISA=" << (c.request ? c.request : "(unset)") << ", usable "
                                      << c.usable);
    const LevelChoice choice = velkor::simd::chooseLevel(c.request, c.usable);
    EXPECT_EQ(choice.level, c.expected);
    EXPECT_EQ(choice.best, c.best);
    EXPECT_EQ(choice.forced, c.forced);
    if (c.warningStart == nullptr) {
      EXPECT_EQ(choice.warning, nullptr);
    } else {
      ASSERT_NE(choice.warning, nullptr);
      EXPECT_EQ(std::string(choice.warning).rfind(c.warningStart, 0), 0u) << choice.warning;
    }
  }
}

// What the processor runs, asked by the core, against the compiler's own
// check (which asks the processor and the system's saved state too).
TEST(Levels, SupportIsWhatTheProcessorReports) {
  const unsigned usable = velkor::simd::levelsSupported();
  EXPECT_NE(usable & 1u, 0u);
#if defined(VELKOR_SIMD_X86_LEVELS) && defined(__GNUC__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  EXPECT_EQ((usable >> 1) & 1u, avx2 ? 1u : 0u);
  EXPECT_EQ((usable >> 2) & 1u, avx512 ? 1u : 0u);
#else
  EXPECT_EQ(usable, 1u);
#endif
  // With nothing asked for, the process runs at the best level there is.
  const char* request = std::getenv("VELKOR_ISA");
  if (request == nullptr || *request == '\0') {
    const LevelChoice& choice = velkor::simd::activeChoice();
    EXPECT_EQ(choice.level, choice.best);
    EXPECT_FALSE(choice.forced);
    EXPECT_TRUE(runs(choice.level));
    EXPECT_FALSE(runs(static_cast<Level>(static_cast<int>(choice.best) + 1)));
  }
}

// Every level's workers, on the whole grid of images whose patches take
// each way through the pass, add the baseline's bits.
TEST(Levels, TileWorkersOfEveryLevelAddTheBaselinesBits) {
  struct Case {
    const char* name;
    ModelTables model;
    std::int64_t m, n;
  };
  std::mt19937 rng(41);
  const std::vector<Case> cases{
      {"side 3, stride 1", randomModel(3, 1, 0, 2, rng), 29, 23},
      {"side 5, stride 2, odd rows", randomModel(5, 2, 1, 3, rng), 37, 31},
      {"side 7, stride 1", randomModel(7, 1, 0, 4, rng), 45, 26},
      {"side 8, stride 3", randomModel(8, 3, 2, 2, rng), 40, 35},
      {"side 7, buckets of 0 to 19 anchors", bucketModel(7, 1, 0, backToBack({19, 0, 9, 1, 12, 2, 8, 16}), rng), 41,
       20},
      {"side 9, one patch at a time", randomModel(9, 2, 1, 2, rng), 30, 27},
  };
  const std::vector<LevelCode> levels = runnableLevels();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const velkor::VelkorSuperRes model(c.model.inputs());
    const std::vector<float> in = randomValues(static_cast<std::size_t>(c.m * c.n), rng, 0.0f, 1.0f);
    const std::int64_t side = model.side(), stride = model.stride(), margin = model.margin();
    const std::int64_t rows = (c.m - side - 2 * margin) / stride + 1, cols = (c.n - side - 2 * margin) / stride + 1;
    std::vector<std::uint32_t> expected;
    for (const LevelCode& level : levels) {
      SCOPED_TRACE(velkor::simd::levelName(level.level));
      std::vector<float> acc(in.size(), 0.0f);
      velkor::StopFlag stop(velkor::Interrupt{});
      const velkor::Progress progress{stop, true};
      // Two batch sizes: a batch of the whole grid, and batches of three
      // lane groups.
      for (std::int64_t batch : {rows * cols, std::int64_t{3}}) {
        std::vector<float> sum(acc);
        const auto worker = level.makeWorker(model, sum.data(), c.m, batch);
        worker->tile(in.data(), 0, cols, 0, rows, progress);
        if (expected.empty()) expected = bitsOf(sum);
        EXPECT_EQ(bitsOf(sum), expected) << "batches of " << batch;
      }
    }
  }
}

// Every level's plane kernels give the baseline's bytes, on values that
// reach the special cases: NaN, signed zeros, infinities, values out of
// range and halfway cases of the rounding to integers.
TEST(Levels, PlaneKernelsOfEveryLevelGiveTheBaselinesBits) {
  std::mt19937 rng(42);
  const std::int64_t length = 203, columns = 7;
  std::vector<float> values = randomValues(static_cast<std::size_t>(length * columns), rng, -0.2f, 1.2f);
  const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                           -0.0f,
                           0.0f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           0.5f / 255.0f,
                           1.5f / 255.0f,
                           254.5f / 255.0f,
                           1.0f,
                           1e30f};
  for (std::size_t i = 0; i < sizeof special / sizeof special[0]; ++i) values[i * 13] = special[i];
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(3 * length) * 8);
  for (auto& b : raw) b = static_cast<std::uint8_t>(rng() >> 24);
  std::memcpy(raw.data() + 16, values.data(), 40);  // floating-point classes see the special values too

  // Everything the kernels of one level write, as bytes.
  const auto outputs = [&](const velkor::pipeline::PlaneKernels& k) {
    std::vector<std::uint8_t> all;
    const auto keep = [&](const void* p, std::size_t bytes) {
      const auto* b = static_cast<const std::uint8_t*>(p);
      all.insert(all.end(), b, b + bytes);
    };
    std::vector<float> out(static_cast<std::size_t>(3 * length * 4), 0.0f);
    // The enlargement by 3 down a column, and across four columns.
    const velkor::pipeline::AxisTaps taps(length, 3);
    k.enlargeDown(out.data(), values.data(), taps);
    keep(out.data(), static_cast<std::size_t>(taps.outLength()) * 4);
    const float* sources[4] = {values.data(), values.data() + length, values.data() + 2 * length,
                               values.data() + 3 * length};
    const float weights[4] = {-0.0703125f, 0.8671875f, 0.2265625f, -0.0234375f};
    k.enlargeAcross(out.data(), sources, weights, length);
    keep(out.data(), static_cast<std::size_t>(length) * 4);
    // The shrink by 2 and by 3 of one column of the plane.
    for (std::int64_t factor : {2, 3}) {
      const velkor::pipeline::ShrinkTaps down(length, factor), across(columns, factor);
      std::vector<float> scratch(static_cast<std::size_t>(length + factor * down.outLength()));
      k.combineColumns(scratch.data(), values.data(), length, across, 1);
      k.shrinkDown(out.data(), scratch.data(), scratch.data() + length, length, factor, down);
      keep(scratch.data(), static_cast<std::size_t>(length) * 4);
      keep(out.data(), static_cast<std::size_t>(down.outLength()) * 4);
    }
    // The back-projection's updates.
    std::vector<float> target(values.begin(), values.begin() + length);
    k.residual(target.data(), values.data() + length, length);
    k.correct(target.data(), values.data() + 2 * length, 0.75f, length);
    keep(target.data(), target.size() * 4);
    // Colour, every class, in and out, limited and not.
    for (int cls = 0; cls < velkor::pipeline::kClassCount; ++cls) {
      const void* in = cls >= 2 ? static_cast<const void*>(values.data()) : static_cast<const void*>(raw.data());
      std::vector<float> y(static_cast<std::size_t>(length)), cb(y.size()), cr(y.size());
      k.readGrey[cls](y.data(), in, 5, length - 5);
      keep(y.data() + 5, static_cast<std::size_t>(length - 5) * 4);
      k.readRgb[cls](y.data(), cb.data(), cr.data(), in, length, 0, length);
      keep(y.data(), y.size() * 4);
      keep(cb.data(), cb.size() * 4);
      keep(cr.data(), cr.size() * 4);
      for (int limit = 0; limit < 2; ++limit) {
        std::vector<std::uint8_t> written(static_cast<std::size_t>(3 * length) * 8, 0);
        k.writeGrey[cls][limit](written.data(), values.data(), 3, length - 3);
        k.writeRgb[cls][limit](written.data() + length * 8, length / 3, 0, values.data(), values.data() + length,
                               values.data() + 2 * length, length / 3);
        keep(written.data(), written.size());
      }
    }
    return all;
  };

  const std::vector<LevelCode> levels = runnableLevels();
  const std::vector<std::uint8_t> expected = outputs(levels.front().kernels());
  for (const LevelCode& level : levels) {
    SCOPED_TRACE(velkor::simd::levelName(level.level));
    EXPECT_EQ(outputs(level.kernels()), expected);
  }
}

// Every module answers "info" without a handle: the level it runs at, the
// best one, the levels it holds, its threads, its memory and the limits.
TEST(Levels, ModulesReportTheirLevel) {
  const LevelChoice& choice = velkor::simd::activeChoice();
  std::string built;
  for (int i = 0; i < velkor::simd::kLevelCount; ++i)
    if (velkor::simd::levelBuilt(static_cast<Level>(i)))
      built += std::string(built.empty() ? "" : " ") + velkor::simd::levelName(static_cast<Level>(i));
  const auto text = [](const mxArray* a) {
    char buffer[64];
    return mxGetString(a, buffer, sizeof buffer) == 0 ? std::string(buffer) : std::string("(not a string)");
  };
  const auto info = standin::makeString("info");
  for (standin::Module* module : {&transformModule(), &superResModule(), &upscaleModule()}) {
    SCOPED_TRACE(module->name);
    const standin::Result r = standin::call(*module, 6, {info.get()});
    ASSERT_TRUE(r.ok()) << *r.error;
    ASSERT_EQ(r.outputs.size(), 6u);
    EXPECT_EQ(text(r.out(0)), velkor::simd::levelName(choice.level));
    EXPECT_EQ(text(r.out(1)), velkor::simd::levelName(choice.best));
    EXPECT_EQ(text(r.out(2)), built);
    EXPECT_GE(mxGetScalar(r.out(3)), 1.0);
    // The memory a call may ask for: some, and no more than the machine
    // has available (which other processes move a little between the two).
    EXPECT_GT(mxGetScalar(r.out(4)), 1e6);
    EXPECT_LE(mxGetScalar(r.out(4)), static_cast<double>(velkor::memoryAvailable()) * 1.05);
    // The limits the toolbox checks its options against.
    ASSERT_EQ(mxGetNumberOfElements(r.out(5)), 5u);
    const double* bounds = static_cast<const double*>(mxGetData(r.out(5)));
    EXPECT_EQ(bounds[0], velkor::limits::kMaxThreads);
    EXPECT_EQ(bounds[1], velkor::limits::kMaxRounds);
    EXPECT_EQ(bounds[2], velkor::limits::kMaxHashBits);
    EXPECT_EQ(bounds[3], velkor::limits::kMaxScale);
    EXPECT_EQ(bounds[4], static_cast<double>(velkor::limits::kMaxValues));
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(text(standin::call(*module, 0, {info.get()}).out(0)), velkor::simd::levelName(choice.level));

    const auto extra = standin::makeDouble(1);
    EXPECT_HOST_ERROR_ID(standin::call(*module, 1, {info.get(), extra.get()}), "velkor:usage", say::kInfoInputs);
    EXPECT_HOST_ERROR_ID(standin::call(*module, 7, {info.get()}), "velkor:usage", say::kInfoOutputs);
  }
}
