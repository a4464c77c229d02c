// Speed of the upscaling pass: the production pass against the plain
// baseline, on one thread and on all, with models of side 5 and side 7 on a
// 1024 x 1024 image.
//
// Before anything is timed, the production pass on one thread must agree
// with the baseline bit for bit; if it does not, the differing pixels are
// listed and the program exits with status 1. After the timed runs a
// summary gives, from the measurements of this same run, the speed-up of
// the production pass over the baseline for each side and thread count and
// the parallel efficiency from one thread to all.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/baseline_pass.hpp"
#include "bench/bench_model.hpp"
#include "bench/bench_run.hpp"
#include "superres/lanes.hpp"
#include "superres/velkor_superres.hpp"

namespace {

using velkor::VelkorSuperRes;
using velkor::bench::BenchModel;

constexpr std::int64_t kRows = 1024, kCols = 1024;
// Models of side 5 and 7 on the same grid and hash: stride 1, margin 2,
// 8 hash bits, 16 anchors in each of the 256 buckets.
constexpr std::int32_t kStride = 1, kMargin = 2, kHashBits = 8, kAnchorsPerBucket = 16;
constexpr std::uint64_t kSeed = 20261222;

// --- the runs ------------------------------------------------------------------

enum class Pass { kProduction, kBaseline };

void runPass(Pass pass, const VelkorSuperRes& model, float* out, const float* in, std::int64_t m,
             std::int64_t n) {
  if (pass == Pass::kProduction)
    model.upscaleImagePar(out, in, m, n);
  else
    velkor::bench::baselineUpscale(model, out, in, m, n);
}

std::vector<float> gImage;
std::vector<BenchModel> gModels;

void benchmarkPass(benchmark::State& state, const BenchModel* model, int threads, Pass pass) {
  std::vector<float> out(gImage.size());
  omp_set_num_threads(threads);
  for (auto _ : state) {
    runPass(pass, *model->model, out.data(), gImage.data(), kRows, kCols);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kRows * kCols) / 1e6,
      benchmark::Counter::kIsRate);
}

// Reads a buffer far larger than the caches on `threads` threads: the
// machine's memory read bandwidth, against which the regressor traffic of
// the passes can be compared.
constexpr std::int64_t kStreamWords = std::int64_t{1} << 26;  // 256 MB
std::vector<std::uint32_t> gStream;

void benchmarkMemoryRead(benchmark::State& state, int threads) {
  if (gStream.empty()) {
    gStream.resize(static_cast<std::size_t>(kStreamWords));
    for (std::int64_t i = 0; i < kStreamWords; ++i) gStream[i] = static_cast<std::uint32_t>(i);
  }
  omp_set_num_threads(threads);
  const std::uint32_t* words = gStream.data();
  for (auto _ : state) {
    std::uint32_t sum = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum)
    for (std::int64_t i = 0; i < kStreamWords; ++i) sum += words[i];
    benchmark::DoNotOptimize(sum);
  }
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kStreamWords * sizeof(std::uint32_t) / 1e9,
      benchmark::Counter::kIsRate);
}

// Register-only single-precision arithmetic, the same fixed amount on each
// of `threads` threads: no memory traffic and nothing shared, so its time
// on all threads against one thread is the most any code can scale on this
// machine (clock speed under full load, other tenants of the host), up to
// the noise between one moment and the next.
constexpr std::int64_t kComputeSteps = std::int64_t{1} << 25;

void benchmarkCompute(benchmark::State& state, int threads) {
  omp_set_num_threads(threads);
  for (auto _ : state) {
    float total = 0.0f;
#pragma omp parallel reduction(+ : total)
    {
      using velkor::lanes::F;
      F acc[8];
      for (int i = 0; i < 8; ++i) acc[i] = velkor::lanes::broadcast(static_cast<float>(i + omp_get_thread_num()));
      const F scale = velkor::lanes::broadcast(0.999f), shift = velkor::lanes::broadcast(0.001f);
      for (std::int64_t k = 0; k < kComputeSteps / 8; ++k)
        for (int i = 0; i < 8; ++i) acc[i] = acc[i] * scale + shift;
      for (int i = 0; i < 8; ++i) total += acc[i][0];
    }
    benchmark::DoNotOptimize(total);
  }
}

// Keeps the seconds per image of every timed run while printing as usual:
// the average over repetitions, or the "mean" aggregate when only
// aggregates are reported.
class Recorder : public benchmark::ConsoleReporter {
 public:
  explicit Recorder(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        auto& [sum, samples] = perImage_[run.run_name.function_name];
        sum += seconds;
        ++samples;
      } else if (run.aggregate_name == "mean" && run.aggregate_unit == benchmark::kTime) {
        means_[run.run_name.function_name] = seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration of a case, or 0 if it did not run.
  double seconds(const std::string& name) const {
    const auto it = perImage_.find(name);
    if (it != perImage_.end() && it->second.second > 0) return it->second.first / it->second.second;
    const auto mean = means_.find(name);
    return mean != means_.end() ? mean->second : 0.0;
  }
  // Megapixels per second of a case, or 0 if it did not run.
  double speed(const std::string& name) const {
    const double s = seconds(name);
    return s > 0.0 ? static_cast<double>(kRows * kCols) / 1e6 / s : 0.0;
  }

 private:
  std::map<std::string, std::pair<double, int>> perImage_;
  std::map<std::string, double> means_;
};

std::string memoryName(int threads) { return "memory_read/omp_threads:" + std::to_string(threads); }
std::string computeName(int threads) { return "compute/omp_threads:" + std::to_string(threads); }

std::string caseName(std::int32_t side, int threads, Pass pass) {
  return "upscale/side:" + std::to_string(side) + "/omp_threads:" + std::to_string(threads) +
         (pass == Pass::kProduction ? "/production" : "/baseline");
}

// Bits of a single value, for the report of a mismatch.
std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Production on one thread against the baseline on one thread, bit for bit,
// on the top-left m x n part of the image. Returns false and lists the
// differing pixels when they differ.
bool agreeBitForBit(const BenchModel& model, std::int64_t m, std::int64_t n) {
  std::vector<float> in(static_cast<std::size_t>(m * n));
  for (std::int64_t c = 0; c < n; ++c)
    for (std::int64_t r = 0; r < m; ++r) in[r + c * m] = gImage[r + c * kRows];
  std::vector<float> production(in.size()), baseline(in.size());
  omp_set_num_threads(1);
  model.model->upscaleImagePar(production.data(), in.data(), m, n);
  velkor::bench::baselineUpscale(*model.model, baseline.data(), in.data(), m, n);

  std::int64_t differing = 0, changed = 0;
  for (std::int64_t i = 0; i < m * n; ++i) {
    if (bitsOf(baseline[i]) != bitsOf(in[i])) ++changed;
    if (bitsOf(production[i]) == bitsOf(baseline[i])) continue;
    if (differing < 20)
      std::printf("  side %d, pixel (row %lld, column %lld): production %.9g (0x%08x), baseline %.9g (0x%08x)\n",
                  model.shape.side, static_cast<long long>(i % m), static_cast<long long>(i / m),
                  static_cast<double>(production[i]), bitsOf(production[i]),
                  static_cast<double>(baseline[i]), bitsOf(baseline[i]));
    ++differing;
  }
  if (differing > 0) {
    std::printf("MISMATCH: side %d, %lld x %lld image, one thread: %lld of %lld pixels differ\n",
                model.shape.side, static_cast<long long>(m), static_cast<long long>(n), static_cast<long long>(differing),
                static_cast<long long>(m * n));
    return false;
  }
  std::printf("check: side %d, %lld x %lld image, one thread: production equals the baseline bit for bit "
              "(%lld pixels, %lld of them refined)\n",
              model.shape.side, static_cast<long long>(m), static_cast<long long>(n),
              static_cast<long long>(m * n), static_cast<long long>(changed));
  return true;
}

void printSummary(const Recorder& recorder, int allThreads, double loadBefore, double loadAfter) {
  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  std::printf("\nSummary (1024 x 1024 image; speeds in megapixels per second, from the runs above)\n\n");
  std::printf("| side | threads | production MP/s | baseline MP/s | ratio | efficiency (production) | efficiency (baseline) |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
  const auto cell = [](double v, const char* format) {
    char text[32];
    if (v > 0.0 && std::isfinite(v))
      std::snprintf(text, sizeof text, format, v);
    else
      std::snprintf(text, sizeof text, "-");
    return std::string(text);
  };
  for (const BenchModel& model : gModels)
    for (int threads : threadCounts) {
      const double production = recorder.speed(caseName(model.shape.side, threads, Pass::kProduction));
      const double baseline = recorder.speed(caseName(model.shape.side, threads, Pass::kBaseline));
      const double production1 = recorder.speed(caseName(model.shape.side, 1, Pass::kProduction));
      const double baseline1 = recorder.speed(caseName(model.shape.side, 1, Pass::kBaseline));
      const double ratio = baseline > 0.0 ? production / baseline : 0.0;
      const double efficiency = production1 > 0.0 ? 100.0 * production / (threads * production1) : 0.0;
      const double baselineEfficiency = baseline1 > 0.0 ? 100.0 * baseline / (threads * baseline1) : 0.0;
      std::printf("| %d | %d | %s | %s | %s | %s | %s |\n", model.shape.side, threads,
                  cell(production, "%.2f").c_str(), cell(baseline, "%.2f").c_str(), cell(ratio, "%.2fx").c_str(),
                  cell(efficiency, "%.1f %%").c_str(), cell(baselineEfficiency, "%.1f %%").c_str());
    }
  // Regressor traffic, if every change of regressor came from memory.
  std::printf("\nMemory: ");
  for (int threads : threadCounts) {
    const double s = recorder.seconds(memoryName(threads));
    std::printf("%s%d thread%s read %s GB/s", threads == 1 ? "" : "; ", threads, threads == 1 ? "" : "s",
                cell(s > 0.0 ? kStreamWords * sizeof(std::uint32_t) / 1e9 / s : 0.0, "%.1f").c_str());
  }
  std::printf(".\n");
  const double compute1 = recorder.seconds(computeName(1)), computeAll = recorder.seconds(computeName(allThreads));
  if (allThreads > 1 && compute1 > 0.0 && computeAll > 0.0)
    std::printf("Compute: register-only arithmetic, the same amount on each thread, scaled from 1 to %d threads\n"
                "at %.1f %% efficiency in this run: about as far as this machine lets any code scale (the clock\n"
                "under full load, other tenants of the host); single runs vary around it.\n",
                allThreads, 100.0 * compute1 / computeAll);
  for (const BenchModel& model : gModels) {
    const double dim = static_cast<double>(model.shape.side) * model.shape.side;
    const double perImage = static_cast<double>(kRows * kCols) * model.regressorChanges * dim * dim * 4.0 / 1e9;
    const double s = recorder.seconds(caseName(model.shape.side, allThreads, Pass::kProduction));
    std::printf("Side %d: up to %.1f GB of regressors per image when none stays cached", model.shape.side, perImage);
    if (s > 0.0) std::printf(", %.1f GB/s at the production speed on %d threads", perImage / s, allThreads);
    std::printf(".\n");
  }
  std::printf("\nTargets: ratio at least 4x on 1 thread and on all threads; production efficiency at least 80 %%.\n");
  std::printf("Load average (1 minute) before the timed runs %.2f, after %.2f, on %d hardware threads;\n"
              "the all-thread figures hold only for a machine that is otherwise idle.\n",
              loadBefore, loadAfter, omp_get_num_procs());
}

}  // namespace

int main(int argc, char** argv) {
  bool colour = false;
  if (!velkor::bench::initialise(argc, argv, colour)) return 2;

  const int allThreads = omp_get_max_threads();
  std::mt19937_64 rng(kSeed);
  gImage = velkor::bench::makeTexture(kRows, kCols, rng);
  for (std::int32_t side : {5, 7})
    gModels.push_back(velkor::bench::makeModel({side, kStride, kMargin, kHashBits, kAnchorsPerBucket}, gImage,
                                               kRows, kCols, rng));
  for (const BenchModel& model : gModels)
    std::printf("model: side %d, %d anchors in %d buckets (regressors %.1f MB); image patches use %d buckets, "
                "%.2f %% .. %.2f %% each; %.1f %% of patches need another regressor than the patch above\n",
                model.shape.side, model.model->anchorCount(), model.shape.buckets(),
                static_cast<double>(model.regressors.size()) * sizeof(float) / 1e6, model.bucketsUsed,
                100.0 * model.smallestShare, 100.0 * model.largestShare, 100.0 * model.regressorChanges);

  bool agree = agreeBitForBit(gModels[0], kRows, kCols);
  agree = agreeBitForBit(gModels[1], 256, 256) && agree;
  if (!agree) {
    std::printf("The production pass on one thread must equal the baseline bit for bit; not timing.\n");
    return 1;
  }

  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  for (const BenchModel& model : gModels)
    for (int threads : threadCounts)
      for (Pass pass : {Pass::kProduction, Pass::kBaseline}) {
        const std::string name = caseName(model.shape.side, threads, pass);
        benchmark::RegisterBenchmark(name.c_str(), benchmarkPass, &model, threads, pass)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }

  for (int threads : threadCounts) {
    benchmark::RegisterBenchmark(memoryName(threads).c_str(), benchmarkMemoryRead, threads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(computeName(threads).c_str(), benchmarkCompute, threads)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }

  Recorder recorder(colour);
  const double loadBefore = velkor::bench::loadAverage();
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double loadAfter = velkor::bench::loadAverage();
  benchmark::Shutdown();
  printSummary(recorder, allThreads, loadBefore, loadAfter);
  return 0;
}
