// The error sentences of each module, written out as the user reads them,
// for the fuzz driver's check that every error is one of the module's own.
//
// They are spelled here rather than taken from the gateways' constants, so
// that a sentence that changes, or a message that is not one of them (the
// host's own error, an exception's what(), a sentence of another module),
// shows up as a failure.
#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace velkor::fuzz::sentences {

// Shared by every module: the command, the handle and the whole call.
inline constexpr const char* kCommandNotString = "First input should be a command string less than 64 characters long.";
inline constexpr const char* kNewOneOutput = "New: One output expected.";
inline constexpr const char* kNoHandle = "Second input should be a class instance handle.";
inline constexpr const char* kUnknownCommand = "Command not recognized.";
inline constexpr const char* kNotUint64Scalar = "Input must be a real uint64 scalar.";
inline constexpr const char* kHandleNotValid = "Handle not valid.";
inline constexpr const char* kOutOfMemory = "Not enough memory to complete the command.";
inline constexpr const char* kInterrupted = "Interrupted by the user.";
inline constexpr const char* kInterruptedId = "velkor:interrupted";
// "info", which every module answers without a handle.
inline constexpr const char* kInfoInputs = "Info: No inputs expected after the command.";
inline constexpr const char* kInfoOutputs = "Info: At most five outputs expected.";
inline constexpr int kInfoMostOutputs = 5;
// The whole-image module's "new" takes the model and the scale.
inline constexpr const char* kNewTooManyInputs = "New: At most 16 inputs expected.";
inline constexpr int kNewMostInputs = 16;

// The most inputs (the command and the handle included) and outputs of a
// command, and the sentences of a call that gives or asks for more. A
// command whose further inputs are not looked at has no input sentence.
struct CommandCounts {
  const char* command;
  int inputs;  // kAnyInputs: any number
  int outputs;
  const char* tooManyInputs;
  const char* tooManyOutputs;
};
inline constexpr int kAnyInputs = -1;

inline constexpr CommandCounts kTransformCounts[] = {
    {"getDim", kAnyInputs, 1, nullptr, "Get dim: At most one output expected."},
    {"obtainTransfElement", kAnyInputs, 1, nullptr, "Obtain transform: At most one output expected."},
    {"applyTransfElement", kAnyInputs, 1, nullptr, "Apply transform: At most one output expected."},
    {"revertTransfElement", kAnyInputs, 1, nullptr, "Revert transform: At most one output expected."},
    {"applyTransfPar", kAnyInputs, 2, nullptr, "Apply transform to patches: At most two outputs expected."},
    {"getSide", kAnyInputs, 1, nullptr, "Get side: At most one output expected."},
};
inline constexpr CommandCounts kSuperResCounts[] = {
    {"upscaleImagePar", kAnyInputs, 1, nullptr, "Upscale image: At most one output expected."},
};
inline constexpr CommandCounts kUpscaleCounts[] = {
    {"upscale", 3, 1, "Upscale: At most 3 inputs expected.", "Upscale: At most one output expected."},
    {"enlarge", 3, 1, "Enlarge: At most 3 inputs expected.", "Enlarge: At most one output expected."},
    {"shrink", 3, 1, "Shrink: At most 3 inputs expected.", "Shrink: At most one output expected."},
    {"backProject", 6, 1, "Back-project: At most 6 inputs expected.", "Back-project: At most one output expected."},
    {"rgbToYCbCr", 3, 1, "RGB to YCbCr: At most 3 inputs expected.", "RGB to YCbCr: At most one output expected."},
    {"yCbCrToRgb", 3, 1, "YCbCr to RGB: At most 3 inputs expected.", "YCbCr to RGB: At most one output expected."},
    {"addStage", 16, 0, "Add stage: At most 16 inputs expected.", "Add stage: No outputs expected."},
    {"backProjection", 4, 0, "Back-projection: At most 4 inputs expected.", "Back-projection: No outputs expected."},
    {"threads", 3, 0, "Threads: At most 3 inputs expected.", "Threads: No outputs expected."},
};

// The sentences of the commands' counts of one module.
template <std::size_t N>
void addCounts(std::set<std::string>& s, const CommandCounts (&table)[N]) {
  for (const CommandCounts& c : table) {
    if (c.tooManyInputs != nullptr) s.insert(c.tooManyInputs);
    s.insert(c.tooManyOutputs);
  }
}

// Every sentence of a call with more inputs or outputs than it takes, of
// any module: they go with velkor:usage.
inline const std::set<std::string>& usageSentences() {
  static const std::set<std::string> s = [] {
    std::set<std::string> u = {kNewOneOutput, kNewTooManyInputs, kInfoInputs, kInfoOutputs};
    addCounts(u, kTransformCounts);
    addCounts(u, kSuperResCounts);
    addCounts(u, kUpscaleCounts);
    return u;
  }();
  return s;
}

// The identifier that goes with each kind of failure: the command loop's
// own refusals, the counts of inputs and outputs, the handle, allocation,
// interrupt, and every input check.
inline std::string identifierOf(const std::string& error) {
  if (error == kCommandNotString) return "velkor:badCommand";
  if (error == kUnknownCommand) return "velkor:unknownCommand";
  if (usageSentences().count(error) == 1) return "velkor:usage";
  if (error == kNoHandle || error == kNotUint64Scalar || error == kHandleNotValid) return "velkor:badHandle";
  if (error == kOutOfMemory) return "velkor:outOfMemory";
  if (error == kInterrupted) return kInterruptedId;
  return "velkor:badInput";
}
inline constexpr const char* kDeleteIgnored = "Delete: Unexpected arguments ignored.";  // a warning

// The upscaling module's own.
inline constexpr const char* kScaleMissing = "New: Scale (input 16) is missing.";
inline constexpr const char* kScaleInvalid = "New: Scale (input 16) must be a whole number from 1 to 100.";
inline constexpr int kMostScale = 100;
inline constexpr const char* kImageMissing = "Image (input 3) is missing.";
inline constexpr const char* kImageClass = "Image (input 3) must be a real uint8, uint16, single or double array.";
inline constexpr const char* kImageShape = "Image (input 3) must be grey (M x N) or RGB (M x N x 3).";
inline constexpr const char* kImageEmpty = "Image (input 3) must not be empty.";
inline constexpr const char* kImageTooLarge =
    "Image (input 3) is too large: its enlarged copy would hold more than 2^48 values.";
inline constexpr const char* kImageRange =
    "Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.";
inline constexpr const char* kImageHuge =
    "Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.";
inline constexpr const char* kPlaneMissing = "Plane (input 3) is missing.";
inline constexpr const char* kPlaneClass = "Plane (input 3) must be a real single array.";
inline constexpr const char* kPlaneTooFew = "Plane (input 3) must hold at least M x N values.";
inline constexpr const char* kPlaneShape = "Plane (input 3) must be a two-dimensional M x N array.";
inline constexpr const char* kPlaneTooLarge =
    "Plane (input 3) is too large: its enlarged copy would hold more than 2^48 values.";
inline constexpr const char* kColourMissing = "Colour image (input 3) is missing.";
inline constexpr const char* kColourClass = "Colour image (input 3) must be a real single array.";
inline constexpr const char* kColourShape = "Colour image (input 3) must be M x N x 3.";
inline constexpr const char* kColourEmpty = "Colour image (input 3) must not be empty.";
inline constexpr const char* kPlaneEmpty = "Plane (input 3) must not be empty.";  // of "shrink"
// "backProject"'s.
inline constexpr const char* kRefinedMissing = "Refined plane (input 3) is missing.";
inline constexpr const char* kRefinedClass = "Refined plane (input 3) must be a real single array.";
inline constexpr const char* kRefinedShape = "Refined plane (input 3) must be a two-dimensional M x N array.";
inline constexpr const char* kRefinedSize =
    "Refined plane (input 3) must be scale times the size of the low-resolution plane (input 4) in each "
    "dimension.";
inline constexpr const char* kLowResMissing = "Low-resolution plane (input 4) is missing.";
inline constexpr const char* kLowResClass = "Low-resolution plane (input 4) must be a real single array.";
inline constexpr const char* kLowResShape = "Low-resolution plane (input 4) must be a two-dimensional M x N array.";
inline constexpr const char* kLowResEmpty = "Low-resolution plane (input 4) must not be empty.";
inline constexpr const char* kIterationsMissing = "Iterations (input 5) is missing.";
inline constexpr const char* kIterationsInvalid = "Iterations (input 5) must be a whole number from 0 to 1000.";
inline constexpr const char* kStepMissing = "Step (input 6) is missing.";
inline constexpr const char* kStepInvalid = "Step (input 6) must be a finite real scalar.";
// "backProjection"'s.
inline constexpr const char* kRoundsMissing = "Back-projection: Iterations (input 3) is missing.";
inline constexpr const char* kRoundsInvalid =
    "Back-projection: Iterations (input 3) must be a whole number from 0 to 1000.";
inline constexpr const char* kRoundStepMissing = "Back-projection: Step (input 4) is missing.";
inline constexpr const char* kRoundStepInvalid = "Back-projection: Step (input 4) must be a finite real scalar.";
// "threads"'s.
inline constexpr const char* kThreadsMissing = "Threads: Count (input 3) is missing.";
inline constexpr const char* kThreadsInvalid = "Threads: Count (input 3) must be a whole number from 0 to 1024.";
// "addStage"'s own; the rest are those of the model inputs, see addModel.
inline constexpr const char* kStageTooFew = "Add stage: The stage needs 14 inputs after the handle.";

// The three sentences of a data input and the two of a scalar input, in
// the form every module gives them.
inline void addData(std::set<std::string>& s, const std::string& label, int index, const std::string& klass,
                    const std::string& count) {
  const std::string input = label + " (input " + std::to_string(index) + ")";
  s.insert(input + " is missing.");
  s.insert(input + " must be a real " + klass + " array.");
  s.insert(input + " must hold at least " + count + " values.");
}
inline void addScalar(std::set<std::string>& s, const std::string& label, int index) {
  const std::string input = label + " (input " + std::to_string(index) + ")";
  s.insert(input + " is missing.");
  s.insert(input + " must be a real, finite numeric scalar in the 32-bit integer range.");
}

inline std::set<std::string> shared() {
  return {kCommandNotString, kNewOneOutput, kNoHandle,    kUnknownCommand, kNotUint64Scalar,
          kHandleNotValid,   kOutOfMemory,  kInterrupted, kInfoInputs,     kInfoOutputs};
}

inline std::set<std::string> transform() {
  std::set<std::string> s = shared();
  addScalar(s, "New: Patch side", 2);
  s.insert("New: Patch side (input 2) must not be negative.");
  s.insert("New: Patch side (input 2) is too large: 3 x side x side must fit a 32-bit signed integer.");
  addData(s, "New: Filter bank", 3, "single", "3 x side x side");
  addData(s, "Patch", 3, "single", "dim");
  addData(s, "Flags", 3, "logical, uint8 or int8", "4");
  addData(s, "Patch", 4, "single", "dim");
  // The batch's least count is never what refuses it: one of dim rows holds
  // exactly the values read, and any other shape is refused as such.
  addData(s, "Patches", 3, "single", "dim x N");
  s.insert("Patches (input 3) must be a two-dimensional dim x N array, one patch per column.");
  addCounts(s, kTransformCounts);
  return s;
}

// The sentences of the fourteen model inputs of a command, named after it
// (`cmd`) and numbered from input `first`: "new" takes them after the
// command, the upscaling module's "addStage" after the handle.
inline void addModel(std::set<std::string>& s, const std::string& cmd, int first, const std::string& tooFew) {
  const auto at = [&](int k) { return first + k; };
  const auto input = [&](const std::string& label, int k) {
    return cmd + ": " + label + " (input " + std::to_string(at(k)) + ")";
  };
  s.insert(tooFew);
  addScalar(s, cmd + ": Anchor count", at(2));
  addScalar(s, cmd + ": Stride", at(4));
  addScalar(s, cmd + ": Margin", at(5));
  addScalar(s, cmd + ": Reserved value", at(6));
  addScalar(s, cmd + ": Hash bits", at(8));
  addScalar(s, cmd + ": Patch side", at(12));
  s.insert(input("Anchor count", 2) + " must not be negative.");
  s.insert(input("Stride", 4) + " must be at least 1.");
  s.insert(input("Margin", 5) + " must not be negative.");
  s.insert(input("Hash bits", 8) + " must be from 0 to 30.");
  s.insert(input("Patch side", 12) + " must not be negative.");
  s.insert(input("Patch side", 12) + " is too large: 3 x side x side must fit a 32-bit signed integer.");
  addData(s, cmd + ": Anchors", at(0), "single", "dim x anchorCount");
  addData(s, cmd + ": Regressors", at(1), "single", "dim x dim x anchorCount");
  addData(s, cmd + ": Default regressor", at(3), "single", "dim x dim");
  addData(s, cmd + ": Hash centres", at(7), "single", "dim x hashBits");
  addData(s, cmd + ": Hash thresholds", at(9), "single", "hashBits");
  addData(s, cmd + ": Bucket counts", at(10), "int32", "2^hashBits");
  addData(s, cmd + ": Bucket starts", at(11), "int32", "2^hashBits + 1");
  addData(s, cmd + ": Filter bank", at(13), "single", "3 x side x side");
  s.insert(input("Bucket counts", 10) + " must not be negative.");
  s.insert(input("Bucket starts", 11) + " must keep every bucket's anchors inside the anchor table.");
}

// The fourteen model inputs of "new", common to both modules that build a
// super-resolution model.
inline std::set<std::string> model() {
  std::set<std::string> s = shared();
  addModel(s, "New", 2, "New: The model needs 14 inputs after the command.");
  return s;
}

inline std::set<std::string> superRes() {
  std::set<std::string> s = model();
  addData(s, "Image", 3, "single", "M x N");
  s.insert("Image (input 3) must be a two-dimensional M x N array.");
  addCounts(s, kSuperResCounts);
  return s;
}

inline std::set<std::string> upscale() {
  std::set<std::string> s = model();
  s.insert({kNewTooManyInputs, kScaleMissing,  kScaleInvalid, kImageMissing, kImageClass,     kImageShape,
            kImageEmpty,       kImageTooLarge, kImageRange,   kImageHuge,    kThreadsMissing, kThreadsInvalid,
            kPlaneMissing,     kPlaneClass,    kPlaneTooFew,  kPlaneShape,   kPlaneTooLarge,  kColourMissing,
            kColourClass,      kColourShape,   kColourEmpty,  kPlaneEmpty});
  addModel(s, "Add stage", 3, kStageTooFew);
  // Data inputs read with no least count never give their third sentence,
  // which is listed all the same, as for "enlarge"'s plane.
  addData(s, "Refined plane", 3, "single", "scale M x scale N");
  addData(s, "Low-resolution plane", 4, "single", "M x N");
  s.insert({kRefinedShape, kRefinedSize, kLowResShape, kLowResEmpty, kIterationsMissing, kIterationsInvalid,
            kStepMissing, kStepInvalid, kRoundsMissing, kRoundsInvalid, kRoundStepMissing, kRoundStepInvalid});
  addCounts(s, kUpscaleCounts);
  return s;
}

}  // namespace velkor::fuzz::sentences
