// The error sentences of each module, written out as the user reads them,
// for the fuzz driver's check that every error is one of the module's own.
//
// They are spelled here rather than taken from the gateways' constants, so
// that a sentence that changes, or a message that is not one of them (the
// host's own error, an exception's what(), a sentence of another module),
// shows up as a failure.
#pragma once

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

// The identifier that goes with each kind of failure: the command loop's
// own refusals, the handle, allocation, interrupt, and every input check.
inline std::string identifierOf(const std::string& error) {
  if (error == kCommandNotString) return "velkor:badCommand";
  if (error == kUnknownCommand) return "velkor:unknownCommand";
  if (error == kNoHandle || error == kNotUint64Scalar || error == kHandleNotValid) return "velkor:badHandle";
  if (error == kOutOfMemory) return "velkor:outOfMemory";
  if (error == kInterrupted) return kInterruptedId;
  return "velkor:badInput";
}
inline constexpr const char* kDeleteIgnored = "Delete: Unexpected arguments ignored.";  // a warning

// The upscaling module's own.
inline constexpr const char* kScaleMissing = "New: Scale (input 16) is missing.";
inline constexpr const char* kScaleInvalid = "New: Scale (input 16) must be a whole number of at least 1.";
inline constexpr const char* kImageMissing = "Image (input 3) is missing.";
inline constexpr const char* kImageClass = "Image (input 3) must be a real uint8, uint16, single or double array.";
inline constexpr const char* kImageShape = "Image (input 3) must be grey (M x N) or RGB (M x N x 3).";
inline constexpr const char* kImageEmpty = "Image (input 3) must not be empty.";
inline constexpr const char* kImageTooLarge =
    "Image (input 3) is too large: its enlarged copy would hold more than 2^48 values.";
inline constexpr const char* kImageRange =
    "Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.";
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
  return {kCommandNotString, kNewOneOutput,   kNoHandle,    kUnknownCommand,
          kNotUint64Scalar,  kHandleNotValid, kOutOfMemory, kInterrupted};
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
  return s;
}

inline std::set<std::string> upscale() {
  std::set<std::string> s = model();
  s.insert({kScaleMissing, kScaleInvalid, kImageMissing, kImageClass, kImageShape, kImageEmpty, kImageTooLarge,
            kImageRange, kPlaneMissing, kPlaneClass, kPlaneTooFew, kPlaneShape, kPlaneTooLarge, kColourMissing,
            kColourClass, kColourShape, kColourEmpty, kPlaneEmpty});
  addModel(s, "Add stage", 3, kStageTooFew);
  // Data inputs read with no least count never give their third sentence,
  // which is listed all the same, as for "enlarge"'s plane.
  addData(s, "Refined plane", 3, "single", "scale M x scale N");
  addData(s, "Low-resolution plane", 4, "single", "M x N");
  s.insert({kRefinedShape, kRefinedSize, kLowResShape, kLowResEmpty, kIterationsMissing, kIterationsInvalid,
            kStepMissing, kStepInvalid, kRoundsMissing, kRoundsInvalid, kRoundStepMissing, kRoundStepInvalid});
  return s;
}

}  // namespace velkor::fuzz::sentences
