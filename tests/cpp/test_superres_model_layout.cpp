// The table of the model's fourteen inputs: the sentences the gateways make
// from it are those the modules have always given, and the tests' host
// arrays come in the order of the call.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>

#include "gateways/model_input.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "transform/velkor.hpp"
#include "tests/support/model_contract.hpp"
#include "tests/support/sentences.hpp"

using namespace velkor::testing;
using velkor::gateways::ModelMessages;
namespace say = velkor::support::sentences;

namespace {

// Every sentence of a command's model inputs.
std::set<std::string> sentencesOf(const ModelMessages& m) {
  std::set<std::string> s{m.tooFew.text,         m.negativeAnchorCount.text, m.strideBelowOne.text,
                          m.negativeMargin.text, m.hashBitsRange.text,       m.negativeSide.text,
                          m.sideTooLarge.text,   m.negativeBucketCount.text, m.bucketOutside.text};
  for (const velkor::ModelInput& in : velkor::kModelLayout) {
    const int i = in.position - 1;
    s.insert(m.missing[i].text);
    s.insert(m.invalid[i].text);
    if (in.kind != velkor::ModelValue::kScalar) s.insert(m.tooFewValues[i].text);
  }
  return s;
}

// The sentences as the tests' table spells them out, one by one.
std::set<std::string> spelledOut(const say::ModelCommand& c) {
  std::set<std::string> s;
  say::addModel(s, c);
  return s;
}

TEST(ModelLayout, SentencesOfNewAreThoseTheModulesGive) {
  const ModelMessages& m = velkor::gateways::kNewModel;
  EXPECT_EQ(sentencesOf(m), spelledOut(say::kNewModel));
  EXPECT_EQ(sentencesOf(m).size(), 45u);
  const say::ModelCommand& c = say::kNewModel;
  EXPECT_STREQ(m.tooFew.text, c.tooFew);
  EXPECT_EQ(m.missing[0].text, say::modelMissing(c, say::Model::anchors));
  EXPECT_EQ(m.invalid[2].text, say::modelInvalid(c, say::Model::anchorCount));
  EXPECT_EQ(m.tooFewValues[11].text, say::modelTooFew(c, say::Model::bucketStarts));
  EXPECT_EQ(m.invalid[10].text, say::modelInvalid(c, say::Model::bucketCounts));
  EXPECT_EQ(m.sideTooLarge.text, say::modelInput(c, say::Model::side) + say::kSideTooLarge);
  EXPECT_EQ(m.last(), 15);
}

TEST(ModelLayout, SentencesOfAddStageAreThoseTheModulesGive) {
  // Evaluated by the compiler as the gateway's own table is. Static, so that
  // it lies in read-only data: a constant of this size on the stack is
  // written out byte by byte, which sanitizer builds (stack instrumentation,
  // variable tracking) take minutes to compile.
  static constexpr ModelMessages m = velkor::gateways::modelMessages("Add stage", "stage", "handle", 3);
  EXPECT_EQ(sentencesOf(m), spelledOut(say::kAddStage));
  const say::ModelCommand& c = say::kAddStage;
  EXPECT_STREQ(m.tooFew.text, c.tooFew);
  EXPECT_EQ(m.missing[13].text, say::modelMissing(c, say::Model::filters));
  EXPECT_EQ(m.bucketOutside.text, say::modelInput(c, say::Model::bucketStarts) + say::kBucketOutside);
  EXPECT_EQ(m.last(), 16);
}

TEST(ModelLayout, HostArraysComeInTheOrderOfTheCall) {
  std::mt19937 rng(4);
  ModelTables t = randomModel(3, 2, 1, 2, rng);
  t.reserved = -5;
  const std::vector<standin::Array> a = modelArrays(t);
  ASSERT_EQ(a.size(), 14u);
  const auto singles = [&](int k) { return standin::values<float>(a.at(k).get()); };
  const auto int32s = [&](int k) { return standin::values<std::int32_t>(a.at(k).get()); };
  const auto scalar = [&](int k) { return standin::values<double>(a.at(k).get()).at(0); };
  EXPECT_EQ(singles(0), t.anchors);
  EXPECT_EQ(singles(1), t.regressors);
  EXPECT_EQ(scalar(2), t.anchorCount);
  EXPECT_EQ(singles(3), t.defaultRegressor);
  EXPECT_EQ(scalar(4), 2);
  EXPECT_EQ(scalar(5), 1);
  EXPECT_EQ(scalar(6), -5);
  EXPECT_EQ(singles(7), t.hashCentres);
  EXPECT_EQ(scalar(8), 2);
  EXPECT_EQ(singles(9), t.hashThresholds);
  EXPECT_EQ(int32s(10), t.bucketCounts);
  EXPECT_EQ(int32s(11), t.bucketStarts);
  EXPECT_EQ(scalar(12), 3);
  EXPECT_EQ(singles(13), t.filters);
  for (int k : {2, 4, 5, 6, 8, 12}) EXPECT_EQ(mxGetClassID(a.at(k).get()), mxDOUBLE_CLASS);
  for (int k : {10, 11}) EXPECT_EQ(mxGetClassID(a.at(k).get()), mxINT32_CLASS);
}

TEST(ModelLayout, LeastCountsFollowTheModelSizes) {
  const velkor::ModelSizes s = velkor::modelSizes(3, 5, 2);
  const auto least = [&](velkor::ModelField f) { return velkor::modelInput(f).count(s); };
  EXPECT_EQ(least(velkor::ModelField::anchors), 45);
  EXPECT_EQ(least(velkor::ModelField::regressors), 405);
  EXPECT_EQ(least(velkor::ModelField::defaultRegressor), 81);
  EXPECT_EQ(least(velkor::ModelField::hashCentres), 18);
  EXPECT_EQ(least(velkor::ModelField::hashThresholds), 2);
  EXPECT_EQ(least(velkor::ModelField::bucketCounts), 4);
  EXPECT_EQ(least(velkor::ModelField::bucketStarts), 5);
  EXPECT_EQ(least(velkor::ModelField::filters), 27);
  EXPECT_EQ(velkor::modelInput(velkor::ModelField::side).count, nullptr);
}

// The ranges of the tests' model description (tests/support) are the
// modules': at each end of a scalar input's range, the value inside is not
// refused for that input (the call may still fail on the tables, which a
// changed count no longer fits), and the value outside is. So the fuzz
// driver, which decides by the description what a module must refuse,
// agrees with the modules.
TEST(ModelLayout, TheScalarRangesOfTheDescriptionAreTheModules) {
  std::mt19937 rng(7);
  const ModelTables base = randomModel(3, 2, 1, 2, rng);
  Inputs in = superResNew(base);
  const say::ModelCommand& c = say::kNewModel;
  for (const velkor::ModelInput& input : velkor::kModelLayout) {
    if (input.kind != velkor::ModelValue::kScalar) continue;
    const auto k = static_cast<say::Model>(input.position - 1);
    const velkor::support::ScalarRange range = velkor::support::scalarRange(k);
    const std::string about = say::modelInput(c, k);
    const double lowest = std::numeric_limits<std::int32_t>::min();
    for (const double v : {double(range.least) - 1, double(range.least), double(range.most), double(range.most) + 1}) {
      SCOPED_TRACE(about + " = " + std::to_string(v));
      if (v < lowest) continue;  // nothing below the reserved value's range is an int32
      const std::size_t at = static_cast<std::size_t>(input.position);
      standin::Array kept = std::move(in.arrays.at(at));
      in.arrays.at(at) = standin::makeDouble(v);
      const standin::Result r = standin::call(superResModule(), 1, in.args());
      const bool aboutIt = !r.ok() && r.error->rfind(about, 0) == 0;
      EXPECT_EQ(aboutIt, !range.holds(v)) << r.error.value_or("(taken)");
      in.arrays.at(at) = std::move(kept);
      if (r.ok()) standin::call(superResModule(), 0, {standin::makeString("delete").get(), r.out(0)});
    }
  }
  EXPECT_EQ(velkor::support::kLargestSide, velkor::kMaxSide);
}

}  // namespace
