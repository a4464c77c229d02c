// The layer over the host's MEX interface. Only the documented MEX calls are
// used, under their plain names (the hosts map them to their own variants),
// so the same source builds for Octave, MATLAB and the stand-in host.
#pragma once

#include <mex.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#if !defined(_WIN32)
#include <signal.h>
#endif

namespace velkor::host {

// Identifiers of the modules' errors, one for each kind of failure, so that
// a caller can catch a kind without matching the message text.
inline constexpr const char* kBadInputId = "velkor:badInput";      // an input (or output count) of a command
inline constexpr const char* kBadCommandId = "velkor:badCommand";  // the command is not a short string
inline constexpr const char* kUsageId = "velkor:usage";            // more inputs or outputs than a command takes
inline constexpr const char* kUnknownCommandId = "velkor:unknownCommand";
inline constexpr const char* kBadHandleId = "velkor:badHandle";  // missing, malformed or ended handle
inline constexpr const char* kOutOfMemoryId = "velkor:outOfMemory";

// A fixed message that ends the current command. The gateway catches it and
// hands the text and its identifier to the host's error call once, after
// every destructor of the command has run. Both must be string literals.
class UsageError : public std::exception {
 public:
  explicit UsageError(const char* message, const char* id = kBadInputId) noexcept : message_(message), id_(id) {}
  const char* what() const noexcept override { return message_; }
  const char* id() const noexcept { return id_; }

 private:
  const char* message_;
  const char* id_;
};

[[noreturn]] inline void fail(const char* message, const char* id = kBadInputId) { throw UsageError(message, id); }

// A message put together as the command runs (a file's name and why it
// cannot be read): copied into one buffer of the module, which outlives
// the command's objects until the host's error call has read it; a text
// longer than the buffer (8 KiB, more than any path) is cut. The host
// calls a module from one thread only. `id` must be a string literal.
[[noreturn]] void failText(const std::string& text, const char* id);

// Message of an allocation failure anywhere in a command.
inline constexpr const char* kOutOfMemory = "Not enough memory to complete the command.";

// The arguments of one call of mexFunction. Inputs and outputs are numbered
// from 1, input 1 being the command string.
struct Call {
  int nlhs;
  mxArray** plhs;
  int nrhs;
  const mxArray** prhs;

  bool has(int index) const noexcept { return index >= 1 && index <= nrhs; }
  const mxArray* input(int index) const noexcept { return prhs[index - 1]; }
  void setOutput(int index, mxArray* array) const noexcept { plhs[index - 1] = array; }
};

// Checks of the inputs a command reads, each failure with its own sentence.
struct DataInput {
  int index;
  const char* missing;
  const char* wrongClass;
  const char* tooFew;
};

struct ScalarInput {
  int index;
  const char* missing;
  const char* invalid;
};

// Fixed sentences for an input, put together at compile time.
#define VELKOR_DATA_INPUT(label, index, klass, count)                                                            \
  ::velkor::host::DataInput {                                                                                    \
    index, label " (input " #index ") is missing.", label " (input " #index ") must be a real " klass " array.", \
        label " (input " #index ") must hold at least " count " values."                                         \
  }
#define VELKOR_SCALAR_INPUT(label, index)                              \
  ::velkor::host::ScalarInput {                                        \
    index, label " (input " #index ") is missing.",                    \
        label " (input " #index                                        \
              ") must be a real, finite numeric scalar in the 32-bit " \
              "integer range."                                         \
  }

// The data of a real single input holding at least `needed` values.
const float* singleData(const Call& call, const DataInput& in, std::int64_t needed);
// The data of a real int32 input holding at least `needed` values.
const std::int32_t* int32Data(const Call& call, const DataInput& in, std::int64_t needed);
// The bytes of a real one-byte input (logical, uint8 or int8).
const std::uint8_t* byteData(const Call& call, const DataInput& in, std::int64_t needed);
// A real logical or numeric scalar that is 0 or 1, as true or false;
// `in.invalid` should say so.
bool flagValue(const Call& call, const ScalarInput& in);
// The text of a character row (a file's name), byte for byte as the host
// holds it (UTF-8 in Octave). `in.invalid` says what it must be.
std::string textValue(const Call& call, const ScalarInput& in);
// A numeric scalar truncated toward zero to a 32-bit signed integer.
std::int32_t scalarValue(const Call& call, const ScalarInput& in);
// A numeric scalar, not logical, that is a whole number in
// lowest..highest; `in.invalid` should say so.
std::int32_t wholeValue(const Call& call, const ScalarInput& in, std::int32_t lowest, std::int32_t highest);
// A real numeric scalar, not logical, that is finite and within the range
// of single precision; `in.invalid` should say so.
double finiteValue(const Call& call, const ScalarInput& in);

// Output arrays. Each is first held against memoryAvailable()
// (memory/limits.hpp), std::bad_alloc when it would not fit; beyond that
// the host raises its own error when it cannot create one.
mxArray* createSingle(std::int64_t rows, std::int64_t cols);
mxArray* createLogical(std::int64_t rows, std::int64_t cols);
mxArray* createInt32Scalar(std::int32_t value);
// A real numeric array of this class with `count` dimensions.
mxArray* createNumeric(mxClassID id, const std::int64_t* dims, int count);
// The bytes of one value of a numeric or logical class.
std::uint64_t classBytes(mxClassID id);

// The "info" command of every module, which takes no handle:
//   [level, best, built, threads, memory, limits] = module('info')
// the instruction-set level the module's core runs at, the best one this
// processor and build allow, the levels built into the module (their
// names, separated by spaces), the threads a call runs on by default, the
// bytes a call may still ask for (memory/limits.hpp), as a double, and the
// limits of what the system takes (limits/limits.hpp) as a double row:
// [threads rounds hashBits scale values].
inline constexpr const char* kInfoInputs = "Info: No inputs expected after the command.";
inline constexpr const char* kInfoOutputs = "Info: At most six outputs expected.";
void describeBuild(const Call& call);

// Once per module, through the host's warning call: when VELKOR_ISA asked
// for a level that cannot be used, that it was refused (identifier
// velkor:isaUnavailable).
void warnAboutLevelOnce();
inline constexpr const char* kIsaUnavailableId = "velkor:isaUnavailable";

// Whether the running command should stop: the user has asked the host to
// interrupt it (Ctrl-C), or SIGTERM or SIGHUP came during the call (see
// TerminationSignals). Only for the thread that called the module; a host
// without a way to tell of Ctrl-C answers only for those signals.
bool interruptPending() noexcept;

// Message and identifier of a command stopped by an interrupt, and of one
// stopped by a termination signal (the same identifier: callers stop alike).
inline constexpr const char* kInterruptedId = "velkor:interrupted";
inline constexpr const char* kInterrupted = "Interrupted by the user.";
inline constexpr const char* kTerminated = "Stopped by a termination signal.";

// For the length of a module call: SIGTERM and SIGHUP, which ask the host
// to end, also stop the running command, so that the host can act on them
// at once instead of after a job of minutes. The host's own handling is
// kept: the handler of this guard notes the signal and passes it on to the
// disposition it found (the host's handler is called; SIG_DFL is put back
// and the signal raised again, so the process ends as it would have); a
// signal the host ignores is left ignored and does not stop the command.
// When the host blocks such a signal on the calling thread and has a
// handler for it, the guard unblocks it there for the call: a host that
// takes its signals in a thread of its own (Octave's waits for them and
// calls the same handler that it installs) would otherwise see the signal
// only there. On Linux a signal sent to the process goes first to its
// main thread when that thread accepts it, which is where octave-cli runs
// its interpreter. Everything is restored when the guard ends. Only the
// outermost guard of nested calls acts; the host makes every call of a
// module from its one interpreter thread. On Windows (no SIGHUP, no
// sigaction) the guard does nothing.
class TerminationSignals {
 public:
  TerminationSignals() noexcept;
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Whether SIGTERM or SIGHUP came since the outermost guard began.
  static bool caught() noexcept;
  // After the guard of a command that such a signal stopped, before the
  // command's error is raised: lets the host act on the signal now. Octave
  // acts on pending signals at its next check, which after the error comes
  // in the callers' cleanup code (onCleanup), where it sets an exit aside;
  // so it is asked here, as its own builtins ask during long work, and may
  // end the process or unwind out of the module as its error call does.
  // Other hosts act on the signal in their handler: nothing to do.
  static void letHostAct();

 private:
#if !defined(_WIN32)
  bool outermost_ = false;
  sigset_t unblocked_;  // the signals this guard unblocked on its thread
#endif
};

template <class T>
T* dataOf(mxArray* array) noexcept {
  return static_cast<T*>(mxGetData(array));
}

}  // namespace velkor::host
