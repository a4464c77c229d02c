// The table of the model's fourteen inputs: the sentences the gateways make
// from it are those the modules have always given, and the tests' host
// arrays come in the order of the call.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "gateways/model_input.hpp"
#include "model_inputs.hpp"
#include "tests/fuzz/sentences.hpp"

using namespace velkor::testing;
using velkor::gateways::ModelMessages;

namespace {

// Every sentence of a command's model inputs.
std::set<std::string> sentencesOf(const ModelMessages& m) {
  // A set hides repeats and order, so two checks that came out with the same text would show only
  // as a smaller size. These nine sentences belong to the command as a whole or to one particular
  // rule; the loop below adds those that exist for each input.
  std::set<std::string> s{m.tooFew.text,         m.negativeAnchorCount.text, m.strideBelowOne.text,
                          m.negativeMargin.text, m.hashBitsRange.text,       m.negativeSide.text,
                          m.sideTooLarge.text,   m.negativeBucketCount.text, m.bucketOutside.text};
  for (const velkor::ModelInput& in : velkor::kModelLayout) {
    // Positions count from 1 and the message arrays from 0: the anchor count, third in the call,
    // has its sentences at index 2.
    const int i = in.position - 1;
    s.insert(m.missing[i].text);
    s.insert(m.invalid[i].text);
    // A scalar has no least number of values, so its slot in tooFewValues is left out of the set.
    if (in.kind != velkor::ModelValue::kScalar) s.insert(m.tooFewValues[i].text);
  }
  return s;
}

// The sentences as the fuzz driver spells them out, one by one.
std::set<std::string> spelledOut(const std::string& cmd, int first, const std::string& tooFew) {
  std::set<std::string> s;
  velkor::fuzz::sentences::addModel(s, cmd, first, tooFew);
  return s;
}

// The first model input is input 2 of this command, so the sentence at index i names input i + 2:
// index 11 gives input 13.
TEST(ModelLayout, SentencesOfNewAreThoseTheModulesGive) {
  const ModelMessages& m = velkor::gateways::kNewModel;
  // Comparing whole sets fails on a sentence too many as well as on one too few.
  EXPECT_EQ(sentencesOf(m), spelledOut("New", 2, "New: The model needs 14 inputs after the command."));
  // 9 general sentences, 14 for missing inputs, 14 for invalid ones and 8 for the arrays make 45,
  // reached only if no two are alike.
  EXPECT_EQ(sentencesOf(m).size(), 45u);
  EXPECT_STREQ(m.tooFew.text, "New: The model needs 14 inputs after the command.");
  EXPECT_STREQ(m.missing[0].text, "New: Anchors (input 2) is missing.");
  EXPECT_STREQ(m.invalid[2].text,
               "New: Anchor count (input 4) must be a real, finite numeric scalar in the 32-bit integer range.");
  EXPECT_STREQ(m.tooFewValues[11].text, "New: Bucket starts (input 13) must hold at least 2^hashBits + 1 values.");
  EXPECT_STREQ(m.invalid[10].text, "New: Bucket counts (input 12) must be a real int32 array.");
  EXPECT_STREQ(m.sideTooLarge.text,
               "New: Patch side (input 14) is too large: 3 x side x side must fit a 32-bit signed integer.");
  // The fourteenth input has index 13, and 13 + 2 = 15.
  EXPECT_EQ(m.last(), 15);
}

// Here the model starts at input 3, after the command and the handle, so every number is one
// higher than for New: bucket starts move from 13 to 14.
TEST(ModelLayout, SentencesOfAddStageAreThoseTheModulesGive) {
  // As a constexpr variable, the table must be computable at compile time.
  constexpr ModelMessages m = velkor::gateways::modelMessages("Add stage", "stage", "handle", 3);
  EXPECT_EQ(sentencesOf(m), spelledOut("Add stage", 3, "Add stage: The stage needs 14 inputs after the handle."));
  EXPECT_STREQ(m.tooFew.text, "Add stage: The stage needs 14 inputs after the handle.");
  EXPECT_STREQ(m.missing[13].text, "Add stage: Filter bank (input 16) is missing.");
  EXPECT_STREQ(m.bucketOutside.text,
               "Add stage: Bucket starts (input 14) must keep every bucket's anchors inside the anchor table.");
  EXPECT_EQ(m.last(), 16);
}

TEST(ModelLayout, HostArraysComeInTheOrderOfTheCall) {
  std::mt19937 rng(4);
  ModelTables t = randomModel(3, 2, 1, 2, rng);
  // A value unlike the other scalars shows that this input is passed on as it stands, at index 6.
  t.reserved = -5;
  const std::vector<standin::Array> a = modelArrays(t);
  // Stops the test here on a wrong count, before the lambdas index up to 13.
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
  // Scalars travel as doubles even where the model holds integers; only the two bucket tables are
  // int32.
  for (int k : {2, 4, 5, 6, 8, 12}) EXPECT_EQ(mxGetClassID(a.at(k).get()), mxDOUBLE_CLASS);
  for (int k : {10, 11}) EXPECT_EQ(mxGetClassID(a.at(k).get()), mxINT32_CLASS);
}

// With side 3, 5 anchors and 2 hash bits, a patch has 9 values: anchors take 9 x 5 = 45,
// regressors 81 x 5 = 405, hash centres 9 x 2 = 18.
TEST(ModelLayout, LeastCountsFollowTheModelSizes) {
  const velkor::ModelSizes s = velkor::modelSizes(3, 5, 2);
  const auto least = [&](velkor::ModelField f) { return velkor::modelInput(f).count(s); };
  EXPECT_EQ(least(velkor::ModelField::anchors), 45);
  EXPECT_EQ(least(velkor::ModelField::regressors), 405);
  EXPECT_EQ(least(velkor::ModelField::defaultRegressor), 81);
  EXPECT_EQ(least(velkor::ModelField::hashCentres), 18);
  EXPECT_EQ(least(velkor::ModelField::hashThresholds), 2);
  EXPECT_EQ(least(velkor::ModelField::bucketCounts), 4);
  // One more than the 2^2 = 4 buckets.
  EXPECT_EQ(least(velkor::ModelField::bucketStarts), 5);
  EXPECT_EQ(least(velkor::ModelField::filters), 27);
  // Scalars carry a null count function, so a caller must check for it before calling count.
  EXPECT_EQ(velkor::modelInput(velkor::ModelField::side).count, nullptr);
}

}  // namespace
