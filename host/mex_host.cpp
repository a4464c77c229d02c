// Compiled into each gateway, against the mex.h of the host it is built for.
#include "host/mex_host.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "memory/limits.hpp"
#include "parallel/threads.hpp"
#include "simd/level.hpp"

// How each host tells that an interrupt is pending. Octave's signal handler
// sets a flag that a MEX file may read; MATLAB answers through a function
// of its utility library, used when the build links that library; the
// stand-in host has a switch for the tests.
#if defined(HAVE_OCTAVE)
#include <quit.h>
#elif defined(MATLAB_MEX_FILE) && defined(VELKOR_MATLAB_INTERRUPTS)
extern "C" bool utIsInterruptPending(void);
#endif

namespace velkor::host {
namespace {

const mxArray* dataInput(const Call& call, const DataInput& in, bool classOk(mxClassID), std::int64_t needed) {
  if (!call.has(in.index)) fail(in.missing);
  const mxArray* a = call.input(in.index);
  if (mxIsComplex(a) || mxIsSparse(a) || !classOk(mxGetClassID(a))) fail(in.wrongClass);
  if (needed < 0 || static_cast<std::uint64_t>(mxGetNumberOfElements(a)) < static_cast<std::uint64_t>(needed))
    fail(in.tooFew);
  return a;
}

bool isSingle(mxClassID id) { return id == mxSINGLE_CLASS; }
bool isInt32(mxClassID id) { return id == mxINT32_CLASS; }
bool isByte(mxClassID id) { return id == mxLOGICAL_CLASS || id == mxUINT8_CLASS || id == mxINT8_CLASS; }
bool isNumeric(mxClassID id) {
  switch (id) {
    case mxLOGICAL_CLASS:
    case mxDOUBLE_CLASS:
    case mxSINGLE_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return true;
    default:
      return false;
  }
}

std::uint64_t classBytes(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

const float* singleData(const Call& call, const DataInput& in, std::int64_t needed) {
  return static_cast<const float*>(mxGetData(dataInput(call, in, isSingle, needed)));
}

const std::int32_t* int32Data(const Call& call, const DataInput& in, std::int64_t needed) {
  return static_cast<const std::int32_t*>(mxGetData(dataInput(call, in, isInt32, needed)));
}

const std::uint8_t* byteData(const Call& call, const DataInput& in, std::int64_t needed) {
  return static_cast<const std::uint8_t*>(mxGetData(dataInput(call, in, isByte, needed)));
}

std::int32_t scalarValue(const Call& call, const ScalarInput& in) {
  if (!call.has(in.index)) fail(in.missing);
  const mxArray* a = call.input(in.index);
  // The class and count are checked first: some hosts raise their own error
  // when asked for the scalar of an empty or non-numeric array.
  if (mxIsComplex(a) || mxIsSparse(a) || !isNumeric(mxGetClassID(a)) || mxGetNumberOfElements(a) != 1) fail(in.invalid);
  const double v = std::trunc(mxGetScalar(a));
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) fail(in.invalid);
  return static_cast<std::int32_t>(v);
}

std::int32_t wholeValue(const Call& call, const ScalarInput& in, std::int32_t lowest, std::int32_t highest) {
  if (call.has(in.index) && mxGetClassID(call.input(in.index)) == mxLOGICAL_CLASS) fail(in.invalid);
  const std::int32_t v = scalarValue(call, in);
  if (mxGetScalar(call.input(in.index)) != static_cast<double>(v) || v < lowest || v > highest) fail(in.invalid);
  return v;
}

double finiteValue(const Call& call, const ScalarInput& in) {
  if (!call.has(in.index)) fail(in.missing);
  const mxArray* a = call.input(in.index);
  if (mxIsComplex(a) || mxIsSparse(a) || !isNumeric(mxGetClassID(a)) || mxGetClassID(a) == mxLOGICAL_CLASS ||
      mxGetNumberOfElements(a) != 1)
    fail(in.invalid);
  const double v = mxGetScalar(a);
  if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) fail(in.invalid);
  return v;
}

namespace {

// An output is held against what the machine allows before the host is
// asked for it: the host zero-fills it, and an array the system cannot
// give would end the host instead of failing.
void requireOutput(std::int64_t values, std::uint64_t size) {
  requireMemory(bytesOf(static_cast<std::uint64_t>(values < 0 ? 0 : values), size));
}

}  // namespace

mxArray* createSingle(std::int64_t rows, std::int64_t cols) {
  requireOutput(rows * cols, sizeof(float));
  return mxCreateNumericMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols), mxSINGLE_CLASS, mxREAL);
}

mxArray* createLogical(std::int64_t rows, std::int64_t cols) {
  requireOutput(rows * cols, 1);
  return mxCreateLogicalMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(cols));
}

mxArray* createInt32Scalar(std::int32_t value) {
  mxArray* a = mxCreateNumericMatrix(1, 1, mxINT32_CLASS, mxREAL);
  *dataOf<std::int32_t>(a) = value;
  return a;
}

mxArray* createNumeric(mxClassID id, const std::int64_t* dims, int count) {
  mwSize sizes[3] = {0, 0, 0};
  std::uint64_t values = 1;
  for (int k = 0; k < count && k < 3; ++k) {
    sizes[k] = static_cast<mwSize>(dims[k]);
    values = bytesOf(values, static_cast<std::uint64_t>(dims[k]));
  }
  requireMemory(bytesOf(values, classBytes(id)));
  return mxCreateNumericArray(static_cast<mwSize>(count), sizes, id, mxREAL);
}

void describeBuild(const Call& call) {
  if (call.nrhs != 1) fail(kInfoInputs, kUsageId);
  if (call.nlhs > 5) fail(kInfoOutputs, kUsageId);
  const simd::LevelChoice& choice = simd::activeChoice();
  std::string built;
  for (int i = 0; i < simd::kLevelCount; ++i) {
    const auto level = static_cast<simd::Level>(i);
    if (!simd::levelBuilt(level)) continue;
    if (!built.empty()) built += ' ';
    built += simd::levelName(level);
  }
  mxArray* outputs[5] = {mxCreateString(simd::levelName(choice.level)), nullptr, nullptr, nullptr, nullptr};
  if (call.nlhs >= 2) outputs[1] = mxCreateString(simd::levelName(choice.best));
  if (call.nlhs >= 3) outputs[2] = mxCreateString(built.c_str());
  if (call.nlhs >= 4) {
    outputs[3] = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
    *dataOf<double>(outputs[3]) = omp_get_max_threads();
  }
  if (call.nlhs >= 5) {
    outputs[4] = mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL);
    *dataOf<double>(outputs[4]) = static_cast<double>(memoryAvailable());
  }
  for (int k = 0; k < 5 && outputs[k] != nullptr; ++k) call.setOutput(k + 1, outputs[k]);
}

void warnAboutLevelOnce() {
  static bool warned = false;
  const char* warning = simd::activeChoice().warning;
  if (warning == nullptr || warned) return;
  warned = true;
  mexWarnMsgIdAndTxt(kIsaUnavailableId, "%s", warning);
}

bool interruptPending() noexcept {
#if defined(HAVE_OCTAVE)
  return octave_interrupt_state > 0;
#elif defined(MATLAB_MEX_FILE) && defined(VELKOR_MATLAB_INTERRUPTS)
  return utIsInterruptPending();
#elif defined(VELKOR_STANDIN_MEX_H)
  return standinInterruptPending();
#else
  return false;
#endif
}

}  // namespace velkor::host
