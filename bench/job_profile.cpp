// The whole job of 1080p to 4K, step by step, on one thread and on all:
//
//   velkor_job_profile [MODEL.mat] [runs] [threads]
//
// (defaults models/velkor_x2_fast.mat of this checkout, 5 runs, all
// threads). The model is read as the program reads it; the image is an RGB
// uint8 photograph-like texture of 1080 x 1920 (the same in every run),
// enlarged at the model's scale with its back-projection. One call on each
// thread count warms up, then the calls alternate between one thread and
// `threads`, so that both meet the same machine. Prints, for each step of
// ImageUpscaler's StageTimes (colour in, enlargement, the passes, the
// back-projection, conversion out) and for the whole call, the median and
// range in milliseconds on each thread count, the speed-up of the medians
// and the step's share of the whole call on all threads; then the load
// average before and after.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_model.hpp"
#include "cli/model_file.hpp"
#include "parallel/threads.hpp"
#include "pipeline/image_upscaler.hpp"
#include "simd/level.hpp"

namespace {

using velkor::pipeline::ImageShape;
using velkor::pipeline::PixelClass;
using velkor::pipeline::StageTimes;

constexpr std::int64_t kRows = 1080, kCols = 1920;

std::uint8_t toByte(float v) {
  const float x = v * 255.0f + 0.5f;
  return static_cast<std::uint8_t>(x <= 0.0f ? 0.0f : (x >= 255.0f ? 255.0f : x));
}

std::string loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  char text[64] = {0};
  const bool read = std::fgets(text, sizeof text, f) != nullptr;
  std::fclose(f);
  if (!read) return "unknown";
  std::string s(text);
  return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

struct Series {
  std::vector<double> ms;
  void add(double seconds) { ms.push_back(1000.0 * seconds); }
  double median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s[s.size() / 2];
  }
  double low() const { return *std::min_element(ms.begin(), ms.end()); }
  double high() const { return *std::max_element(ms.begin(), ms.end()); }
};

struct Steps {
  Series colour, enlarge, pass, project, back, whole;
  void add(const StageTimes& t, double whole_) {
    colour.add(t.colour);
    enlarge.add(t.enlarge);
    pass.add(t.pass);
    project.add(t.project);
    back.add(t.back);
    whole.add(whole_);
  }
};

double timeCall(const velkor::pipeline::ImageUpscaler& upscaler, int threads, std::vector<std::uint8_t>& out,
                const std::vector<std::uint8_t>& image, const ImageShape& shape, StageTimes& times) {
  const velkor::ThreadLimit limit(threads);
  const auto start = std::chrono::steady_clock::now();
  upscaler.upscale(out.data(), image.data(), PixelClass::kUint8, shape, true, {}, &times);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : std::string(VELKOR_SOURCE_DIR) + "/models/velkor_x2_fast.mat";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  const int threads = argc > 3 ? std::atoi(argv[3]) : omp_get_max_threads();
  if (runs < 1 || threads < 1) {
    std::fprintf(stderr, "usage: velkor_job_profile [MODEL.mat] [runs >= 1] [threads >= 1]\n");
    return 2;
  }
  try {
    const velkor::model::Model model = velkor::cli::readModelFile(path);
    const auto upscaler = velkor::cli::buildUpscaler(model);
    const std::int64_t scale = upscaler->scale();

    std::mt19937_64 rng(20270105);
    const ImageShape shape{kRows, kCols, 3};
    const std::int64_t pixels = shape.pixels();
    std::vector<float> texture[3];
    for (auto& t : texture) t = velkor::bench::makeTexture(kRows, kCols, rng);
    std::vector<std::uint8_t> image(static_cast<std::size_t>(3 * pixels));
    for (std::int64_t i = 0; i < pixels; ++i)
      for (int k = 0; k < 3; ++k) image[i + k * pixels] = toByte(0.75f * texture[0][i] + 0.25f * texture[k][i]);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(3 * pixels * scale * scale));

    const velkor::simd::LevelChoice& choice = velkor::simd::activeChoice();
    std::printf("model %s (x%lld, %zu stages), rgb uint8 %lld x %lld to %lld x %lld, level %s, %d runs\n", path.c_str(),
                static_cast<long long>(scale), upscaler->stageCount(), static_cast<long long>(kRows),
                static_cast<long long>(kCols), static_cast<long long>(kRows * scale),
                static_cast<long long>(kCols * scale), velkor::simd::levelName(choice.level), runs);
    const std::string before = loadAverage();
    StageTimes times;
    timeCall(*upscaler, 1, out, image, shape, times);
    timeCall(*upscaler, threads, out, image, shape, times);
    Steps one, all;
    for (int k = 0; k < runs; ++k) {
      double s = timeCall(*upscaler, 1, out, image, shape, times);
      one.add(times, s);
      s = timeCall(*upscaler, threads, out, image, shape, times);
      all.add(times, s);
    }
    std::printf("\n| step | 1 thread ms | %d threads ms | speed-up | share on %d |\n|---|---:|---:|---:|---:|\n",
                threads, threads);
    const struct {
      const char* name;
      const Series Steps::*series;
    } rows[] = {{"colour in", &Steps::colour},        {"enlargement", &Steps::enlarge}, {"passes", &Steps::pass},
                {"back-projection", &Steps::project}, {"conversion out", &Steps::back}, {"whole call", &Steps::whole}};
    for (const auto& row : rows) {
      const Series& a = one.*row.series;
      const Series& b = all.*row.series;
      std::printf("| %s | %.1f (%.1f .. %.1f) | %.1f (%.1f .. %.1f) | %.1fx | %.0f %% |\n", row.name, a.median(),
                  a.low(), a.high(), b.median(), b.low(), b.high(), b.median() > 0 ? a.median() / b.median() : 0.0,
                  100.0 * b.median() / all.whole.median());
    }
    std::printf("\nload average %s before, %s after\n", before.c_str(), loadAverage().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkor_job_profile: %s\n", e.what());
    return 1;
  }
  return 0;
}
