// Compiled into each gateway, against the mex.h of the host it is built for.
#include "host/mex_host.hpp"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

#include "limits/limits.hpp"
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

bool flagValue(const Call& call, const ScalarInput& in) {
  if (!call.has(in.index)) fail(in.missing);
  const mxArray* a = call.input(in.index);
  if (mxIsComplex(a) || mxIsSparse(a) || !isNumeric(mxGetClassID(a)) || mxGetNumberOfElements(a) != 1) fail(in.invalid);
  const double v = mxGetScalar(a);
  if (v != 0.0 && v != 1.0) fail(in.invalid);
  return v == 1.0;
}

std::string textValue(const Call& call, const ScalarInput& in) {
  if (!call.has(in.index)) fail(in.missing);
  const mxArray* a = call.input(in.index);
  if (mxGetClassID(a) != mxCHAR_CLASS || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1) fail(in.invalid);
  // Room for characters of up to four bytes each, for a host that converts
  // its characters to a multibyte encoding.
  std::vector<char> text(4 * mxGetN(a) + 1);
  if (mxGetString(a, text.data(), text.size()) != 0) fail(in.invalid);
  return std::string(text.data());
}

void failText(const std::string& text, const char* id) {
  static char buffer[8192];
  const std::size_t n = text.size() < sizeof buffer - 1 ? text.size() : sizeof buffer - 1;
  text.copy(buffer, n);
  buffer[n] = '\0';
  throw UsageError(buffer, id);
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
  mwSize sizes[4] = {0, 0, 0, 0};
  std::uint64_t values = 1;
  for (int k = 0; k < count && k < 4; ++k) {
    sizes[k] = static_cast<mwSize>(dims[k]);
    values = bytesOf(values, static_cast<std::uint64_t>(dims[k]));
  }
  requireMemory(bytesOf(values, classBytes(id)));
  return mxCreateNumericArray(static_cast<mwSize>(count), sizes, id, mxREAL);
}

void describeBuild(const Call& call) {
  if (call.nrhs != 1) fail(kInfoInputs, kUsageId);
  if (call.nlhs > 6) fail(kInfoOutputs, kUsageId);
  const simd::LevelChoice& choice = simd::activeChoice();
  std::string built;
  for (int i = 0; i < simd::kLevelCount; ++i) {
    const auto level = static_cast<simd::Level>(i);
    if (!simd::levelBuilt(level)) continue;
    if (!built.empty()) built += ' ';
    built += simd::levelName(level);
  }
  mxArray* outputs[6] = {mxCreateString(simd::levelName(choice.level)), nullptr, nullptr, nullptr, nullptr, nullptr};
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
  if (call.nlhs >= 6) {
    const double values[] = {limits::kMaxThreads, limits::kMaxRounds, limits::kMaxHashBits, limits::kMaxScale,
                             static_cast<double>(limits::kMaxValues)};
    outputs[5] = mxCreateNumericMatrix(1, 5, mxDOUBLE_CLASS, mxREAL);
    std::memcpy(dataOf<double>(outputs[5]), values, sizeof values);
  }
  for (int k = 0; k < 6 && outputs[k] != nullptr; ++k) call.setOutput(k + 1, outputs[k]);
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
  const bool host = octave_interrupt_state > 0;
#elif defined(MATLAB_MEX_FILE) && defined(VELKOR_MATLAB_INTERRUPTS)
  const bool host = utIsInterruptPending();
#elif defined(VELKOR_STANDIN_MEX_H)
  const bool host = standinInterruptPending();
#else
  const bool host = false;
#endif
  return host || TerminationSignals::caught();
}

#if defined(_WIN32)

TerminationSignals::TerminationSignals() noexcept = default;
TerminationSignals::~TerminationSignals() = default;
bool TerminationSignals::caught() noexcept { return false; }
void TerminationSignals::letHostAct() {}

#else

namespace {

constexpr int kSignalCount = 2;
constexpr int kSignals[kSignalCount] = {SIGTERM, SIGHUP};

// Set by the handler, on whatever thread the signal came to; read by the
// calling thread. A lock-free atomic is safe to store in a signal handler.
std::atomic<bool> gCaught{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's flag must be lock-free");

// The dispositions the outermost guard found, and whether it put its own
// handler in their place. Written only while no handler of this module is
// installed, so the handler reads them unchanged.
struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount] = {false, false};
int gDepth = 0;  // guards alive; calls come from the host's one thread

int slotOf(int sig) noexcept { return sig == kSignals[0] ? 0 : 1; }

bool isFunction(const struct sigaction& action) noexcept {
  return (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

// Only async-signal-safe calls here.
void noteAndPassOn(int sig, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  gCaught.store(true, std::memory_order_relaxed);
  const struct sigaction& previous = gPrevious[slotOf(sig)];
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    previous.sa_sigaction(sig, info, context);
  } else if (previous.sa_handler == SIG_DFL) {
    // The default action of both signals ends the process: it is put back
    // and the signal raised again, blocked until this handler returns.
    sigaction(sig, &previous, nullptr);
    raise(sig);
  } else if (previous.sa_handler != SIG_IGN) {
    previous.sa_handler(sig);
  }
  errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals() noexcept {
  sigemptyset(&unblocked_);
  if (gDepth++ > 0) return;
  outermost_ = true;
  gCaught.store(false, std::memory_order_relaxed);

  sigset_t blocked;
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0) sigemptyset(&blocked);
  for (int k = 0; k < kSignalCount; ++k) {
    const int sig = kSignals[k];
    gInstalled[k] = false;
    if (sigaction(sig, nullptr, &gPrevious[k]) != 0) continue;
    const struct sigaction& previous = gPrevious[k];
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction ours = {};
    ours.sa_sigaction = noteAndPassOn;
    ours.sa_flags = SA_SIGINFO | SA_RESTART;
    ours.sa_mask = previous.sa_mask;  // what the host's handler expects blocked while it runs
    if (sigaction(sig, &ours, nullptr) != 0) continue;
    gInstalled[k] = true;
    if (isFunction(previous) && sigismember(&blocked, sig) == 1) sigaddset(&unblocked_, sig);
  }
  pthread_sigmask(SIG_UNBLOCK, &unblocked_, nullptr);
}

TerminationSignals::~TerminationSignals() {
  --gDepth;
  if (!outermost_) return;
  // Blocked again first, so that from here on a signal takes the host's
  // way; the handler passes on whatever still comes to it.
  pthread_sigmask(SIG_BLOCK, &unblocked_, nullptr);
  for (int k = 0; k < kSignalCount; ++k)
    if (gInstalled[k]) sigaction(kSignals[k], &gPrevious[k], nullptr);
}

bool TerminationSignals::caught() noexcept { return gCaught.load(std::memory_order_relaxed); }

void TerminationSignals::letHostAct() {
#if defined(HAVE_OCTAVE)
  octave_quit();
#endif
}

#endif

}  // namespace velkor::host
