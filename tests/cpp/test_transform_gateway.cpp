// The transform module as the host sees it: commands, checks, messages,
// handles and the module lock.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bits.hpp"
#include "module_fixture.hpp"
#include "memory/buffer.hpp"
#include "tests/support/sentences.hpp"

using namespace velkor::testing;
using standin::Array;
using standin::call;
using standin::makeDouble;
using standin::makeSingle;
using standin::makeString;
using standin::makeUint64;
using standin::values;

namespace {

namespace say = velkor::support::sentences;

// Calls the module as the host does, with arrays going in and a result that holds outputs, error
// and warnings. makeInstance returns a handle array that the test must later pass to destroy:
// mod.locks is compared with absolute counts, so an instance left alive would throw them off.
class TransformGateway : public ::testing::Test {
 protected:
  standin::Module& mod = transformModule();
  Array cmdNew = makeString("new"), cmdDelete = makeString("delete");

  // A live instance of side 3 with random filters; its handle array.
  Array makeInstance(int side = 3) {
    // The side is also the seed, so two instances of one side have equal filters.
    std::mt19937 rng(side);
    filters = makeSingle(3, side * side, randomValues(3 * side * side, rng));
    Array s = makeDouble(side);
    auto r = call(mod, 1, {cmdNew.get(), s.get(), filters.get()});
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    // EXPECT_TRUE does not stop on a failed call; at(0) then throws if there is no output, so the
    // test does not go on without a handle.
    return std::move(r.outputs.at(0));
  }
  void destroy(const mxArray* h) {
    // Asks for no output, since delete warns when one is requested. The host array is not touched
    // by the test and can be used afterwards to check that its handle is dead.
    auto r = call(mod, 0, {cmdDelete.get(), h});
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
  }
  standin::Result run(const std::string& command, std::vector<const mxArray*> rest, int nlhs = 1) {
    Array c = makeString(command);
    // The command becomes input 1, so the first element of rest is input 2, the place of the
    // handle, and the others count from 3, the numbers the messages quote. c has to live until the
    // call returns, as the list holds bare pointers.
    rest.insert(rest.begin(), c.get());
    return call(mod, nlhs, rest);
  }
  // The bank of the latest makeInstance call; the next call replaces it.
  Array filters;
};

TEST_F(TransformGateway, CommandStringChecksComeFirst) {
  EXPECT_HOST_ERROR_ID(call(mod, 1, {}), "velkor:badCommand", say::kCommandNotString);
  Array number = makeDouble(3);
  EXPECT_HOST_ERROR_ID(call(mod, 1, {number.get()}), "velkor:badCommand", say::kCommandNotString);
  Array h = makeInstance();
  // The limit on the name's length lies between this call and the next: 64 characters are refused
  // as no command string, 63 are read and found unknown. The live handle rules out a handle error.
  EXPECT_HOST_ERROR_ID(run(std::string(64, 'x'), {h.get()}), "velkor:badCommand", say::kCommandNotString);
  EXPECT_HOST_ERROR_ID(run(std::string(63, 'x'), {h.get()}), "velkor:unknownCommand", say::kUnknownCommand);
  destroy(h.get());
}

TEST_F(TransformGateway, NewNeedsExactlyOneOutputAndBuildsNothingOtherwise) {
  Array side = makeDouble(2), f = makeSingle(3, 4, std::vector<float>(12, 0));
  // Side 2 needs 3 x 2 x 2 = 12 filter values, so the inputs are valid and the number of outputs
  // is the sole reason to refuse. With no output the handle could not reach the caller, who then
  // could not delete the instance.
  for (int nlhs : {0, 2}) {
    EXPECT_HOST_ERROR_ID(call(mod, nlhs, {cmdNew.get(), side.get(), f.get()}), "velkor:usage", say::kNewOneOutput);
    EXPECT_EQ(mod.locks, 0);
  }
}

TEST_F(TransformGateway, CommandsAreMatchedExactly) {
  Array h = makeInstance();
  // Without a handle, a name other than "new" fails on the handle before the name is judged, even
  // "New", which differs by case alone.
  EXPECT_HOST_ERROR_ID(run("New", {}), "velkor:badHandle", say::kNoHandle);
  EXPECT_HOST_ERROR_ID(run("getDim", {}), "velkor:badHandle", say::kNoHandle);
  // The names differ by case, a trailing blank, or a missing or added character; the last one is a
  // command of the other module. The handle can still be destroyed afterwards, so "delete2" was
  // not taken for "delete".
  for (const char* c : {"New", "getdim", "getDim ", "getDi", "delete2", "upscaleImagePar"}) {
    SCOPED_TRACE(c);
    EXPECT_HOST_ERROR_ID(run(c, {h.get()}), "velkor:unknownCommand", say::kUnknownCommand);
  }
  destroy(h.get());
}

TEST_F(TransformGateway, HandleErrorsComeBeforeTheCommandName) {
  Array h = makeInstance();
  const std::uint64_t live = handleValue(h.get());
  // These three arrays are built from the live handle value, so what refuses them is the class,
  // the element count or the complex part, not an unknown handle.
  Array asDouble = makeDouble(static_cast<double>(live));
  Array pair = standin::makeArray(mxUINT64_CLASS, {1, 2});
  std::memcpy(mxGetData(pair.get()), &live, 8);
  Array complexHandle = standin::makeArray(mxUINT64_CLASS, {1, 1}, true);
  std::memcpy(mxGetData(complexHandle.get()), &live, 8);
  for (const mxArray* bad : {asDouble.get(), pair.get(), complexHandle.get()}) {
    EXPECT_HOST_ERROR_ID(run("noSuchCommand", {bad}), "velkor:badHandle", say::kNotUint64Scalar);
    EXPECT_HOST_ERROR_ID(run("delete", {bad}, 0), "velkor:badHandle", say::kNotUint64Scalar);
  }
  // Well-formed uint64 scalars that name no instance. live + 8 shows that a value close to a real
  // handle is not enough.
  Array zero = makeUint64(0), madeUp = makeUint64(0xDEADBEEFCAFEBABEull), nearby = makeUint64(live + 8);
  for (const mxArray* bad : {zero.get(), madeUp.get(), nearby.get()}) {
    EXPECT_HOST_ERROR_ID(run("noSuchCommand", {bad}), "velkor:badHandle", say::kHandleNotValid);
    EXPECT_HOST_ERROR_ID(run("getDim", {bad}), "velkor:badHandle", say::kHandleNotValid);
  }
  // The refused deletes above released nothing.
  EXPECT_EQ(mod.locks, 1);
  destroy(h.get());
}

TEST_F(TransformGateway, LockCountFollowsLiveInstances) {
  Array a = makeInstance(), b = makeInstance(2);
  EXPECT_EQ(mod.locks, 2);
  EXPECT_FALSE(run("getDim", {a.get()}, 1).error.has_value());
  EXPECT_HOST_ERROR(run("bogus", {a.get()}), say::kUnknownCommand);
  EXPECT_EQ(mod.locks, 2);

  // A second array with the same value, as when a caller keeps a copy of a handle. Deleting
  // through one makes both invalid, because validity goes with the value and not with the array.
  Array copy = makeUint64(handleValue(a.get()));
  destroy(a.get());
  EXPECT_EQ(mod.locks, 1);
  EXPECT_HOST_ERROR(run("delete", {a.get()}, 0), say::kHandleNotValid);
  EXPECT_HOST_ERROR(run("getDim", {copy.get()}), say::kHandleNotValid);
  EXPECT_EQ(mod.locks, 1);

  // New instances never take over the address of a deleted one.
  std::vector<Array> later;
  // The new instances stay alive while the old value is tested. If one of them received that
  // value, the stale copy would quietly work on the wrong instance.
  for (int i = 0; i < 50; ++i) {
    later.push_back(makeInstance(1));
    EXPECT_NE(handleValue(later.back().get()), handleValue(copy.get()));
  }
  EXPECT_HOST_ERROR(run("getDim", {copy.get()}), say::kHandleNotValid);
  for (auto& h : later) destroy(h.get());
  destroy(b.get());
  EXPECT_EQ(mod.locks, 0);
}

TEST_F(TransformGateway, DeleteWithExtraArgumentsDeletesThenWarns) {
  Array extra = makeDouble(1);
  for (int variant = 0; variant < 2; ++variant) {
    Array h = makeInstance();
    // Variant 0 asks for an output, variant 1 passes a third input. Both still delete: the lock
    // count returns to 0 and the handle dies, with one warning instead of an error.
    auto r =
        variant == 0 ? call(mod, 1, {cmdDelete.get(), h.get()}) : call(mod, 0, {cmdDelete.get(), h.get(), extra.get()});
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(r.warnings, std::vector<std::string>{say::kDeleteIgnored});
    EXPECT_EQ(mod.locks, 0);
    EXPECT_HOST_ERROR(run("getDim", {h.get()}), say::kHandleNotValid);
  }
}

TEST_F(TransformGateway, HandlesOfTheOtherModuleAreRejected) {
  Array h = makeInstance();
  // A handle that is live in one module is unknown to the other. The string made here lives to the
  // end of the full expression, so its pointer holds through the call.
  auto r = call(superResModule(), 1, {makeString("upscaleImagePar").get(), h.get()});
  EXPECT_HOST_ERROR(r, say::kHandleNotValid);
  destroy(h.get());
}

TEST_F(TransformGateway, CommandsAnswer) {
  // A fractional side is cut to its whole part: 4.7 gives side 4 and dim 16, which the 3 x 16 bank
  // fits.
  Array side = makeDouble(4.7);
  Array f = makeSingle(3, 16, std::vector<float>(48, 0.5f));
  auto made = call(mod, 1, {cmdNew.get(), side.get(), f.get()});
  ASSERT_TRUE(made.ok());
  // h is borrowed from made, which must outlive its uses below.
  const mxArray* h = made.out(0);
  EXPECT_EQ(mxGetClassID(h), mxUINT64_CLASS);

  auto dim = run("getDim", {h});
  ASSERT_TRUE(dim.ok());
  EXPECT_EQ(mxGetClassID(dim.out(0)), mxINT32_CLASS);
  EXPECT_EQ(values<std::int32_t>(dim.out(0)), std::vector<std::int32_t>{16});
  auto sideOut = run("getSide", {h});
  ASSERT_TRUE(sideOut.ok());
  EXPECT_EQ(mxGetClassID(sideOut.out(0)), mxINT32_CLASS);
  EXPECT_EQ(values<std::int32_t>(sideOut.out(0)), std::vector<std::int32_t>{4});

  // A patch whose responses are all negative: every filter is 0.5, so each
  // response is half the sum; flags (0, 1, 0, 0) then (b = a = -(-x) > 0).
  std::vector<float> p(16);
  // The values -1 to -16 sum to -136, so each response is -68. The tie leaves the transpose clear,
  // the negative third response sets the negation, and the other two turn to 68, which needs no
  // mirror.
  for (int j = 0; j < 16; ++j) p[j] = -1.0f - j;
  Array patch = makeSingle(16, 1, p);
  auto flags = run("obtainTransfElement", {h, patch.get()});
  ASSERT_TRUE(flags.ok());
  EXPECT_EQ(mxGetClassID(flags.out(0)), mxLOGICAL_CLASS);
  EXPECT_EQ(values<std::uint8_t>(flags.out(0)), (std::vector<std::uint8_t>{0, 1, 0, 0}));

  // uint8 flags are taken as well as logical ones, and 7 counts as set: the patch is negated and
  // its columns reversed, so q[0] = -p[12] = 13.
  Array setFlags = standin::makeBytes(mxUINT8_CLASS, 4, 1, {0, 1, 7, 0});
  auto applied = run("applyTransfElement", {h, setFlags.get(), patch.get()});
  ASSERT_TRUE(applied.ok());
  EXPECT_EQ(mxGetM(applied.out(0)), 16u);
  const auto q = values<float>(applied.out(0));
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_EQ(q[r + 4 * c], -p[r + 4 * (3 - c)]);
  // Moves and sign flips lose nothing, so the same flags lead back to p exactly.
  auto reverted = run("revertTransfElement", {h, setFlags.get(), applied.out(0)});
  ASSERT_TRUE(reverted.ok());
  EXPECT_EQ(values<float>(reverted.out(0)), p);

  // The batch: outputs sized from dim, the flags only when asked for.
  Array batch = makeSingle(16, 3, [&] {
    // Column 0 is p, column 1 its negative and column 2 zeros. Only the first has a negative third
    // response, hence the single set flag among the twelve.
    std::vector<float> v = p;
    for (float x : p) v.push_back(-x);
    v.insert(v.end(), 16, 0.0f);
    return v;
  }());
  auto par = run("applyTransfPar", {h, batch.get()}, 2);
  ASSERT_TRUE(par.ok());
  ASSERT_EQ(par.outputs.size(), 2u);
  EXPECT_EQ(mxGetM(par.out(0)), 16u);
  EXPECT_EQ(mxGetN(par.out(0)), 3u);
  EXPECT_EQ(mxGetClassID(par.out(1)), mxLOGICAL_CLASS);
  EXPECT_EQ(values<std::uint8_t>(par.out(1)), (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  auto one = run("applyTransfPar", {h, batch.get()}, 1);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one.outputs.size(), 1u);
  auto none = run("applyTransfPar", {h, batch.get()}, 0);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none.outputs.size(), 1u);  // slot 1 is filled as the answer

  // An empty batch still needs its 16 rows, and the outputs keep their row counts of 16 and 4 with
  // no columns.
  Array empty = makeSingle(16, 0, {});
  auto zero = run("applyTransfPar", {h, empty.get()}, 2);
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(mxGetM(zero.out(0)), 16u);
  EXPECT_EQ(mxGetN(zero.out(0)), 0u);
  EXPECT_EQ(mxGetM(zero.out(1)), 4u);
  EXPECT_EQ(mxGetN(zero.out(1)), 0u);
  destroy(h);
}

// Every input a command reads is checked before it is read.
TEST_F(TransformGateway, InputsAreCheckedBeforeTheyAreRead) {
  Array h = makeInstance(3);
  Array p9 = makeSingle(9, 1, std::vector<float>(9, 1)), p8 = makeSingle(8, 1, std::vector<float>(8, 1));
  Array p10 = makeSingle(10, 1, std::vector<float>(10, 1));
  Array d9 = standin::makeArray(mxDOUBLE_CLASS, {9, 1}), c9 = standin::makeArray(mxSINGLE_CLASS, {9, 1}, true);
  Array f4 = standin::makeBytes(mxLOGICAL_CLASS, 4, 1, {1, 0, 0, 0});
  Array f3 = standin::makeBytes(mxLOGICAL_CLASS, 3, 1, {1, 0, 0});
  Array fd = standin::makeArray(mxDOUBLE_CLASS, {4, 1}), cell = standin::makeCell();
  Array b8x2 = makeSingle(8, 2, std::vector<float>(16, 1)), b9x2 = makeSingle(9, 2, std::vector<float>(18, 1));
  const mxArray* hh = h.get();
  struct Case {
    std::string command;
    std::vector<const mxArray*> rest;
    std::string message;  // empty: the call succeeds
  };
  // The bad arrays isolate one fault each: d9 and c9 have enough values but the wrong class or a
  // complex part, p8 and f3 the right class but one value too few. The ten values of p10 pass
  // where 9 are needed, and a surplus input, here the cell, is ignored. Where Flags is input 3,
  // Patch moves to 4.
  const std::vector<Case> cases{
      {"obtainTransfElement", {hh}, say::input("Patch", 3) + say::kIsMissing},
      {"obtainTransfElement", {hh, d9.get()}, say::input("Patch", 3) + say::notArrayOf("single")},
      {"obtainTransfElement", {hh, c9.get()}, say::input("Patch", 3) + say::notArrayOf("single")},
      {"obtainTransfElement", {hh, p8.get()}, say::input("Patch", 3) + say::tooFewValues("dim")},
      {"obtainTransfElement", {hh, p10.get(), cell.get()}, ""},
      {"applyTransfElement", {hh}, say::input("Flags", 3) + say::kIsMissing},
      {"applyTransfElement", {hh, f4.get()}, say::input("Patch", 4) + say::kIsMissing},
      {"applyTransfElement",
       {hh, fd.get(), p9.get()},
       say::input("Flags", 3) + say::notArrayOf("logical, uint8 or int8")},
      {"applyTransfElement", {hh, f3.get(), p9.get()}, say::input("Flags", 3) + say::tooFewValues("4")},
      {"revertTransfElement", {hh, f4.get(), p8.get()}, say::input("Patch", 4) + say::tooFewValues("dim")},
      {"revertTransfElement", {hh, f4.get(), cell.get()}, say::input("Patch", 4) + say::notArrayOf("single")},
      {"revertTransfElement", {hh, f4.get(), p10.get()}, ""},
      {"applyTransfPar", {hh}, say::input("Patches", 3) + say::kIsMissing},
      {"applyTransfPar", {hh, d9.get()}, say::input("Patches", 3) + say::notArrayOf("single")},
      {"applyTransfPar", {hh, b8x2.get()}, say::kPatchesShape},
      {"applyTransfPar", {hh, b9x2.get()}, ""},
  };
  for (const Case& c : cases) {
    // The batch command is asked for both outputs, the others for their single one.
    auto r = run(c.command, c.rest, c.command == "applyTransfPar" ? 2 : 1);
    SCOPED_TRACE(c.command);
    if (!c.message.empty())
      EXPECT_HOST_ERROR_ID(r, "velkor:badInput", c.message);
    else
      EXPECT_TRUE(r.ok()) << c.command << ": " << r.error.value_or("");
  }
  EXPECT_EQ(mod.locks, 1);
  destroy(hh);
}

// A batch is one patch per column: only a dim x N matrix is taken, even
// one of another height that holds enough values (read flat, its patches
// would straddle columns). What is taken gives each column's own answer.
TEST_F(TransformGateway, BatchesAreDimRowsByNColumns) {
  struct Case {
    int side;
    // The size of the batch array. {9, 2, 2} holds the same 36 values as {9, 4} and is still
    // refused, as is {0, 0}, whereas {9, 0} is a batch of no patches. With side 1 dim is 1, so {1,
    // 5} is five patches.
    std::vector<std::size_t> dims;
    bool ok;
  };
  // Side 3 and 2 (dim 9 and 4): a row short, a row over (holding more
  // values than dim x N), a single row, empty, three-dimensional; side 1,
  // where a single row is dim rows.
  const std::vector<Case> cases{
      {3, {8, 4}, false},    {3, {10, 4}, false}, {3, {1, 36}, false}, {3, {0, 0}, false},
      {3, {9, 2, 2}, false}, {2, {3, 4}, false},  {2, {5, 4}, false},  {2, {1, 16}, false},
      {3, {9, 4}, true},     {3, {9, 0}, true},   {2, {4, 3}, true},   {1, {1, 5}, true},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    ::testing::Message trace;
    trace << "side " << c.side << ", size";
    for (std::size_t d : c.dims) trace << " " << d;
    SCOPED_TRACE(trace);
    Array h = makeInstance(c.side);
    Array batch = standin::makeArray(mxSINGLE_CLASS, c.dims);
    const std::vector<float> v = randomValues(mxGetNumberOfElements(batch.get()), rng);
    // The data pointer of an empty vector may be null, which memcpy must not be given even for
    // zero bytes.
    if (!v.empty()) std::memcpy(mxGetData(batch.get()), v.data(), v.size() * sizeof(float));
    auto r = run("applyTransfPar", {h.get(), batch.get()}, 2);
    if (!c.ok) {
      EXPECT_HOST_ERROR_ID(r, "velkor:badInput", say::kPatchesShape);
    } else {
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      const std::size_t dim = c.dims[0], n = c.dims[1];
      ASSERT_EQ(mxGetM(r.out(0)), dim);
      ASSERT_EQ(mxGetN(r.out(0)), n);
      const auto q = values<float>(r.out(0));
      const auto f = values<std::uint8_t>(r.out(1));
      for (std::size_t j = 0; j < n; ++j) {
        // Column j is cut out and sent through the single-patch commands. Its pixels start at j x
        // dim in the batch, its flags at 4j.
        Array col = makeSingle(dim, 1, std::vector<float>(v.begin() + j * dim, v.begin() + (j + 1) * dim));
        auto flags = run("obtainTransfElement", {h.get(), col.get()});
        ASSERT_TRUE(flags.ok());
        EXPECT_EQ(values<std::uint8_t>(flags.out(0)),
                  std::vector<std::uint8_t>(f.begin() + 4 * j, f.begin() + 4 * (j + 1)));
        auto one = run("applyTransfElement", {h.get(), flags.out(0), col.get()});
        ASSERT_TRUE(one.ok());
        EXPECT_EQ(values<float>(one.out(0)), std::vector<float>(q.begin() + j * dim, q.begin() + (j + 1) * dim));
      }
    }
    destroy(h.get());
  }
  EXPECT_EQ(mod.locks, 0);
}

TEST_F(TransformGateway, NewChecksSideAndFilters) {
  const std::string sideMsg = say::input("New: Patch side", 2) + say::kNotScalar;
  // Side 2 needs 12 filter values, so f12 just fits and f11 is one short.
  Array f12 = makeSingle(3, 4, std::vector<float>(12, 0)), f11 = makeSingle(11, 1, std::vector<float>(11, 0));
  Array fd = standin::makeArray(mxDOUBLE_CLASS, {3, 4});
  // 3e9 is past the int32 maximum of 2147483647 and gets the same message as a non-scalar. 26755
  // is the smallest side for which 3 x side x side, here 2147490075, is past it too; it has a
  // message of its own.
  Array two = makeDouble(2), neg = makeDouble(-1), inf = makeDouble(1.0 / 0.0), nan = makeDouble(0.0 / 0.0),
        big = makeDouble(3e9), huge = makeDouble(26755), str = makeString("2"), zero = makeDouble(0),
        emptyD = standin::makeArray(mxDOUBLE_CLASS, {0, 0}), cplx = standin::makeArray(mxDOUBLE_CLASS, {1, 1}, true);
  Array pair = standin::makeArray(mxDOUBLE_CLASS, {1, 2});
  struct Case {
    std::vector<const mxArray*> rest;
    std::string message;
  };
  // The side is judged before the bank: 26755 comes with just 12 filter values, and the message is
  // still about the side.
  const std::vector<Case> cases{
      {{}, say::input("New: Patch side", 2) + say::kIsMissing},
      {{emptyD.get()}, sideMsg},
      {{str.get()}, sideMsg},
      {{cplx.get()}, sideMsg},
      {{pair.get()}, sideMsg},
      {{inf.get()}, sideMsg},
      {{nan.get()}, sideMsg},
      {{big.get()}, sideMsg},
      {{neg.get(), f12.get()}, say::input("New: Patch side", 2) + say::kNotNegative},
      {{huge.get(), f12.get()}, say::input("New: Patch side", 2) + say::kSideTooLarge},
      {{two.get()}, say::input("New: Filter bank", 3) + say::kIsMissing},
      {{two.get(), fd.get()}, say::input("New: Filter bank", 3) + say::notArrayOf("single")},
      {{two.get(), f11.get()}, say::input("New: Filter bank", 3) + say::tooFewValues("3 x side x side")},
  };
  for (const Case& c : cases) {
    auto r = run("new", c.rest);
    EXPECT_HOST_ERROR_ID(r, "velkor:badInput", c.message);
    EXPECT_EQ(mod.locks, 0);
  }
  // Side 0 is the empty transform; a larger filter bank than needed is fine.
  for (const mxArray* s : {zero.get(), two.get()}) {
    auto r = run("new", {s, f12.get()});
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    destroy(r.out(0));
  }
}

// Allocation failures end the command with an error and change nothing.
std::atomic<int> gAllowed{0};
// fetch_sub returns the value before the decrement, so a budget of 2 lets two allocations through
// and refuses the third, and a budget of 0 refuses the first. Being atomic, the count also holds
// when several threads allocate.
bool failAfterBudget(std::size_t) { return gAllowed.fetch_sub(1) > 0; }

TEST_F(TransformGateway, OutOfMemoryIsAnErrorThatChangesNothing) {
  // This also sets filters, which the failing call below passes for the same side.
  Array h = makeInstance(3);
  Array side = makeDouble(3);
  Array p = makeSingle(9, 1, std::vector<float>(9, 1.0f));
  Array f = standin::makeBytes(mxLOGICAL_CLASS, 4, 1, {1, 1, 1, 1});
  // Counted once the test's own arrays exist, so a difference below means that the failed call
  // left an array behind or freed one it did not own.
  const std::size_t arraysBefore = standin::liveArrays();
  velkor::setAllocationHook(failAfterBudget);
  gAllowed = 0;
  EXPECT_HOST_ERROR_ID(run("new", {side.get(), filters.get()}), "velkor:outOfMemory", say::kOutOfMemory);
  // Cleared before the next commands, which would otherwise meet the exhausted budget. EXPECT
  // macros do not return on failure, so this line is reached even if the check above fails.
  velkor::setAllocationHook(nullptr);
  EXPECT_EQ(mod.locks, 1);
  EXPECT_EQ(standin::liveArrays(), arraysBefore);
  // The instance made before the failure still answers.
  EXPECT_TRUE(run("applyTransfElement", {h.get(), f.get(), p.get()}).ok());
  destroy(h.get());
}

}  // namespace
