// Times the whole image job, ImageUpscaler::upscale, with nothing but the
// core, so that it builds and runs wherever the core does (the Windows
// build under Wine, the build for another instruction set) and builds can
// be timed against one another in alternating processes:
//
//   velkor_job_timer [runs] [threads]     (defaults 5 and all)
//
// The job is that of velkor_upscale(img, 2) with the default x2 model: an
// RGB uint8 image of 512 x 512 enlarged to 1024 x 1024 by two stages of
// side 7, stride 1, the first with 5 hash bits and 4 anchors in each
// bucket, the second with 3 hash bits and 16, each followed by two rounds
// of back-projection with step 1. The tables are random, placed among the
// image's patches as trained ones are (bench/bench_model.hpp); the time
// depends on the shape, not on the values. One call warms up, then `runs`
// calls are timed one by one. Prints the instruction-set level, then the
// median, fastest and slowest call in milliseconds:
//
//   level avx512 (best avx512), threads 1
//   job rgb uint8 2048 x 2048 x2: median 1480.4 ms (1465.2 .. 1521.0), 5 runs
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/bench_model.hpp"
#include "parallel/threads.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/resize.hpp"
#include "simd/level.hpp"

namespace {

using velkor::bench::BenchModel;
using velkor::bench::ModelShape;
using velkor::pipeline::ImageShape;
using velkor::pipeline::PixelClass;

constexpr std::int64_t kSide = 1024;
constexpr int kScale = 2;

std::uint8_t toByte(float v) {
  const float x = v * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(x <= 0.0f ? 0.0f : (x >= 255.0f ? 255.0f : x));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const int threads = argc > 2 ? std::atoi(argv[2]) : omp_get_max_threads();
  if (runs < 1 || threads < 1) {
    std::fprintf(stderr, "usage: velkor_job_timer [runs >= 1] [threads >= 1]\n");
    return 2;
  }
  omp_set_num_threads(threads);
  const velkor::simd::LevelChoice& choice = velkor::simd::activeChoice();
  if (choice.warning != nullptr) std::fprintf(stderr, "warning: %s\n", choice.warning);
  std::printf("level %s (best %s), threads %d\n", velkor::simd::levelName(choice.level),
              velkor::simd::levelName(choice.best), threads);

  // Three correlated textures as the channels, and the enlarged luma that
  // the models are fitted to.
  std::mt19937_64 rng(20261225);
  const ImageShape shape{kSide, kSide, 3};
  const std::int64_t pixels = shape.pixels();
  std::vector<float> texture[3];
  for (auto& t : texture) t = velkor::bench::makeTexture(kSide, kSide, rng);
  std::vector<std::uint8_t> image(static_cast<std::size_t>(3 * pixels));
  std::vector<float> luma(static_cast<std::size_t>(pixels));
  for (std::int64_t i = 0; i < pixels; ++i) {
    float rgb[3];
    for (int k = 0; k < 3; ++k) {
      const float v = 0.75f * texture[0][i] + 0.25f * texture[k][i];
      image[i + k * pixels] = toByte(v);
      rgb[k] = image[i + k * pixels] / 255.0f;
    }
    luma[i] = velkor::pipeline::colour::fromRgb(rgb[0], rgb[1], rgb[2]).y;
  }
  const velkor::pipeline::Enlarger enlarger(kSide, kSide, kScale);
  std::vector<float> enlarged(static_cast<std::size_t>(enlarger.outRows() * enlarger.outCols()));
  enlarger.enlarge(enlarged.data(), luma.data());

  const BenchModel first =
      velkor::bench::makeModel(ModelShape{7, 1, 0, 5, 4}, enlarged, enlarger.outRows(), enlarger.outCols(), rng);
  const BenchModel second =
      velkor::bench::makeModel(ModelShape{7, 1, 0, 3, 16}, enlarged, enlarger.outRows(), enlarger.outCols(), rng);
  velkor::pipeline::ImageUpscaler upscaler(first.inputs(), kScale);
  upscaler.setBackProjection({2, 1.0f});
  upscaler.addStage(second.inputs());
  upscaler.setBackProjection({2, 1.0f});

  std::vector<std::uint8_t> out(static_cast<std::size_t>(3 * pixels * kScale * kScale));
  std::vector<double> ms;
  for (int k = 0; k <= runs; ++k) {
    const auto start = std::chrono::steady_clock::now();
    upscaler.upscale(out.data(), image.data(), PixelClass::kUint8, shape, true);
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (k > 0) ms.push_back(elapsed);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("job rgb uint8 %lld x %lld x%d: median %.1f ms (%.1f .. %.1f), %d runs\n",
              static_cast<long long>(enlarger.outRows()), static_cast<long long>(enlarger.outCols()), kScale,
              ms[ms.size() / 2], ms.front(), ms.back(), runs);
  return 0;
}
