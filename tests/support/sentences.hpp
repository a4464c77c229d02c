// The error sentences of each module, written out as the user reads them:
// for the fuzz driver's check that every error is one of the module's own,
// and for the C++ tests, which expect them by these names.
//
// They are spelled here rather than taken from the gateways' constants, so
// that a sentence that changes, or a message that is not one of them (the
// host's own error, an exception's what(), a sentence of another module),
// shows up as a failure.
#pragma once

#include <cstddef>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

namespace velkor::support::sentences {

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
// A model whose result is not finite, from "upscale" and "job".
inline constexpr const char* kUpscaleNonFinite =
    "The model's result is not finite (Inf or NaN) though Image (input 3) holds no NaN: its tables or "
    "back-projection step are beyond what single precision computes.";
inline constexpr const char* kJobNonFinite =
    "Job: The model's result is not finite (Inf or NaN) though Image (input 3) holds no NaN: its tables or "
    "back-projection step are beyond what single precision computes.";
inline constexpr const char* kNonFiniteId = "velkor:nonFinite";
// A job that a termination signal (SIGTERM or SIGHUP) ended, with the
// interrupt's identifier.
inline constexpr const char* kTerminated = "Stopped by a termination signal.";
// "info", which every module answers without a handle.
inline constexpr const char* kInfoInputs = "Info: No inputs expected after the command.";
inline constexpr const char* kInfoOutputs = "Info: At most six outputs expected.";
inline constexpr int kInfoMostOutputs = 6;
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
    {"job", 4, 1, "Job: At most 4 inputs expected.", "Job: At most one output expected."},
    {"plan", 6, 2, "Plan: At most 6 inputs expected.", "Plan: At most two outputs expected."},
    {"upscale", 3, 1, "Upscale: At most 3 inputs expected.", "Upscale: At most one output expected."},
    {"enlarge", 3, 1, "Enlarge: At most 3 inputs expected.", "Enlarge: At most one output expected."},
    {"shrink", 3, 1, "Shrink: At most 3 inputs expected.", "Shrink: At most one output expected."},
    {"resize", 4, 1, "Resize: At most 4 inputs expected.", "Resize: At most one output expected."},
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

// The sentences of a call of `command` (of any module) with more outputs,
// or more inputs, than it takes.
inline const CommandCounts& countsOf(const std::string& command) {
  for (const CommandCounts* table : {kTransformCounts, kSuperResCounts, kUpscaleCounts}) {
    const std::size_t n = table == kTransformCounts  ? std::size(kTransformCounts)
                          : table == kSuperResCounts ? std::size(kSuperResCounts)
                                                     : std::size(kUpscaleCounts);
    for (std::size_t i = 0; i < n; ++i)
      if (command == table[i].command) return table[i];
  }
  throw std::logic_error("no counts for " + command);
}
inline const char* tooManyOutputs(const std::string& command) { return countsOf(command).tooManyOutputs; }
inline const char* tooManyInputs(const std::string& command) { return countsOf(command).tooManyInputs; }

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
  if (error == kUpscaleNonFinite || error == kJobNonFinite) return kNonFiniteId;
  return "velkor:badInput";
}
inline constexpr const char* kDeleteIgnored = "Delete: Unexpected arguments ignored.";  // a warning

// The transform module's batch, and the pass module's image.
inline constexpr const char* kPatchesShape =
    "Patches (input 3) must be a two-dimensional dim x N array, one patch per column.";
inline constexpr const char* kPassImageShape = "Image (input 3) must be a two-dimensional M x N array.";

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
// "resize"'s.
inline constexpr const char* kResizeImageMissing = "Resize: Image (input 3) is missing.";
inline constexpr const char* kResizeImageClass =
    "Resize: Image (input 3) must be a real uint8, uint16, single or double array.";
inline constexpr const char* kResizeImageShape = "Resize: Image (input 3) must be M x N or M x N x C.";
inline constexpr const char* kResizeImageEmpty = "Resize: Image (input 3) must not be empty.";
inline constexpr const char* kResizeSizeMissing = "Resize: Size (input 4) is missing.";
inline constexpr const char* kResizeSizeInvalid =
    "Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.";
inline constexpr const char* kResizeTooLarge = "Resize: the resized image would hold more than 2^48 values.";
inline constexpr const char* kResizeHuge =
    "Resize: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.";
// "job"'s and "plan"'s fixed ones (a refused plan has the planner's
// sentence after "Job: " or "Plan: ").
inline constexpr const char* kJobImageMissing = "Job: Image (input 3) is missing.";
inline constexpr const char* kJobImageClass =
    "Job: Image (input 3) must be a real uint8, uint16, single or double array.";
inline constexpr const char* kJobImageShape =
    "Job: Image (input 3) must be M x N x C or a stack M x N x C x K, with C from 1 to 4.";
inline constexpr const char* kJobImageEmpty = "Job: Image (input 3) must not be empty.";
inline constexpr const char* kJobRequest = "Job: Scale or size (input 4) must be a real double scale or [ROWS COLS].";
inline constexpr const char* kJobColourRange =
    "Job: Image (input 3) is a floating-point colour image, so its colour values must lie in 0..1.";
inline constexpr const char* kJobHuge =
    "Job: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.";
inline constexpr const char* kPlanSizeMissing = "Plan: Size (input 2) is missing.";
inline constexpr const char* kPlanSize =
    "Plan: Size (input 2) must be [M N], [M N C] or [M N C K] of positive whole numbers, with C from 1 to 4.";
inline constexpr const char* kPlanClassMissing = "Plan: Class (input 3) is missing.";
inline constexpr const char* kPlanClass = "Plan: Class (input 3) must be the name of a numeric or logical class.";
inline constexpr const char* kPlanRequestMissing = "Plan: Scale or size (input 4) is missing.";
inline constexpr const char* kPlanRequest = "Plan: Scale or size (input 4) must be a real double scale or [ROWS COLS].";
inline constexpr const char* kPlanScalesMissing = "Plan: Scales (input 5) is missing.";
inline constexpr const char* kPlanScales =
    "Plan: Scales (input 5) must be a real double array of whole numbers from 1 to 100.";
inline constexpr const char* kPlanOneMissing = "Plan: One model (input 6) is missing.";
inline constexpr const char* kPlanOne = "Plan: One model (input 6) must be a logical or double scalar, true or false.";
inline constexpr const char* kPlanOneScale =
    "Plan: Scales (input 5) must hold the one model's scale when input 6 is true.";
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
inline constexpr const char* kRoundStepGrowth =
    "Back-projection: Step (input 4) must keep |1 - step|^iterations at most 1e23, so that the rounds stay finite.";
// "threads"'s.
inline constexpr const char* kThreadsMissing = "Threads: Count (input 3) is missing.";
inline constexpr const char* kThreadsInvalid = "Threads: Count (input 3) must be a whole number from 0 to 1024.";
// "addStage"'s own; the rest are those of the model inputs, see addModel.
inline constexpr const char* kStageTooFew = "Add stage: The stage needs 14 inputs after the handle.";

// The name of an input in every sentence about it, "<label> (input <index>)",
// and the endings of the checks that every module words alike.
inline std::string input(const std::string& label, int index) {
  return label + " (input " + std::to_string(index) + ")";
}
inline constexpr const char* kIsMissing = " is missing.";
inline constexpr const char* kNotScalar = " must be a real, finite numeric scalar in the 32-bit integer range.";
inline constexpr const char* kNotNegative = " must not be negative.";
inline constexpr const char* kSideTooLarge = " is too large: 3 x side x side must fit a 32-bit signed integer.";
inline std::string notArrayOf(const std::string& klass) { return " must be a real " + klass + " array."; }
inline std::string tooFewValues(const std::string& count) { return " must hold at least " + count + " values."; }

// The three sentences of a data input and the two of a scalar input, in
// the form every module gives them.
inline void addData(std::set<std::string>& s, const std::string& label, int index, const std::string& klass,
                    const std::string& count) {
  const std::string name = input(label, index);
  s.insert(name + kIsMissing);
  s.insert(name + notArrayOf(klass));
  s.insert(name + tooFewValues(count));
}
inline void addScalar(std::set<std::string>& s, const std::string& label, int index) {
  const std::string name = input(label, index);
  s.insert(name + kIsMissing);
  s.insert(name + kNotScalar);
}

inline std::set<std::string> shared() {
  return {kCommandNotString, kNewOneOutput, kNoHandle,    kUnknownCommand, kNotUint64Scalar,
          kHandleNotValid,   kOutOfMemory,  kInterrupted, kInfoInputs,     kInfoOutputs};
}

// The transform module's inputs.
inline std::string patchSide() { return input("New: Patch side", 2); }
inline std::string filterBank() { return input("New: Filter bank", 3); }

inline std::set<std::string> transform() {
  std::set<std::string> s = shared();
  addScalar(s, "New: Patch side", 2);
  s.insert(patchSide() + kNotNegative);
  s.insert(patchSide() + kSideTooLarge);
  addData(s, "New: Filter bank", 3, "single", "3 x side x side");
  addData(s, "Patch", 3, "single", "dim");
  addData(s, "Flags", 3, "logical, uint8 or int8", "4");
  addData(s, "Patch", 4, "single", "dim");
  // The batch's least count is never what refuses it: one of dim rows holds
  // exactly the values read, and any other shape is refused as such.
  addData(s, "Patches", 3, "single", "dim x N");
  s.insert(kPatchesShape);
  addCounts(s, kTransformCounts);
  return s;
}

// The fourteen model inputs in the order of the call: how the sentences
// name each, and for a table its class and least count in words (a scalar
// has none).
enum class Model : int {
  anchors,
  regressors,
  anchorCount,
  defaultRegressor,
  stride,
  margin,
  reserved,
  hashCentres,
  hashBits,
  hashThresholds,
  bucketCounts,
  bucketStarts,
  side,
  filters
};
struct ModelPart {
  const char* label;
  const char* klass;  // null for a scalar
  const char* count;
};
inline constexpr ModelPart kModelParts[] = {
    {"Anchors", "single", "dim x anchorCount"},
    {"Regressors", "single", "dim x dim x anchorCount"},
    {"Anchor count", nullptr, nullptr},
    {"Default regressor", "single", "dim x dim"},
    {"Stride", nullptr, nullptr},
    {"Margin", nullptr, nullptr},
    {"Reserved value", nullptr, nullptr},
    {"Hash centres", "single", "dim x hashBits"},
    {"Hash bits", nullptr, nullptr},
    {"Hash thresholds", "single", "hashBits"},
    {"Bucket counts", "int32", "2^hashBits"},
    {"Bucket starts", "int32", "2^hashBits + 1"},
    {"Patch side", nullptr, nullptr},
    {"Filter bank", "single", "3 x side x side"},
};
inline constexpr const ModelPart& partOf(Model k) { return kModelParts[static_cast<int>(k)]; }

// The endings of the model's own checks of its values.
inline constexpr const char* kBelowOne = " must be at least 1.";
inline constexpr const char* kHashBitsRange = " must be from 0 to 30.";
inline constexpr const char* kBucketOutside = " must keep every bucket's anchors inside the anchor table.";

// A command that takes the fourteen model inputs, named as its sentences
// name it, from input `first` on: "new" after the command, the upscaling
// module's "addStage" after the handle.
struct ModelCommand {
  const char* name;
  int first;
  const char* tooFew;
};
inline constexpr ModelCommand kNewModel{"New", 2, "New: The model needs 14 inputs after the command."};
inline constexpr ModelCommand kAddStage{"Add stage", 3, kStageTooFew};

// "<command>: <label> (input <index>)" of model input k, and its sentences
// of a missing input, of a wrong class or a value that is not a scalar, and
// of a table with too few values.
inline std::string modelInput(const ModelCommand& c, Model k) {
  return input(std::string(c.name) + ": " + partOf(k).label, c.first + static_cast<int>(k));
}
inline std::string modelMissing(const ModelCommand& c, Model k) { return modelInput(c, k) + kIsMissing; }
inline std::string modelInvalid(const ModelCommand& c, Model k) {
  const ModelPart& p = partOf(k);
  return modelInput(c, k) + (p.klass == nullptr ? std::string(kNotScalar) : notArrayOf(p.klass));
}
inline std::string modelTooFew(const ModelCommand& c, Model k) {
  return modelInput(c, k) + tooFewValues(partOf(k).count);
}

// Every sentence of the fourteen model inputs of a command.
inline void addModel(std::set<std::string>& s, const ModelCommand& c) {
  s.insert(c.tooFew);
  for (int i = 0; i < static_cast<int>(std::size(kModelParts)); ++i) {
    const Model k = static_cast<Model>(i);
    s.insert(modelMissing(c, k));
    s.insert(modelInvalid(c, k));
    if (partOf(k).klass != nullptr) s.insert(modelTooFew(c, k));
  }
  s.insert(modelInput(c, Model::anchorCount) + kNotNegative);
  s.insert(modelInput(c, Model::stride) + kBelowOne);
  s.insert(modelInput(c, Model::margin) + kNotNegative);
  s.insert(modelInput(c, Model::hashBits) + kHashBitsRange);
  s.insert(modelInput(c, Model::side) + kNotNegative);
  s.insert(modelInput(c, Model::side) + kSideTooLarge);
  s.insert(modelInput(c, Model::bucketCounts) + kNotNegative);
  s.insert(modelInput(c, Model::bucketStarts) + kBucketOutside);
}

// The fourteen model inputs of "new", common to both modules that build a
// super-resolution model.
inline std::set<std::string> model() {
  std::set<std::string> s = shared();
  addModel(s, kNewModel);
  return s;
}

inline std::set<std::string> superRes() {
  std::set<std::string> s = model();
  addData(s, "Image", 3, "single", "M x N");
  s.insert(kPassImageShape);
  addCounts(s, kSuperResCounts);
  return s;
}

inline std::set<std::string> upscale() {
  std::set<std::string> s = model();
  s.insert({kNewTooManyInputs, kScaleMissing,  kScaleInvalid, kImageMissing, kImageClass,     kImageShape,
            kImageEmpty,       kImageTooLarge, kImageRange,   kImageHuge,    kThreadsMissing, kThreadsInvalid,
            kPlaneMissing,     kPlaneClass,    kPlaneTooFew,  kPlaneShape,   kPlaneTooLarge,  kColourMissing,
            kColourClass,      kColourShape,   kColourEmpty,  kPlaneEmpty});
  addModel(s, kAddStage);
  // Data inputs read with no least count never give their third sentence,
  // which is listed all the same, as for "enlarge"'s plane.
  addData(s, "Refined plane", 3, "single", "scale M x scale N");
  addData(s, "Low-resolution plane", 4, "single", "M x N");
  s.insert({kRefinedShape, kRefinedSize, kLowResShape, kLowResEmpty, kIterationsMissing, kIterationsInvalid,
            kStepMissing, kStepInvalid, kRoundsMissing, kRoundsInvalid, kRoundStepMissing, kRoundStepInvalid,
            kRoundStepGrowth});
  s.insert({kResizeImageMissing, kResizeImageClass, kResizeImageShape, kResizeImageEmpty, kResizeSizeMissing,
            kResizeSizeInvalid, kResizeTooLarge, kResizeHuge, kUpscaleNonFinite, kJobNonFinite});
  s.insert({kJobImageMissing, kJobImageClass, kJobImageShape, kJobImageEmpty, kJobRequest, kJobColourRange, kJobHuge,
            kPlanSizeMissing, kPlanSize, kPlanClassMissing, kPlanClass, kPlanRequestMissing, kPlanRequest,
            kPlanScalesMissing, kPlanScales, kPlanOneMissing, kPlanOne, kPlanOneScale});
  addCounts(s, kUpscaleCounts);
  return s;
}

}  // namespace velkor::support::sentences
