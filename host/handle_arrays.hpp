// The host side of handles: the 1 x 1 uint64 array that "new" hands out and
// every later command passes back, the module lock each live instance
// holds, and the sentences of a missing, malformed or ended handle. The
// registry of live records behind the values is handle/instance_handle.hpp.
#pragma once

#include <cstdint>
#include <memory>

#include "handle/instance_handle.hpp"
#include "host/mex_host.hpp"

namespace velkor::host {

inline constexpr const char* kNoHandle = "Second input should be a class instance handle.";
inline constexpr const char* kNotUint64Scalar = "Input must be a real uint64 scalar.";
inline constexpr const char* kHandleNotValid = "Handle not valid.";

// Takes one module lock and hands out the handle of the instance. If the
// handle cannot be made, the instance is destroyed and no lock is kept.
template <class T>
mxArray* wrapInstance(std::unique_ptr<T> instance) {
  mxArray* handle = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  *dataOf<std::uint64_t>(handle) = HandleRegistry<T>::get().add(std::move(instance));
  mexLock();
  return handle;
}

template <class T>
InstanceHandle<T>& handleToRecord(const mxArray* array) {
  if (mxGetNumberOfElements(array) != 1 || mxGetClassID(array) != mxUINT64_CLASS || mxIsComplex(array))
    fail(kNotUint64Scalar, kBadHandleId);
  // Read the bits directly: a conversion through double would lose them.
  const std::uint64_t value = *static_cast<const std::uint64_t*>(mxGetData(array));
  InstanceHandle<T>* record = HandleRegistry<T>::get().find(value);
  if (record == nullptr) fail(kHandleNotValid, kBadHandleId);
  return *record;
}

template <class T>
T& handleToInstance(const mxArray* array) {
  return *handleToRecord<T>(array).instance();
}

// Destroys the instance and its record and releases one module lock.
template <class T>
void destroyHandle(const mxArray* array) {
  InstanceHandle<T>& record = handleToRecord<T>(array);
  HandleRegistry<T>::get().retire(&record);
  mexUnlock();
}

}  // namespace velkor::host
