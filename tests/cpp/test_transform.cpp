// The orientation transform of single patches.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "bits.hpp"
#include "transform/velkor.hpp"

using velkor::Velkor;
using namespace velkor::testing;
using Flags = std::array<std::uint8_t, 4>;

namespace {

// A filter bank whose three filters are given as patches.
std::vector<float> bank(const std::vector<float>& f0, const std::vector<float>& f1, const std::vector<float>& f2) {
  // The three weights of pixel j lie together at 3j, 3j + 1 and 3j + 2, the order a Velkor reads
  // its bank in. f0 alone sets the length, so f1 and f2 must hold at least as many values.
  std::vector<float> b(3 * f0.size());
  for (std::size_t j = 0; j < f0.size(); ++j) {
    b[3 * j] = f0[j];
    b[3 * j + 1] = f1[j];
    b[3 * j + 2] = f2[j];
  }
  return b;
}

std::vector<float> apply(const Velkor& v, Flags f, const std::vector<float>& in) {
  // The output starts as 99 throughout, so an element the transform leaves unwritten fails the
  // comparison instead of passing as a plausible zero.
  std::vector<float> out(in.size(), 99.0f);
  v.applyTransfElement(out.data(), f.data(), in.data());
  return out;
}
std::vector<float> revert(const Velkor& v, Flags f, const std::vector<float>& in) {
  std::vector<float> out(in.size(), 99.0f);
  v.revertTransfElement(out.data(), f.data(), in.data());
  return out;
}
Flags obtain(const Velkor& v, const std::vector<float>& patch) {
  // 7 is no expected flag, so a byte left unwritten shows up.
  Flags f{7, 7, 7, 7};
  v.obtainTransfElement(f.data(), patch.data());
  return f;
}

}  // namespace

TEST(Transform, SideTwoTable) {
  const std::vector<float> filters(12, 0.0f);
  const Velkor v(2, filters.data());
  const std::vector<float> x{1, 2, 3, 4};
  struct Row {
    Flags flags;
    std::vector<float> out;
  };
  // Patches are stored column by column: {1, 2, 3, 4} has the columns (1, 2) and (3, 4). The flags
  // are, in order, transpose, negate, reverse the columns, reverse within each column. The
  // transpose comes first: {1, 0, 1, 0} gives {1, 3, 2, 4} and then {2, 4, 1, 3}; reversing the
  // columns first would give {3, 1, 4, 2}.
  const std::vector<Row> table{
      {{0, 0, 0, 0}, {1, 2, 3, 4}}, {{1, 0, 0, 0}, {1, 3, 2, 4}}, {{0, 1, 0, 0}, {-1, -2, -3, -4}},
      {{0, 0, 1, 0}, {3, 4, 1, 2}}, {{0, 0, 0, 1}, {2, 1, 4, 3}}, {{1, 0, 1, 0}, {2, 4, 1, 3}},
      {{1, 0, 0, 1}, {3, 1, 4, 2}}, {{0, 0, 1, 1}, {4, 3, 2, 1}}, {{1, 1, 1, 1}, {-4, -2, -3, -1}},
  };
  for (const Row& row : table) {
    EXPECT_EQ(apply(v, row.flags, x), row.out);
    EXPECT_EQ(revert(v, row.flags, row.out), x);
  }
}

// An odd side has a middle column and a middle row, which the mirrors leave in place: 3, 4, 5 stay
// put under the third flag and 1, 4, 7 under the fourth.
TEST(Transform, SideThreeMoves) {
  const std::vector<float> filters(27, 0.0f);
  const Velkor v(3, filters.data());
  const std::vector<float> x{0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(apply(v, {1, 0, 0, 0}, x), (std::vector<float>{0, 3, 6, 1, 4, 7, 2, 5, 8}));
  EXPECT_EQ(apply(v, {0, 0, 1, 0}, x), (std::vector<float>{6, 7, 8, 3, 4, 5, 0, 1, 2}));
  EXPECT_EQ(apply(v, {0, 0, 0, 1}, x), (std::vector<float>{2, 1, 0, 5, 4, 3, 8, 7, 6}));
  // Any nonzero byte counts as set.
  EXPECT_EQ(apply(v, {255, 0, 0, 0}, x), apply(v, {1, 0, 0, 0}, x));
  EXPECT_EQ(apply(v, {0, 0, 0, 0x80}, x), apply(v, {0, 0, 0, 1}, x));
}

// With side 1 the responses are the three filter values times the pixel.
TEST(Transform, FlagsFromResponses) {
  struct Case {
    float r0, r1, r2;
    Flags expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases{
      {1, -2, -3, {1, 1, 1, 0}},                                   // |r1| > |r0|, r2 < 0, then b = -1
      {-1, 1, 0.5f, {0, 0, 0, 1}},                                 // equal magnitudes keep transpose clear
      {0, 0, -1, {0, 1, 0, 0}},                                    // negated zeros are not below zero
      {0, 0, 0, {0, 0, 0, 0}},     {nan, nan, nan, {0, 0, 0, 0}},  // a NaN response sets nothing
      {-2, nan, 1, {0, 0, 0, 1}},
  };
  // The first case traced: |-2| > |1| sets the transpose and swaps the pair to a = -2, b = 1; r2 =
  // -3 sets the negation, giving a = 2, b = -1; b below zero sets the third flag, and a above zero
  // leaves the fourth clear.
  for (const Case& c : cases) {
    const std::vector<float> filters{c.r0, c.r1, c.r2};
    const Velkor v(1, filters.data());
    EXPECT_EQ(obtain(v, {1.0f}), c.expected) << c.r0 << " " << c.r1 << " " << c.r2;
  }
}

TEST(Transform, ResponsesSumInAscendingOrder) {
  // 1e8 + 1 - 1e8 is 0 in single precision when added left to right, but 1
  // when the small terms are added first: the order is part of the result.
  const std::vector<float> patch{1e8f, 1.0f, -1e8f};
  std::vector<float> f(9, 0.0f);
  for (int j = 0; j < 3; ++j) f[3 * j + 2] = 1.0f;  // filter 2 sums the pixels
  f[3 * 1 + 0] = -1.0f;                             // filter 0 = -pixel 1
  std::vector<float> padded = patch;
  padded.push_back(0.0f);  // side 2: one more pixel
  f.insert(f.end(), {0, 0, 0});
  const Velkor v(2, f.data());
  float r[3];
  v.responses(padded.data(), r);
  // Near 1e8 single precision values lie 8 apart, so 1e8 + 1 rounds back to 1e8. Comparing bits
  // also tells 0 from -0.
  EXPECT_EQ(bitsOf(r[2]), bitsOf(0.0f));
  EXPECT_EQ(r[0], -1.0f);
  EXPECT_EQ(obtain(v, padded), (Flags{0, 0, 0, 1}));
}

TEST(Transform, EmptyAndSinglePixelPatches) {
  const Velkor empty(0, nullptr);
  EXPECT_EQ(empty.dim(), 0);
  EXPECT_EQ(obtain(empty, {}), (Flags{0, 0, 0, 0}));
  float sentinel = 5.0f;
  const Flags all{1, 1, 1, 1};
  // With dim 0 there is nothing to move, so the value behind the pointers must survive even with
  // all four flags set.
  empty.applyTransfElement(&sentinel, all.data(), &sentinel);
  empty.revertTransfElement(&sentinel, all.data(), &sentinel);
  EXPECT_EQ(sentinel, 5.0f);

  const std::vector<float> filters{0, 0, 0};
  const Velkor one(1, filters.data());
  EXPECT_EQ(apply(one, {1, 0, 1, 1}, {3.0f}), std::vector<float>{3.0f});
  EXPECT_EQ(apply(one, {0, 1, 0, 0}, {3.0f}), std::vector<float>{-3.0f});
}

TEST(Transform, NegationKeepsEveryOtherBit) {
  const std::vector<float> filters(12, 0.0f);
  const Velkor v(2, filters.data());
  // The last value is a signalling NaN, which arithmetic may turn into a quiet one, and 0 - x
  // would make 0 of 0 rather than -0. Flipping the sign bit alone gives the expected patterns.
  const std::vector<float> x{0.0f, -0.0f, fromBits(0x7fc12345u), fromBits(0xff812345u)};
  const std::vector<float> y = apply(v, {0, 1, 0, 0}, x);
  EXPECT_EQ(bitsOf(y), (std::vector<std::uint32_t>{0x80000000u, 0x00000000u, 0xffc12345u, 0x7f812345u}));
  EXPECT_EQ(bitsOf(revert(v, {0, 1, 0, 0}, y)), bitsOf(x));
}

TEST(Transform, FilterBankIsCopiedBitForBit) {
  std::vector<float> filters{-0.0f, fromBits(0x7fa00001u), 2.5f};
  const Velkor v(1, filters.data());
  // Overwriting the caller's array after construction shows that v holds its own copy.
  filters.assign(3, 1.0f);
  EXPECT_EQ(bitsOf(std::vector<float>(v.filters(), v.filters() + 3)),
            (std::vector<std::uint32_t>{0x80000000u, 0x7fa00001u, bitsOf(2.5f)}));
}

TEST(Transform, RevertUndoesApplyForAllFlagCombinations) {
  std::mt19937 rng(7);
  for (int side : {1, 2, 3, 5, 8}) {
    const auto filters = randomValues(3 * side * side, rng);
    const Velkor v(side, filters.data());
    auto x = randomValues(side * side, rng, -10, 10);
    // -0 and a NaN with a payload catch any arithmetic on the way. At side 1 both land on the same
    // element and the NaN stays.
    x[0] = -0.0f;
    x.back() = fromBits(0x7fc0beefu);
    for (int f = 0; f < 16; ++f) {
      const Flags flags{std::uint8_t(f & 1), std::uint8_t(f >> 1 & 1), std::uint8_t(f >> 2 & 1),
                        std::uint8_t(f >> 3 & 1)};
      EXPECT_EQ(bitsOf(revert(v, flags, apply(v, flags, x))), bitsOf(x)) << side << " " << f;
      EXPECT_EQ(bitsOf(apply(v, flags, revert(v, flags, x))), bitsOf(x)) << side << " " << f;
      // In place gives the same as out of place.
      std::vector<float> inPlace = x;
      v.applyTransfElement(inPlace.data(), flags.data(), inPlace.data());
      EXPECT_EQ(bitsOf(inPlace), bitsOf(apply(v, flags, x)));
      v.revertTransfElement(inPlace.data(), flags.data(), inPlace.data());
      EXPECT_EQ(bitsOf(inPlace), bitsOf(x));
    }
  }
}

TEST(Transform, ObtainedPatchIsCanonical) {
  // Applying a patch's own flags leaves responses with r2 >= 0 and
  // 0 <= r1 <= r0 when the filters are a gradient pair and a symmetric
  // third filter, which is what the orientation is for.
  std::mt19937 rng(3);
  const int side = 4, dim = 16;
  std::vector<float> gx(dim), gy(dim), c(dim, 1.0f / dim);
  for (int col = 0; col < side; ++col)
    for (int row = 0; row < side; ++row) {
      gx[row + col * side] = static_cast<float>(col) - 1.5f;
      gy[row + col * side] = static_cast<float>(row) - 1.5f;
    }
  // gy goes first because the first response decides the reversal within columns and the second
  // the reversal of the columns. Transposing exchanges the two gradient responses; the constant
  // third filter responds to the negation alone.
  const auto filters = bank(gy, gx, c);
  const Velkor v(side, filters.data());
  for (int trial = 0; trial < 200; ++trial) {
    const auto x = randomValues(dim, rng);
    const Flags f = obtain(v, x);
    for (std::uint8_t b : f) EXPECT_LE(b, 1);
    float r[3];
    v.responses(apply(v, f, x).data(), r);
    EXPECT_GE(r[2], 0.0f);
    EXPECT_GE(r[0], 0.0f);
    EXPECT_GE(r[1], 0.0f);
    // The moved pixels are summed in another order than when the flags were chosen, so rounding
    // can tip a near tie; the factor allows for that.
    EXPECT_GE(std::fabs(r[0]), std::fabs(r[1]) * (1 - 1e-5f));
  }
}
