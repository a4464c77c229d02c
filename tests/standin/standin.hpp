// Test-side view of the stand-in host: build input arrays, call a module's
// entry the way the host does, and observe what came back.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

// What the host's error call throws. Like the error of a real host, it
// derives from std::exception, so a module that swallows std::exception
// around host calls is caught out.
class HostError : public std::exception {
 public:
  explicit HostError(std::string message, std::string id = {}) : message_(std::move(message)), id_(std::move(id)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& id() const noexcept { return id_; }

 private:
  std::string message_, id_;
};

struct ArrayDeleter {
  void operator()(mxArray* a) const noexcept;
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

using Entry = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

struct Module {
  const char* name;
  Entry entry;
  int locks = 0;
};

struct Result {
  std::vector<Array> outputs;        // the filled output slots, in order
  std::optional<std::string> error;  // the message of the host's error call
  std::string errorId;               // its identifier, when it had one
  long interruptPolls = 0;           // how often the module asked for an interrupt
  std::vector<std::string> warnings;
  bool ok() const { return !error.has_value(); }
  const mxArray* out(std::size_t i) const { return i < outputs.size() ? outputs[i].get() : nullptr; }
};

// Calls the module's entry with these inputs and nlhs outputs asked for. As
// in the real host, max(nlhs, 1) output slots exist, arrays made during a
// failed call are discarded, and arrays not stored in a slot are freed.
Result call(Module& module, int nlhs, const std::vector<const mxArray*>& inputs);

// Input arrays.
// Bytes of one value of a class (cells and structs: one pointer-sized slot).
std::size_t elementSize(mxClassID id);

Array makeArray(mxClassID id, std::vector<std::size_t> dims, bool complex = false);
Array makeString(const std::string& text);
Array makeDouble(double value);
Array makeUint64(std::uint64_t value);
Array makeSingle(std::size_t rows, std::size_t cols, const std::vector<float>& values);
Array makeInt32(std::size_t rows, std::size_t cols, const std::vector<std::int32_t>& values);
Array makeBytes(mxClassID id, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& values);
Array makeCell();
// A struct array of these dimensions and fields, none of them set; a field
// set that it does not have is added to every element.
Array makeStruct(std::vector<std::size_t> dims, const std::vector<std::string>& names);
void setField(mxArray* structs, std::size_t index, const std::string& name, Array value);
void removeField(mxArray* structs, const std::string& name);

// Reading arrays back.
template <class T>
T* data(const mxArray* a) {
  return static_cast<T*>(mxGetData(a));
}
template <class T>
std::vector<T> values(const mxArray* a) {
  const T* p = data<T>(a);
  return std::vector<T>(p, p + mxGetNumberOfElements(a));
}

// Host arrays alive at the moment (inputs, outputs and temporaries).
std::size_t liveArrays();

// From now on, every call answers the module's first `polls` questions
// whether an interrupt is pending with no and the later ones with yes, as
// if the user pressed Ctrl-C during the call; -1 (the default) never
// interrupts.
void interruptAfterPolls(long polls);

// From now on, at the poll-th question of every call whether an interrupt
// is pending (counting from 1), the stand-in first raises `signal` on the
// calling thread, as if it came from outside during the call; a poll of 0
// (the default) raises nothing.
void raiseAtPoll(long poll, int signal);

}  // namespace standin
