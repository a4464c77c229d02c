// Prints a hash of the bits of fixed jobs, so that builds made with other
// compilers, flags or without OpenMP can be compared with one another:
//
//   velkor_fingerprint [threads]     (default 1)
//
// The instruction-set level in use (VELKOR_ISA chooses another) goes to
// stderr, with the refusal of a level that cannot run:
//   level avx2 (best avx512)
//
// Each line is a job's name and the 64-bit FNV-1a hash of its output
// bytes. The models and images come from std::mt19937's sequence, which
// the standard fixes, through exact conversions and correctly rounded
// single-precision operations in a fixed order, so the inputs are the same
// bits wherever the program is built; any difference in the output is the
// core's. On several threads the pass adds the terms of its tiles in an
// order of its own, the same for every count above one, so a build's
// several-thread hashes compare with another's several-thread hashes, and
// its one-thread hashes with one-thread hashes.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "pipeline/image_upscaler.hpp"
#include "simd/level.hpp"
#include "process_end.hpp"
#include "superres_models.hpp"

namespace {

using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;
using velkor::testing::ModelTables;

// A value in [lo, hi) from the top 24 bits of the generator's next word.
float uniform(std::mt19937& rng, float lo, float hi) {
  const float unit = static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f);
  return lo + (hi - lo) * unit;
}

std::vector<float> uniformValues(std::size_t n, std::mt19937& rng, float lo, float hi) {
  std::vector<float> v(n);
  for (float& x : v) x = uniform(rng, lo, hi);
  return v;
}

// Uniform in the cube, scaled to unit length (a square root is exact).
std::vector<float> unitVector(std::size_t n, std::mt19937& rng) {
  std::vector<float> v = uniformValues(n, rng, -1.0f, 1.0f);
  float sum = 0.0f;
  for (float x : v) sum += x * x;
  const float norm = std::sqrt(sum);
  for (float& x : v) x /= norm;
  return v;
}

// A valid model whose buckets hold 0 to `most` anchors.
ModelTables fixedModel(std::int32_t side, std::int32_t stride, std::int32_t margin, std::int32_t hashBits,
                       std::uint32_t seed, std::int32_t most = 3) {
  std::mt19937 rng(seed);
  ModelTables t;
  t.side = side;
  t.stride = stride;
  t.margin = margin;
  t.hashBits = hashBits;
  const auto dim = static_cast<std::size_t>(t.dim());
  for (std::int64_t b = 0; b < (std::int64_t{1} << hashBits); ++b) {
    const auto count = static_cast<std::int32_t>((b + 2) % (most + 1));
    t.bucketCounts.push_back(count);
    t.bucketStarts.push_back(t.anchorCount);
    t.anchorCount += count;
  }
  t.bucketStarts.push_back(t.anchorCount);
  for (std::int32_t k = 0; k < t.anchorCount; ++k) {
    const std::vector<float> a = unitVector(dim, rng);
    t.anchors.insert(t.anchors.end(), a.begin(), a.end());
  }
  t.regressors = uniformValues(dim * dim * static_cast<std::size_t>(t.anchorCount), rng, -0.3f, 0.3f);
  t.defaultRegressor = uniformValues(dim * dim, rng, -0.3f, 0.3f);
  for (std::int32_t i = 0; i < hashBits; ++i) {
    const std::vector<float> c = unitVector(dim, rng);
    t.hashCentres.insert(t.hashCentres.end(), c.begin(), c.end());
  }
  t.hashThresholds = uniformValues(static_cast<std::size_t>(hashBits), rng, 1.6f, 2.4f);
  t.filters = uniformValues(3 * dim, rng, -1.0f, 1.0f);
  return t;
}

std::uint64_t fnv1a(const void* data, std::size_t bytes) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

template <class T>
void print(const char* name, const std::vector<T>& v) {
  std::printf("%-28s %016" PRIx64 "\n", name, fnv1a(v.data(), v.size() * sizeof(T)));
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  if (threads < 1) {
    std::fprintf(stderr, "usage: velkor_fingerprint [threads >= 1]\n");
    return 2;
  }
  velkor::ThreadLimit limit(threads);
  const velkor::simd::LevelChoice& choice = velkor::simd::activeChoice();
  if (choice.warning != nullptr) std::fprintf(stderr, "warning: %s\n", choice.warning);
  std::fprintf(stderr, "level %s (best %s)\n", velkor::simd::levelName(choice.level),
               velkor::simd::levelName(choice.best));

  // The pass alone: overlapping patches, and patches with gaps between
  // them, on a plane large enough for several threads' tiles to meet.
  {
    std::mt19937 rng(11);
    const std::int64_t m = 157, n = 149;
    const std::vector<float> in = uniformValues(static_cast<std::size_t>(m * n), rng, 0.0f, 1.0f);
    // Each takes another way through the pass: patches in lanes, whole
    // (stride 1) or apart; buckets of more anchors than lanes, scored
    // bucket by bucket; patches larger than the lanes, one at a time.
    struct Pass {
      const char* name;
      std::int32_t side, stride, hashBits;
      std::uint32_t seed;
      std::int32_t most;
    };
    for (const Pass& p :
         {Pass{"pass 5x5 stride 1", 5, 1, 4, 21, 3}, Pass{"pass 5x5 stride 3", 5, 3, 4, 22, 3},
          Pass{"pass 7x7 stride 1 buckets 13", 7, 1, 3, 23, 13}, Pass{"pass 9x9 stride 2", 9, 2, 3, 24, 3}}) {
      const ModelTables t = fixedModel(p.side, p.stride, 2, p.hashBits, p.seed, p.most);
      const velkor::VelkorSuperRes model(t.inputs());
      std::vector<float> out(in.size());
      model.upscaleImagePar(out.data(), in.data(), m, n, {});
      print(p.name, out);
    }
  }

  // The whole job: two stages with back-projection after the first, on an
  // RGB uint8 image and a grey single image.
  const ModelTables first = fixedModel(5, 1, 2, 3, 31), second = fixedModel(3, 2, 1, 2, 32);
  ImageUpscaler upscaler(first.inputs(), 3);
  upscaler.setBackProjection({2, 0.5f});
  upscaler.addStage(second.inputs());
  std::mt19937 rng(12);
  {
    const ImageShape shape{47, 53, 3};
    std::vector<std::uint8_t> in(static_cast<std::size_t>(shape.pixels() * 3));
    for (auto& v : in) v = static_cast<std::uint8_t>(rng() >> 24);
    std::vector<std::uint8_t> out(in.size() * 9);
    upscaler.upscale(out.data(), in.data(), PixelClass::kUint8, shape, true);
    print("job uint8 RGB x3", out);
  }
  {
    const ImageShape shape{38, 41, 1};
    const std::vector<float> in = uniformValues(static_cast<std::size_t>(shape.pixels()), rng, 0.0f, 1.0f);
    std::vector<float> out(in.size() * 9);
    upscaler.upscale(out.data(), in.data(), PixelClass::kSingle, shape, true);
    print("job single grey x3", out);
  }
  return velkor::testing::endProcess(0);
}
