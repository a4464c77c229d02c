// The two parallel commands through the gateways with 2, 3, 8 and 15
// threads, on inputs sized so that every thread gets work and, in the pass,
// neighbouring threads' patches cover the same image columns. Built with
// ThreadSanitizer (make test-tsan) these runs show any data race. In every
// build the batch must agree with one thread's result bit for bit. The
// pass adds each pixel's terms tile round by tile round, in an order fixed
// by the grid, so its result is the same bit for bit on every thread count
// above one, and differs from one thread's only by rounding where tiles
// meet (a lost or doubled addition would be far outside it).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "superres_models.hpp"

namespace {

using namespace velkor::testing;
using standin::Array;

constexpr int kThreadCounts[] = {2, 3, 8, 15};

class RacesParallel : public ::testing::Test {
 protected:
  void SetUp() override { VELKOR_SKIP_UNLESS_SEVERAL_THREADS(); }
  Array make(standin::Module& m, const Inputs& in) {
    standin::Result r = standin::call(m, 1, in.args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? std::move(r.outputs.at(0)) : Array();
  }
  void destroy(standin::Module& m, const mxArray* h) {
    Array del = standin::makeString("delete");
    EXPECT_TRUE(standin::call(m, 0, {del.get(), h}).ok());
  }
  // The outputs of a call made with this many threads.
  std::vector<std::vector<float>> run(standin::Module& m, int threads, int nlhs,
                                      const std::vector<const mxArray*>& in) {
    const Threads scoped(threads);
    standin::Result r = standin::call(m, nlhs, in);
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    std::vector<std::vector<float>> out;
    for (const Array& a : r.outputs) {
      if (mxGetClassID(a.get()) == mxSINGLE_CLASS) {
        out.push_back(standin::values<float>(a.get()));
      } else {  // flags, one byte each
        std::vector<float> f;
        for (std::uint8_t b : standin::values<std::uint8_t>(a.get())) f.push_back(b);
        out.push_back(f);
      }
    }
    return out;
  }

  std::mt19937 rng{99};
};

TEST_F(RacesParallel, BatchTransform) {
  standin::Module& mod = transformModule();
  Array cmd = standin::makeString("applyTransfPar");
  for (std::int32_t side : {2, 5, 12}) {
    SCOPED_TRACE("side " + std::to_string(side));
    Array h = make(mod, transformNew(side, rng));
    const std::size_t dim = static_cast<std::size_t>(side * side);
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      // Uneven blocks of at least five columns each.
      const std::size_t n = 5u * threads + 2;
      auto values = randomValues(dim * n, rng);
      values[dim + 1] = std::nanf("");
      Array batch = standin::makeSingle(dim, n, values);
      const auto one = run(mod, 1, 2, {cmd.get(), h.get(), batch.get()});
      const auto many = run(mod, threads, 2, {cmd.get(), h.get(), batch.get()});
      ASSERT_EQ(one.size(), 2u);
      ASSERT_EQ(many.size(), 2u);
      EXPECT_EQ(bitsOf(many[0]), bitsOf(one[0]));
      EXPECT_EQ(many[1], one[1]);
    }
    destroy(mod, h.get());
  }
}

TEST_F(RacesParallel, UpscalingPass) {
  standin::Module& mod = superResModule();
  Array cmd = standin::makeString("upscaleImagePar");
  struct Geometry {
    std::int32_t side, stride, margin;
  };
  // Patches overlapping their neighbours by much, by little, touching them,
  // with gaps between them, and a side too large for the vector lanes.
  for (Geometry g : {Geometry{3, 1, 1}, Geometry{5, 2, 0}, Geometry{4, 4, 1}, Geometry{5, 7, 2}, Geometry{12, 5, 1}}) {
    SCOPED_TRACE("side " + std::to_string(g.side) + " stride " + std::to_string(g.stride));
    const ModelTables t = randomModel(g.side, g.stride, g.margin, 3, rng);
    Array h = make(mod, superResNew(t));
    for (int threads : kThreadCounts) {
      SCOPED_TRACE(threads);
      // Three or four column positions per thread and nine row positions,
      // one more than a group of lanes; or fewer columns, each shared out
      // in pieces of rows. One spare row and column past the grid.
      const bool tall = g.side == 3;
      const std::size_t colPositions = tall ? threads + 1u : 3u * threads + 1, rowPositions = tall ? 600 : 9;
      const std::size_t rows = 2 * g.margin + g.side + g.stride * (rowPositions - 1) + 1;
      const std::size_t cols = 2 * g.margin + g.side + g.stride * (colPositions - 1) + 1;
      Array image = standin::makeSingle(rows, cols, randomValues(rows * cols, rng, 0.0f, 1.0f));
      const auto one = run(mod, 1, 1, {cmd.get(), h.get(), image.get()});
      const auto many = run(mod, threads, 1, {cmd.get(), h.get(), image.get()});
      ASSERT_EQ(one.size(), 1u);
      ASSERT_EQ(many.size(), 1u);
      ASSERT_EQ(many[0].size(), rows * cols);
      for (std::size_t i = 0; i < rows * cols; ++i)
        ASSERT_NEAR(many[0][i], one[0][i], 1e-5f * (1.0f + std::fabs(one[0][i]))) << "pixel " << i;
      // Any other count above one adds in the same order.
      const auto two = run(mod, 2, 1, {cmd.get(), h.get(), image.get()});
      ASSERT_EQ(two.size(), 1u);
      EXPECT_EQ(bitsOf(many[0]), bitsOf(two[0]));
    }
    destroy(mod, h.get());
  }
}

}  // namespace
