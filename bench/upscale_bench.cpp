// Speed of the whole-image path, ImageUpscaler::upscale: uint8 images,
// RGB and grey, enlarged to about 1 and 4 megapixels at x2, x3 and x4, on
// one thread and on all.
//
// Each case times the whole call and reports, as counters, how long its
// stages took (colour, enlarge, pass, back, from the call's own StageTimes)
// and how long the pass alone takes on a luma plane of the output size:
// upscaleImagePar of the same model on the plane that the call itself
// refines, timed in the same iterations, so that whole / pass says what the
// work around the pass costs under the same conditions. A last counter is
// the cost of an empty parallel region in those iterations, which tells a
// busy machine from slow code.
//
// Beside them, the back-projection alone (pipeline/back_projection.hpp, as
// the job calls it): 1 and 3 iterations at x2 on an output of 1000 x 1000,
// the grey 1-megapixel image as the low-resolution plane and its enlarged
// luma as the refined plane, on one thread and on all.
//
// The models are random, of the default models' shape (side 7, stride 1,
// margin 0, 5 hash bits, 4 anchors in each of the 32 buckets), one per
// scale, with hash thresholds placed among the patches of that scale's
// enlarged luma so that the patches fill the buckets about evenly, as with
// a trained model. How fast the pass is depends on the shape, not on the
// values of the tables.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_model.hpp"
#include "bench/bench_run.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/resize.hpp"

namespace {

using velkor::bench::BenchModel;
using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;
using velkor::pipeline::StageTimes;

// The default models' shape: side 7, stride 1, margin 0, 5 hash bits and
// 4 anchors in each of the 32 buckets.
constexpr velkor::bench::ModelShape kDefaultShape{7, 1, 0, 5, 4};
constexpr std::uint64_t kSeed = 20261223;
constexpr int kScales[] = {2, 3, 4};
constexpr int kMegapixels[] = {1, 4};

// The input of a case is the top-left part of textures this large: enough
// for 4 megapixels out at x2.
constexpr std::int64_t kTextureSide = 1000;

// Input side for about `megapixels` out at `scale`: 1000 or 2000 pixels
// out, rounded to a whole number of input pixels (999 or 2001 at x3).
std::int64_t inputSide(int megapixels, int scale) {
  const double outSide = 1000.0 * std::sqrt(static_cast<double>(megapixels));
  return static_cast<std::int64_t>(std::lround(outSide / scale));
}

// --- images ---------------------------------------------------------------

// Three smooth textures. The grey image and the red channel are texture
// 0; green and blue are three quarters texture 0 and a quarter texture 1 or
// 2, so that the channels are correlated as in photographs and the chroma
// still varies.
std::vector<float> gTextures[3];

std::uint8_t toByte(float v) {
  const float x = std::round(v * 255.0f);
  return static_cast<std::uint8_t>(x <= 0.0f ? 0.0f : (x >= 255.0f ? 255.0f : x));
}

// A column-major rows x cols (x 3) uint8 image cut from the textures.
std::vector<std::uint8_t> makeInput(std::int64_t rows, std::int64_t cols, bool rgb) {
  const std::int64_t pixels = rows * cols;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(pixels * (rgb ? 3 : 1)));
  for (std::int64_t c = 0; c < cols; ++c)
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::int64_t at = r + c * kTextureSide, i = r + c * rows;
      const float shared = gTextures[0][at];
      if (!rgb) {
        image[i] = toByte(shared);
        continue;
      }
      for (int k = 0; k < 3; ++k) image[i + k * pixels] = toByte(0.75f * shared + 0.25f * gTextures[k][at]);
    }
  return image;
}

// The luma plane of a uint8 image as the whole path computes it (values in
// 0..1, RGB to YCbCr), enlarged by `scale`: the plane the pass refines.
std::vector<float> enlargedLuma(const std::vector<std::uint8_t>& image, const ImageShape& shape, int scale) {
  const std::int64_t pixels = shape.pixels();
  std::vector<float> luma(static_cast<std::size_t>(pixels));
  for (std::int64_t i = 0; i < pixels; ++i) {
    if (shape.channels == 3)
      luma[i] = velkor::pipeline::colour::fromRgb(image[i] / 255.0f, image[i + pixels] / 255.0f,
                                                  image[i + 2 * pixels] / 255.0f)
                    .y;
    else
      luma[i] = image[i] / 255.0f;
  }
  const velkor::pipeline::Enlarger enlarger(shape.rows, shape.cols, scale);
  std::vector<float> out(static_cast<std::size_t>(enlarger.outRows() * enlarger.outCols()));
  enlarger.enlarge(out.data(), luma.data());
  return out;
}

// --- cases ------------------------------------------------------------------

// One image of one class, size and scale, shared by its thread counts.
struct Scene {
  bool rgb;
  int megapixels, scale;
  ImageShape shape;
  std::int64_t outRows, outCols;
  std::vector<std::uint8_t> input;
  std::vector<float> luma;  // the enlarged luma, outRows x outCols
  const ImageUpscaler* upscaler;
};

std::vector<BenchModel> gModels;                         // one per scale
std::vector<std::unique_ptr<ImageUpscaler>> gUpscalers;  // one per scale
std::vector<std::unique_ptr<Scene>> gScenes;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per start and end of an empty region of the core's team
// (parallel/team.hpp) on the current thread count, over a few of them. Every stage of the call runs at least
// one region, and the short stages take little more than that, so this says
// what the machine charged each of them in the same iterations: on this
// shared host a region usually costs microseconds, but at times one thread
// starts late, and then every region waits milliseconds for it.
double forkJoinSeconds() {
  constexpr int kRegions = 4;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < kRegions; ++k) {
    velkor::runTeam(omp_get_max_threads(), [](int member, int) { benchmark::DoNotOptimize(member); });
  }
  return secondsSince(start) / kRegions;
}

// The iteration time is the whole call's alone; the pass alone runs in the
// same iterations, before the call on odd ones and after it on even ones,
// so that neither always finds the caches as the other left them, and then
// the empty regions. Restores the thread count it found.
void benchmarkWhole(benchmark::State& state, const Scene* scene, int threads) {
  const int previousThreads = omp_get_max_threads();
  omp_set_num_threads(threads);
  const std::int64_t outPixels = scene->outRows * scene->outCols;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outPixels * scene->shape.channels));
  std::vector<float> refined(static_cast<std::size_t>(outPixels));
  const velkor::VelkorSuperRes& model = scene->upscaler->stage(0);

  StageTimes total;
  double whole = 0.0, passAlone = 0.0, forkJoin = 0.0;
  std::int64_t iteration = 0;
  const auto runPassAlone = [&] {
    const auto start = std::chrono::steady_clock::now();
    model.upscaleImagePar(refined.data(), scene->luma.data(), scene->outRows, scene->outCols);
    passAlone += secondsSince(start);
    benchmark::DoNotOptimize(refined.data());
    benchmark::ClobberMemory();
  };
  for (auto _ : state) {
    const bool passFirst = iteration++ % 2 == 1;
    if (passFirst) runPassAlone();
    StageTimes times;
    const auto start = std::chrono::steady_clock::now();
    scene->upscaler->upscale(out.data(), scene->input.data(), PixelClass::kUint8, scene->shape, true, {}, &times);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds);
    whole += seconds;
    total.colour += times.colour;
    total.enlarge += times.enlarge;
    total.pass += times.pass;
    total.back += times.back;
    if (!passFirst) runPassAlone();
    forkJoin += forkJoinSeconds();
  }
  omp_set_num_threads(previousThreads);

  // Milliseconds per call.
  const auto perCall = [](double seconds) {
    return benchmark::Counter(1e3 * seconds, benchmark::Counter::kAvgIterations);
  };
  state.counters["colour_ms"] = perCall(total.colour);
  state.counters["enlarge_ms"] = perCall(total.enlarge);
  state.counters["pass_ms"] = perCall(total.pass);
  state.counters["back_ms"] = perCall(total.back);
  state.counters["pass_alone_ms"] = perCall(passAlone);
  state.counters["fork_join_ms"] = perCall(forkJoin);
  state.counters["whole/pass"] = passAlone > 0.0 ? whole / passAlone : 0.0;
}

// --- back-projection ---------------------------------------------------------

constexpr int kProjectionIterations[] = {1, 3};

// The back-projection of the scene's enlarged luma onto its input as
// values in 0..1, `iterations` iterations at step 1, from the same refined
// plane each time (the copy is not timed). Counters: milliseconds per
// iteration.
void benchmarkBackProjection(benchmark::State& state, const Scene* scene, int iterations, int threads) {
  const int previousThreads = omp_get_max_threads();
  omp_set_num_threads(threads);
  const std::int64_t m = scene->shape.rows, n = scene->shape.cols;
  std::vector<float> low(scene->input.size()), high(scene->luma.size());
  for (std::size_t i = 0; i < low.size(); ++i) low[i] = scene->input[i] / 255.0f;
  double total = 0.0;
  for (auto _ : state) {
    std::memcpy(high.data(), scene->luma.data(), high.size() * sizeof(float));
    const auto start = std::chrono::steady_clock::now();
    velkor::pipeline::backProject(high.data(), low.data(), m, n, scene->scale, iterations, 1.0f);
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(high.data());
    benchmark::ClobberMemory();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  omp_set_num_threads(previousThreads);
  state.counters["ms_per_iteration"] = benchmark::Counter(1e3 * total / iterations, benchmark::Counter::kAvgIterations);
}

std::string projectionName(const Scene& scene, int iterations, int threads) {
  return "back_projection/grey/out_mp:" + std::to_string(scene.megapixels) + "/x" + std::to_string(scene.scale) +
         "/iterations:" + std::to_string(iterations) + "/omp_threads:" + std::to_string(threads);
}

std::string caseName(const Scene& scene, int threads) {
  return std::string("upscale/") + (scene.rgb ? "rgb" : "grey") + "_uint8/out_mp:" + std::to_string(scene.megapixels) +
         "/x" + std::to_string(scene.scale) + "/omp_threads:" + std::to_string(threads);
}

// Keeps the time per call and the counters of every timed run while
// printing as usual: the average over repetitions, or the "mean" aggregate
// when only aggregates are reported.
class Recorder : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double seconds = 0.0;
    std::map<std::string, double> counters;
  };

  explicit Recorder(bool colour) : ConsoleReporter(colour ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Iteration) {
        Sum& sum = sums_[name];
        sum.figures.seconds += secondsOf(run);
        for (const auto& [key, counter] : run.counters) sum.figures.counters[key] += counter.value;
        ++sum.samples;
      } else if (run.aggregate_name == "mean") {
        Figures& mean = means_[name];
        if (run.aggregate_unit == benchmark::kTime) mean.seconds = secondsOf(run);
        for (const auto& [key, counter] : run.counters) mean.counters[key] = counter.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The figures of a case; false if it did not run.
  bool figures(const std::string& name, Figures& out) const {
    const auto it = sums_.find(name);
    if (it != sums_.end() && it->second.samples > 0) {
      out = it->second.figures;
      out.seconds /= it->second.samples;
      for (auto& entry : out.counters) entry.second /= it->second.samples;
      return true;
    }
    const auto mean = means_.find(name);
    if (mean == means_.end()) return false;
    out = mean->second;
    return true;
  }

 private:
  struct Sum {
    Figures figures;
    int samples = 0;
  };
  static double secondsOf(const Run& run) {
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
  std::map<std::string, Sum> sums_;
  std::map<std::string, Figures> means_;
};

// Whether the whole path's grey result is the pass alone's plane limited
// to 0..1 and rounded to uint8, pixel for pixel: the pass alone then
// refines the very plane the call refines. Prints the outcome; the timings
// are reported either way.
void checkSamePlane(const Scene& scene) {
  const std::int64_t outPixels = scene.outRows * scene.outCols;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(outPixels));
  std::vector<float> refined(static_cast<std::size_t>(outPixels));
  scene.upscaler->upscale(out.data(), scene.input.data(), PixelClass::kUint8, scene.shape, true);
  scene.upscaler->stage(0).upscaleImagePar(refined.data(), scene.luma.data(), scene.outRows, scene.outCols);
  std::int64_t differing = 0, changed = 0;
  for (std::int64_t i = 0; i < outPixels; ++i) {
    if (out[i] != toByte(velkor::pipeline::colour::clampUnit(refined[i]))) ++differing;
    if (refined[i] != scene.luma[i]) ++changed;
  }
  std::printf(
      "check x%d: the grey result of the whole path %s the pass alone's plane rounded to uint8 "
      "(%lld x %lld, %lld of %lld pixels differ; the pass changed %lld)\n",
      scene.scale, differing == 0 ? "is" : "is NOT", static_cast<long long>(scene.outRows),
      static_cast<long long>(scene.outCols), static_cast<long long>(differing), static_cast<long long>(outPixels),
      static_cast<long long>(changed));
}

void printSummary(const Recorder& recorder, const std::vector<int>& threadCounts, double loadBefore, double loadAfter) {
  std::printf(
      "\nSummary (milliseconds per call, from the runs above; whole = ImageUpscaler::upscale, "
      "pass alone = upscaleImagePar on the enlarged luma)\n\n");
  std::printf(
      "| image | out | scale | threads | whole | colour | enlarge | pass | back | pass alone | "
      "whole / pass alone | MP/s out | fork-join |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& scene : gScenes)
    for (int threads : threadCounts) {
      Recorder::Figures f;
      if (!recorder.figures(caseName(*scene, threads), f)) continue;
      const auto counter = [&](const char* key) { return f.counters.count(key) ? f.counters.at(key) : 0.0; };
      const double outPixels = static_cast<double>(scene->outRows * scene->outCols);
      std::printf(
          "| %s uint8 | %lld x %lld | x%d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | "
          "%.2f | %.3f |\n",
          scene->rgb ? "RGB" : "grey", static_cast<long long>(scene->outRows), static_cast<long long>(scene->outCols),
          scene->scale, threads, 1e3 * f.seconds, counter("colour_ms"), counter("enlarge_ms"), counter("pass_ms"),
          counter("back_ms"), counter("pass_alone_ms"), counter("whole/pass"),
          f.seconds > 0.0 ? outPixels / 1e6 / f.seconds : 0.0, counter("fork_join_ms"));
    }
  bool projectionHeader = false;
  for (const auto& scene : gScenes) {
    if (scene->rgb) continue;
    for (int iterations : kProjectionIterations)
      for (int threads : threadCounts) {
        Recorder::Figures f;
        if (!recorder.figures(projectionName(*scene, iterations, threads), f)) continue;
        if (!projectionHeader) {
          std::printf(
              "\n| back-projection | out | scale | iterations | threads | call | per iteration | "
              "MP/s out per iteration |\n|---|---|---:|---:|---:|---:|---:|---:|\n");
          projectionHeader = true;
        }
        const double perIteration = f.seconds / iterations;
        std::printf(
            "| grey | %lld x %lld | x%d | %d | %d | %.2f | %.2f | %.0f |\n", static_cast<long long>(scene->outRows),
            static_cast<long long>(scene->outCols), scene->scale, iterations, threads, 1e3 * f.seconds,
            1e3 * perIteration,
            perIteration > 0.0 ? static_cast<double>(scene->outRows * scene->outCols) / 1e6 / perIteration : 0.0);
      }
  }
  std::printf(
      "\nfork-join: milliseconds per empty parallel region on the case's threads, measured in the\n"
      "same iterations. Each stage runs at least one region (the pass a few), so when it is in\n"
      "milliseconds the short stages on all threads are mostly that wait, not work.\n");
  std::printf(
      "Load average (1 minute) before the timed runs %.2f, after %.2f, on %d hardware threads;\n"
      "the all-thread figures hold only for a machine that is otherwise idle.\n",
      loadBefore, loadAfter, omp_get_num_procs());
}

}  // namespace

int main(int argc, char** argv) {
  bool colour = false;
  if (!velkor::bench::initialise(argc, argv, colour)) return 2;

  const int allThreads = omp_get_max_threads();
  std::mt19937_64 rng(kSeed);
  for (auto& texture : gTextures) texture = velkor::bench::makeTexture(kTextureSide, kTextureSide, rng);

  // One model per scale, its hash fitted to the enlarged luma of the grey
  // image of 1 megapixel out at that scale.
  for (int scale : kScales) {
    const std::int64_t side = inputSide(1, scale);
    const ImageShape shape{side, side, 1};
    const std::vector<float> luma = enlargedLuma(makeInput(side, side, false), shape, scale);
    gModels.push_back(velkor::bench::makeModel(kDefaultShape, luma, side * scale, side * scale, rng));
    gUpscalers.push_back(std::make_unique<ImageUpscaler>(gModels.back().inputs(), scale));
    const BenchModel& model = gModels.back();
    std::printf(
        "model x%d: side %d, stride %d, margin %d, %d anchors in %d buckets (regressors %.1f MB); "
        "image patches use %d buckets, %.2f %% .. %.2f %% each\n",
        scale, model.shape.side, model.shape.stride, model.shape.margin, model.model->anchorCount(),
        model.shape.buckets(), static_cast<double>(model.regressors.size()) * sizeof(float) / 1e6, model.bucketsUsed,
        100.0 * model.smallestShare, 100.0 * model.largestShare);
  }

  for (bool rgb : {true, false})
    for (int megapixels : kMegapixels)
      for (std::size_t s = 0; s < std::size(kScales); ++s) {
        auto scene = std::make_unique<Scene>();
        const std::int64_t side = inputSide(megapixels, kScales[s]);
        scene->rgb = rgb;
        scene->megapixels = megapixels;
        scene->scale = kScales[s];
        scene->shape = {side, side, rgb ? 3 : 1};
        scene->outRows = scene->outCols = side * kScales[s];
        scene->input = makeInput(side, side, rgb);
        scene->luma = enlargedLuma(scene->input, scene->shape, kScales[s]);
        scene->upscaler = gUpscalers[s].get();
        gScenes.push_back(std::move(scene));
      }

  for (const auto& scene : gScenes)
    if (!scene->rgb && scene->megapixels == 1) checkSamePlane(*scene);

  std::vector<int> threadCounts{1};
  if (allThreads > 1) threadCounts.push_back(allThreads);
  for (const auto& scene : gScenes)
    for (int threads : threadCounts)
      benchmark::RegisterBenchmark(caseName(*scene, threads).c_str(), benchmarkWhole, scene.get(), threads)
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
  for (const auto& scene : gScenes) {
    if (scene->rgb || scene->megapixels != 1 || scene->scale != 2) continue;
    for (int iterations : kProjectionIterations)
      for (int threads : threadCounts)
        benchmark::RegisterBenchmark(projectionName(*scene, iterations, threads).c_str(), benchmarkBackProjection,
                                     scene.get(), iterations, threads)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
  }

  Recorder recorder(colour);
  const double loadBefore = velkor::bench::loadAverage();
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double loadAfter = velkor::bench::loadAverage();
  benchmark::Shutdown();
  printSummary(recorder, threadCounts, loadBefore, loadAfter);
  return 0;
}
