// Speed of the upscaling pass: the production pass against the plain
// baseline (tests/support/baseline_pass.cpp), on one thread and on all, with random models of side 5 and
// side 7 on a 1024 x 1024 texture and, given --inputs=DIR, the three
// default models on a photograph (see export_bench_inputs.m).
//
// Before anything is timed, the two passes on one thread must agree bit
// for bit, and production on all threads must give the bits of two
// threads; if they do not, the differing pixels are listed and the program exits with status
// 1. After the timed runs a summary gives, from the measurements of this
// same run, the speed of each pass, the ratios between them, the parallel
// efficiency from one thread to all, and the arithmetic rate against the
// machine's measured peak. Each row is also printed as one RESULT line for
// bench/repeat.sh. An older commit's pass is timed against this one by
// building that commit apart (bench/build_commit.sh, bench/README.md).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/baseline_pass.hpp"
#include "bench/bench_inputs.hpp"
#include "bench/bench_model.hpp"
#include "bench/bench_run.hpp"
#include "bench/pass_flops.hpp"
#include "bench/compute_chains.hpp"
#include "parallel/threads.hpp"
#include "simd/lane_types.hpp"
#include "superres/velkor_superres.hpp"

namespace {

using velkor::VelkorSuperRes;
using velkor::bench::BenchModel;
using velkor::bench::PassFlops;
using velkor::bench::PhotoInputs;

constexpr std::int64_t kRows = 1024, kCols = 1024;
// Models of side 5 and 7 on the same grid and hash: stride 1, margin 2,
// 8 hash bits, 16 anchors in each of the 256 buckets.
constexpr std::int32_t kStride = 1, kMargin = 2, kHashBits = 8, kAnchorsPerBucket = 16;
constexpr std::uint64_t kSeed = 20261222;
// The side of the crop on which the slow baseline is checked.
constexpr std::int64_t kCheckSide = 256;

// --- what is timed ---------------------------------------------------------------

enum class Pass { kProduction, kBaseline };

const char* passName(Pass pass) {
  switch (pass) {
    case Pass::kProduction:
      return "production";
    default:
      return "baseline";
  }
}

// A model and the image it is timed on.
struct Subject {
  std::string name;   // in the case names: side:5, default_x2
  std::string label;  // in the report: side 5, x2 default
  const VelkorSuperRes* model = nullptr;
  const float* image = nullptr;
  std::int64_t rows = 0, cols = 0;
  // Whether the baseline is timed; else it runs only in the check, on the
  // whole image or on the kCheckSide x kCheckSide crop from (checkTop,
  // checkLeft).
  bool timeBaseline = false;
  bool baselineOnCrop = false;
  std::int64_t checkTop = 0, checkLeft = 0;
  PassFlops flops;
  std::int64_t pixels() const noexcept { return rows * cols; }
};

void runPass(Pass pass, const Subject& s, float* out, const float* in, std::int64_t m, std::int64_t n) {
  switch (pass) {
    case Pass::kProduction:
      return s.model->upscaleImagePar(out, in, m, n);
    default:
      return velkor::support::baselineUpscale(*s.model, out, in, m, n);
  }
}

std::vector<float> gTexture;
std::vector<BenchModel> gRandomModels;
std::vector<PhotoInputs> gPhotos;
std::vector<Subject> gSubjects;

void benchmarkPass(benchmark::State& state, const Subject* s, int threads, Pass pass) {
  std::vector<float> out(static_cast<std::size_t>(s->pixels()));
  omp_set_num_threads(threads);
  for (auto _ : state) {
    runPass(pass, *s, out.data(), s->image, s->rows, s->cols);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(s->pixels()) / 1e6, benchmark::Counter::kIsRate);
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
  state.counters["GB/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kStreamWords * sizeof(std::uint32_t) / 1e9,
                         benchmark::Counter::kIsRate);
}

constexpr std::int64_t kComputeSteps = std::int64_t{1} << 24;
constexpr double kComputeFlopsPerThread = static_cast<double>(kComputeSteps) *
                                          (velkor::bench::kMultiplyChains + velkor::bench::kAddChains) *
                                          velkor::lanes::kWidth;

void benchmarkCompute(benchmark::State& state, int threads) {
  omp_set_num_threads(threads);
  for (auto _ : state) {
    float total = 0.0f;
#pragma omp parallel reduction(+ : total)
    total += velkor::bench::computeChains(kComputeSteps, static_cast<float>(1 + omp_get_thread_num()));
    benchmark::DoNotOptimize(total);
  }
  state.counters["GFLOP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * threads * kComputeFlopsPerThread / 1e9, benchmark::Counter::kIsRate);
}

// Keeps the seconds per iteration of every timed run while printing as
// usual: the average over repetitions, or the "mean" aggregate when only
// aggregates are reported.
class Recorder : public benchmark::ConsoleReporter {
 public:
  explicit Recorder(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (run.run_type == Run::RT_Iteration) {
        auto& [sum, samples] = perIteration_[run.run_name.function_name];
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
    const auto it = perIteration_.find(name);
    if (it != perIteration_.end() && it->second.second > 0) return it->second.first / it->second.second;
    const auto mean = means_.find(name);
    return mean != means_.end() ? mean->second : 0.0;
  }

 private:
  std::map<std::string, std::pair<double, int>> perIteration_;
  std::map<std::string, double> means_;
};

std::string memoryName(int threads) { return "memory_read/omp_threads:" + std::to_string(threads); }
std::string computeName(int threads) { return "compute/omp_threads:" + std::to_string(threads); }

std::string caseName(const Subject& s, int threads, Pass pass) {
  return "upscale/" + s.name + "/omp_threads:" + std::to_string(threads) + "/" + passName(pass);
}

// Megapixels per second of a case, or 0 if it did not run.
double speed(const Recorder& recorder, const Subject& s, int threads, Pass pass) {
  const double seconds = recorder.seconds(caseName(s, threads, pass));
  return seconds > 0.0 ? static_cast<double>(s.pixels()) / 1e6 / seconds : 0.0;
}

// --- the checks ----------------------------------------------------------------

// Bits of a single value, for the report of a mismatch.
std::uint32_t bitsOf(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The m x n crop of a subject's image from (top, left), as an image.
std::vector<float> crop(const Subject& s, std::int64_t top, std::int64_t left, std::int64_t m, std::int64_t n) {
  std::vector<float> in(static_cast<std::size_t>(m * n));
  for (std::int64_t c = 0; c < n; ++c)
    for (std::int64_t r = 0; r < m; ++r) in[r + c * m] = s.image[top + r + (left + c) * s.rows];
  return in;
}

// A pass on a number of threads.
struct Variant {
  Pass pass;
  int threads;
};

std::string variantName(const Variant& v) {
  return std::string(passName(v.pass)) + " on " + std::to_string(v.threads) + (v.threads == 1 ? " thread" : " threads");
}

// Runs every variant on the m x n image `in`, and checks that every output
// equals the first one's bit for bit. Returns false and lists the first
// differing pixels when one does not.
bool agree(const Subject& s, const std::vector<float>& in, std::int64_t m, std::int64_t n,
           const std::vector<Variant>& passes) {
  std::vector<std::vector<float>> outs;
  for (const Variant& v : passes) {
    omp_set_num_threads(v.threads);
    outs.emplace_back(in.size());
    runPass(v.pass, s, outs.back().data(), in.data(), m, n);
  }
  const std::vector<float>& reference = outs[0];
  const std::string where = s.label + ", " + std::to_string(m) + " x " + std::to_string(n) + " image";
  bool same = true;
  for (std::size_t p = 1; p < passes.size(); ++p) {
    std::int64_t differing = 0;
    for (std::int64_t i = 0; i < m * n; ++i) {
      if (bitsOf(outs[p][i]) == bitsOf(reference[i])) continue;
      if (differing < 20)
        std::printf("  %s, pixel (row %lld, column %lld): %s %.9g (0x%08x), %s %.9g (0x%08x)\n", where.c_str(),
                    static_cast<long long>(i % m), static_cast<long long>(i / m), variantName(passes[0]).c_str(),
                    static_cast<double>(reference[i]), bitsOf(reference[i]), variantName(passes[p]).c_str(),
                    static_cast<double>(outs[p][i]), bitsOf(outs[p][i]));
      ++differing;
    }
    if (differing > 0) {
      std::printf("MISMATCH: %s: %s differs from %s in %lld of %lld pixels\n", where.c_str(),
                  variantName(passes[p]).c_str(), variantName(passes[0]).c_str(), static_cast<long long>(differing),
                  static_cast<long long>(m * n));
      same = false;
    }
  }
  if (!same) return false;
  std::int64_t changed = 0;
  for (std::int64_t i = 0; i < m * n; ++i)
    if (bitsOf(reference[i]) != bitsOf(in[i])) ++changed;
  std::string names = variantName(passes[0]);
  for (std::size_t p = 1; p < passes.size(); ++p)
    names += std::string(p + 1 == passes.size() ? " and " : ", ") + variantName(passes[p]);
  std::printf("check: %s: %s agree bit for bit (%lld pixels, %lld of them refined)\n", where.c_str(), names.c_str(),
              static_cast<long long>(m * n), static_cast<long long>(changed));
  return true;
}

bool checkAll(int allThreads) {
  bool ok = true;
  for (const Subject& s : gSubjects) {
    const std::vector<float> whole(s.image, s.image + s.pixels());
    if (s.baselineOnCrop) {
      const std::int64_t m = std::min(kCheckSide, s.rows), n = std::min(kCheckSide, s.cols);
      ok = agree(s, crop(s, s.checkTop, s.checkLeft, m, n), m, n, {{Pass::kProduction, 1}, {Pass::kBaseline, 1}}) && ok;
    } else {
      ok = agree(s, whole, s.rows, s.cols, {{Pass::kProduction, 1}, {Pass::kBaseline, 1}}) && ok;
    }
    // Above one thread the pass adds each pixel's terms tile round by tile
    // round, in an order the grid fixes: the same bits on every thread
    // count from two on (one thread's differ by rounding where tiles meet).
    if (allThreads > 2)
      ok = agree(s, whole, s.rows, s.cols, {{Pass::kProduction, 2}, {Pass::kProduction, allThreads}}) && ok;
  }
  return ok;
}

// --- the summary ---------------------------------------------------------------

std::string cell(double v, const char* format) {
  char text[32];
  if (v > 0.0 && std::isfinite(v))
    std::snprintf(text, sizeof text, format, v);
  else
    std::snprintf(text, sizeof text, "-");
  return text;
}

double ratio(double a, double b) { return a > 0.0 && b > 0.0 ? a / b : 0.0; }

void printSummary(const Recorder& recorder, int allThreads, double loadBefore, double loadAfter) {
  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  const auto computeRate = [&](int threads) {
    const double s = recorder.seconds(computeName(threads));
    return s > 0.0 ? threads * kComputeFlopsPerThread / 1e9 / s : 0.0;
  };
  const double compute1 = computeRate(1);

  std::printf(
      "\nSummary (speeds in megapixels of the image per second, from the runs above; efficiency is the\n"
      "speed on T threads / (T x the speed on 1 thread); GFLOP/s is production's nominal rate, its share\n"
      "that of compute's on as many threads)\n\n");
  std::printf(
      "| model | image | threads | production MP/s | baseline MP/s | production / baseline | "
      "efficiency (production) | efficiency (compute) | production ms per MP | GFLOP/s | share of peak |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<std::string> results;
  for (const Subject& s : gSubjects)
    for (int threads : threadCounts) {
      const double production = speed(recorder, s, threads, Pass::kProduction);
      const double baseline = speed(recorder, s, threads, Pass::kBaseline);
      if (production <= 0.0 && baseline <= 0.0) continue;  // filtered out
      const double production1 = speed(recorder, s, 1, Pass::kProduction);
      const double efficiency = 100.0 * ratio(production, threads * production1);
      const double computeEfficiency = 100.0 * ratio(computeRate(threads), threads * compute1);
      const double msPerMegapixel = production > 0.0 ? 1000.0 / production : 0.0;
      const double seconds = recorder.seconds(caseName(s, threads, Pass::kProduction));
      const double gflops = seconds > 0.0 ? s.flops.total / 1e9 / seconds : 0.0;
      const double share = 100.0 * ratio(gflops, computeRate(threads));
      std::printf("| %s | %lld x %lld | %d | %s | %s | %s | %s | %s | %s | %s | %s |\n", s.label.c_str(),
                  static_cast<long long>(s.rows), static_cast<long long>(s.cols), threads,
                  cell(production, "%.2f").c_str(), cell(baseline, "%.2f").c_str(),
                  cell(ratio(production, baseline), "%.2fx").c_str(), cell(efficiency, "%.1f %%").c_str(),
                  cell(computeEfficiency, "%.1f %%").c_str(), cell(msPerMegapixel, "%.1f").c_str(),
                  cell(gflops, "%.2f").c_str(), cell(share, "%.1f %%").c_str());
      char line[512];
      std::snprintf(line, sizeof line,
                    "RESULT case=%s threads=%d mps=%s baseline_mps=%s ratio_baseline=%s efficiency=%s "
                    "compute_efficiency=%s ms_per_mp=%s gflops=%s peak_share=%s",
                    s.name.c_str(), threads, cell(production, "%.4f").c_str(), cell(baseline, "%.4f").c_str(),
                    cell(ratio(production, baseline), "%.4f").c_str(), cell(efficiency, "%.2f").c_str(),
                    cell(computeEfficiency, "%.2f").c_str(), cell(msPerMegapixel, "%.3f").c_str(),
                    cell(gflops, "%.3f").c_str(), cell(share, "%.2f").c_str());
      results.push_back(line);
    }

  std::printf("\nNominal arithmetic per image (see pass_flops.hpp):\n");
  for (const Subject& s : gSubjects)
    std::printf(
        "  %s: %.2f GFLOP, %.0f per patch; %.1f %% of the patches score their bucket's anchors, %.2f each "
        "on average\n",
        s.label.c_str(), s.flops.total / 1e9, s.flops.total / std::max<std::int64_t>(1, s.flops.patches),
        100.0 * s.flops.scoredPatches / std::max<std::int64_t>(1, s.flops.patches),
        static_cast<double>(s.flops.anchorsScored) / std::max<std::int64_t>(1, s.flops.scoredPatches));

  // Regressor traffic, if every change of regressor came from memory.
  std::printf("\nMemory: ");
  for (int threads : threadCounts) {
    const double s = recorder.seconds(memoryName(threads));
    const double rate = s > 0.0 ? kStreamWords * sizeof(std::uint32_t) / 1e9 / s : 0.0;
    std::printf("%s%d thread%s read %s GB/s", threads == 1 ? "" : "; ", threads, threads == 1 ? "" : "s",
                cell(rate, "%.1f").c_str());
    results.push_back("RESULT case=memory_read threads=" + std::to_string(threads) + " gbps=" + cell(rate, "%.3f"));
  }
  std::printf(".\n");
  for (const BenchModel& model : gRandomModels) {
    const double dim = static_cast<double>(model.shape.side) * model.shape.side;
    const double perImage = static_cast<double>(kRows * kCols) * model.regressorChanges * dim * dim * 4.0 / 1e9;
    std::printf("Side %d: up to %.1f GB of regressors per image when none stays cached", model.shape.side, perImage);
    for (const Subject& s : gSubjects) {
      if (s.model != model.model.get()) continue;
      const double seconds = recorder.seconds(caseName(s, allThreads, Pass::kProduction));
      if (seconds > 0.0)
        std::printf(", %.1f GB/s at the production speed on %d threads", perImage / seconds, allThreads);
    }
    std::printf(".\n");
  }

  const double computeAll = computeRate(allThreads);
  std::printf("Compute (the peak): register-only vector multiplies and adds at %s GFLOP/s on 1 thread",
              cell(compute1, "%.1f").c_str());
  if (allThreads > 1)
    std::printf(
        ", %s GFLOP/s on %d threads (%s per thread),\nscaled at %s efficiency in this run: about as far "
        "as this machine lets any code scale (the clock under\nfull load, other tenants of the host); single "
        "runs vary around it",
        cell(computeAll, "%.1f").c_str(), allThreads, cell(computeAll / allThreads, "%.1f").c_str(),
        cell(100.0 * ratio(computeAll, allThreads * compute1), "%.1f %%").c_str());
  std::printf(".\n");
  for (int threads : threadCounts)
    results.push_back("RESULT case=compute threads=" + std::to_string(threads) +
                      " gflops=" + cell(computeRate(threads), "%.3f") +
                      " efficiency=" + cell(100.0 * ratio(computeRate(threads), threads * compute1), "%.2f"));

  std::printf(
      "\nTargets: ratio to the baseline at least 4x on 1 thread and on all threads; production efficiency "
      "at least 80 %%.\n");
  std::printf(
      "Load average (1 minute) before the timed runs %.2f, after %.2f, on %d hardware threads;\n"
      "the all-thread figures hold only for a machine that is otherwise idle.\n\n",
      loadBefore, loadAfter, omp_get_num_procs());
  for (const std::string& line : results) std::printf("%s\n", line.c_str());
  std::printf("RESULT case=load threads=%d before=%.2f after=%.2f\n", omp_get_num_procs(), loadBefore, loadAfter);
}

}  // namespace

int main(int argc, char** argv) {
  // --inputs=DIR is this program's own; Google Benchmark must not see it.
  std::string inputs;
  bool inputsGiven = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--inputs=", 9) == 0) {
      inputs = argv[i] + 9;
      inputsGiven = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  bool colour = false;
  if (!velkor::bench::initialise(static_cast<int>(args.size()), args.data(), colour)) return 2;
  if (inputsGiven) {
    try {
      if (inputs.empty()) throw std::runtime_error("--inputs= needs the folder that export_bench_inputs.m wrote");
      for (std::int32_t scale : {2, 3, 4}) gPhotos.push_back(velkor::bench::readPhotoInputs(inputs, scale));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
  }

  const int allThreads = omp_get_max_threads();
  std::mt19937_64 rng(kSeed);
  gTexture = velkor::bench::makeTexture(kRows, kCols, rng);
  for (std::int32_t side : {5, 7})
    gRandomModels.push_back(
        velkor::bench::makeModel({side, kStride, kMargin, kHashBits, kAnchorsPerBucket}, gTexture, kRows, kCols, rng));
  for (const BenchModel& model : gRandomModels)
    std::printf(
        "model: side %d, %d anchors in %d buckets (regressors %.1f MB); image patches use %d buckets, "
        "%.2f %% .. %.2f %% each; %.1f %% of patches need another regressor than the patch above\n",
        model.shape.side, model.model->anchorCount(), model.shape.buckets(),
        static_cast<double>(model.regressors.size()) * sizeof(float) / 1e6, model.bucketsUsed,
        100.0 * model.smallestShare, 100.0 * model.largestShare, 100.0 * model.regressorChanges);

  if (inputsGiven) {
    for (const PhotoInputs& p : gPhotos)
      std::printf(
          "model x%d (default): side %d, stride %d, margin %d, %d anchors in %lld buckets (regressors "
          "%.1f MB); image %lld x %lld: %s\n",
          p.scale, p.side, p.stride, p.margin, p.anchorCount, static_cast<long long>(p.bucketCounts.size()),
          static_cast<double>(p.regressors.size()) * sizeof(float) / 1e6, static_cast<long long>(p.rows),
          static_cast<long long>(p.cols), p.note.c_str());
  } else {
    std::printf(
        "No --inputs=DIR: timing the random models only. `make bench` exports the default models and a\n"
        "photograph with bench/export_bench_inputs.m and passes them.\n");
  }

  // The random models: the baseline timed; side 7's checked on the
  // top-left crop only, as it is slow. The default models: the baseline
  // checked on the middle of the photograph only.
  for (const BenchModel& model : gRandomModels) {
    Subject s;
    s.name = "side:" + std::to_string(model.shape.side);
    s.label = "side " + std::to_string(model.shape.side);
    s.model = model.model.get();
    s.image = gTexture.data();
    s.rows = kRows;
    s.cols = kCols;
    s.timeBaseline = true;
    s.baselineOnCrop = model.shape.side > 5;
    gSubjects.push_back(std::move(s));
  }
  for (const PhotoInputs& p : gPhotos) {
    Subject s;
    s.name = "default_x" + std::to_string(p.scale);
    s.label = "x" + std::to_string(p.scale) + " default";
    s.model = p.model.get();
    s.image = p.image.data();
    s.rows = p.rows;
    s.cols = p.cols;
    s.baselineOnCrop = true;
    s.checkTop = std::max<std::int64_t>(0, (p.rows - kCheckSide) / 2);
    s.checkLeft = std::max<std::int64_t>(0, (p.cols - kCheckSide) / 2);
    gSubjects.push_back(std::move(s));
  }
  omp_set_num_threads(allThreads);
  for (Subject& s : gSubjects) s.flops = velkor::bench::nominalFlops(*s.model, s.image, s.rows, s.cols);

  if (!checkAll(allThreads)) {
    std::printf(
        "The passes must agree bit for bit: production and the baseline on one thread, and production\n"
        "on all threads with production on two; not timing.\n");
    return 1;
  }

  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  for (const Subject& s : gSubjects)
    for (int threads : threadCounts)
      for (Pass pass : {Pass::kProduction, Pass::kBaseline}) {
        if (pass == Pass::kBaseline && !s.timeBaseline) continue;
        benchmark::RegisterBenchmark(caseName(s, threads, pass).c_str(), benchmarkPass, &s, threads, pass)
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
