// The whole-image module as the host sees it: "new" with the scale, the
// checks of "upscale" and their sentences, its results against the core's
// ImageUpscaler, and interrupts from the host (also of the pass alone in
// the older module). Out of memory in its commands is in test_memory_faults.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <type_traits>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "parallel/threads.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_upscaler.hpp"
#include "superres_models.hpp"
#include "memory/buffer.hpp"
#include "tests/support/sentences.hpp"

namespace {

namespace say = velkor::support::sentences;

using namespace velkor::testing;
using standin::Array;
using standin::call;
using standin::makeArray;
using standin::makeDouble;
using standin::makeString;
using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;

// The stand-in host interrupts calls from now until the end of the scope,
// also when an assertion leaves the test early.
class HostInterrupts {
 public:
  // The number is how many polls the host answers with no before it says yes: 0 stops a call at
  // its first poll, and -1 turns interrupts off.
  explicit HostInterrupts(long afterPolls) { set(afterPolls); }
  void set(long afterPolls) { standin::interruptAfterPolls(afterPolls); }
  ~HostInterrupts() { standin::interruptAfterPolls(-1); }
  // A copy would turn the interrupts off when it is destroyed, while the first object is still in
  // its scope.
  HostInterrupts(const HostInterrupts&) = delete;
  HostInterrupts& operator=(const HostInterrupts&) = delete;
};

class UpscaleGateway : public ::testing::Test {
 protected:
  // One module serves all tests of the fixture, so its lock count carries over from test to test,
  // and a test has to delete the instances it makes for the counts below to hold.
  standin::Module& mod = upscaleModule();
  Array cmdUpscale = makeString("upscale"), cmdDelete = makeString("delete");
  // Must stand before `tables`: members are initialised in the order of their declaration, and the
  // model draws its values from this generator. The fixed seed gives the same model in each run.
  std::mt19937 rng{61};
  ModelTables tables = randomModel(3, 1, 1, 2, rng);

  // Returns the handle of a new instance, which the caller passes to destroy(). When "new" fails,
  // the failure is recorded and an empty Array comes back, so that the test goes on without
  // reading an output that is not there.
  Array makeInstance(std::int32_t scale) {
    standin::Result r = call(mod, 1, upscaleNew(tables, makeDouble(scale)).args());
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? std::move(r.outputs.at(0)) : Array();
  }
  // Ends the instance inside the module. The host array that holds the handle stays with the
  // caller's Array and is released with it.
  void destroy(const mxArray* h) { EXPECT_TRUE(call(mod, 0, {cmdDelete.get(), h}).ok()); }
};

TEST_F(UpscaleGateway, NewChecksTheScale) {
  // Taken with the fixture's own arrays already made, so the same number at the end means that the
  // test and the module left nothing behind.
  const std::size_t arrays = standin::liveArrays();
  struct Case {
    const char* name;
    std::function<Array()> scale;  // null: input 16 not given
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, say::kScaleMissing},
      {"0", [] { return makeDouble(0); }, say::kScaleInvalid},
      {"-2", [] { return makeDouble(-2); }, say::kScaleInvalid},
      {"2.5", [] { return makeDouble(2.5); }, say::kScaleInvalid},
      {"0.5", [] { return makeDouble(0.5); }, say::kScaleInvalid},
      {"NaN", [] { return makeDouble(std::nan("")); }, say::kScaleInvalid},
      {"Inf", [] { return makeDouble(std::numeric_limits<double>::infinity()); }, say::kScaleInvalid},
      {"2^31", [] { return makeDouble(2147483648.0); }, say::kScaleInvalid},
      {"101", [] { return makeDouble(101); }, say::kScaleInvalid},
      {"2^24", [] { return makeDouble(1 << 24); }, say::kScaleInvalid},
      {"true", [] { return standin::makeBytes(mxLOGICAL_CLASS, 1, 1, {1}); }, say::kScaleInvalid},
      {"a string", [] { return makeString("2"); }, say::kScaleInvalid},
      {"1 x 2",
       [] {
         // The scale has to be a single element, so a row of two is refused as well as the empty
         // array below.
         return makeArray(mxDOUBLE_CLASS, {1, 2});
       },
       say::kScaleInvalid},
      {"empty",
       [] {
         return makeArray(mxDOUBLE_CLASS, {0, 0});
       },
       say::kScaleInvalid},
      {"complex",
       [] {
         return makeArray(mxDOUBLE_CLASS, {1, 1}, true);
       },
       say::kScaleInvalid},
      {"a cell", [] { return standin::makeCell(); }, say::kScaleInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `in` owns the arrays behind the pointers of args() and has to outlive the call. An empty
    // Array stands for a scale that is not passed.
    const Inputs in = upscaleNew(tables, c.scale ? c.scale() : Array());
    // Counted after the inputs are built, so that a difference can come only from the call.
    const std::size_t before = standin::liveArrays();
    EXPECT_HOST_ERROR_ID(call(mod, 1, in.args()), "velkor:badInput", c.message);
    // A refused "new" must not keep the module locked, for there is no handle by which "delete"
    // could give the lock back.
    EXPECT_EQ(mod.locks, 0);
    EXPECT_EQ(standin::liveArrays(), before);
  }
  // A model fault is reported before the scale is read.
  {
    Inputs in = upscaleNew(tables, makeDouble(0));
    // Place 0 holds the command, so place 6 is the model's sixth input. The scale of 0 is wrong
    // too, and the sentence that comes back tells which check ran first.
    in.arrays[6] = makeDouble(-1);  // the margin
    EXPECT_HOST_ERROR(call(mod, 1, in.args()), say::modelInput(say::kNewModel, say::Model::margin) + say::kNotNegative);
  }

  // Whole numbers of any numeric class; each "new" takes one lock and
  // "delete" gives it back. The result has the size the scale gives.
  Array img = standin::makeSingle(2, 3, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f});
  // The scales run through four classes: double, single, int32 and uint8. 100 is the largest one
  // taken, since 101 is refused above.
  const struct {
    std::int32_t scale;
    std::function<Array()> make;
  } good[] = {{1, [] { return makeDouble(1); }},
              {2, [] { return standin::makeSingle(1, 1, {2.0f}); }},
              {3, [] { return standin::makeInt32(1, 1, {3}); }},
              {4, [] { return standin::makeBytes(mxUINT8_CLASS, 1, 1, {4}); }},
              {100, [] { return makeDouble(100); }}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.scale);
    standin::Result r = call(mod, 1, upscaleNew(tables, g.make()).args());
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    // Checked with an assertion that ends the test, because the lines below read output 0.
    ASSERT_EQ(r.outputs.size(), 1u);
    EXPECT_EQ(mxGetClassID(r.out(0)), mxUINT64_CLASS);
    EXPECT_EQ(mxGetNumberOfElements(r.out(0)), 1u);
    EXPECT_EQ(mod.locks, 1);
    standin::Result up = call(mod, 1, {cmdUpscale.get(), r.out(0), img.get()});
    ASSERT_TRUE(up.ok()) << up.error.value_or("");
    // Rows and columns differ, so exchanged sides would show: at scale 100 the 2 x 3 image becomes
    // 200 x 300.
    EXPECT_EQ(mxGetM(up.out(0)), std::size_t(2 * g.scale));
    EXPECT_EQ(mxGetN(up.out(0)), std::size_t(3 * g.scale));
    destroy(r.out(0));
    EXPECT_EQ(mod.locks, 0);
  }
  // The image has to go before the count, which was taken before it was made.
  img.reset();
  EXPECT_EQ(standin::liveArrays(), arrays);
}

TEST_F(UpscaleGateway, UpscaleRejectsBadImages) {
  Array h = makeInstance(2);
  // Makes an array with one value throughout. Classes other than single are written as double, so
  // the helper takes just these two classes; the cases of other classes use makeArray directly.
  const auto filled = [](mxClassID id, std::vector<std::size_t> dims, double value) {
    Array a = makeArray(id, dims);
    for (std::size_t i = 0; i < mxGetNumberOfElements(a.get()); ++i) {
      if (id == mxSINGLE_CLASS)
        standin::data<float>(a.get())[i] = static_cast<float>(value);
      else
        standin::data<double>(a.get())[i] = value;
    }
    return a;
  };
  // A valid RGB image of this class but for one value.
  const auto rgbWith = [&](mxClassID id, double odd) {
    // A plane of 4 x 5 holds 20 values, so element 37 is number 17 of the second plane. A check
    // that looked at the first plane alone would miss it.
    Array a = filled(id, {4, 5, 3}, 0.5);
    if (id == mxSINGLE_CLASS)
      standin::data<float>(a.get())[37] = static_cast<float>(odd);
    else
      standin::data<double>(a.get())[37] = odd;
    return a;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    const char* name;
    std::function<Array()> image;  // null: input 3 not given
    const char* message;
    // The default lets the cases leave the field out, and the loop then puts in `h`.
    const mxArray* handle = nullptr;  // null: the scale-2 instance
  };
  const std::vector<Case> cases = {
      {"missing", nullptr, say::kImageMissing},
      {"int8",
       [] {
         return makeArray(mxINT8_CLASS, {4, 4});
       },
       say::kImageClass},
      {"int16",
       [] {
         return makeArray(mxINT16_CLASS, {4, 4});
       },
       say::kImageClass},
      {"uint32",
       [] {
         return makeArray(mxUINT32_CLASS, {4, 4});
       },
       say::kImageClass},
      {"logical",
       [] {
         return makeArray(mxLOGICAL_CLASS, {4, 4});
       },
       say::kImageClass},
      {"char", [] { return makeString("abcd"); }, say::kImageClass},
      {"complex single",
       [] {
         return makeArray(mxSINGLE_CLASS, {4, 4}, true);
       },
       say::kImageClass},
      {"complex uint8 RGB",
       [] {
         return makeArray(mxUINT8_CLASS, {4, 4, 3}, true);
       },
       say::kImageClass},
      {"cell", [] { return standin::makeCell(); }, say::kImageClass},
      {"4-D",
       [] {
         // Three channels do not save an array with a fourth dimension here; "job" below, in
         // contrast, plans such an array as a stack of frames.
         return makeArray(mxSINGLE_CLASS, {4, 4, 3, 2});
       },
       say::kImageShape},
      {"4-D grey",
       [] {
         return makeArray(mxUINT8_CLASS, {4, 4, 1, 2});
       },
       say::kImageShape},
      {"M x N x 2",
       [] {
         return makeArray(mxDOUBLE_CLASS, {4, 4, 2});
       },
       say::kImageShape},
      {"M x N x 4",
       [] {
         return makeArray(mxUINT16_CLASS, {4, 4, 4});
       },
       say::kImageShape},
      {"0 x 5",
       [] {
         // The class and the number of dimensions are good in the empty cases, so the sentence
         // about emptiness is the one that must come.
         return makeArray(mxSINGLE_CLASS, {0, 5});
       },
       say::kImageEmpty},
      {"5 x 0",
       [] {
         return makeArray(mxUINT8_CLASS, {5, 0});
       },
       say::kImageEmpty},
      {"0 x 0 x 3",
       [] {
         return makeArray(mxDOUBLE_CLASS, {0, 0, 3});
       },
       say::kImageEmpty},
      {"single RGB above 1", [&] { return rgbWith(mxSINGLE_CLASS, 1.5); }, say::kImageRange},
      {"single RGB below 0", [&] { return rgbWith(mxSINGLE_CLASS, -1e-6); }, say::kImageRange},
      {"single RGB +Inf", [&] { return rgbWith(mxSINGLE_CLASS, inf); }, say::kImageRange},
      {"double RGB -Inf", [&] { return rgbWith(mxDOUBLE_CLASS, -inf); }, say::kImageRange},
      {"double RGB above 1", [&] { return rgbWith(mxDOUBLE_CLASS, 1.0000001); }, say::kImageRange},
      {"single RGB all NaN",
       [&] {
         // NaN throughout leaves no value in 0..1 and is refused, while a single NaN among good
         // values is accepted, as UpscaleIsTheCoreJob shows.
         return filled(mxSINGLE_CLASS, {3, 3, 3}, nan);
       },
       say::kImageRange},
      // Grey values beyond the magnitude whose squares the pass can sum.
      {"single grey 1e16",
       [&] {
         // Ten times the magnitude that UpscaleIsTheCoreJob shows to be accepted, 1e15. The
         // sentence differs from the RGB one because grey values may leave 0..1.
         return filled(mxSINGLE_CLASS, {4, 5}, 1e16);
       },
       say::kImageHuge},
      {"single grey most",
       [&] {
         // Close below the largest finite single, so the limit has to work on finite values and
         // not just on infinities.
         return filled(mxSINGLE_CLASS, {4, 5}, 3.4e38);
       },
       say::kImageHuge},
      {"double grey -1e300",
       [&] {
         // Finite as a double but far beyond the range of single, and negative, so the check has
         // to go by magnitude.
         return filled(mxDOUBLE_CLASS, {4, 5}, -1e300);
       },
       say::kImageHuge},
      {"single grey +Inf",
       [&] {
         return filled(mxSINGLE_CLASS, {4, 5}, inf);
       },
       say::kImageHuge},
      {"double grey -Inf",
       [&] {
         return filled(mxDOUBLE_CLASS, {4, 5}, -inf);
       },
       say::kImageHuge},
  };
  // The instance made above holds a lock of its own, so the count to keep is the present one and
  // not 0.
  const int locks = mod.locks;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the image is made. The inner block releases the image and the call's result
    // before the second count.
    const std::size_t before = standin::liveArrays();
    {
      Array image = c.image ? c.image() : Array();
      std::vector<const mxArray*> args{cmdUpscale.get(), c.handle != nullptr ? c.handle : h.get()};
      // An empty Array is left out of the call altogether, which makes "missing" a call with two
      // inputs and not one with a null third input.
      if (image) args.push_back(image.get());
      EXPECT_HOST_ERROR_ID(call(mod, 1, args), "velkor:badInput", c.message);
    }
    EXPECT_EQ(standin::liveArrays(), before);
    EXPECT_EQ(mod.locks, locks);
  }
  destroy(h.get());
  EXPECT_EQ(mod.locks, 0);
}

// "job" and "plan" refuse what they cannot take, each with its sentence
// and identifier: the image and the request of "job", the inputs of
// "plan", and the requests that the planner refuses (their sentence after
// the command's label). "plan" takes no handle.
TEST_F(UpscaleGateway, JobAndPlanRefusals) {
  Array h = makeInstance(2);
  const Array cmdJob = makeString("job"), cmdPlan = makeString("plan");
  // Copies the values in column order into a double array. `dims` must give room for all of them,
  // because the copy goes by the number of values.
  const auto doubles = [](std::vector<std::size_t> dims, std::vector<double> values) {
    Array a = makeArray(mxDOUBLE_CLASS, dims);
    std::copy(values.begin(), values.end(), standin::data<double>(a.get()));
    return a;
  };
  // As in the test above, a class other than single is filled as double, so only these two may be
  // asked for.
  const auto filled = [](mxClassID id, std::vector<std::size_t> dims, double value) {
    Array a = makeArray(id, dims);
    for (std::size_t i = 0; i < mxGetNumberOfElements(a.get()); ++i) {
      if (id == mxSINGLE_CLASS)
        standin::data<float>(a.get())[i] = static_cast<float>(value);
      else
        standin::data<double>(a.get())[i] = value;
    }
    return a;
  };
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const Array two = makeDouble(2), yes = makeDouble(1);
  // A 0 x 0 double as the scales says that there are no models to plan with.
  const auto none = [] { return makeArray(mxDOUBLE_CLASS, {0, 0}); };
  struct Case {
    const char* name;
    // A function and not a list of arrays, so that the arrays of one case exist only while it runs
    // and the count of live arrays can be compared around it.
    std::function<std::vector<Array>()> inputs;  // after the command (and the handle, for "job")
    // Selects the command: true sends "job" with the handle, false sends "plan" without one.
    bool job;
    // The identifier varies here: bad inputs, bad scales and results too large to hold are told
    // apart by it as well as by the sentence.
    const char* id;
    std::string message;
  };
  // An initializer list would copy its elements, so the arrays are moved into the vector one at a
  // time.
  const auto one = [](Array a) {
    std::vector<Array> v;
    v.push_back(std::move(a));
    return v;
  };
  const auto pair = [](Array a, Array b) {
    std::vector<Array> v;
    v.push_back(std::move(a));
    v.push_back(std::move(b));
    return v;
  };
  // "plan" of size45 / uint8 with this request, scales and flag.
  const auto plan = [&](Array request, Array scales, double flag) {
    // The order is that of the command: size, class, request, scales of the models, and the flag
    // for one model. A case changes one of the last three and keeps the others good, so that the
    // expected refusal is the first one met.
    std::vector<Array> v;
    v.push_back(doubles({1, 2}, {4, 5}));
    v.push_back(makeString("uint8"));
    v.push_back(std::move(request));
    v.push_back(std::move(scales));
    v.push_back(makeDouble(flag));
    return v;
  };
  const char* bad = "velkor:badInput";
  const std::vector<Case> cases = {
      {"job: no image", [] { return std::vector<Array>{}; }, true, bad, say::kJobImageMissing},
      {"job: int8",
       [&] {
         return one(makeArray(mxINT8_CLASS, {4, 4}));
       },
       true, bad, say::kJobImageClass},
      {"job: complex",
       [&] {
         return one(makeArray(mxDOUBLE_CLASS, {4, 4}, true));
       },
       true, bad, say::kJobImageClass},
      {"job: 5 channels",
       [&] {
         // "job" takes two and four channels too, as the range cases below show by getting past
         // the shape check, so the refusal needs a fifth.
         return one(makeArray(mxUINT8_CLASS, {4, 4, 5}));
       },
       true, bad, say::kJobImageShape},
      {"job: 5-D",
       [&] {
         return one(makeArray(mxUINT8_CLASS, {4, 4, 3, 2, 2}));
       },
       true, bad, say::kJobImageShape},
      {"job: 0 x 4",
       [&] {
         return one(makeArray(mxUINT8_CLASS, {0, 4}));
       },
       true, bad, say::kJobImageEmpty},
      {"job: no frames",
       [&] {
         // The sides are good and the fourth dimension is 0: a stack without frames counts as
         // empty.
         return one(makeArray(mxUINT8_CLASS, {4, 4, 3, 0}));
       },
       true, bad, say::kJobImageEmpty},
      {"job: single RGBA above 1",
       [&] {
         // The range applies to images with alpha as well, four channels here and two in the next
         // case.
         return one(filled(mxSINGLE_CLASS, {4, 4, 4}, 1.5));
       },
       true, bad, say::kJobColourRange},
      {"job: grey with alpha below 0",
       [&] {
         return one(filled(mxDOUBLE_CLASS, {4, 4, 2}, -0.5));
       },
       true, bad, say::kJobColourRange},
      {"job: grey 1e16",
       [&] {
         // A single channel without alpha is checked by magnitude instead of by 0..1, as in
         // "upscale".
         return one(filled(mxDOUBLE_CLASS, {4, 4}, 1e16));
       },
       true, bad, say::kJobHuge},
      {"job: single request",
       [&] {
         // The image is good, so the refusal is about the request, whose class must not be single.
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), makeArray(mxSINGLE_CLASS, {1, 1}));
       },
       true, bad, say::kJobRequest},
      {"job: three sides",
       [&] {
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), doubles({1, 3}, {4, 5, 6}));
       },
       true, bad, say::kJobRequest},
      {"job: scale 0",
       [&] {
         // From here on the request has a good form and a bad value. The planner refuses it, hence
         // the other identifier and the label "Job:" before the sentence.
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), makeDouble(0));
       },
       true, "velkor:badScale", "Job: the scale must be a positive finite number."},
      {"job: scale Inf",
       [&] {
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), makeDouble(inf));
       },
       true, "velkor:badScale", "Job: the scale must be a positive finite number."},
      {"job: two NaN sides",
       [&] {
         // One side may be NaN, but with both there is nothing left to set the size by.
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), doubles({1, 2}, {nan, nan}));
       },
       true, "velkor:badScale",
       "Job: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN)."},
      {"job: a fractional side",
       [&] {
         // The NaN side is allowed, so it is the fraction in 2.5 that makes this request fail.
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), doubles({1, 2}, {2.5, nan}));
       },
       true, "velkor:badScale",
       "Job: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN)."},
      {"job: 2^48 values and more",
       [&] {
         // 2^24 + 1 rows by 2^24 columns are 2^48 + 2^24 values, just past the limit even with one
         // channel.
         return pair(makeArray(mxUINT8_CLASS, {4, 5}), doubles({1, 2}, {16777217, 16777216}));
       },
       true, "velkor:outOfMemory", "Job: the target size [16777217 16777216] would hold more than 2^48 values."},
      {"job: a stack's result",
       [&] {
         // 4 x 10^7 rows by 5 x 10^7 columns are 2 x 10^15 pixels, and 2^48 is about 2.8 x 10^14.
         // The sentence has to name the stack of 2 frames too.
         return pair(makeArray(mxUINT8_CLASS, {4, 5, 3, 2}), makeDouble(1e7));
       },
       true, "velkor:outOfMemory",
       "Job: the result of scale 1e+07 (40000000 x 50000000 pixels) for a stack of 2 frames would hold more than "
       "2^48 values."},
      {"plan: no size", [] { return std::vector<Array>{}; }, false, bad, say::kPlanSizeMissing},
      {"plan: size of one side", [&] { return one(makeDouble(4)); }, false, bad, say::kPlanSize},
      {"plan: 5 channels",
       [&] {
         // A size may have a third number for the channels; 5 is refused here just as an image of
         // 5 channels is by "job".
         return one(doubles({1, 3}, {4, 5, 5}));
       },
       false, bad, say::kPlanSize},
      {"plan: a zero side",
       [&] {
         return one(doubles({1, 2}, {0, 5}));
       },
       false, bad, say::kPlanSize},
      {"plan: no class",
       [&] {
         // This case and the ones without request, scales or flag each stop one input later, so
         // that each sentence about a missing input is reached with all inputs before it good.
         return one(doubles({1, 2}, {4, 5}));
       },
       false, bad, say::kPlanClassMissing},
      {"plan: class cell",
       [&] {
         // The text is well formed but names a class that no image can have; the next case gives
         // no text at all.
         return pair(doubles({1, 2}, {4, 5}), makeString("cell"));
       },
       false, bad, say::kPlanClass},
      {"plan: class as a number",
       [&] {
         return pair(doubles({1, 2}, {4, 5}), makeDouble(8));
       },
       false, bad, say::kPlanClass},
      {"plan: no request",
       [&] {
         return pair(doubles({1, 2}, {4, 5}), makeString("uint8"));
       },
       false, bad, say::kPlanRequestMissing},
      {"plan: no scales",
       [&] {
         std::vector<Array> v = pair(doubles({1, 2}, {4, 5}), makeString("uint8"));
         v.push_back(makeDouble(2));
         return v;
       },
       false, bad, say::kPlanScalesMissing},
      {"plan: no flag",
       [&] {
         // All inputs but the flag, which has no default and must be given.
         std::vector<Array> v = pair(doubles({1, 2}, {4, 5}), makeString("uint8"));
         v.push_back(makeDouble(2));
         v.push_back(makeDouble(2));
         return v;
       },
       false, bad, say::kPlanOneMissing},
      {"plan: text request", [&] { return plan(makeString("2"), makeDouble(2), 0); }, false, bad, say::kPlanRequest},
      {"plan: scale 1.5 of a model", [&] { return plan(makeDouble(2), makeDouble(1.5), 0); }, false, bad,
       say::kPlanScales},
      {"plan: flag 2", [&] { return plan(makeDouble(2), makeDouble(2), 2); }, false, bad, say::kPlanOne},
      {"plan: one model of two scales",
       [&] {
         // The flag of 1 says that there is one model, so the scales must hold exactly one number:
         // two are refused here and none in the next case.
         return plan(makeDouble(2), doubles({1, 2}, {2, 3}), 1);
       },
       false, bad, say::kPlanOneScale},
      {"plan: one model of no scale", [&] { return plan(makeDouble(2), none(), 1); }, false, bad, say::kPlanOneScale},
      {"plan: scale -1", [&] { return plan(makeDouble(-1), none(), 0); }, false, "velkor:badScale",
       "Plan: the scale must be a positive finite number."},
      {"plan: a side of 0",
       [&] {
         // The other side is good, so a single side of 0 is enough to refuse the whole request.
         return plan(doubles({1, 2}, {0, 3}), none(), 0);
       },
       false, "velkor:badScale",
       "Plan: the target size [ROWS COLS] must hold two positive whole numbers (one of them may be NaN)."},
      {"plan: beyond 2^48 values", [&] { return plan(makeDouble(1e300), none(), 0); }, false, "velkor:outOfMemory",
       "Plan: the result of scale 1e+300 (4e+300 x 5e+300 pixels) would hold more than 2^48 values."},
      {"plan: more memory than any machine's",
       [&] {
         // 10^14 values are below 2^48, about 2.8 x 10^14, so this request passes the limit on the
         // count and is refused by the check of memory.
         return plan(doubles({1, 2}, {1e7, 1e7}), none(), 0);
       },
       false, "velkor:outOfMemory",
       "Plan: the target size [10000000 10000000] needs more memory than this machine can give."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = standin::liveArrays();
    {
      std::vector<Array> inputs = c.inputs();
      // The vector holds bare pointers into `inputs`, which therefore has to live until the call
      // is over.
      std::vector<const mxArray*> args{c.job ? cmdJob.get() : cmdPlan.get()};
      if (c.job) args.push_back(h.get());
      for (const Array& a : inputs) args.push_back(a.get());
      EXPECT_HOST_ERROR_ID(call(mod, 1, args), c.id, c.message.c_str());
    }
    // The inputs of the case are gone by now, so anything more than before would have been left by
    // the refused call.
    EXPECT_EQ(standin::liveArrays(), before);
  }
  // The counts, and a plan that is not refused: scale 2.5 of an image of 4
  // x 5 by the one model of scale 3 gives 10 x 13.
  {
    std::vector<Array> inputs = plan(makeDouble(2.5), makeDouble(3), 1);
    std::vector<const mxArray*> args{cmdPlan.get()};
    for (const Array& a : inputs) args.push_back(a.get());
    standin::Result r = call(mod, 2, args);
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    EXPECT_EQ(mxGetScalar(r.out(0)), 3.0);
    // 4 rows times 2.5 are 10, and 5 columns times 2.5 are 12.5, which the plan brings to 13.
    EXPECT_EQ(standin::data<double>(r.out(1))[0], 10.0);
    EXPECT_EQ(standin::data<double>(r.out(1))[1], 13.0);
    // One input more than the five that "plan" takes after its name. It is taken off again below,
    // so that the next refusal is about the outputs alone.
    args.push_back(yes.get());
    EXPECT_HOST_ERROR_ID(call(mod, 1, args), "velkor:usage", say::tooManyInputs("plan"));
    args.pop_back();
    EXPECT_HOST_ERROR_ID(call(mod, 3, args), "velkor:usage", say::tooManyOutputs("plan"));
    const Array img = makeArray(mxUINT8_CLASS, {4, 5});
    EXPECT_HOST_ERROR_ID(call(mod, 1, {cmdJob.get(), h.get(), img.get(), two.get(), two.get()}), "velkor:usage",
                         say::tooManyInputs("job"));
    // The inputs are good this time, and the second output is what "job" refuses.
    EXPECT_HOST_ERROR_ID(call(mod, 2, {cmdJob.get(), h.get(), img.get(), two.get()}), "velkor:usage",
                         say::tooManyOutputs("job"));
  }
  destroy(h.get());
}

// The command's result is ImageUpscaler::upscale's for the same image,
// limited to 0..1 unless a floating-point image has values outside it or
// NaN, in the input's class and at the scaled size.
TEST_F(UpscaleGateway, UpscaleIsTheCoreJob) {
  // One thread for both sides: the tiles of several threads change the result, as
  // ThreadsOfLaterJobs shows, and the comparison is byte for byte.
  Threads threads(1);
  const double nan = std::nan("");
  for (std::int32_t scale : {2, 3}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    Array h = makeInstance(scale);
    // Built from the same tables and scale as the instance behind the handle, so that equal bytes
    // are to be expected.
    const ImageUpscaler direct(tables.inputs(), scale);
    // `zero` is passed only for its type, from which the pixel class follows. `change` edits the
    // pixels before both sides see them.
    const auto check = [&](auto zero, int channels, const char* what, auto change) {
      using T = decltype(zero);
      SCOPED_TRACE(std::string(what) + (channels == 3 ? ", RGB" : ", grey"));
      // Sides that differ, so that an exchange of rows and columns shows in the size and in the
      // values.
      const ImageShape shape{9, 11, channels};
      std::vector<T> pixels = randomImage<T>(shape, rng);
      change(pixels);
      Array img = hostImage(pixels, shape);
      standin::Result r = call(mod, 1, {cmdUpscale.get(), h.get(), img.get()});
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      ASSERT_EQ(r.outputs.size(), 1u);
      const mxArray* out = r.out(0);
      EXPECT_EQ(mxGetClassID(out), classIdOf<T>());
      // A grey result has two dimensions, without a third of size 1.
      ASSERT_EQ(mxGetNumberOfDimensions(out), channels == 3 ? 3u : 2u);
      EXPECT_EQ(mxGetDimensions(out)[0], std::size_t(9 * scale));
      EXPECT_EQ(mxGetDimensions(out)[1], std::size_t(11 * scale));
      if (channels == 3) {
        EXPECT_EQ(mxGetDimensions(out)[2], 3u);
      }

      bool limit = true;
      if constexpr (std::is_floating_point_v<T>) {
        // Comparisons with NaN are false, so one NaN turns the limit off just as a value of 1.75
        // does. Integer images skip this and keep the limit on.
        limit = std::all_of(pixels.begin(), pixels.end(), [](T v) { return v >= 0 && v <= 1; });
      }
      // Both sides grow by the scale, so 9 x 11 x 3 = 297 values become 297 x 4 = 1188 at scale 2.
      std::vector<T> want(pixels.size() * std::size_t(scale * scale));
      direct.upscale(want.data(), pixels.data(), pixelClassOf<T>(), shape, limit);
      // Bytes and not values are compared, because NaN is unequal to itself and would fail a
      // comparison of values.
      EXPECT_EQ(bytesOf(out), bytesOf(want));
    };
    const auto asIs = [](auto&) {};
    for (int channels : {1, 3}) {
      check(std::uint8_t{}, channels, "uint8", asIs);
      check(std::uint16_t{}, channels, "uint16", asIs);
      check(float{}, channels, "single", asIs);
      check(double{}, channels, "double", asIs);
      // One NaN: an RGB image is still accepted, neither is limited.
      check(float{}, channels, "single with a NaN", [&](std::vector<float>& v) { v[40] = float(nan); });
      check(double{}, channels, "double with a NaN", [&](std::vector<double>& v) { v[3] = nan; });
    }
    // Grey floating-point images may hold values beyond 0..1, up to 1e15
    // in magnitude; they are not limited.
    check(float{}, 1, "single beyond 0..1", [](std::vector<float>& v) { v[0] = -0.75f, v[50] = 1.75f, v[51] = 1e15f; });
    check(double{}, 1, "double beyond 0..1", [](std::vector<double>& v) { v[7] = -3.0, v[8] = 4.0; });
    destroy(h.get());
  }
}

// "addStage" appends a stage checked as "new" checks its model (the
// sentences name the inputs after the handle) and "backProjection" sets the
// rounds after the last stage; a refused call leaves the instance as it
// was, and the results are the core's cascade.
TEST_F(UpscaleGateway, StagesAndBackProjection) {
  Threads threads(1);
  // Other sizes than the first model's, among them a side of 5 instead of 3, so the two stages
  // cannot be served by one set of sizes.
  const ModelTables second = randomModel(5, 1, 0, 2, rng);
  Array h = makeInstance(2);
  Array cmdAdd = makeString("addStage"), cmdRounds = makeString("backProjection");
  const ImageShape shape{12, 10, 1};
  const std::vector<float> pixels = randomImage<float>(shape, rng);
  Array img = hostImage(pixels, shape);
  // An empty vector stands for a failed call. It differs from a real result, so the comparisons
  // below fail as well.
  const auto upscaled = [&] {
    standin::Result r = call(mod, 1, {cmdUpscale.get(), h.get(), img.get()});
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? bytesOf(r.out(0)) : std::vector<std::uint8_t>();
  };
  ImageUpscaler direct(tables.inputs(), 2);
  // Reads the present state of `direct`, so each change made to the module's instance has to be
  // made to `direct` too before the two are compared.
  const auto core = [&] {
    // Four values for each pixel at scale 2. The size stays the same after the second stage, which
    // works on the enlarged image and does not enlarge it again.
    std::vector<float> want(pixels.size() * 4);
    direct.upscale(want.data(), pixels.data(), PixelClass::kSingle, shape, true);
    return bytesOf(want);
  };
  // The stage's inputs after the handle, with input `index` (counted as the
  // module counts, the command being 1) replaced when `replace` is set.
  const auto addStage = [&](int index, std::function<Array()> replace, bool dropLast) {
    // The arguments of the older module's "new" are a command and the model, without a scale.
    // Exchanging the command and putting the handle after it gives those of "addStage".
    Inputs in = superResNew(second);
    // Counting from 1 and the handle put in later make the difference of 2: the stride is input 7
    // of "addStage" and stands at place 5 here.
    if (replace) in.arrays.at(std::size_t(index - 2)) = replace();
    if (dropLast) in.arrays.pop_back();
    std::vector<const mxArray*> args = in.args();
    args[0] = cmdAdd.get();
    // Done after the replacement above, which counts places without the handle.
    args.insert(args.begin() + 1, h.get());
    return call(mod, 0, args);
  };
  const struct {
    int index;
    std::function<Array()> value;
    bool dropLast;
    std::string message;
  } badStages[] = {
      {0, nullptr, true, say::kStageTooFew},
      {7, [] { return makeDouble(0); }, false, say::modelInput(say::kAddStage, say::Model::stride) + say::kBelowOne},
      {11, [] { return makeDouble(31); }, false,
       say::modelInput(say::kAddStage, say::Model::hashBits) + say::kHashBitsRange},
      {15, [] { return makeDouble(-1); }, false, say::modelInput(say::kAddStage, say::Model::side) + say::kNotNegative},
      {14,
       [] {
         // Two hash bits need at least 5 bucket starts, as the least counts of the model layout
         // give them, so 3 are too few.
         return standin::makeInt32(1, 3, {0, 0, 0});
       },
       false, say::modelTooFew(say::kAddStage, say::Model::bucketStarts)},
      {3, [] { return makeDouble(1); }, false, say::modelInvalid(say::kAddStage, say::Model::anchors)},
  };
  // The state to return to. The refused stages below must leave the result at exactly these bytes.
  const std::vector<std::uint8_t> oneStage = upscaled();
  EXPECT_EQ(oneStage, core());
  for (const auto& c : badStages) {
    SCOPED_TRACE(c.message);
    EXPECT_HOST_ERROR_ID(addStage(c.index, c.value, c.dropLast), "velkor:badInput", c.message);
  }
  EXPECT_EQ(upscaled(), oneStage);
  // No replacement, so the index is not used.
  ASSERT_TRUE(addStage(0, nullptr, false).ok());
  direct.addStage(second.inputs());
  const std::vector<std::uint8_t> twoStages = upscaled();
  EXPECT_EQ(twoStages, core());
  // Without this, a stage that was accepted but then ignored on both sides would pass the
  // comparison above.
  EXPECT_NE(twoStages, oneStage);

  // Takes the arrays by value, so that they live until the call has returned although only
  // pointers to them are passed on.
  const auto rounds = [&](std::vector<Array> values) {
    std::vector<const mxArray*> args = {cmdRounds.get(), h.get()};
    for (const Array& v : values) args.push_back(v.get());
    return call(mod, 0, args);
  };
  constexpr const char* kIterations = say::kRoundsInvalid;
  constexpr const char* kStep = say::kRoundStepInvalid;
  const double inf = std::numeric_limits<double>::infinity();
  // 1001 rounds are one step past a limit. The step 1e39 is finite as a double but above the
  // largest single, about 3.4e38, and is refused like an infinity.
  const struct {
    double iterations, step;
    const char* message;
  } badRounds[] = {
      {-1, 1, kIterations},     {1001, 1, kIterations}, {2.5, 1, kIterations}, {std::nan(""), 1, kIterations},
      {1, std::nan(""), kStep}, {1, inf, kStep},        {1, 1e39, kStep}};
  for (const auto& c : badRounds) {
    SCOPED_TRACE(c.message);
    std::vector<Array> values;
    values.push_back(makeDouble(c.iterations));
    values.push_back(makeDouble(c.step));
    EXPECT_HOST_ERROR_ID(rounds(std::move(values)), "velkor:badInput", c.message);
  }
  {
    std::vector<Array> values;
    EXPECT_HOST_ERROR(rounds(std::move(values)), say::kRoundsMissing);
    // The move into the call before left the vector empty, so this is its only value: a number of
    // rounds without a step.
    values.push_back(makeDouble(2));
    EXPECT_HOST_ERROR(rounds(std::move(values)), say::kRoundStepMissing);
  }
  // None of the refused calls may have set rounds, not even those whose number of rounds was good
  // and whose step was bad.
  EXPECT_EQ(upscaled(), twoStages);
  {
    std::vector<Array> values;
    values.push_back(makeDouble(2));
    values.push_back(makeDouble(0.5));
    ASSERT_TRUE(rounds(std::move(values)).ok());
  }
  // 0.5 is exact in both single and double, so the module and the core work with the same step.
  direct.setBackProjection({2, 0.5f});
  const std::vector<std::uint8_t> projected = upscaled();
  EXPECT_EQ(projected, core());
  // Shows that the rounds take effect, and not just that both sides agree.
  EXPECT_NE(projected, twoStages);
  img.reset();
  destroy(h.get());
}

// "threads" limits the threads of the instance's later jobs and leaves the
// caller's OpenMP setting as it was; 0 gives all of them back.
TEST_F(UpscaleGateway, ThreadsOfLaterJobs) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  // Has to last for the whole test: it is the caller's setting, which the module must neither
  // change nor exceed.
  Threads all(4);
  Array h = makeInstance(2);
  Array cmdThreads = makeString("threads");
  const ImageShape shape{150, 140, 1};
  const std::vector<float> pixels = randomImage<float>(shape, rng);
  Array img = hostImage(pixels, shape);
  const auto upscaled = [&] {
    standin::Result r = call(mod, 1, {cmdUpscale.get(), h.get(), img.get()});
    EXPECT_TRUE(r.ok()) << r.error.value_or("");
    return r.ok() ? bytesOf(r.out(0)) : std::vector<std::uint8_t>();
  };
  const ImageUpscaler direct(tables.inputs(), 2);
  // The core's own result with a given number of threads. The inner limit ends with the lambda, so
  // the setting of 4 is back for the module's calls.
  const auto core = [&](int threads) {
    Threads t(threads);
    std::vector<float> want(pixels.size() * 4);
    direct.upscale(want.data(), pixels.data(), PixelClass::kSingle, shape, true);
    return bytesOf(want);
  };
  // An empty function leaves the number out, for the call that must complain about a missing
  // input.
  const auto setThreads = [&](std::function<Array()> value) {
    // Keeps the array alive until the call returns, since `args` holds only a pointer to it.
    std::vector<Array> keep;
    std::vector<const mxArray*> args = {cmdThreads.get(), h.get()};
    if (value) {
      keep.push_back(value());
      args.push_back(keep.back().get());
    }
    return call(mod, 0, args);
  };
  const std::vector<std::uint8_t> one = core(1), many = core(4);
  ASSERT_NE(one, many);  // the image is large enough for tiles to meet
  EXPECT_EQ(upscaled(), many);
  ASSERT_TRUE(setThreads([] { return makeDouble(1); }).ok());
  // The caller's setting is still 4, so one thread here can come only from the limit kept in the
  // instance.
  EXPECT_EQ(upscaled(), one);
  EXPECT_EQ(omp_get_max_threads(), 4);
  constexpr const char* kCount = say::kThreadsInvalid;
  EXPECT_HOST_ERROR(setThreads(nullptr), say::kThreadsMissing);
  // Below 0, one above 1024, not whole, and not a number. 0 is missing from the list because it is
  // a good value with a meaning of its own.
  for (const double bad : {-1.0, 1025.0, 2.5, std::nan("")}) {
    SCOPED_TRACE(bad);
    EXPECT_HOST_ERROR(setThreads([bad] { return makeDouble(bad); }), kCount);
  }
  // The refused numbers changed nothing: the limit of 1 is still in force.
  EXPECT_EQ(upscaled(), one);
  ASSERT_TRUE(setThreads([] { return makeDouble(0); }).ok());
  EXPECT_EQ(upscaled(), many);
  img.reset();
  destroy(h.get());
}

// The module's other commands are the core's pieces on their own.
TEST_F(UpscaleGateway, EnlargeAndColourCommandsAreTheCoresPieces) {
  Array h = makeInstance(3);
  const std::vector<float> plane = randomValues(7 * 5, rng, 0, 1);
  Array p = standin::makeSingle(7, 5, plane);
  // The temporary that holds the command lives to the end of the full expression, so its pointer
  // is good throughout the call.
  standin::Result e = call(mod, 1, {makeString("enlarge").get(), h.get(), p.get()});
  ASSERT_TRUE(e.ok()) << e.error.value_or("");
  ASSERT_EQ(mxGetM(e.out(0)), 21u);
  ASSERT_EQ(mxGetN(e.out(0)), 15u);
  // Takes the rows and columns of the small plane and the scale: 7 x 5 at 3 gives the 21 x 15 of
  // the buffer below.
  const velkor::pipeline::Enlarger enlarger(7, 5, 3);
  std::vector<float> big(21 * 15);
  enlarger.enlarge(big.data(), plane.data());
  EXPECT_EQ(bitsOf(standin::values<float>(e.out(0))), bitsOf(big));
  // An empty plane enlarges to an empty plane of the scaled size.
  for (std::int32_t scale : {1, 2}) {
    // The scale is fixed when an instance is made, so each one needs an instance of its own.
    Array hs = makeInstance(scale);
    for (const auto& dims : {std::vector<std::size_t>{0, 5}, std::vector<std::size_t>{5, 0}}) {
      SCOPED_TRACE(std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + ", scale " + std::to_string(scale));
      Array empty = makeArray(mxSINGLE_CLASS, dims);
      standin::Result r = call(mod, 1, {makeString("enlarge").get(), hs.get(), empty.get()});
      ASSERT_TRUE(r.ok()) << r.error.value_or("");
      // The side that is not 0 still grows: 0 x 5 at scale 2 gives 0 x 10.
      EXPECT_EQ(mxGetM(r.out(0)), dims[0] * std::size_t(scale));
      EXPECT_EQ(mxGetN(r.out(0)), dims[1] * std::size_t(scale));
    }
    destroy(hs.get());
  }

  const ImageShape shape{4, 6, 3};
  const std::vector<float> rgb = randomImage<float>(shape, rng);
  Array img = hostImage(rgb, shape);
  standin::Result ycc = call(mod, 1, {makeString("rgbToYCbCr").get(), h.get(), img.get()});
  ASSERT_TRUE(ycc.ok()) << ycc.error.value_or("");
  ASSERT_EQ(mxGetNumberOfDimensions(ycc.out(0)), 3u);
  // The way back starts from the module's own result, so the expected values below are those of
  // the core's two conversions in a row, and not the pixels of the start.
  standin::Result back = call(mod, 1, {makeString("yCbCrToRgb").get(), h.get(), ycc.out(0)});
  ASSERT_TRUE(back.ok()) << back.error.value_or("");
  const std::vector<float> y = standin::values<float>(ycc.out(0)), r = standin::values<float>(back.out(0));
  // The pixels of one plane, 4 x 6. Planes follow one another, so the three values of pixel i
  // stand at i, i + 24 and i + 48.
  const std::size_t n = 24;
  namespace colour = velkor::pipeline::colour;
  for (std::size_t i = 0; i < n; ++i) {
    const colour::Ycc v = colour::fromRgb(rgb[i], rgb[i + n], rgb[i + 2 * n]);
    EXPECT_EQ(bitsOf(y[i]), bitsOf(v.y));
    EXPECT_EQ(bitsOf(y[i + n]), bitsOf(v.cb));
    EXPECT_EQ(bitsOf(y[i + 2 * n]), bitsOf(v.cr));
    // Uses the core's values, which the checks above have just compared bit for bit with what the
    // module was given.
    const colour::Rgb w = colour::toRgb(v.y, v.cb, v.cr);
    EXPECT_EQ(bitsOf(r[i]), bitsOf(w.r));
    EXPECT_EQ(bitsOf(r[i + n]), bitsOf(w.g));
    EXPECT_EQ(bitsOf(r[i + 2 * n]), bitsOf(w.b));
  }
  destroy(h.get());
}

// ---------------------------------------------------------------------------
// Interrupts from the host. A stopped command raises the error with its
// identifier, returns nothing, leaves no array behind and no lock taken,
// and the instance answers the next call as before.

struct InterruptTarget {
  const char* name;
  standin::Module& module;
  // The arguments of "new", kept here so that the instance is made when the target is tested and
  // not when the list is built.
  Inputs make;
  // Owned by the target, because the calls are given bare pointers to both.
  Array command, image;
};

// Makes an instance and runs the command once undisturbed, for the number of polls and the
// expected bytes. Then it stops the command after each k in `after` and repeats it in full on the
// same instance. `pollsAreFixed` says that the number of polls is the same in every run, which
// permits the checks that depend on the total.
void expectInterruptible(InterruptTarget& t, const std::vector<long>& after, bool pollsAreFixed) {
  SCOPED_TRACE(t.name);
  standin::Result made = call(t.module, 1, t.make.args());
  ASSERT_TRUE(made.ok()) << made.error.value_or("");
  const mxArray* h = made.out(0);
  const std::vector<const mxArray*> args{t.command.get(), h, t.image.get()};
  const standin::Result plain = call(t.module, 1, args);
  ASSERT_TRUE(plain.ok()) << plain.error.value_or("");
  const long total = plain.interruptPolls;
  // A command that never asks could not be stopped, and the loop below would then skip each k
  // without testing anything.
  ASSERT_GT(total, 0);
  const auto expected = bytesOf(plain.out(0));

  std::vector<long> ks = after;
  // total - 1 makes the last poll the one that stops the command, when nearly all the work is
  // done.
  if (pollsAreFixed) ks.insert(ks.end(), {total / 2, total - 1});
  HostInterrupts interrupts(-1);
  for (long k : ks) {
    // With k no smaller than the total, the yes would come after the last poll, and the call would
    // simply finish.
    if (k >= total) continue;
    SCOPED_TRACE("interrupt after " + std::to_string(k) + " of " + std::to_string(total) + " polls");
    // The instance holds a lock at this point, so the stopped call must leave the number as it is
    // and not bring it to 0.
    const int locks = t.module.locks;
    const std::size_t arrays = standin::liveArrays();
    interrupts.set(k);
    {
      const standin::Result r = call(t.module, 1, args);
      // Ends the function when there is no error, because the next line reads the text.
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(*r.error, say::kInterrupted);
      EXPECT_EQ(r.errorId, say::kInterruptedId);
      EXPECT_TRUE(r.outputs.empty());
      // k answers of no and one of yes: after 3, the call has asked 4 times. A higher number would
      // mean that it went on asking after the yes.
      EXPECT_EQ(r.interruptPolls, k + 1);
    }
    EXPECT_EQ(t.module.locks, locks);
    EXPECT_EQ(standin::liveArrays(), arrays);
    // Off for the repeat, which has to run to its end to show that the stopped call left nothing
    // half done in the instance.
    interrupts.set(-1);
    const standin::Result again = call(t.module, 1, args);
    ASSERT_TRUE(again.ok()) << again.error.value_or("");
    EXPECT_EQ(bytesOf(again.out(0)), expected);
  }
  if (pollsAreFixed) {
    // Exactly as many "no" answers as the call asks for: it runs to its end.
    interrupts.set(total);
    const standin::Result r = call(t.module, 1, args);
    ASSERT_TRUE(r.ok()) << r.error.value_or("");
    EXPECT_EQ(bytesOf(r.out(0)), expected);
  }
  // "delete" has to run without an interrupt, or the instance and its lock could outlive the
  // target.
  interrupts.set(-1);
  Array del = makeString("delete");
  EXPECT_TRUE(call(t.module, 0, {del.get(), h}).ok());
}

// The two jobs of the newer module come first and the pass of the older one last. SeveralThreads
// relies on this order when it drops the last target.
std::vector<InterruptTarget> interruptTargets(const ModelTables& t, std::mt19937& rng) {
  std::vector<InterruptTarget> targets;
  const ImageShape grey{20, 18, 1}, rgb{20, 18, 3};
  targets.push_back({"upscale, uint8 RGB", upscaleModule(), upscaleNew(t, makeDouble(2)), makeString("upscale"),
                     hostImage(randomImage<std::uint8_t>(rgb, rng), rgb)});
  targets.push_back({"upscale, single grey", upscaleModule(), upscaleNew(t, makeDouble(3)), makeString("upscale"),
                     hostImage(randomImage<float>(grey, rng), grey)});
  // This command takes a plane already at its final size and no scale, so its instance comes from
  // the older module's "new".
  targets.push_back({"upscaleImagePar", superResModule(), superResNew(t), makeString("upscaleImagePar"),
                     standin::makeSingle(41, 37, randomValues(41 * 37, rng, 0, 1))});
  return targets;
}

// On one thread the polls come in the same order every time, so each k
// below their number stops the command at poll k + 1.
TEST(UpscaleGatewayInterrupt, OneThread) {
  Threads threads(1);
  std::mt19937 rng(62);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  for (InterruptTarget& target : interruptTargets(t, rng)) {
    // The numbers are spread from the first polls to late ones. Those beyond a target's total are
    // passed over, so one list does for all three.
    expectInterruptible(target, {0, 1, 2, 3, 7, 30, 100, 1000}, true);
  }
  // Each target deleted its instance, so both modules must be unlocked. A lock left here would
  // also upset the counts of later tests.
  EXPECT_EQ(upscaleModule().locks, 0);
  EXPECT_EQ(superResModule().locks, 0);
}

// On several threads only the calling thread may ask the host (the
// stand-in aborts on any other). The first poll of the pass comes from the
// calling thread's first tile; the job asks twice before the pass.
TEST(UpscaleGatewayInterruptParallel, SeveralThreads) {
  VELKOR_SKIP_UNLESS_SEVERAL_THREADS();
  std::mt19937 rng(63);
  const ModelTables t = randomModel(3, 1, 1, 2, rng);
  for (int n : {2, 5}) {
    SCOPED_TRACE(std::to_string(n) + " threads");
    Threads threads(n);
    // The total may differ from run to run here, so nothing is derived from it and only a stop at
    // the first poll is asked for.
    for (InterruptTarget& target : interruptTargets(t, rng)) expectInterruptible(target, {0}, false);
    std::vector<InterruptTarget> jobs = interruptTargets(t, rng);
    jobs.pop_back();  // the job alone asks between its stages too
    // After one no, the second question also comes before the pass, so a stop there does not
    // depend on how the threads share the tiles.
    for (InterruptTarget& target : jobs) expectInterruptible(target, {1}, false);
  }
  EXPECT_EQ(upscaleModule().locks, 0);
  EXPECT_EQ(superResModule().locks, 0);
}

// ---------------------------------------------------------------------------
// Out of memory at every allocation of a command, one allocation at a time.

}  // namespace
