/*
 * Makes synthetic benchmark data: a texture summed from random plane waves, and a model whose hash
 * and anchors are fitted to patches sampled from an image. makeModel fills the tables in order of
 * dependency: the filters shape the unit patches, the patches give the hash centres, the distances
 * to the centres give the thresholds, and the resulting codes place the anchors. Only then is the
 * model built and probed for how often neighbouring patches change regressor. One generator runs
 * through every step, so moving a draw changes all values drawn after it.
 */
#include "bench/bench_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/baseline_pass.hpp"

namespace velkor::bench {

using support::baselineRegressor;
using support::baselineUnitPatch;

namespace {

// Filters 0 and 1: gradients along the columns and along the rows; filter 2:
// a centre-surround (Laplacian-like) profile of zero sum. Each of unit norm.
std::vector<float> makeFilterBank(std::int32_t side) {
  const std::int64_t dim = std::int64_t{side} * side;
  const double centre = (side - 1) / 2.0;
  std::vector<double> f(static_cast<std::size_t>(3 * dim));
  // Subtracting each squared distance from their mean makes filter 2 sum to zero. For side 3 the
  // mean is 12 / 9 = 4/3, so the centre gets 4/3, the four edges 1/3 and the four corners -2/3.
  double meanSquare = 0.0;
  for (std::int64_t c = 0; c < side; ++c)
    for (std::int64_t r = 0; r < side; ++r)
      meanSquare += ((r - centre) * (r - centre) + (c - centre) * (c - centre)) / dim;
  for (std::int64_t c = 0; c < side; ++c)
    for (std::int64_t r = 0; r < side; ++r) {
      // Pixel j, counted down the columns, keeps its three filter weights side by side at 3j, 3j +
      // 1 and 3j + 2.
      const std::int64_t j = r + c * side;
      f[3 * j] = c - centre;
      f[3 * j + 1] = r - centre;
      f[3 * j + 2] = meanSquare - ((r - centre) * (r - centre) + (c - centre) * (c - centre));
    }
  for (int k = 0; k < 3; ++k) {
    double norm = 0.0;
    for (std::int64_t j = 0; j < dim; ++j) norm += f[3 * j + k] * f[3 * j + k];
    norm = std::sqrt(norm);
    for (std::int64_t j = 0; j < dim; ++j) f[3 * j + k] /= norm;
  }
  return std::vector<float>(f.begin(), f.end());
}

// A random direction of zero mean and unit norm, like a centred patch.
void randomCentredUnit(float* v, std::int64_t dim, std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> x(static_cast<std::size_t>(dim));
  double mean = 0.0;
  for (double& e : x) {
    e = normal(rng);
    mean += e / dim;
  }
  // The norm is summed from the centred values, so the mean has to be complete before this loop
  // starts.
  double norm = 0.0;
  for (double& e : x) {
    e -= mean;
    norm += e * e;
  }
  norm = std::sqrt(norm);
  for (std::int64_t j = 0; j < dim; ++j) v[j] = static_cast<float>(x[j] / norm);
}

float squaredDistance(const float* a, const float* b, std::int64_t dim) {
  float s = 0.0f;
  for (std::int64_t j = 0; j < dim; ++j) {
    const float d = a[j] - b[j];
    s = s + d * d;
  }
  return s;
}

// The `count` leading eigenvectors of the covariance of the rows x dim
// sample matrix `samples` (one sample per dim values), by cyclic Jacobi
// rotations; returned as `count` columns of dim values.
std::vector<float> principalDirections(const std::vector<float>& samples, std::int64_t dim, int count) {
  const std::int64_t n = static_cast<std::int64_t>(samples.size()) / dim;
  std::vector<double> mean(static_cast<std::size_t>(dim), 0.0);
  for (std::int64_t s = 0; s < n; ++s)
    for (std::int64_t j = 0; j < dim; ++j) mean[j] += samples[s * dim + j] / static_cast<double>(n);
  // a is the covariance without the division by n, which changes neither the eigenvectors nor
  // their order. v starts as the identity and gathers the rotations, so its columns end as the
  // eigenvectors.
  std::vector<double> a(static_cast<std::size_t>(dim * dim), 0.0), v(a.size(), 0.0);
  for (std::int64_t s = 0; s < n; ++s)
    for (std::int64_t i = 0; i < dim; ++i)
      for (std::int64_t j = 0; j < dim; ++j)
        a[i * dim + j] += (samples[s * dim + i] - mean[i]) * (samples[s * dim + j] - mean[j]);
  for (std::int64_t i = 0; i < dim; ++i) v[i * dim + i] = 1.0;
  // A rotation can refill entries that earlier ones cleared, so sweeps repeat until the squares
  // above the diagonal sum to less than 1e-22, or 100 sweeps have run.
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0;
    for (std::int64_t p = 0; p < dim; ++p)
      for (std::int64_t q = p + 1; q < dim; ++q) off += a[p * dim + q] * a[p * dim + q];
    if (off < 1e-22) break;
    for (std::int64_t p = 0; p < dim; ++p)
      for (std::int64_t q = p + 1; q < dim; ++q) {
        const double apq = a[p * dim + q];
        // Such an entry is already as good as zero, and theta divides by it.
        if (std::fabs(apq) < 1e-300) continue;
        const double theta = (a[q * dim + q] - a[p * dim + p]) / (2.0 * apq);
        // t is the smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45
        // degrees. With both diagonal entries 2 and apq = 1, theta is 0, t is 1, and the diagonal
        // becomes 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), sn = t * c;
        for (std::int64_t k = 0; k < dim; ++k) {  // columns p and q
          // Both old values are saved first, because each new one needs the pair.
          const double akp = a[k * dim + p], akq = a[k * dim + q];
          a[k * dim + p] = c * akp - sn * akq;
          a[k * dim + q] = sn * akp + c * akq;
        }
        for (std::int64_t k = 0; k < dim; ++k) {  // rows p and q
          const double apk = a[p * dim + k], aqk = a[q * dim + k];
          a[p * dim + k] = c * apk - sn * aqk;
          a[q * dim + k] = sn * apk + c * aqk;
        }
        for (std::int64_t k = 0; k < dim; ++k) {
          const double vkp = v[k * dim + p], vkq = v[k * dim + q];
          v[k * dim + p] = c * vkp - sn * vkq;
          v[k * dim + q] = sn * vkp + c * vkq;
        }
      }
  }
  std::vector<std::int64_t> order(static_cast<std::size_t>(dim));
  for (std::int64_t i = 0; i < dim; ++i) order[i] = i;
  // The diagonal now holds the eigenvalues; sorting indices instead of values keeps the link to
  // the columns of v.
  std::sort(order.begin(), order.end(),
            [&](std::int64_t x, std::int64_t y) { return a[x * dim + x] > a[y * dim + y]; });
  // count must not exceed dim, since order has only dim entries.
  std::vector<float> directions(static_cast<std::size_t>(dim * count));
  for (int i = 0; i < count; ++i)
    for (std::int64_t j = 0; j < dim; ++j) directions[i * dim + j] = static_cast<float>(v[j * dim + order[i]]);
  return directions;
}

}  // namespace

std::vector<float> makeTexture(std::int64_t m, std::int64_t n, std::mt19937_64& rng) {
  constexpr int kWaves = 40;
  constexpr double kPi = 3.14159265358979323846;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Wave {
    double kr, kc, phase, amplitude;
  };
  std::vector<Wave> waves;
  for (int w = 0; w < kWaves; ++w) {
    // Periods log-uniform from 8 to 400 pixels.
    const double period = 8.0 * std::pow(50.0, unit(rng));
    const double angle = 2.0 * kPi * unit(rng);
    const double k = 2.0 * kPi / period;
    // Braced initialisers are evaluated left to right, so the phase is drawn before the amplitude.
    waves.push_back({k * std::cos(angle), k * std::sin(angle), 2.0 * kPi * unit(rng), period * (0.5 + unit(rng))});
  }
  std::vector<double> value(static_cast<std::size_t>(m * n), 0.0);
  for (std::int64_t c = 0; c < n; ++c)
    for (std::int64_t r = 0; r < m; ++r) {
      double v = 0.0;
      for (const Wave& w : waves) v += w.amplitude * std::cos(w.kr * r + w.kc * c + w.phase);
      value[r + c * m] = v;
    }
  const auto [lo, hi] = std::minmax_element(value.begin(), value.end());
  // Maps the lowest value to 0.02 and the highest to 0.98, so the noise keeps pixels within about
  // 0.018 to 0.982. The image must hold at least two different values, because range is a divisor.
  const double low = *lo, range = *hi - *lo;
  std::uniform_real_distribution<double> noise(-0.002, 0.002);
  std::vector<float> image(value.size());
  for (std::size_t i = 0; i < value.size(); ++i)
    image[i] = static_cast<float>(0.02 + 0.96 * (value[i] - low) / range + noise(rng));
  return image;
}

BenchModel makeModel(const ModelShape& shape, const std::vector<float>& image, std::int64_t m, std::int64_t n,
                     std::mt19937_64& rng) {
  const std::int32_t side = shape.side, stride = shape.stride, margin = shape.margin;
  const std::int32_t hashBits = shape.hashBits, perBucket = shape.anchorsPerBucket;
  const std::int32_t buckets = shape.buckets(), anchorCount = shape.anchorCount();
  const std::int64_t dim = std::int64_t{side} * side;

  BenchModel b;
  b.shape = shape;
  b.side = shape.side;
  b.stride = shape.stride;
  b.margin = shape.margin;
  b.hashBits = shape.hashBits;
  b.anchorCount = shape.anchorCount();
  b.filters = makeFilterBank(side);

  b.anchors.resize(static_cast<std::size_t>(dim * anchorCount));
  // Fills every slot for now; the hashing loop below overwrites those that receive a sampled
  // patch.
  for (std::int64_t k = 0; k < anchorCount; ++k) randomCentredUnit(b.anchors.data() + k * dim, dim, rng);

  // Small regressors: the predicted detail stays a few per cent of the image.
  const double spread = 0.3 / dim;
  std::normal_distribution<double> small(0.0, spread);
  b.regressors.resize(static_cast<std::size_t>(dim * dim * anchorCount));
  for (float& v : b.regressors) v = static_cast<float>(small(rng));
  b.defaultRegressor.resize(static_cast<std::size_t>(dim * dim));
  for (float& v : b.defaultRegressor) v = static_cast<float>(small(rng));

  // Canonical unit-norm patches sampled from the image.
  constexpr int kSamples = 20000;
  // Both bounds are inclusive: with m = 1024, side 7 and margin 0, rows run from 0 to 1017. The
  // image must measure at least side + 2 * margin each way, or the bounds would be reversed.
  std::uniform_int_distribution<std::int64_t> row(margin, m - side - margin);
  std::uniform_int_distribution<std::int64_t> col(margin, n - side - margin);
  std::vector<float> units;
  std::vector<float> raw(static_cast<std::size_t>(dim)), unit(static_cast<std::size_t>(dim));
  for (int s = 0; s < kSamples; ++s) {
    const std::int64_t topLeft = row(rng) + col(rng) * m;
    for (std::int64_t j = 0; j < side; ++j)
      for (std::int64_t k = 0; k < side; ++k) raw[k + j * side] = image[topLeft + k + j * m];
    baselineUnitPatch(side, b.filters.data(), raw.data(), unit.data());
    // Leaves out a patch whose first unit value is not finite, so sampled can be smaller than
    // kSamples. At least one patch must remain for the medians and shares below.
    if (std::isfinite(unit[0])) units.insert(units.end(), unit.begin(), unit.end());
  }
  const std::int64_t sampled = static_cast<std::int64_t>(units.size()) / dim;

  // Hash centres along the leading principal directions of those patches
  // (unit norm, zero mean), so that the bits are uncorrelated; thresholds at
  // the median distance, so that each bit splits the patches in halves.
  // Together they spread the patches over the buckets about evenly.
  b.hashCentres = principalDirections(units, dim, hashBits);
  std::vector<std::vector<float>> distances(hashBits);
  for (std::int32_t i = 0; i < hashBits; ++i) {
    const float* centre = b.hashCentres.data() + i * dim;
    for (std::int64_t s = 0; s < sampled; ++s)
      distances[i].push_back(squaredDistance(units.data() + s * dim, centre, dim));
    // nth_element reorders its input, while distances[i] must stay in sample order for the hashing
    // loop, hence the copy.
    std::vector<float> sorted = distances[i];
    std::nth_element(sorted.begin(), sorted.begin() + sampled / 2, sorted.end());
    b.hashThresholds.push_back(sorted[sampled / 2]);
  }
  // The anchors of a bucket: the first patches of the sample that hash
  // into it, as a trained model's anchors lie among real patches; random
  // directions where a bucket has too few.
  std::vector<std::int64_t> hits(buckets, 0);
  for (std::int64_t s = 0; s < sampled; ++s) {
    std::int32_t code = 0;
    // Bit i is set at or below the threshold, so the median patch itself counts as near: distances
    // 1 to 5 give threshold 3 and set the bit for three patches. Bits 0 and 2 make code 5; with no
    // hash bits, every patch lands in bucket 0.
    for (std::int32_t i = 0; i < hashBits; ++i)
      if (distances[i][s] <= b.hashThresholds[i]) code += std::int32_t{1} << i;
    // With 4 anchors per bucket, the third patch of bucket 5 goes to slot 5 * 4 + 2 = 22.
    if (hits[code] < perBucket)
      std::copy(units.begin() + s * dim, units.begin() + (s + 1) * dim,
                b.anchors.begin() + (std::int64_t{code} * perBucket + hits[code]) * dim);
    // Counts on after the bucket is full, because the shares below need all its patches.
    ++hits[code];
  }
  b.bucketsUsed = static_cast<int>(std::count_if(hits.begin(), hits.end(), [](std::int64_t h) { return h > 0; }));
  b.smallestShare = static_cast<double>(*std::min_element(hits.begin(), hits.end())) / sampled;
  b.largestShare = static_cast<double>(*std::max_element(hits.begin(), hits.end())) / sampled;

  // The starts must match the slots filled above, code * perBucket; the extra last entry closes
  // the final run.
  for (std::int32_t k = 0; k < buckets; ++k) {
    b.bucketCounts.push_back(perBucket);
    b.bucketStarts.push_back(k * perBucket);
  }
  b.bucketStarts.push_back(anchorCount);

  b.model = std::make_unique<VelkorSuperRes>(b.inputs());

  std::int64_t changes = 0, pairs = 0;
  for (std::int64_t c = margin; c <= n - side - margin; c += 61) {
    // Reset for each column, so that no pair joins the foot of one column to the top of the next.
    const float* previous = nullptr;
    for (std::int64_t r = margin; r <= m - side - margin; r += stride) {
      for (std::int64_t j = 0; j < side; ++j)
        for (std::int64_t k = 0; k < side; ++k) raw[k + j * side] = image[r + k + (c + j) * m];
      const float* regressor = baselineRegressor(*b.model, raw.data());
      if (previous != nullptr) {
        ++pairs;
        // Compares addresses, not contents. Three patches using blocks A, A, B make two pairs and
        // one change, a rate of 0.5.
        if (regressor != previous) ++changes;
      }
      previous = regressor;
    }
  }
  b.regressorChanges = pairs > 0 ? static_cast<double>(changes) / pairs : 0.0;
  return b;
}

}  // namespace velkor::bench
