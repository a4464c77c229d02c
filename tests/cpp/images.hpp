// Images for the tests of the whole-image path: host arrays of every pixel
// class, random contents, the whole job into a new image, bit-for-bit
// comparison, and a scoped thread count.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "parallel/threads.hpp"
#include "pipeline/image_upscaler.hpp"
#include "standin.hpp"

namespace velkor::testing {

// An m x n plane enlarged by s with the core's bicubic enlargement.
inline std::vector<float> enlarge(const std::vector<float>& in, std::int64_t m, std::int64_t n, std::int64_t s) {
  const pipeline::Enlarger e(m, n, s);
  std::vector<float> out(static_cast<std::size_t>(e.outRows() * e.outCols()));
  e.enlarge(out.data(), in.data());
  return out;
}

// Sets the OpenMP thread count for a scope and puts the previous one back.
class Threads {
 public:
  explicit Threads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(saved_); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;

 private:
  int saved_;
};

// Whether a team of several threads can run: not in a build without
// OpenMP, where every loop runs on the calling thread alone.
inline bool severalThreads() {
  const Threads two(2);
  return omp_get_max_threads() >= 2;
}

// Skips a test that is about what several threads do, where there is one.
#define VELKOR_SKIP_UNLESS_SEVERAL_THREADS() \
  if (!::velkor::testing::severalThreads()) GTEST_SKIP() << "needs several threads; this build has one (no OpenMP)"

template <class T>
constexpr mxClassID classIdOf() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return mxUINT8_CLASS;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return mxUINT16_CLASS;
  else if constexpr (std::is_same_v<T, float>)
    return mxSINGLE_CLASS;
  else
    return mxDOUBLE_CLASS;
}
template <class T>
constexpr pipeline::PixelClass pixelClassOf() {
  if constexpr (std::is_same_v<T, std::uint8_t>)
    return pipeline::PixelClass::kUint8;
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return pipeline::PixelClass::kUint16;
  else if constexpr (std::is_same_v<T, float>)
    return pipeline::PixelClass::kSingle;
  else
    return pipeline::PixelClass::kDouble;
}

// The whole job of `u` on an image of class T, into a new image.
template <class T>
std::vector<T> runUpscaler(const pipeline::ImageUpscaler& u, const std::vector<T>& in,
                           const pipeline::ImageShape& shape, bool limit, const Interrupt& interrupt = {}) {
  const std::int64_t s = u.scale();
  std::vector<T> out(static_cast<std::size_t>(shape.pixels() * s * s * shape.channels));
  u.upscale(out.data(), in.data(), pixelClassOf<T>(), shape, limit, interrupt);
  return out;
}

template <class T>
standin::Array hostImage(const std::vector<T>& values, const pipeline::ImageShape& shape) {
  std::vector<std::size_t> dims{std::size_t(shape.rows), std::size_t(shape.cols)};
  if (shape.channels == 3) dims.push_back(3);
  standin::Array a = standin::makeArray(classIdOf<T>(), dims);
  if (!values.empty()) std::memcpy(mxGetData(a.get()), values.data(), values.size() * sizeof(T));
  return a;
}

// Random values over the class's range (0..1 for floating point).
template <class T>
std::vector<T> randomImage(const pipeline::ImageShape& shape, std::mt19937& rng) {
  std::vector<T> v(static_cast<std::size_t>(shape.pixels() * shape.channels));
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<double> d(0.0, 1.0);
    for (T& x : v) x = static_cast<T>(d(rng));
  } else {
    std::uniform_int_distribution<int> d(0, std::numeric_limits<T>::max());
    for (T& x : v) x = static_cast<T>(d(rng));
  }
  return v;
}

// The bytes of an array, to compare results bit for bit.
inline std::vector<std::uint8_t> bytesOf(const mxArray* a) {
  const auto* p = static_cast<const std::uint8_t*>(mxGetData(a));
  std::size_t element = 8;
  switch (mxGetClassID(a)) {
    case mxUINT8_CLASS:
      element = 1;
      break;
    case mxUINT16_CLASS:
      element = 2;
      break;
    case mxSINGLE_CLASS:
      element = 4;
      break;
    default:
      break;
  }
  if (p == nullptr) return {};
  return std::vector<std::uint8_t>(p, p + mxGetNumberOfElements(a) * element);
}

template <class T>
std::vector<std::uint8_t> bytesOf(const std::vector<T>& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  return std::vector<std::uint8_t>(p, p + v.size() * sizeof(T));
}

}  // namespace velkor::testing
