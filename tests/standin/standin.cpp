/*
 * Simulates a MEX host in memory, so that a test can run a module's entry and see what it did. The
 * test builds input arrays and passes them to call(), which installs a CallState behind gCall,
 * runs the entry and turns the outcome into a Result. Meanwhile the mx and mex functions at the
 * bottom work on that state: created arrays and warnings are recorded in it, and an error leaves
 * the entry as a HostError that call() catches. Only one call may be in progress at a time. Misuse
 * that the checks detect prints a message and aborts, which no handler in the module can swallow.
 */
#include "standin.hpp"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

struct mxArray_tag {
  mxClassID id = mxDOUBLE_CLASS;
  bool complex = false;
  std::vector<std::size_t> dims{0, 0};
  std::vector<unsigned char> data;  // exactly the element bytes, so overreads show up
  std::vector<unsigned char> imag;
  // A struct array: its field names, and its values element by element
  // (field k of element i at i * names + k; null where none was set).
  std::vector<std::string> fieldNames;
  // Each element owns its field values, so freeing a struct array frees everything stored in it.
  std::vector<standin::Array> fieldValues;
};

namespace standin {

// newArray sizes the data by this table, and the typed copies elsewhere rely on it: a class given
// too few bytes here would make mxGetScalar read past the data.
std::size_t elementSize(mxClassID id) {
  switch (id) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
      return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
      return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    default:
      return 8;  // cells and structs: one pointer-sized slot each
  }
}

namespace {

// One zero dimension makes the product 0, so a 0 x 5 array has no data bytes.
std::size_t count(const std::vector<std::size_t>& dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  return n;
}

// The state of the call in progress.
struct CallState {
  Module* module = nullptr;
  std::thread::id thread;
  // Owned by the call until it ends: call() hands over the arrays found in output slots and frees
  // the rest.
  std::vector<mxArray*> made;  // arrays created by the module during the call
  std::vector<std::string> warnings;
  long interruptPolls = 0;
};

// The text of a printf-style message, of any length.
std::string formatted(const char* format, va_list args) {
  // The measuring pass consumes args, so the writing pass needs its own copy.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null. A negative
  // length, meaning a format error, skips this and yields an empty text.
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
CallState* gCall = nullptr;
// Raised by newArray and lowered by ArrayDeleter, so both have to stay the only ways to make and
// free an array.
std::size_t gLive = 0;
long gInterruptAfter = -1;  // polls that answer "no" before the first "yes"; -1: never
long gRaisePoll = 0;        // the poll that raises gRaiseSignal first; 0: none
int gRaiseSignal = 0;

// Host operations are only valid on the thread that called the module,
// inside a call; anything else would crash a real host, so stop here.
CallState& current(const char* operation) {
  if (gCall == nullptr || gCall->thread != std::this_thread::get_id()) {
    std::fprintf(stderr, "stand-in host: %s called outside the module's call thread\n", operation);
    std::abort();
  }
  return *gCall;
}

// Reading an array is also what the tests do between calls; during a call
// it is only valid on the calling thread.
void reading(const char* operation) {
  // With no call in progress there is no thread to compare against, so the read goes through.
  if (gCall != nullptr) current(operation);
}

mxArray* newArray(mxClassID id, std::vector<std::size_t> dims, bool complex) {
  auto a = std::make_unique<mxArray_tag>();
  a->id = id;
  a->complex = complex;
  a->dims = std::move(dims);
  while (a->dims.size() > 2 && a->dims.back() == 1) a->dims.pop_back();
  // Sized from the dimensions and zero-filled. Dropping trailing ones beforehand (4 x 3 x 1
  // becomes 4 x 3) leaves the element count unchanged.
  a->data.assign(count(a->dims) * elementSize(id), 0);
  if (complex) a->imag.assign(a->data.size(), 0);
  // Counted only once nothing more can throw; a failed allocation above frees the array through
  // its unique_ptr and leaves the count as it was.
  ++gLive;
  return a.release();
}

// Like a real host, the stand-in raises its own error, and never returns,
// when it cannot create an array. The message fits the string's own room,
// so raising it needs no memory.
mxArray* madeByModule(mxClassID id, std::vector<std::size_t> dims, bool complex) {
  CallState& state = current("mxCreate");
  try {
    // Room is made before the array exists, because a push_back that failed afterwards would lose
    // the raw pointer. The capacity grows from 0 to 4, then to 12.
    if (state.made.size() == state.made.capacity()) state.made.reserve(2 * state.made.size() + 4);
    mxArray* a = newArray(id, std::move(dims), complex);
    state.made.push_back(a);  // cannot throw after the reserve
    return a;
  } catch (const std::bad_alloc&) {
    throw HostError("Out of memory.");
  }
}

// Copies the first element out of the raw bytes. The caller must have checked that the data is not
// empty and that T has the class's element size. 64-bit integers beyond 2^53 may be rounded by the
// conversion to double.
template <class T>
double first(const mxArray* a) {
  T v;
  std::memcpy(&v, a->data.data(), sizeof v);
  return static_cast<double>(v);
}

}  // namespace

// Deleting a struct array runs this again for each field value it holds, so nested arrays leave
// the live count too.
void ArrayDeleter::operator()(mxArray* a) const noexcept {
  if (a != nullptr) --gLive;
  delete a;
}

std::size_t liveArrays() { return gLive; }

void interruptAfterPolls(long polls) { gInterruptAfter = polls; }

void raiseAtPoll(long poll, int signal) {
  gRaisePoll = poll;
  gRaiseSignal = signal;
}

Array makeArray(mxClassID id, std::vector<std::size_t> dims, bool complex) {
  return Array(newArray(id, std::move(dims), complex));
}

Array makeString(const std::string& text) {
  Array a = makeArray(mxCHAR_CLASS, {text.empty() ? 0u : 1u, text.size()});
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    const mxChar c = static_cast<unsigned char>(text[i]);
    std::memcpy(a->data.data() + 2 * i, &c, 2);
  }
  return a;
}

Array makeDouble(double value) {
  Array a = makeArray(mxDOUBLE_CLASS, {1, 1});
  std::memcpy(a->data.data(), &value, 8);
  return a;
}

Array makeUint64(std::uint64_t value) {
  Array a = makeArray(mxUINT64_CLASS, {1, 1});
  std::memcpy(a->data.data(), &value, 8);
  return a;
}

Array makeSingle(std::size_t rows, std::size_t cols, const std::vector<float>& values) {
  Array a = makeArray(mxSINGLE_CLASS, {rows, cols});
  // Too few values leave the remaining elements zero, and surplus values are ignored.
  if (!a->data.empty()) std::memcpy(a->data.data(), values.data(), std::min(values.size() * 4, a->data.size()));
  return a;
}

Array makeInt32(std::size_t rows, std::size_t cols, const std::vector<std::int32_t>& values) {
  Array a = makeArray(mxINT32_CLASS, {rows, cols});
  if (!a->data.empty()) std::memcpy(a->data.data(), values.data(), std::min(values.size() * 4, a->data.size()));
  return a;
}

Array makeBytes(mxClassID id, std::size_t rows, std::size_t cols, const std::vector<std::uint8_t>& values) {
  Array a = makeArray(id, {rows, cols});
  // The limit is in bytes, not elements: a 1 x 2 array of a two-byte class takes up to four
  // values.
  if (!a->data.empty()) std::memcpy(a->data.data(), values.data(), std::min(values.size(), a->data.size()));
  return a;
}

Array makeCell() { return makeArray(mxCELL_CLASS, {1, 1}); }

Array makeStruct(std::vector<std::size_t> dims, const std::vector<std::string>& names) {
  Array a = makeArray(mxSTRUCT_CLASS, std::move(dims));
  a->fieldNames = names;
  a->fieldValues.resize(count(a->dims) * names.size());
  return a;
}

// Takes ownership of the value and frees whatever the slot held before.
void setField(mxArray* structs, std::size_t index, const std::string& name, Array value) {
  const auto it = std::find(structs->fieldNames.begin(), structs->fieldNames.end(), name);
  if (it == structs->fieldNames.end()) {
    structs->fieldNames.push_back(name);
    // A new field widens every element's run, so all values move to new places. Going from 2 to 3
    // fields, field 0 of element 1 moves from slot 2 to slot 3, and the new field's slots 2, 5 and
    // so on start out null.
    std::vector<Array> values(count(structs->dims) * structs->fieldNames.size());
    const std::size_t old = structs->fieldNames.size() - 1;
    for (std::size_t i = 0; old > 0 && i < count(structs->dims); ++i)
      for (std::size_t k = 0; k < old; ++k) values[i * (old + 1) + k] = std::move(structs->fieldValues[i * old + k]);
    structs->fieldValues = std::move(values);
  }
  // Searched again because adding a name may have invalidated the first iterator.
  const std::size_t k = static_cast<std::size_t>(
      std::find(structs->fieldNames.begin(), structs->fieldNames.end(), name) - structs->fieldNames.begin());
  // The at() throws std::out_of_range when the index lies past the last element.
  structs->fieldValues.at(index * structs->fieldNames.size() + k) = std::move(value);
}

void removeField(mxArray* structs, const std::string& name) {
  const auto it = std::find(structs->fieldNames.begin(), structs->fieldNames.end(), name);
  if (it == structs->fieldNames.end()) return;
  const std::size_t gone = static_cast<std::size_t>(it - structs->fieldNames.begin()), n = structs->fieldNames.size();
  std::vector<Array> values;
  // The remainder is the slot's field number. With 3 fields and field 1 removed, slots 1 and 4 are
  // left behind and 0, 2, 3 and 5 close up in order.
  for (std::size_t i = 0; i < structs->fieldValues.size(); ++i)
    if (i % n != gone) values.push_back(std::move(structs->fieldValues[i]));
  structs->fieldNames.erase(it);
  structs->fieldValues = std::move(values);
}

Result call(Module& module, int nlhs, const std::vector<const mxArray*>& inputs) {
  if (gCall != nullptr) {
    std::fprintf(stderr, "stand-in host: nested module call\n");
    std::abort();
  }
  CallState state;
  state.module = &module;
  state.thread = std::this_thread::get_id();
  gCall = &state;

  // Exactly max(nlhs, 1) slots, so a store past them is a heap overflow.
  const int slots = std::max(nlhs, 1);
  // The slots start as null, which is how the loop below recognises one the module did not fill.
  auto plhs = std::make_unique<mxArray*[]>(static_cast<std::size_t>(slots));
  Result result;
  try {
    module.entry(nlhs, plhs.get(), static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
  } catch (const HostError& e) {
    result.error = e.what();
    result.errorId = e.id();
  }
  // Polls and warnings are kept for failed calls too, so a test can inspect what preceded the
  // error.
  result.interruptPolls = state.interruptPolls;
  gCall = nullptr;
  result.warnings = std::move(state.warnings);

  // Outputs of a successful call pass to the caller; everything else the
  // module made is freed, as the host frees temporaries.
  if (result.ok()) {
    // Stops at the first empty slot: if slot 0 is filled, slot 1 null and slot 2 filled, only one
    // output is returned and the third array is freed with the temporaries.
    for (int i = 0; i < slots && plhs[i] != nullptr; ++i) {
      auto it = std::find(state.made.begin(), state.made.end(), plhs[i]);
      // Reached by storing an input array, and also by storing one array in two slots, since the
      // first slot already took it off the list.
      if (it == state.made.end()) {
        std::fprintf(stderr, "stand-in host: output %d was not made by the module\n", i + 1);
        std::abort();
      }
      state.made.erase(it);
      result.outputs.emplace_back(plhs[i]);
    }
  }
  // After an error nothing was taken off the list, so even arrays already stored in slots are
  // freed here.
  for (mxArray* a : state.made) ArrayDeleter()(a);
  return result;
}

}  // namespace standin

using standin::current;
using standin::reading;

extern "C" {

int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  reading("mxGetString");
  if (a->id != mxCHAR_CLASS) return 1;
  const std::size_t n = standin::count(a->dims);
  // A text of 5 characters needs a length of at least 6 because of the terminator.
  if (n + 1 > length) return 1;  // too long: nothing is written
  for (std::size_t i = 0; i < n; ++i) {
    mxChar c;
    std::memcpy(&c, a->data.data() + 2 * i, 2);
    // Keeps only the low byte of each character, which reverses the widening in makeString.
    buffer[i] = static_cast<char>(c);
  }
  buffer[n] = '\0';
  return 0;
}

double mxGetScalar(const mxArray* a) {
  reading("mxGetScalar");
  // Rejects empty data first, so the typed reads below have at least one whole element to copy.
  if (a->data.empty() || a->id == mxCELL_CLASS || a->id == mxSTRUCT_CLASS)
    throw standin::HostError("mxGetScalar: not a numeric array with at least one element");
  switch (a->id) {
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS:
      return standin::first<std::uint8_t>(a);
    case mxINT8_CLASS:
      return standin::first<std::int8_t>(a);
    case mxCHAR_CLASS:
    case mxUINT16_CLASS:
      return standin::first<std::uint16_t>(a);
    case mxINT16_CLASS:
      return standin::first<std::int16_t>(a);
    case mxSINGLE_CLASS:
      return standin::first<float>(a);
    case mxINT32_CLASS:
      return standin::first<std::int32_t>(a);
    case mxUINT32_CLASS:
      return standin::first<std::uint32_t>(a);
    case mxINT64_CLASS:
      return standin::first<std::int64_t>(a);
    case mxUINT64_CLASS:
      return standin::first<std::uint64_t>(a);
    default:
      return standin::first<double>(a);
  }
}

void* mxGetData(const mxArray* a) {
  reading("mxGetData");
  // The pointer leads into the array's own bytes, so writes through it change the array and it
  // must not outlive it.
  return a->data.empty() ? nullptr : const_cast<unsigned char*>(a->data.data());
}

std::size_t mxGetM(const mxArray* a) {
  reading("mxGetM");
  return a->dims[0];
}

std::size_t mxGetN(const mxArray* a) {
  reading("mxGetN");
  std::size_t n = 1;
  // All dimensions after the first are folded together: a 2 x 3 x 4 array reports 2 rows and 12
  // columns.
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}

std::size_t mxGetNumberOfElements(const mxArray* a) {
  reading("mxGetNumberOfElements");
  return standin::count(a->dims);
}

mwSize mxGetNumberOfDimensions(const mxArray* a) {
  reading("mxGetNumberOfDimensions");
  return a->dims.size();
}

const mwSize* mxGetDimensions(const mxArray* a) {
  reading("mxGetDimensions");
  return a->dims.data();
}

int mxGetFieldNumber(const mxArray* a, const char* name) {
  reading("mxGetFieldNumber");
  for (std::size_t k = 0; k < a->fieldNames.size(); ++k)
    if (a->fieldNames[k] == name) return static_cast<int>(k);
  return -1;
}

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name) {
  reading("mxGetField");
  const int k = a->id == mxSTRUCT_CLASS ? mxGetFieldNumber(a, name) : -1;
  // Null can mean not a struct, no such field, an index out of range or, from the line below, a
  // field never set.
  if (k < 0 || index >= standin::count(a->dims)) return nullptr;
  return a->fieldValues[index * a->fieldNames.size() + static_cast<std::size_t>(k)].get();
}

mxClassID mxGetClassID(const mxArray* a) {
  reading("mxGetClassID");
  return a->id;
}

bool mxIsComplex(const mxArray* a) {
  reading("mxIsComplex");
  return a->complex;
}

bool mxIsSparse(const mxArray*) {
  reading("mxIsSparse");
  return false;
}

mxArray* mxCreateNumericMatrix(mwSize rows, mwSize cols, mxClassID id, mxComplexity complexity) {
  return standin::madeByModule(id, {rows, cols}, complexity == mxCOMPLEX);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID id, mxComplexity complexity) {
  // Missing dimensions are padded with 1 up to two, so a single dimension of 5 gives 5 x 1; mxGetM
  // and mxGetN count on at least one being there.
  std::vector<std::size_t> sizes(dims, dims + ndim);
  while (sizes.size() < 2) sizes.push_back(1);
  return standin::madeByModule(id, std::move(sizes), complexity == mxCOMPLEX);
}

mxArray* mxCreateLogicalMatrix(mwSize rows, mwSize cols) {
  return standin::madeByModule(mxLOGICAL_CLASS, {rows, cols}, false);
}

mxArray* mxCreateString(const char* text) {
  const std::size_t n = std::strlen(text);
  mxArray* a = standin::madeByModule(mxCHAR_CLASS, {n == 0 ? 0u : 1u, n}, false);
  for (std::size_t i = 0; i < n; ++i) {
    const mxChar c = static_cast<unsigned char>(text[i]);
    std::memcpy(a->data.data() + 2 * i, &c, 2);
  }
  return a;
}

void mexErrMsgTxt(const char* message) {
  current("mexErrMsgTxt");
  throw standin::HostError(message);
}

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  current("mexErrMsgIdAndTxt");
  va_list args;
  va_start(args, format);
  // The text is built before va_end, and va_end runs before the throw, which leaves the function
  // for good.
  std::string message = standin::formatted(format, args);
  va_end(args);
  throw standin::HostError(std::move(message), id);
}

bool standinInterruptPending(void) {
  standin::CallState& state = current("standinInterruptPending");
  // Counted before the comparisons, so the first question is poll 1. With a limit of 2, polls 1
  // and 2 answer no and poll 3 answers yes.
  ++state.interruptPolls;
  // The equality test raises the signal once per call, before this poll's answer is worked out.
  if (standin::gRaisePoll > 0 && state.interruptPolls == standin::gRaisePoll) std::raise(standin::gRaiseSignal);
  return standin::gInterruptAfter >= 0 && state.interruptPolls > standin::gInterruptAfter;
}

void mexWarnMsgTxt(const char* message) { current("mexWarnMsgTxt").warnings.emplace_back(message); }

void mexWarnMsgIdAndTxt(const char* id, const char* format, ...) {
  standin::CallState& state = current("mexWarnMsgIdAndTxt");
  va_list args;
  va_start(args, format);
  // Identifier and text are stored as one string: id "a:b" with "n=%d" and 3 gives "a:b: n=3".
  state.warnings.push_back(std::string(id) + ": " + standin::formatted(format, args));
  va_end(args);
}

// The count lives in the Module, not in the call's state, so it carries over from one call to the
// next.
void mexLock(void) { ++current("mexLock").module->locks; }

void mexUnlock(void) {
  standin::Module& m = *current("mexUnlock").module;
  if (m.locks == 0) {
    std::fprintf(stderr, "stand-in host: %s unlocked more often than locked\n", m.name);
    std::abort();
  }
  --m.locks;
}

}  // extern "C"
