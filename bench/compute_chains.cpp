#include "bench/compute_chains.hpp"

#include "simd/lanes.hpp"

namespace velkor::bench {

float computeChains(std::int64_t steps, float seed) {
  using velkor::lanes::F;
  F product[kMultiplyChains], sum[kAddChains];
  for (int i = 0; i < kMultiplyChains; ++i) product[i] = velkor::lanes::broadcast(seed + static_cast<float>(i));
  for (int i = 0; i < kAddChains; ++i) sum[i] = velkor::lanes::broadcast(seed - static_cast<float>(i));
  // The largest float below 1: the products shrink by a factor e over 2^24
  // steps and stay far from the subnormals.
  const F factor = velkor::lanes::broadcast(0.99999994f), step = velkor::lanes::broadcast(1.0f / 1024.0f);
  for (std::int64_t k = 0; k < steps; ++k) {
    for (int i = 0; i < kMultiplyChains; ++i) product[i] = product[i] * factor;
    for (int i = 0; i < kAddChains; ++i) sum[i] = sum[i] + step;
  }
  float total = 0.0f;
  for (int i = 0; i < kMultiplyChains; ++i) total += product[i][0];
  for (int i = 0; i < kAddChains; ++i) total += sum[i][0];
  return total;
}

}  // namespace velkor::bench
