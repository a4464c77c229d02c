// Random sequences of commands on the three modules at once (the transform,
// the pass and the whole-image job), checked after every step against a
// small model of what the handles must do: which handles are live, what
// each module's lock count is, and what every call answers (its result, or
// its exact message).
//
// The model keeps, for each live instance, a core object built from the
// same inputs; a command's result must equal that object's answer, so a
// handle that reached the wrong instance would show.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <random>

#include "bits.hpp"
#include "images.hpp"
#include "model_inputs.hpp"
#include "module_fixture.hpp"
#include "pipeline/image_upscaler.hpp"
#include "superres_models.hpp"
#include "transform/velkor.hpp"
#include "tests/support/sentences.hpp"

namespace {

namespace say = velkor::support::sentences;

using namespace velkor::testing;
using standin::Array;

enum Mod { kTransform = 0, kSuperRes = 1, kUpscale = 2 };
constexpr int kModules = 3;

struct LiveInstance {
  std::uint64_t value;
  std::int32_t side;
  std::shared_ptr<velkor::Velkor> transform;                  // for the transform module
  std::shared_ptr<velkor::VelkorSuperRes> superRes;           // for the super-resolution module
  std::shared_ptr<velkor::pipeline::ImageUpscaler> upscaler;  // for the whole-image module
};

// What a call must give: an error with this message, or success with these
// outputs (compared bit for bit) and these warnings.
struct Outcome {
  std::string error;  // empty for success
  std::vector<std::vector<std::uint8_t>> outputs;
  std::vector<std::string> warnings;
};

std::vector<std::uint8_t> bytesOf(const mxArray* a) {
  const auto* p = static_cast<const std::uint8_t*>(mxGetData(a));
  std::size_t size = 8;
  switch (mxGetClassID(a)) {
    case mxLOGICAL_CLASS:
      size = 1;
      break;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
      size = 4;
      break;
    default:
      break;
  }
  std::vector<std::uint8_t> b;
  if (p != nullptr) b.assign(p, p + size * mxGetNumberOfElements(a));
  // The shape is part of the answer.
  b.push_back(static_cast<std::uint8_t>(mxGetClassID(a)));
  for (std::size_t d : {mxGetM(a), mxGetN(a)})
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(d >> (8 * i)));
  return b;
}

template <class T>
std::vector<std::uint8_t> expectedBytes(mxClassID id, std::size_t m, std::size_t n, const std::vector<T>& v) {
  Array a = standin::makeArray(id, {m, n});
  if (!v.empty()) std::memcpy(mxGetData(a.get()), v.data(), v.size() * sizeof(T));
  return bytesOf(a.get());
}

class HandlesModel : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int m = 0; m < kModules; ++m) locks0_[m] = module(m).locks;
  }

  standin::Module& module(int m) {
    return m == kTransform ? transformModule() : m == kSuperRes ? superResModule() : upscaleModule();
  }

  // One thread for the whole test: on a fixed thread count "upscaleImagePar"
  // gives the same bits for the same image on every call.
  const Threads threads_{1};
  std::mt19937 rng{20261222};
  std::vector<LiveInstance> live_[kModules];
  std::vector<std::uint64_t> stale_[kModules];
  int locks0_[kModules] = {0, 0, 0};
  std::map<std::string, int> tally_;  // expected outcomes, by message
  int jobs_ = 0;                      // whole-image jobs compared with the core's

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool seen(std::uint64_t v) const {
    for (int m = 0; m < kModules; ++m) {
      for (const auto& i : live_[m])
        if (i.value == v) return true;
      if (std::find(stale_[m].begin(), stale_[m].end(), v) != stale_[m].end()) return true;
    }
    return false;
  }

  // Makes the call and compares it with the expected outcome.
  standin::Result expectCall(int m, int nlhs, const std::vector<const mxArray*>& in, const Outcome& want) {
    standin::Result r = standin::call(module(m), nlhs, in);
    ++tally_[want.error.empty() ? (want.warnings.empty() ? "ok" : "ok, warned") : want.error];
    if (want.error.empty()) {
      EXPECT_TRUE(r.ok()) << *r.error;
      if (!r.ok()) return r;
      EXPECT_EQ(r.warnings, want.warnings);
      if (!want.outputs.empty()) {
        std::vector<std::vector<std::uint8_t>> got;
        for (const Array& a : r.outputs) got.push_back(bytesOf(a.get()));
        EXPECT_EQ(got, want.outputs);
      }
    } else {
      EXPECT_EQ(r.error.value_or("(no error)"), want.error);
      EXPECT_TRUE(r.outputs.empty());
      EXPECT_TRUE(r.warnings.empty());
    }
    return r;
  }

  // A handle argument and what the module must make of it.
  struct HandleArg {
    Array array;
    const LiveInstance* instance = nullptr;  // set when it reaches a live instance
    const char* error = nullptr;             // the handle's error otherwise
  };
  HandleArg handleFor(int m) {
    HandleArg h;
    const int other = (m + 1 + pick(kModules - 1)) % kModules;  // another module
    switch (pick(10)) {
      case 0:
      case 1:
      case 2:
      case 3:
        if (!live_[m].empty()) {
          h.instance = &live_[m][static_cast<std::size_t>(pick(static_cast<int>(live_[m].size())))];
          h.array = standin::makeUint64(h.instance->value);  // a copy of the handle
          return h;
        }
        h.array = standin::makeUint64(0);
        break;
      case 4:
        h.array = standin::makeUint64(
            stale_[m].empty() ? 0 : stale_[m][static_cast<std::size_t>(pick(static_cast<int>(stale_[m].size())))]);
        break;
      case 5:
        h.array = standin::makeUint64(live_[other].empty() ? 0 : live_[other].front().value);
        break;
      case 6: {  // made up, or near a live handle
        std::uint64_t v = std::uniform_int_distribution<std::uint64_t>()(rng);
        if (!live_[m].empty() && pick(2) == 0) v = live_[m].front().value + (pick(2) ? 8 : -8);
        if (seen(v)) v = 0;
        h.array = standin::makeUint64(v);
        break;
      }
      case 7:
        h.array = standin::makeUint64(0);
        break;
      case 8: {
        const double v = live_[m].empty() ? 1.0 : static_cast<double>(live_[m].front().value);
        h.array = standin::makeDouble(v);
        h.error = say::kNotUint64Scalar;
        return h;
      }
      default: {
        const std::uint64_t v = live_[m].empty() ? 0 : live_[m].front().value;
        const bool complex = pick(2) == 0;
        h.array = standin::makeArray(mxUINT64_CLASS, {1, complex ? 1u : 2u}, complex);
        std::memcpy(mxGetData(h.array.get()), &v, 8);
        h.error = say::kNotUint64Scalar;
        return h;
      }
    }
    h.error = say::kHandleNotValid;
    return h;
  }

  void stepNew(int m) {
    const int variant = pick(6);
    Inputs in;
    std::int32_t side = 1 + pick(4);
    ModelTables tables;
    const std::int32_t scale = 1 + pick(3);
    if (m == kTransform) {
      in = transformNew(side, rng);
    } else {
      tables = randomModel(side, 1 + pick(3), pick(2), pick(3), rng);
      in = m == kSuperRes ? superResNew(tables) : upscaleNew(tables, standin::makeDouble(scale));
    }
    if (variant == 0) {  // not one output
      expectCall(m, pick(2) == 0 ? 0 : 2, in.args(), {say::kNewOneOutput, {}, {}});
      return;
    }
    if (variant == 1) {  // a model the module must refuse
      if (m == kTransform) {
        in.arrays[1] = standin::makeDouble(-1 - pick(5));
        expectCall(m, 1, in.args(), {say::input("New: Patch side", 2) + say::kNotNegative, {}, {}});
      } else {
        in.arrays[5] = standin::makeDouble(0);
        expectCall(m, 1, in.args(), {say::modelInput(say::kNewModel, say::Model::stride) + say::kBelowOne, {}, {}});
      }
      return;
    }
    standin::Result r = expectCall(m, 1, in.args(), {});
    if (!r.ok()) return;
    ASSERT_EQ(r.outputs.size(), 1u);
    const mxArray* h = r.out(0);
    ASSERT_EQ(mxGetClassID(h), mxUINT64_CLASS);
    ASSERT_EQ(mxGetNumberOfElements(h), 1u);
    LiveInstance inst{handleValue(h), side, nullptr, nullptr, nullptr};
    EXPECT_FALSE(seen(inst.value)) << "an address came back";
    if (m == kTransform)
      inst.transform = std::make_shared<velkor::Velkor>(side, standin::data<float>(in.arrays[2].get()));
    else if (m == kSuperRes)
      inst.superRes = std::make_shared<velkor::VelkorSuperRes>(tables.inputs());
    else
      inst.upscaler = std::make_shared<velkor::pipeline::ImageUpscaler>(tables.inputs(), scale);
    live_[m].push_back(std::move(inst));
  }

  void stepDelete(int m) {
    Array cmd = standin::makeString("delete");
    if (pick(8) == 0) {
      expectCall(m, 0, {cmd.get()}, {say::kNoHandle, {}, {}});
      return;
    }
    HandleArg h = handleFor(m);
    const bool extraInput = pick(4) == 0, extraOutput = pick(4) == 0;
    Array extra = standin::makeDouble(7);
    std::vector<const mxArray*> in{cmd.get(), h.array.get()};
    if (extraInput) in.push_back(extra.get());
    if (!h.instance) {
      expectCall(m, extraOutput ? 1 : 0, in, {h.error, {}, {}});
      return;
    }
    const std::uint64_t value = h.instance->value;
    Outcome want;
    if (extraInput || extraOutput) want.warnings = {say::kDeleteIgnored};
    expectCall(m, extraOutput ? 1 : 0, in, want);
    auto& l = live_[m];
    l.erase(std::remove_if(l.begin(), l.end(), [&](const LiveInstance& i) { return i.value == value; }), l.end());
    stale_[m].push_back(value);
  }

  // Any other command, own or not, with a handle of any kind.
  void stepCommand(int m) {
    static const char* const kCommands[] = {"getDim",
                                            "getSide",
                                            "obtainTransfElement",
                                            "applyTransfElement",
                                            "revertTransfElement",
                                            "applyTransfPar",
                                            "upscaleImagePar",
                                            "upscale",
                                            "bogus",
                                            "GetDim"};
    // The whole-image module's own command half the time, as it has only the one here.
    const std::string command =
        m == kUpscale && pick(2) == 0 ? "upscale" : kCommands[pick(static_cast<int>(std::size(kCommands)))];
    Array cmd = standin::makeString(command);
    if (pick(10) == 0) {
      expectCall(m, 1, {cmd.get()}, {say::kNoHandle, {}, {}});
      return;
    }
    HandleArg h = handleFor(m);
    const std::int32_t side = h.instance ? h.instance->side : 2, dim = side * side;
    const std::size_t n = static_cast<std::size_t>(pick(5));
    const std::size_t rows = static_cast<std::size_t>(pick(12)), cols = static_cast<std::size_t>(pick(12));
    Array patch = standin::makeSingle(dim, 1, randomValues(static_cast<std::size_t>(dim), rng));
    Array flags = standin::makeBytes(
        mxLOGICAL_CLASS, 4, 1,
        {std::uint8_t(pick(2)), std::uint8_t(pick(2)), std::uint8_t(pick(2)), std::uint8_t(pick(2))});
    Array batch = standin::makeSingle(dim, n, randomValues(dim * n, rng));
    Array image = standin::makeSingle(rows, cols, randomValues(rows * cols, rng));
    std::vector<const mxArray*> in{cmd.get(), h.array.get()};
    int nlhs = 1;
    if (command == "obtainTransfElement") in.push_back(patch.get());
    if (command == "applyTransfElement" || command == "revertTransfElement") {
      in.push_back(flags.get());
      in.push_back(patch.get());
    }
    if (command == "applyTransfPar") {
      in.push_back(batch.get());
      nlhs = 2;
    }
    if (command == "upscaleImagePar") in.push_back(image.get());
    // The whole job's image in 0..1, which its result is limited to.
    Array grey;
    if (command == "upscale") {
      grey = standin::makeSingle(rows, cols, randomValues(rows * cols, rng, 0.0f, 1.0f));
      in.push_back(grey.get());
    }

    Outcome want;
    if (!h.instance) {
      want.error = h.error;
    } else if (m == kUpscale) {
      if (command != "upscale") {
        want.error = say::kUnknownCommand;
      } else if (rows == 0 || cols == 0) {
        want.error = say::kImageEmpty;
      } else {
        const velkor::pipeline::ImageUpscaler& u = *h.instance->upscaler;
        const std::size_t s = static_cast<std::size_t>(u.scale());
        std::vector<float> out(rows * cols * s * s);
        u.upscale(out.data(), standin::data<float>(grey.get()), velkor::pipeline::PixelClass::kSingle,
                  {static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols), 1}, true);
        want.outputs = {expectedBytes(mxSINGLE_CLASS, rows * s, cols * s, out)};
        ++jobs_;
      }
    } else if (m == kSuperRes) {
      if (command != "upscaleImagePar") {
        want.error = say::kUnknownCommand;
      } else {
        std::vector<float> out(rows * cols);
        h.instance->superRes->upscaleImagePar(out.data(), standin::data<float>(image.get()),
                                              static_cast<std::int64_t>(rows), static_cast<std::int64_t>(cols));
        want.outputs = {expectedBytes(mxSINGLE_CLASS, rows, cols, out)};
      }
    } else {
      const velkor::Velkor& v = *h.instance->transform;
      const float* p = standin::data<float>(patch.get());
      const std::uint8_t* f = standin::data<std::uint8_t>(flags.get());
      if (command == "getDim" || command == "getSide") {
        want.outputs = {
            expectedBytes(mxINT32_CLASS, 1, 1, std::vector<std::int32_t>{command == "getDim" ? dim : side})};
      } else if (command == "obtainTransfElement") {
        std::vector<std::uint8_t> got(4);
        v.obtainTransfElement(got.data(), p);
        want.outputs = {expectedBytes(mxLOGICAL_CLASS, 4, 1, got)};
      } else if (command == "applyTransfElement" || command == "revertTransfElement") {
        std::vector<float> out(static_cast<std::size_t>(dim));
        if (command == "applyTransfElement")
          v.applyTransfElement(out.data(), f, p);
        else
          v.revertTransfElement(out.data(), f, p);
        want.outputs = {expectedBytes(mxSINGLE_CLASS, dim, 1, out)};
      } else if (command == "applyTransfPar") {
        std::vector<float> out(dim * n);
        std::vector<std::uint8_t> fl(4 * n);
        const float* b = standin::data<float>(batch.get());
        for (std::size_t c = 0; c < n; ++c) {
          v.obtainTransfElement(fl.data() + 4 * c, b + dim * c);
          v.applyTransfElement(out.data() + dim * c, fl.data() + 4 * c, b + dim * c);
        }
        want.outputs = {expectedBytes(mxSINGLE_CLASS, dim, n, out), expectedBytes(mxLOGICAL_CLASS, 4, n, fl)};
      } else {
        want.error = say::kUnknownCommand;
      }
    }
    expectCall(m, nlhs, in, want);
  }

  void checkState() {
    for (int m = 0; m < kModules; ++m) {
      ASSERT_EQ(module(m).locks, locks0_[m] + static_cast<int>(live_[m].size())) << "module " << m;
    }
  }

  // Every live handle reaches its instance, and no other module's; every
  // stale one is refused.
  void sweep() {
    Array bogus = standin::makeString("bogus");
    for (int m = 0; m < kModules; ++m) {
      for (const LiveInstance& i : live_[m]) {
        Array h = standin::makeUint64(i.value);
        expectCall(m, 1, {bogus.get(), h.get()}, {say::kUnknownCommand, {}, {}});
        for (int other = 0; other < kModules; ++other)
          if (other != m) expectCall(other, 1, {bogus.get(), h.get()}, {say::kHandleNotValid, {}, {}});
      }
      for (std::uint64_t v : stale_[m]) {
        Array h = standin::makeUint64(v);
        expectCall(m, 1, {bogus.get(), h.get()}, {say::kHandleNotValid, {}, {}});
      }
    }
  }
};

TEST_F(HandlesModel, RandomSequencesAgreeWithTheModel) {
  constexpr int kSteps = 4500;
  for (int step = 0; step < kSteps && !HasFatalFailure(); ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int m = pick(kModules);
    const int action = pick(10);
    // Keep a handful of instances alive: new more often while there are few.
    const bool wantNew = live_[m].size() < 2 ? action < 5 : live_[m].size() > 8 ? action < 1 : action < 3;
    if (wantNew)
      stepNew(m);
    else if (action < 6)
      stepDelete(m);
    else
      stepCommand(m);
    checkState();
    if (step % 100 == 99) sweep();
  }
  sweep();
  // Delete what is left; every module ends as it began.
  Array del = standin::makeString("delete");
  for (int m = 0; m < kModules; ++m) {
    for (const LiveInstance& i : live_[m]) {
      Array h = standin::makeUint64(i.value);
      expectCall(m, 0, {del.get(), h.get()}, {});
    }
    live_[m].clear();
    EXPECT_EQ(module(m).locks, locks0_[m]);
  }
  // The sequence reached every kind of outcome, many times.
  for (int m = 0; m < kModules; ++m) EXPECT_GT(stale_[m].size(), 60u) << "module " << m;
  for (const char* outcome : {"ok", "ok, warned", say::kNoHandle, say::kNotUint64Scalar, say::kHandleNotValid,
                              say::kUnknownCommand, say::kNewOneOutput})
    EXPECT_GT(tally_[outcome], 50) << outcome;
  EXPECT_GT(jobs_, 50) << "whole-image jobs";
}

}  // namespace
