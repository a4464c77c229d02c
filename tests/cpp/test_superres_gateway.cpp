// The super-resolution module as the host sees it.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "bits.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "superres_models.hpp"
#include "tests/support/sentences.hpp"

using namespace velkor::testing;
using standin::Array;
using standin::call;
using standin::makeDouble;
using standin::makeInt32;
using standin::makeSingle;
using standin::makeString;
using standin::makeUint64;
using standin::values;

namespace {

namespace say = velkor::support::sentences;

// The fourteen model inputs of "new" as host arrays.
struct ModelArrays {
  // Entry 0 of the vector stands for host input 2, because input 1 is the command. `at` therefore
  // subtracts 2: at(6) reads entry 4.
  explicit ModelArrays(const ModelTables& t) : inputs(modelArrays(t)) {}
  // Input `index` of "new" (2 .. 15).
  Array& at(int index) { return inputs.at(index - 2); }
  // The result holds borrowed pointers. This object and the command array must both outlive the
  // call that receives them.
  std::vector<const mxArray*> args(const mxArray* command) const {
    std::vector<const mxArray*> a{command};
    for (const Array& x : inputs) a.push_back(x.get());
    return a;
  }
  std::vector<Array> inputs;
};

// The fixture refers to a module it does not own and never resets its lock count. A test that
// checks absolute counts relies on earlier tests having deleted their instances, so an instance
// left behind here can fail a later test.
class SuperResGateway : public ::testing::Test {
 protected:
  standin::Module& mod = superResModule();
  Array cmdNew = makeString("new"), cmdDelete = makeString("delete"), cmdUpscale = makeString("upscaleImagePar");
  // Must stay above `tables`: members are initialised in declaration order, and randomModel draws
  // from this generator. The fixed seed repeats the same model and pixels on each run.
  std::mt19937 rng{21};
  ModelTables tables = randomModel(3, 1, 1, 2, rng);

  standin::Result make(const ModelArrays& m, int nlhs = 1) { return call(mod, nlhs, m.args(cmdNew.get())); }
  // ASSERT macros need a function returning void, so a failure is only recorded here. The handle
  // array is moved out of the result and belongs to the caller, who must still delete the instance
  // behind it.
  Array makeInstance() {
    auto r = make(ModelArrays(tables));
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return std::move(r.outputs.at(0));
  }
  // Deletes the module's instance only. The host array `h` stays with its owner and then carries a
  // value the module no longer accepts.
  void destroy(const mxArray* h) { EXPECT_TRUE(call(mod, 0, {cmdDelete.get(), h}).ok()); }
};

// Several cases have two faults at once, and the expected message shows which check comes first:
// command text, then presence of a handle, its type, its validity, and last the command name. For
// example "bogus" with a zero handle reports the handle, not the command.
TEST_F(SuperResGateway, MessagesInTheOrderOfTheChecks) {
  Array h = makeInstance();
  Array number = makeDouble(1), img = makeSingle(4, 4, std::vector<float>(16, 0.5f));
  // Carries the value of a live handle in the wrong class, so the class alone must cause the
  // refusal.
  Array asDouble = makeDouble(static_cast<double>(handleValue(h.get())));
  Array zero = makeUint64(0);
  // The two lengths straddle the limit: 63 characters are still read as a command and found
  // unknown, while 64 are refused as no command string at all.
  const std::string cmd64(64, 'a'), cmd63(63, 'a');
  struct Case {
    std::vector<std::string> text;  // the command (empty: input 1 is a number or missing)
    std::vector<const mxArray*> rest;
    std::string message;
    std::string id;
    // Read only when `text` is empty. It tells a numeric input 1 apart from a call with no inputs.
    bool numberFirst = false;
  };
  const std::vector<Case> cases{
      {{}, {}, say::kCommandNotString, "velkor:badCommand"},
      {{}, {}, say::kCommandNotString, "velkor:badCommand", true},
      {{cmd64}, {h.get()}, say::kCommandNotString, "velkor:badCommand"},
      {{cmd63}, {h.get()}, say::kUnknownCommand, "velkor:unknownCommand"},
      {{"upscaleImagePar"}, {}, say::kNoHandle, "velkor:badHandle"},
      {{"NEW"}, {}, say::kNoHandle, "velkor:badHandle"},
      {{"NEW"}, {h.get()}, say::kUnknownCommand, "velkor:unknownCommand"},
      {{"getDim"}, {h.get()}, say::kUnknownCommand, "velkor:unknownCommand"},
      {{"bogus"}, {asDouble.get()}, say::kNotUint64Scalar, "velkor:badHandle"},
      {{"bogus"}, {zero.get()}, say::kHandleNotValid, "velkor:badHandle"},
      {{"delete"}, {zero.get()}, say::kHandleNotValid, "velkor:badHandle"},
  };
  for (const Case& c : cases) {
    std::vector<const mxArray*> args;
    // Declared outside the branch because `args` keeps only its pointer. Inside the branch the
    // array would be gone before the call.
    Array command;
    if (!c.text.empty()) {
      command = makeString(c.text[0]);
      args.push_back(command.get());
    } else if (c.numberFirst) {
      args.push_back(number.get());
    }
    args.insert(args.end(), c.rest.begin(), c.rest.end());
    SCOPED_TRACE(c.message);
    EXPECT_HOST_ERROR_ID(call(mod, 1, args), c.id, c.message);
  }
  // The model is valid, so only the output count can be at fault. 0 and 2 lie on both sides of the
  // one output that "new" requires.
  for (int nlhs : {0, 2}) EXPECT_HOST_ERROR(make(ModelArrays(tables), nlhs), say::kNewOneOutput);
  // Only the instance behind `h` holds a lock: the failed calls neither added one nor released
  // one.
  EXPECT_EQ(mod.locks, 1);
  destroy(h.get());
  EXPECT_EQ(mod.locks, 0);
}

TEST_F(SuperResGateway, HandlesAndLocks) {
  Array a = makeInstance(), b = makeInstance();
  EXPECT_EQ(mod.locks, 2);
  // A second host array with the same handle value. After `a` is deleted it shows that the value
  // itself has gone stale, whichever array carries it.
  Array copy = makeUint64(handleValue(a.get()));
  Array extra = makeDouble(0);
  // The surplus input and the requested output do not stop the delete: it succeeds with one
  // warning, returns nothing and releases one of the two locks.
  auto r = call(mod, 1, {cmdDelete.get(), a.get(), extra.get()});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.outputs.empty());
  EXPECT_EQ(r.warnings, std::vector<std::string>{say::kDeleteIgnored});
  EXPECT_EQ(mod.locks, 1);
  Array img = makeSingle(5, 5, std::vector<float>(25, 1));
  EXPECT_HOST_ERROR_ID(call(mod, 1, {cmdUpscale.get(), copy.get(), img.get()}), "velkor:badHandle",
                       say::kHandleNotValid);
  // A second delete of the same instance must fail without releasing a lock, since the remaining
  // one belongs to `b`.
  EXPECT_HOST_ERROR_ID(call(mod, 0, {cmdDelete.get(), copy.get()}), "velkor:badHandle", say::kHandleNotValid);
  EXPECT_EQ(mod.locks, 1);

  // Each module rejects the other's handles.
  Array side = makeDouble(1), f = makeSingle(3, 1, {0, 0, 0});
  // Gives a handle that is live in the other module, so its refusal below cannot be put down to a
  // stale or zero value.
  auto t = call(transformModule(), 1, {cmdNew.get(), side.get(), f.get()});
  ASSERT_TRUE(t.ok());
  EXPECT_HOST_ERROR(call(mod, 1, {cmdUpscale.get(), t.out(0), img.get()}), say::kHandleNotValid);
  EXPECT_HOST_ERROR_ID(call(transformModule(), 1, {makeString("getDim").get(), b.get()}), "velkor:badHandle",
                       say::kHandleNotValid);
  // The instance must have survived being offered to the wrong module, so its own module can still
  // delete it.
  EXPECT_TRUE(call(transformModule(), 0, {cmdDelete.get(), t.out(0)}).ok());
  destroy(b.get());
  EXPECT_EQ(mod.locks, 0);
  EXPECT_EQ(transformModule().locks, 0);
}

TEST_F(SuperResGateway, UpscaleOutputs) {
  Array h = makeInstance();
  // Built from the same tables as the instance behind `h`, this gives the expected pixels without
  // passing through the gateway.
  const velkor::VelkorSuperRes direct(tables.inputs());
  // Unequal sides, 12 by 11, make a swap of rows and columns visible in the size checks.
  std::vector<float> pixels = randomValues(12 * 11, rng, 0, 1);
  Array img = makeSingle(12, 11, pixels);
  auto r = call(mod, 0, {cmdUpscale.get(), h.get(), img.get()});  // no output asked for
  ASSERT_TRUE(r.ok()) << r.error.value_or("");
  // One result comes back even with nlhs 0, as the host may still take a first output for its
  // default answer variable.
  ASSERT_EQ(r.outputs.size(), 1u);
  EXPECT_EQ(mxGetClassID(r.out(0)), mxSINGLE_CLASS);
  EXPECT_EQ(mxGetM(r.out(0)), 12u);
  EXPECT_EQ(mxGetN(r.out(0)), 11u);
  std::vector<float> expected(pixels.size());
  direct.upscaleImagePar(expected.data(), pixels.data(), 12, 11);
  // The same thread count on both sides: the same bits.
  EXPECT_EQ(bitsOf(values<float>(r.out(0))), bitsOf(expected));

  // An image without pixels is no error, and its 7 by 0 shape must be kept.
  Array empty = makeSingle(7, 0, {});
  auto e = call(mod, 1, {cmdUpscale.get(), h.get(), empty.get()});
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(mxGetM(e.out(0)), 7u);
  EXPECT_EQ(mxGetN(e.out(0)), 0u);

  // This array has the right class but a third dimension, and the next has two dimensions but the
  // wrong class, so each call below has one fault.
  Array colour = standin::makeArray(mxSINGLE_CLASS, {6, 6, 3});
  Array dbl = standin::makeArray(mxDOUBLE_CLASS, {6, 6});
  EXPECT_HOST_ERROR(call(mod, 1, {cmdUpscale.get(), h.get()}), say::kImageMissing);
  EXPECT_HOST_ERROR(call(mod, 1, {cmdUpscale.get(), h.get(), dbl.get()}),
                    say::input("Image", 3) + say::notArrayOf("single"));
  EXPECT_HOST_ERROR(call(mod, 1, {cmdUpscale.get(), h.get(), colour.get()}), say::kPassImageShape);
  destroy(h.get());
}

TEST_F(SuperResGateway, NewTruncatesScalarsAndCopiesDeeply) {
  ModelArrays arrays(tables);
  // Rounding would give 3 bits and so 2^3 = 8 buckets, but the tables have counts for only 4.
  // Success therefore shows that the fraction was cut off.
  arrays.at(10) = makeDouble(2.9);  // hash bits 2
  arrays.at(6) = makeDouble(1.5);   // stride 1
  auto r = make(arrays);
  ASSERT_TRUE(r.ok()) << r.error.value_or("");
  std::vector<float> pixels = randomValues(10 * 10, rng, 0, 1);
  Array img = makeSingle(10, 10, pixels);
  // Both calls run on the same thread count, so they must agree to the bit.
  auto before = call(mod, 1, {cmdUpscale.get(), r.out(0), img.get()});
  // Changing every host array after "new" changes nothing.
  for (Array& a : arrays.inputs) std::memset(mxGetData(a.get()), 0x5A, mxGetNumberOfElements(a.get()) * 4);
  // If the instance still read from any host array, the overwritten bytes would reach this pass
  // and could change its result.
  auto after = call(mod, 1, {cmdUpscale.get(), r.out(0), img.get()});
  ASSERT_TRUE(before.ok() && after.ok());
  EXPECT_EQ(bitsOf(values<float>(before.out(0))), bitsOf(values<float>(after.out(0))));
  destroy(r.out(0));
}

TEST_F(SuperResGateway, NewRejectsModelsThePassCouldNotUseSafely) {
  const auto single = [](std::size_t n) { return makeSingle(1, n, std::vector<float>(n, 0.1f)); };
  // Shared ending for values that cannot be taken as an integer scalar: infinity, NaN, a cell,
  // text, an empty array, and 3e10, which exceeds the 32-bit range.
  const std::string scalar = say::kNotScalar;
  struct Case {
    std::string message;
    // Alters the arrays passed to "new". The tables are there to take sizes and values from;
    // changing them would not affect the call.
    std::function<void(ModelArrays&, ModelTables&)> change;
  };
  // Scalars are truncated before their range is checked, so a stride of 0.5 becomes 0 and is
  // reported as below one. Arrays of the wrong class get the "invalid" message, short ones the
  // "too few" message.
  const std::vector<Case> cases{
      {say::modelInput(say::kNewModel, say::Model::anchorCount) + scalar,
       [](ModelArrays& m, ModelTables&) { m.at(4) = makeDouble(1.0 / 0.0); }},
      {say::modelInput(say::kNewModel, say::Model::stride) + scalar,
       [](ModelArrays& m, ModelTables&) { m.at(6) = standin::makeCell(); }},
      {say::modelInput(say::kNewModel, say::Model::margin) + scalar,
       [](ModelArrays& m, ModelTables&) { m.at(7) = makeDouble(3e10); }},
      {say::modelInput(say::kNewModel, say::Model::reserved) + scalar,
       [](ModelArrays& m, ModelTables&) { m.at(8) = makeString("x"); }},
      {say::modelInput(say::kNewModel, say::Model::hashBits) + scalar,
       [](ModelArrays& m, ModelTables&) { m.at(10) = makeDouble(0.0 / 0.0); }},
      {say::modelInput(say::kNewModel, say::Model::side) + scalar,
       [](ModelArrays& m, ModelTables&) {
         // The class is right but there is no element to read.
         m.at(14) = standin::makeArray(mxDOUBLE_CLASS, {0, 1});
       }},
      {say::modelInput(say::kNewModel, say::Model::anchorCount) + say::kNotNegative,
       [](ModelArrays& m, ModelTables&) { m.at(4) = makeDouble(-1); }},
      {say::modelInput(say::kNewModel, say::Model::stride) + say::kBelowOne,
       [](ModelArrays& m, ModelTables&) { m.at(6) = makeDouble(0.5); }},
      {say::modelInput(say::kNewModel, say::Model::margin) + say::kNotNegative,
       [](ModelArrays& m, ModelTables&) { m.at(7) = makeDouble(-1); }},
      {say::modelInput(say::kNewModel, say::Model::hashBits) + say::kHashBitsRange,
       [](ModelArrays& m, ModelTables&) { m.at(10) = makeDouble(31); }},
      {say::modelInput(say::kNewModel, say::Model::hashBits) + say::kHashBitsRange,
       [](ModelArrays& m, ModelTables&) { m.at(10) = makeDouble(-1); }},
      {say::modelInput(say::kNewModel, say::Model::side) + say::kNotNegative,
       [](ModelArrays& m, ModelTables&) { m.at(14) = makeDouble(-3); }},
      {say::modelInput(say::kNewModel, say::Model::side) + say::kSideTooLarge,
       [](ModelArrays& m, ModelTables&) { m.at(14) = makeDouble(30000); }},
      {say::modelTooFew(say::kNewModel, say::Model::anchors),
       [&](ModelArrays& m, ModelTables& t) { m.at(2) = single(t.anchors.size() - 1); }},
      {say::modelInvalid(say::kNewModel, say::Model::anchors),
       [](ModelArrays& m, ModelTables&) {
         m.at(2) = standin::makeArray(mxDOUBLE_CLASS, {1, 1000});
       }},
      {say::modelTooFew(say::kNewModel, say::Model::regressors),
       [&](ModelArrays& m, ModelTables& t) { m.at(3) = single(t.regressors.size() - 1); }},
      {say::modelTooFew(say::kNewModel, say::Model::defaultRegressor),
       [&](ModelArrays& m, ModelTables&) { m.at(5) = single(80); }},
      {say::modelInvalid(say::kNewModel, say::Model::hashCentres),
       [](ModelArrays& m, ModelTables&) {
         m.at(9) = standin::makeArray(mxSINGLE_CLASS, {1, 18}, true);
       }},
      {say::modelTooFew(say::kNewModel, say::Model::hashCentres),
       [&](ModelArrays& m, ModelTables&) { m.at(9) = single(17); }},
      {say::modelTooFew(say::kNewModel, say::Model::hashThresholds),
       [&](ModelArrays& m, ModelTables&) { m.at(11) = single(1); }},
      {say::modelInvalid(say::kNewModel, say::Model::bucketCounts),
       [&](ModelArrays& m, ModelTables&) { m.at(12) = single(4); }},
      {say::modelTooFew(say::kNewModel, say::Model::bucketCounts),
       [&](ModelArrays& m, ModelTables& t) { m.at(12) = makeInt32(1, 3, t.bucketCounts); }},
      {say::modelTooFew(say::kNewModel, say::Model::bucketStarts),
       [&](ModelArrays& m, ModelTables& t) { m.at(13) = makeInt32(1, 4, t.bucketStarts); }},
      {say::modelTooFew(say::kNewModel, say::Model::filters),
       [&](ModelArrays& m, ModelTables&) { m.at(15) = single(26); }},
      {say::modelInput(say::kNewModel, say::Model::bucketCounts) + say::kNotNegative,
       [&](ModelArrays& m, ModelTables& t) {
         // Only one entry changes and the length stays 4, so the sign is the sole fault.
         auto c = t.bucketCounts;
         c[0] = -1;
         m.at(12) = makeInt32(1, 4, c);
       }},
      {say::modelInput(say::kNewModel, say::Model::bucketStarts) + say::kBucketOutside,
       [&](ModelArrays& m, ModelTables& t) {
         auto s = t.bucketStarts;
         s[0] = -1;
         m.at(13) = makeInt32(1, 5, s);
       }},
      {say::modelInput(say::kNewModel, say::Model::bucketStarts) + say::kBucketOutside,
       [&](ModelArrays& m, ModelTables& t) {
         // Bucket 3 holds one anchor at the very end of the list, so starting one later already
         // reaches past it.
         auto s = t.bucketStarts;
         s[3] += 1;
         m.at(13) = makeInt32(1, 5, s);
       }},
      {say::modelInput(say::kNewModel, say::Model::bucketStarts) + say::kBucketOutside,
       [&](ModelArrays& m, ModelTables& t) {
         // Bucket 1 holds 3 anchors, and 2147483647 + 3 does not fit in 32 bits. A sum that
         // wrapped to a negative number would slip past an upper bound, yet this start must be
         // refused.
         auto s = t.bucketStarts;
         s[1] = 2147483647;
         m.at(13) = makeInt32(1, 5, s);
       }},
  };
  // The base model: bucket b holds (b + 2) % 4 anchors, so buckets 0..3
  // hold 2, 3, 0 and 1 anchors and bucket 2's start (-77) is never read.
  ASSERT_EQ(tables.bucketCounts, (std::vector<std::int32_t>{2, 3, 0, 1}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Fresh copies for each case keep one change from leaking into the next and hiding its
    // message.
    ModelArrays arrays(tables);
    ModelTables t = tables;
    c.change(arrays, t);
    EXPECT_HOST_ERROR_ID(make(arrays), "velkor:badInput", c.message);
    // A refused model must leave no lock behind, or the module would stay locked with no handle to
    // release it.
    EXPECT_EQ(mod.locks, 0);
  }
  ModelArrays fewer(tables);
  // Drops input 15, leaving 13 model inputs.
  fewer.inputs.pop_back();
  EXPECT_HOST_ERROR(make(fewer), "New: The model needs 14 inputs after the command.");

  // Accepted: an empty bucket with any start, a model without anchors, side 0.
  ModelTables none = tables;
  none.anchorCount = 0;
  none.anchors.clear();
  none.regressors.clear();
  // The counts go to zero with the anchors while the bucket starts stay as they were, because the
  // start of an empty bucket is not checked.
  none.bucketCounts = {0, 0, 0, 0};
  for (const ModelTables& ok : {tables, none}) {
    auto r = make(ModelArrays(ok));
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    // Deleting inside the loop returns the lock before the next model is tried.
    destroy(r.out(0));
  }
}

}  // namespace
