// VelkorUpscale_interface_mex: the whole super-resolution job on an image,
// for MATLAB and Octave.
//
//   h = VelkorUpscale_interface_mex('model', model, caller)  % a model struct, checked: every
//         stage with its rounds of back-projection; the sentences start with caller
//         (optional, 'model' when left out)
//   [names, patterns] = VelkorUpscale_interface_mex('shippedModels', folders)  % the shipped
//         models of the list in the first folder (one a line) holding one: one a line
//   h = VelkorUpscale_interface_mex('new', anchors, regressors, anchorCount, ...
//         defaultRegressor, stride, margin, reserved, hashCentres, hashBits, ...
//         hashThresholds, bucketCounts, bucketStarts, side, filters, scale)
//   img2 = VelkorUpscale_interface_mex('job', h, img, scaleOrSize)  % the whole request, see below
//   [scale, size] = VelkorUpscale_interface_mex('plan', [M N C K], class, scaleOrSize, scales, oneModel)
//   img2 = VelkorUpscale_interface_mex('upscale', h, img)   % grey or RGB, same class
//   big = VelkorUpscale_interface_mex('enlarge', h, plane)  % bicubic alone, single
//   small = VelkorUpscale_interface_mex('shrink', h, plane) % bicubic shrink, single
//   out = VelkorUpscale_interface_mex('resize', h, img, [rows cols])  % bicubic to any size, same class
//   out = VelkorUpscale_interface_mex('backProject', h, refined, lowres, iterations, step)
//   ycc = VelkorUpscale_interface_mex('rgbToYCbCr', h, rgb) % single M x N x 3
//   rgb = VelkorUpscale_interface_mex('yCbCrToRgb', h, ycc) % single M x N x 3
//   VelkorUpscale_interface_mex('addStage', h, anchors, ..., filters)  % 14 inputs, as "new"
//   VelkorUpscale_interface_mex('backProjection', h, iterations, step)  % after the stage added last
//   VelkorUpscale_interface_mex('threads', h, count)    % threads of later jobs, 0: all
//   VelkorUpscale_interface_mex('delete', h)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "gateways/model_input.hpp"
#include "gateways/model_sentences.hpp"
#include "host/gateway.hpp"
#include "host/model_struct.hpp"
#include "limits/limits.hpp"
#include "memory/limits.hpp"
#include "model/model_reader.hpp"
#include "model/shipped_models.hpp"
#include "parallel/threads.hpp"
#include "pipeline/back_projection.hpp"
#include "pipeline/colour.hpp"
#include "pipeline/image_job.hpp"
#include "pipeline/image_upscaler.hpp"
#include "pipeline/resize.hpp"
#include "pipeline/resize_to_size.hpp"
#include "pipeline/upscale_plan.hpp"

namespace {

using velkor::pipeline::ImageShape;
using velkor::pipeline::ImageUpscaler;
using velkor::pipeline::PixelClass;
using namespace velkor::host;

// The scale is the input after the model's last.
constexpr int kScaleIndex = velkor::gateways::kLastModelInput + 1;

constexpr velkor::gateways::Sentence scaleSentence(const char* end) {
  velkor::gateways::Sentence s{};
  s << "New: Scale (input " << kScaleIndex << ")" << end;
  return s;
}

constexpr velkor::gateways::Sentence kScaleMissing = scaleSentence(velkor::gateways::kMissingEnd);
constexpr velkor::gateways::Sentence kScaleInvalid = [] {
  velkor::gateways::Sentence s = scaleSentence(" must be a whole number from 1 to ");
  s << velkor::pipeline::kMaxFactor << ".";
  return s;
}();
constexpr ScalarInput kScale = {kScaleIndex, kScaleMissing.text, kScaleInvalid.text};

using velkor::limits::enlargedFits;
using velkor::limits::kMaxValues;

std::unique_ptr<ImageUpscaler> build(const Call& call) {
  const velkor::ModelInputs model = velkor::gateways::readModel(call);
  const std::int32_t scale = wholeValue(call, kScale, 1, velkor::pipeline::kMaxFactor);
  return std::make_unique<ImageUpscaler>(model, scale);
}

constexpr std::size_t kCallerBuffer = 256;
constexpr const char* kModelMissing = "Model: The model (input 2) is missing.";
constexpr const char* kCallerInvalid = "Model: Caller (input 3) must be a string of fewer than 256 characters.";
constexpr const char* kBadModelId = "velkor:badModel";
constexpr const char* kModelOneOutput = "Model: One output expected.";
constexpr const char* kFoldersMissing = "Shipped models: Folders (input 2) is missing.";
constexpr const char* kFoldersInvalid = "Shipped models: Folders (input 2) must be a row of text, one folder a line.";

// The whole job of a model struct: the core's model reader checks it (its
// sentence, which names the faulty field, is the error's) and builds every
// stage with its rounds.
void buildFromModel(const Call& call) {
  if (call.nlhs != 1) fail(kModelOneOutput, velkor::host::kUsageId);
  if (!call.has(2)) fail(kModelMissing);
  char caller[kCallerBuffer] = "model";
  if (call.has(3) &&
      (mxGetClassID(call.input(3)) != mxCHAR_CLASS || mxGetString(call.input(3), caller, kCallerBuffer) != 0))
    fail(kCallerInvalid);
  // The sentence outlives the call's objects: the host's error call is
  // made after they are gone.
  static char sentence[2048];
  std::unique_ptr<ImageUpscaler> upscaler;
  try {
    upscaler = velkor::model::buildUpscaler(velkor::model::readModel(velkor::host::StructValue(call.input(2)), caller));
  } catch (const velkor::model::ModelError& e) {
    std::snprintf(sentence, sizeof sentence, "%s", e.what());
    fail(sentence, kBadModelId);
  }
  call.setOutput(1, wrapInstance<ImageUpscaler>(std::move(upscaler)));
}

// The shipped models of the list in the first of the folders that holds
// one, as two texts of one line per model, the names and the patterns of
// their file names; both empty when no folder holds a list.
void shippedModels(const Call& call) {
  if (!call.has(2)) fail(kFoldersMissing);
  const mxArray* given = call.input(2);
  if (mxGetClassID(given) != mxCHAR_CLASS || mxGetM(given) > 1) fail(kFoldersInvalid);
  std::string text(mxGetNumberOfElements(given) + 1, '\0');
  if (mxGetString(given, text.data(), text.size()) != 0) fail(kFoldersInvalid);
  text.resize(std::strlen(text.c_str()));
  std::vector<std::string> folders;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end > start) folders.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  static char sentence[2048];
  std::string names, patterns;
  try {
    const std::string file = velkor::model::findShippedList(folders);
    if (!file.empty())
      for (const velkor::model::ShippedModel& m : velkor::model::readShippedList(file)) {
        names += (names.empty() ? "" : "\n") + m.name;
        patterns += (patterns.empty() ? "" : "\n") + m.pattern;
      }
  } catch (const velkor::model::ModelError& e) {
    std::snprintf(sentence, sizeof sentence, "%s", e.what());
    fail(sentence, kBadModelId);
  }
  call.setOutput(1, mxCreateString(names.c_str()));
  if (call.nlhs >= 2) call.setOutput(2, mxCreateString(patterns.c_str()));
}

// The image at `index`: a real, full array of one of the supported
// classes, M x N or M x N x 3.
struct ImageArg {
  const mxArray* array;
  PixelClass cls;
  ImageShape shape;
};

struct ImageMessages {
  int index;
  const char* missing;
  const char* wrongClass;
  const char* wrongShape;
  const char* empty;
};

constexpr ImageMessages kImage = {
    3, "Image (input 3) is missing.", "Image (input 3) must be a real uint8, uint16, single or double array.",
    "Image (input 3) must be grey (M x N) or RGB (M x N x 3).", "Image (input 3) must not be empty."};

// The array at `index`, present, real and full, and its class, one of the
// supported ones.
PixelClass classInput(const Call& call, const ImageMessages& msg) {
  if (!call.has(msg.index)) fail(msg.missing);
  const mxArray* a = call.input(msg.index);
  if (mxIsComplex(a) || mxIsSparse(a)) fail(msg.wrongClass);
  switch (mxGetClassID(a)) {
    case mxUINT8_CLASS:
      return PixelClass::kUint8;
    case mxUINT16_CLASS:
      return PixelClass::kUint16;
    case mxSINGLE_CLASS:
      return PixelClass::kSingle;
    case mxDOUBLE_CLASS:
      return PixelClass::kDouble;
    default:
      fail(msg.wrongClass);
  }
}

ImageArg imageInput(const Call& call, const ImageMessages& msg, bool rgbOnly, bool singleOnly) {
  const PixelClass cls = classInput(call, msg);
  const mxArray* a = call.input(msg.index);
  if (singleOnly && cls != PixelClass::kSingle) fail(msg.wrongClass);
  const mwSize ndim = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  const std::int64_t channels = ndim >= 3 ? static_cast<std::int64_t>(dims[2]) : 1;
  if (ndim > 3 || (channels != 1 && channels != 3) || (rgbOnly && channels != 3)) fail(msg.wrongShape);
  const ImageShape shape{static_cast<std::int64_t>(dims[0]), static_cast<std::int64_t>(dims[1]),
                         static_cast<int>(channels)};
  if (shape.rows == 0 || shape.cols == 0) fail(msg.empty);
  return {a, cls, shape};
}

mxClassID classId(PixelClass cls) {
  switch (cls) {
    case PixelClass::kUint8:
      return mxUINT8_CLASS;
    case PixelClass::kUint16:
      return mxUINT16_CLASS;
    case PixelClass::kSingle:
      return mxSINGLE_CLASS;
    default:
      return mxDOUBLE_CLASS;
  }
}

// A model whose result is not finite for an image without NaN (see
// NonFiniteResult): no image is returned.
constexpr const char* kNonFiniteId = "velkor:nonFinite";
constexpr const char* kUpscaleNonFinite =
    "The model's result is not finite (Inf or NaN) though Image (input 3) holds no NaN: its tables or "
    "back-projection step are beyond what single precision computes.";
constexpr const char* kJobNonFinite =
    "Job: The model's result is not finite (Inf or NaN) though Image (input 3) holds no NaN: its tables or "
    "back-projection step are beyond what single precision computes.";

void upscale(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  const ImageArg img = imageInput(call, kImage, false, false);
  const std::int64_t s = upscaler.scale();
  const ImageShape& in = img.shape;
  if (!enlargedFits(in.rows, in.cols, in.channels, s))
    fail("Image (input 3) is too large: its enlarged copy would hold more than 2^48 values.");
  const void* data = mxGetData(img.array);
  bool limit = true;
  if (img.cls == PixelClass::kSingle || img.cls == PixelClass::kDouble) {
    const velkor::pipeline::ValueRange range = velkor::pipeline::examine(data, img.cls, in.pixels() * in.channels);
    if (in.channels == 3 && !range.rgbAcceptable())
      fail("Image (input 3) is a floating-point RGB image, so its values must lie in 0..1.");
    if (range.anyHuge)
      fail("Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.");
    limit = range.withinUnit();
  }
  // The output is made once the pass is done: it is not needed before. The
  // whole job's memory, output included, is held against what the machine
  // allows first, so that a job that could not store its result fails
  // before its long work.
  const std::uint64_t outputBytes = velkor::bytesOf(
      velkor::bytesOf(static_cast<std::uint64_t>(in.pixels() * in.channels), s * s), classBytes(classId(img.cls)));
  velkor::requireMemory(velkor::sumBytes(outputBytes, upscaler.workingBytes(in)));
  std::optional<velkor::pipeline::RefinedImage> refined;
  try {
    refined.emplace(upscaler.refine(data, img.cls, in, velkor::Interrupt{interruptPending}));
  } catch (const velkor::pipeline::NonFiniteResult&) {
    fail(kUpscaleNonFinite, kNonFiniteId);
  }
  const std::int64_t dims[3] = {refined->outRows(), refined->outCols(), in.channels};
  mxArray* out = createNumeric(classId(img.cls), dims, in.channels == 3 ? 3 : 2);
  upscaler.finish(mxGetData(out), img.cls, *refined, limit);
  call.setOutput(1, out);
}

// The request of "job" and "plan": a real double scale, or [ROWS COLS] of
// which one may be NaN (the planner checks the values).
velkor::pipeline::UpscaleRequest requestInput(const Call& call, int index, const char* wrong) {
  const mxArray* a = call.input(index);
  const std::size_t count = mxGetNumberOfElements(a);
  if (mxGetClassID(a) != mxDOUBLE_CLASS || mxIsComplex(a) || mxIsSparse(a) || (count != 1 && count != 2)) fail(wrong);
  const double* v = static_cast<const double*>(mxGetData(a));
  velkor::pipeline::UpscaleRequest request;
  request.bySize = count == 2;
  if (request.bySize) {
    request.rows = v[0];
    request.cols = v[1];
  } else {
    request.scale = v[0];
  }
  return request;
}

// Refuses a request its plan refuses: the plan's sentence after `label`,
// with velkor:badScale for a request of the wrong values and
// velkor:outOfMemory for a result too large.
[[noreturn]] void refuse(const char* label, const velkor::pipeline::UpscalePlan& plan) {
  using Refusal = velkor::pipeline::UpscalePlan::Refusal;
  // Kept until the host's error call reads it, after the command's end.
  static std::string sentence;
  sentence = std::string(label) + ": " + plan.why;
  fail(sentence.c_str(), plan.refusal == Refusal::kBadRequest ? "velkor:badScale" : kOutOfMemoryId);
}

// The whole request on an image or a stack in one call: the plan with the
// instance's model (its scale, or any other scale or a target size
// through a bicubic resize of its result), the job, frame by frame, each
// on the instance's threads. Without input 4, the instance's own scale.
void job(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  static constexpr ImageMessages kJobImage = {
      3, "Job: Image (input 3) is missing.",
      "Job: Image (input 3) must be a real uint8, uint16, single or double array.",
      "Job: Image (input 3) must be M x N x C or a stack M x N x C x K, with C from 1 to 4.",
      "Job: Image (input 3) must not be empty."};
  const PixelClass cls = classInput(call, kJobImage);
  const mxArray* a = call.input(3);
  const mwSize ndim = mxGetNumberOfDimensions(a);
  const mwSize* dims = mxGetDimensions(a);
  velkor::pipeline::ImageDims image;
  image.rows = static_cast<std::int64_t>(dims[0]);
  image.cols = static_cast<std::int64_t>(dims[1]);
  const std::int64_t channels = ndim >= 3 ? static_cast<std::int64_t>(dims[2]) : 1;
  image.frames = ndim >= 4 ? static_cast<std::int64_t>(dims[3]) : 1;
  if (ndim > 4 || channels > 4) fail(kJobImage.wrongShape);
  if (image.rows == 0 || image.cols == 0 || channels == 0 || image.frames == 0) fail(kJobImage.empty);
  image.channels = static_cast<int>(channels);
  image.cls = cls;

  velkor::pipeline::UpscaleRequest request;
  request.alone = true;
  if (call.has(4))
    request = requestInput(call, 4, "Job: Scale or size (input 4) must be a real double scale or [ROWS COLS].");

  // The values the job takes, frame by frame: colour (grey with alpha
  // runs as colour) in 0..1, grey within the magnitude the pass sums.
  const void* data = mxGetData(a);
  if (cls == PixelClass::kSingle || cls == PixelClass::kDouble) {
    const std::int64_t plane = image.rows * image.cols;
    const int colour = channels >= 3 ? 3 : 1;
    const std::size_t frameBytes = static_cast<std::size_t>(plane * channels) * classBytes(classId(cls));
    for (std::int64_t f = 0; f < image.frames; ++f) {
      const void* frame = static_cast<const unsigned char*>(data) + static_cast<std::size_t>(f) * frameBytes;
      const velkor::pipeline::ValueRange range = velkor::pipeline::examine(frame, cls, plane * colour);
      if (channels >= 2 && !range.rgbAcceptable())
        fail("Job: Image (input 3) is a floating-point colour image, so its colour values must lie in 0..1.");
      if (range.anyHuge)
        fail("Job: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.");
    }
  }

  const velkor::pipeline::ModelScales model{{upscaler.scale()}, true};
  const velkor::pipeline::UpscalePlan plan =
      velkor::pipeline::planUpscale(request, model, image, static_cast<double>(velkor::memoryAvailable()));
  if (plan.refused()) refuse("Job", plan);

  mxArray* out = nullptr;
  const auto output = [&] {
    const std::int64_t outDims[4] = {plan.rows, plan.cols, plan.channels, image.frames};
    out = createNumeric(classId(cls), outDims, image.frames > 1 ? 4 : plan.channels > 1 ? 3 : 2);
    return mxGetData(out);
  };
  try {
    velkor::pipeline::runImageJob(plan, plan.modelScale == 0 ? nullptr : &upscaler, data, image, output,
                                  upscaler.threads(), velkor::Interrupt{interruptPending});
  } catch (const velkor::pipeline::NonFiniteResult&) {
    fail(kJobNonFinite, kNonFiniteId);
  }
  call.setOutput(1, out);
}

// The plan of a request before any model is chosen: the scale of the
// model to run (0 for none: the image itself) and the result's size
// [ROWS COLS], or the plan's refusal. Input 2 is the image's size, input 3
// the name of its class (one the module does not take is planned as the
// class of its width), input 5 the scales there are models of and input
// 6 whether they are one model, which every request that needs a model
// runs.
void planCommand(const Call& call) {
  constexpr const char* kBadSize =
      "Plan: Size (input 2) must be [M N], [M N C] or [M N C K] of positive whole numbers, with C from 1 to 4.";
  if (!call.has(2)) fail("Plan: Size (input 2) is missing.");
  const mxArray* sz = call.input(2);
  const std::size_t count = mxGetNumberOfElements(sz);
  if (mxGetClassID(sz) != mxDOUBLE_CLASS || mxIsComplex(sz) || mxIsSparse(sz) || count < 2 || count > 4) fail(kBadSize);
  const double* v = static_cast<const double*>(mxGetData(sz));
  for (std::size_t k = 0; k < count; ++k)
    if (!(v[k] >= 1 && v[k] <= static_cast<double>(kMaxValues) && v[k] == std::floor(v[k]))) fail(kBadSize);
  if (count >= 3 && v[2] > 4) fail(kBadSize);
  velkor::pipeline::ImageDims image;
  image.rows = static_cast<std::int64_t>(v[0]);
  image.cols = static_cast<std::int64_t>(v[1]);
  image.channels = count >= 3 ? static_cast<int>(v[2]) : 1;
  image.frames = count >= 4 ? static_cast<std::int64_t>(v[3]) : 1;

  constexpr const char* kBadClass = "Plan: Class (input 3) must be the name of a numeric or logical class.";
  if (!call.has(3)) fail("Plan: Class (input 3) is missing.");
  char name[16];
  if (mxGetClassID(call.input(3)) != mxCHAR_CLASS || mxGetString(call.input(3), name, sizeof name) != 0)
    fail(kBadClass);
  const std::string cls = name;
  if (cls == "uint8" || cls == "int8" || cls == "logical")
    image.cls = PixelClass::kUint8;
  else if (cls == "uint16" || cls == "int16")
    image.cls = PixelClass::kUint16;
  else if (cls == "single" || cls == "int32" || cls == "uint32")
    image.cls = PixelClass::kSingle;
  else if (cls == "double" || cls == "int64" || cls == "uint64")
    image.cls = PixelClass::kDouble;
  else
    fail(kBadClass);

  if (!call.has(4)) fail("Plan: Scale or size (input 4) is missing.");
  const velkor::pipeline::UpscaleRequest request =
      requestInput(call, 4, "Plan: Scale or size (input 4) must be a real double scale or [ROWS COLS].");

  constexpr const char* kBadScales =
      "Plan: Scales (input 5) must be a real double array of whole numbers from 1 to 100.";
  if (!call.has(5)) fail("Plan: Scales (input 5) is missing.");
  const mxArray* sc = call.input(5);
  if (mxGetClassID(sc) != mxDOUBLE_CLASS || mxIsComplex(sc) || mxIsSparse(sc)) fail(kBadScales);
  velkor::pipeline::ModelScales models;
  const double* scales = static_cast<const double*>(mxGetData(sc));
  for (std::size_t k = 0; k < mxGetNumberOfElements(sc); ++k) {
    if (!(scales[k] >= 1 && scales[k] <= velkor::limits::kMaxScale && scales[k] == std::floor(scales[k])))
      fail(kBadScales);
    models.scales.push_back(static_cast<int>(scales[k]));
  }

  constexpr const char* kBadOne = "Plan: One model (input 6) must be a logical or double scalar, true or false.";
  if (!call.has(6)) fail("Plan: One model (input 6) is missing.");
  const mxArray* one = call.input(6);
  if (mxGetNumberOfElements(one) != 1 || mxIsComplex(one) || mxIsSparse(one)) fail(kBadOne);
  if (mxGetClassID(one) == mxLOGICAL_CLASS) {
    models.single = *static_cast<const mxLogical*>(mxGetData(one));
  } else if (mxGetClassID(one) == mxDOUBLE_CLASS && (mxGetScalar(one) == 0 || mxGetScalar(one) == 1)) {
    models.single = mxGetScalar(one) == 1;
  } else {
    fail(kBadOne);
  }
  if (models.single && models.scales.size() != 1)
    fail("Plan: Scales (input 5) must hold the one model's scale when input 6 is true.");

  const velkor::pipeline::UpscalePlan plan =
      velkor::pipeline::planUpscale(request, models, image, static_cast<double>(velkor::memoryAvailable()));
  if (plan.refused()) refuse("Plan", plan);
  mxArray* scale = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
  *dataOf<double>(scale) = plan.modelScale;
  call.setOutput(1, scale);
  if (call.nlhs >= 2) {
    mxArray* size = mxCreateNumericMatrix(1, 2, mxDOUBLE_CLASS, mxREAL);
    dataOf<double>(size)[0] = static_cast<double>(plan.rows);
    dataOf<double>(size)[1] = static_cast<double>(plan.cols);
    call.setOutput(2, size);
  }
}

constexpr DataInput kPlane = VELKOR_DATA_INPUT("Plane", 3, "single", "M x N");

void enlarge(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  const float* in = singleData(call, kPlane, 0);
  const mxArray* plane = call.input(kPlane.index);
  if (mxGetNumberOfDimensions(plane) != 2) fail("Plane (input 3) must be a two-dimensional M x N array.");
  const std::int64_t m = mxGetM(plane), n = mxGetN(plane), s = upscaler.scale();
  if (!enlargedFits(m, n, 1, s))
    fail("Plane (input 3) is too large: its enlarged copy would hold more than 2^48 values.");
  const velkor::pipeline::Enlarger enlarger(m, n, s);
  // The output and the plane enlarged down the columns, together.
  const auto rows = static_cast<std::uint64_t>(m * s), cols = static_cast<std::uint64_t>(n);
  velkor::requireMemory(
      velkor::bytesOf(velkor::sumBytes(velkor::bytesOf(rows, cols * s), velkor::bytesOf(rows, cols)), sizeof(float)));
  mxArray* out = createSingle(m * s, n * s);
  enlarger.enlarge(dataOf<float>(out), in);
  call.setOutput(1, out);
}

// The bicubic shrink by the instance's scale, to ceil(M / scale) x
// ceil(N / scale).
void shrink(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  const float* in = singleData(call, kPlane, 0);
  const mxArray* plane = call.input(kPlane.index);
  if (mxGetNumberOfDimensions(plane) != 2) fail("Plane (input 3) must be a two-dimensional M x N array.");
  const std::int64_t m = mxGetM(plane), n = mxGetN(plane);
  if (m == 0 || n == 0) fail("Plane (input 3) must not be empty.");
  const velkor::pipeline::Shrinker shrinker(m, n, upscaler.scale());
  mxArray* out = createSingle(shrinker.outRows(), shrinker.outCols());
  shrinker.shrink(dataOf<float>(out), in);
  call.setOutput(1, out);
}

// The bicubic resize of an image of any number of channels to [ROWS COLS],
// in its class, on the instance's threads.
void resizeTo(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  static constexpr ImageMessages kResizeImage = {
      3, "Resize: Image (input 3) is missing.",
      "Resize: Image (input 3) must be a real uint8, uint16, single or double array.",
      "Resize: Image (input 3) must be M x N or M x N x C.", "Resize: Image (input 3) must not be empty."};
  const PixelClass cls = classInput(call, kResizeImage);
  const mxArray* a = call.input(3);
  const mwSize ndim = mxGetNumberOfDimensions(a);
  if (ndim > 3) fail(kResizeImage.wrongShape);
  const mwSize* dims = mxGetDimensions(a);
  const auto m = static_cast<std::int64_t>(dims[0]), n = static_cast<std::int64_t>(dims[1]);
  const std::int64_t channels = ndim == 3 ? static_cast<std::int64_t>(dims[2]) : 1;
  if (m == 0 || n == 0 || channels == 0) fail(kResizeImage.empty);

  if (!call.has(4)) fail("Resize: Size (input 4) is missing.");
  const mxArray* sz = call.input(4);
  constexpr const char* kBadSize =
      "Resize: Size (input 4) must be a real double [ROWS COLS] of two positive whole numbers.";
  if (mxGetClassID(sz) != mxDOUBLE_CLASS || mxIsComplex(sz) || mxIsSparse(sz) || mxGetNumberOfElements(sz) != 2)
    fail(kBadSize);
  const double* wanted = static_cast<const double*>(mxGetData(sz));
  for (int k = 0; k < 2; ++k)
    if (!(wanted[k] >= 1 && wanted[k] <= static_cast<double>(kMaxValues) && wanted[k] == std::floor(wanted[k])))
      fail(kBadSize);
  const auto rows = static_cast<std::int64_t>(wanted[0]), cols = static_cast<std::int64_t>(wanted[1]);
  if (rows > kMaxValues / cols || rows * cols > kMaxValues / channels)
    fail("Resize: the resized image would hold more than 2^48 values.");

  // The weighted sums of the resize stay finite for values within the
  // magnitude the whole-image job takes; beyond it (a double beyond the
  // range of single included) they would give Inf or NaN.
  if (cls == PixelClass::kSingle || cls == PixelClass::kDouble) {
    if (velkor::pipeline::examine(mxGetData(a), cls, m * n * channels).anyHuge)
      fail("Resize: Image (input 3) must not hold values (Inf included) of magnitude above 1e15; NaN passes through.");
  }

  const std::uint64_t outputBytes =
      velkor::bytesOf(velkor::bytesOf(static_cast<std::uint64_t>(rows * cols), static_cast<std::uint64_t>(channels)),
                      classBytes(classId(cls)));
  // The resizer holds the output and its own memory against what the
  // machine can give before it works out its taps.
  const velkor::pipeline::SizeResizer resizer(m, n, rows, cols, velkor::Interrupt{interruptPending}, outputBytes);
  const std::int64_t outDims[3] = {rows, cols, channels};
  mxArray* out = createNumeric(classId(cls), outDims, ndim == 3 ? 3 : 2);
  resizer.resizeImage(mxGetData(out), mxGetData(a), cls, channels, velkor::Interrupt{interruptPending});
  call.setOutput(1, out);
}

constexpr DataInput kRefined = VELKOR_DATA_INPUT("Refined plane", 3, "single", "scale M x scale N");
constexpr DataInput kLowRes = VELKOR_DATA_INPUT("Low-resolution plane", 4, "single", "M x N");
constexpr ScalarInput kProjectIterations = {5, "Iterations (input 5) is missing.",
                                            "Iterations (input 5) must be a whole number from 0 to 1000."};
constexpr ScalarInput kProjectStep = {6, "Step (input 6) is missing.", "Step (input 6) must be a finite real scalar."};

// Iterative back-projection of the refined plane onto the low-resolution
// plane, by the instance's scale, on a copy of the refined plane.
void backProject(const Call& call, const ImageUpscaler& upscaler) {
  const velkor::ThreadLimit threads(upscaler.threads());
  const float* refined = singleData(call, kRefined, 0);
  const mxArray* high = call.input(kRefined.index);
  if (mxGetNumberOfDimensions(high) != 2) fail("Refined plane (input 3) must be a two-dimensional M x N array.");
  const float* lowres = singleData(call, kLowRes, 0);
  const mxArray* low = call.input(kLowRes.index);
  if (mxGetNumberOfDimensions(low) != 2) fail("Low-resolution plane (input 4) must be a two-dimensional M x N array.");
  const std::int64_t m = mxGetM(low), n = mxGetN(low), s = upscaler.scale();
  if (m == 0 || n == 0) fail("Low-resolution plane (input 4) must not be empty.");
  const std::int64_t highM = mxGetM(high), highN = mxGetN(high);
  if (!enlargedFits(m, n, 1, s) || highM != m * s || highN != n * s)
    fail(
        "Refined plane (input 3) must be scale times the size of the low-resolution plane (input 4) "
        "in each dimension.");
  const std::int32_t iterations = wholeValue(call, kProjectIterations, 0, velkor::limits::kMaxRounds);
  const float step = static_cast<float>(finiteValue(call, kProjectStep));
  // The work buffers first: a call that cannot have them fails before its
  // output is made.
  velkor::pipeline::BackProjector projector(m, n, s);
  mxArray* out = createSingle(highM, highN);
  float* plane = dataOf<float>(out);
  std::memcpy(plane, refined, static_cast<std::size_t>(highM * highN) * sizeof(float));
  projector.run(plane, lowres, iterations, step, velkor::Interrupt{interruptPending});
  call.setOutput(1, out);
}

// The colour conversions of the job, on a single M x N x 3 image.
template <bool toYcc>
void convertColour(const Call& call, const ImageUpscaler&) {
  static constexpr ImageMessages kColour = {
      3, "Colour image (input 3) is missing.", "Colour image (input 3) must be a real single array.",
      "Colour image (input 3) must be M x N x 3.", "Colour image (input 3) must not be empty."};
  const ImageArg img = imageInput(call, kColour, true, true);
  const std::int64_t pixels = img.shape.pixels();
  const std::int64_t dims[3] = {img.shape.rows, img.shape.cols, 3};
  mxArray* out = createNumeric(mxSINGLE_CLASS, dims, 3);
  const float* a = static_cast<const float*>(mxGetData(img.array));
  float* b = dataOf<float>(out);
  namespace colour = velkor::pipeline::colour;
  for (std::int64_t i = 0; i < pixels; ++i) {
    const float x = a[i], y = a[i + pixels], z = a[i + 2 * pixels];
    if constexpr (toYcc) {
      const colour::Ycc v = colour::fromRgb(x, y, z);
      b[i] = v.y, b[i + pixels] = v.cb, b[i + 2 * pixels] = v.cr;
    } else {
      const colour::Rgb v = colour::toRgb(x, y, z);
      b[i] = v.r, b[i + pixels] = v.g, b[i + 2 * pixels] = v.b;
    }
  }
  call.setOutput(1, out);
}

constexpr velkor::gateways::ModelMessages kStageModel =
    velkor::gateways::modelMessages("Add stage", "stage", "handle", 3);

// Appends a stage, whose pass runs on what the stages before it give.
void addStage(const Call& call, ImageUpscaler& upscaler) {
  upscaler.addStage(velkor::gateways::readModel(call, kStageModel));
}

// The rounds of back-projection after the stage added last, and their step.
constexpr velkor::gateways::Sentence kIterationsInvalid = [] {
  velkor::gateways::Sentence s{};
  s << "Back-projection: Iterations (input 3) must be a whole number from 0 to " << velkor::limits::kMaxRounds << ".";
  return s;
}();

void setBackProjection(const Call& call, ImageUpscaler& upscaler) {
  constexpr ScalarInput kIterations = {3, "Back-projection: Iterations (input 3) is missing.", kIterationsInvalid.text};
  constexpr ScalarInput kStep = {4, "Back-projection: Step (input 4) is missing.",
                                 "Back-projection: Step (input 4) must be a finite real scalar."};
  velkor::pipeline::BackProjection rounds;
  rounds.iterations = wholeValue(call, kIterations, 0, velkor::limits::kMaxRounds);
  rounds.step = static_cast<float>(finiteValue(call, kStep));
  static_assert(velkor::pipeline::kMaxRoundsGrowth == 1e23, "the sentence names the bound");
  if (!velkor::pipeline::roundsStayFinite(rounds))
    fail(
        "Back-projection: Step (input 4) must keep |1 - step|^iterations at most 1e23, so that the rounds stay "
        "finite.");
  upscaler.setBackProjection(rounds);
}

// The threads of the instance's later jobs; 0 for as many as OpenMP gives.
void setThreads(const Call& call, ImageUpscaler& upscaler) {
  constexpr ScalarInput kThreads = {3, "Threads: Count (input 3) is missing.",
                                    "Threads: Count (input 3) must be a whole number from 0 to 1024."};
  upscaler.setThreads(wholeValue(call, kThreads, 0, velkor::limits::kMaxThreads));
}

// The commands that take no handle: a model built in one call, the list
// of shipped models, and the plan of a request.
constexpr FreeCommand kFreeCommands[] = {{"model", counts("Model", 3, 1), buildFromModel},
                                         {"shippedModels", counts("Shipped models", 2, 2), shippedModels},
                                         {"plan", counts("Plan", 6, 2), planCommand}};

// Every command refuses inputs and outputs beyond those it takes, before
// anything is read.
constexpr Gateway kGateway{build,
                           kScaleIndex,
                           kFreeCommands,
                           {{"job", counts("Job", 4, 1), job},
                            {"upscale", counts("Upscale", 3, 1), upscale},
                            {"enlarge", counts("Enlarge", 3, 1), enlarge},
                            {"shrink", counts("Shrink", 3, 1), shrink},
                            {"resize", counts("Resize", 4, 1), resizeTo},
                            {"backProject", counts("Back-project", 6, 1), backProject},
                            {"rgbToYCbCr", counts("RGB to YCbCr", 3, 1), convertColour<true>},
                            {"yCbCrToRgb", counts("YCbCr to RGB", 3, 1), convertColour<false>},
                            {"addStage", counts("Add stage", kStageModel.last(), 0), nullptr, addStage},
                            {"backProjection", counts("Back-projection", 4, 0), nullptr, setBackProjection},
                            {"threads", counts("Threads", 3, 0), nullptr, setThreads}}};

}  // namespace

extern "C" VELKOR_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  runGateway(kGateway, nlhs, plhs, nrhs, prhs);
}
