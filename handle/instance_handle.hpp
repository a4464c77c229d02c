// Handles: a MATLAB script cannot hold a native object, so "new" hands out a
// 1 x 1 uint64 array holding the address of an InstanceHandle record that
// owns the instance.
//
// Every module keeps a registry of the records it has built for its class.
// A handle is looked up there before its memory is touched, so zero, made-up
// numbers, handles of another module and stale handles are all rejected
// without reading memory that is not a live record. A destroyed record's
// memory is kept for the life of the module, so that no later record can be
// built at the same address and bring a stale copy of a handle back to life.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <unordered_set>
#include <vector>

#include "host/mex_host.hpp"

namespace velkor {

inline constexpr std::uint32_t kHandleSignature = 0x564C4B52u;  // "VLKR"

inline constexpr const char* kNotUint64Scalar = "Input must be a real uint64 scalar.";
inline constexpr const char* kHandleNotValid = "Handle not valid.";

template <class T>
class InstanceHandle {
 public:
  explicit InstanceHandle(std::unique_ptr<T> instance)
      : typeName_(copyName(typeid(T).name())), instance_(instance.release()) {
    signature_ = kHandleSignature;
  }
  InstanceHandle(const InstanceHandle&) = delete;
  InstanceHandle& operator=(const InstanceHandle&) = delete;
  ~InstanceHandle() { destroy(); }

  bool isLive() const noexcept {
    return signature_ == kHandleSignature && typeName_ != nullptr &&
           std::strcmp(typeName_.get(), typeid(T).name()) == 0;
  }

  T* instance() const noexcept { return instance_; }

  // Ends the record: clears the signature, destroys the instance and
  // releases the name. Safe to call more than once.
  void destroy() noexcept {
    signature_ = 0;
    delete instance_;
    instance_ = nullptr;
    typeName_.reset();
  }

 private:
  static std::unique_ptr<char[]> copyName(const char* name) {
    const std::size_t n = std::strlen(name) + 1;
    auto copy = std::make_unique<char[]>(n);
    std::memcpy(copy.get(), name, n);
    return copy;
  }

  std::uint32_t signature_ = 0;
  std::unique_ptr<char[]> typeName_;
  T* instance_;
};

template <class T>
class HandleRegistry {
 public:
  static HandleRegistry& get() {
    static HandleRegistry registry;
    return registry;
  }

  // Builds a live record that owns the instance. On failure nothing is
  // registered and the instance has been destroyed.
  InstanceHandle<T>* add(std::unique_ptr<T> instance) {
    // Room for one more record, grown geometrically: records are never
    // released, so growing by one would copy them all at every "new".
    if (records_.size() == records_.capacity()) records_.reserve(2 * records_.size() + 16);
    auto record = std::make_unique<InstanceHandle<T>>(std::move(instance));
    live_.insert(record.get());
    records_.push_back(std::move(record));  // cannot throw after the reserve
    return records_.back().get();
  }

  // The live record at this address, or null. Only addresses are compared.
  InstanceHandle<T>* find(std::uint64_t address) const noexcept {
    const auto it = live_.find(reinterpret_cast<InstanceHandle<T>*>(
        static_cast<std::uintptr_t>(address)));
    return it == live_.end() ? nullptr : *it;
  }

  // Destroys the record's instance; its memory stays reserved.
  void retire(InstanceHandle<T>* record) noexcept {
    live_.erase(record);
    record->destroy();
  }

  std::size_t liveCount() const noexcept { return live_.size(); }

 private:
  HandleRegistry() = default;
  std::unordered_set<InstanceHandle<T>*> live_;
  std::vector<std::unique_ptr<InstanceHandle<T>>> records_;
};

// Takes one module lock and hands out the handle of the instance. If the
// handle cannot be made, the instance is destroyed and no lock is kept.
template <class T>
mxArray* wrapInstance(std::unique_ptr<T> instance) {
  mxArray* handle = mxCreateNumericMatrix(1, 1, mxUINT64_CLASS, mxREAL);
  InstanceHandle<T>* record = HandleRegistry<T>::get().add(std::move(instance));
  *host::dataOf<std::uint64_t>(handle) =
      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
  mexLock();
  return handle;
}

template <class T>
InstanceHandle<T>& handleToRecord(const mxArray* array) {
  if (mxGetNumberOfElements(array) != 1 || mxGetClassID(array) != mxUINT64_CLASS ||
      mxIsComplex(array))
    host::fail(kNotUint64Scalar, host::kBadHandleId);
  // Read the bits directly: a conversion through double would lose them.
  const std::uint64_t address = *static_cast<const std::uint64_t*>(mxGetData(array));
  InstanceHandle<T>* record = HandleRegistry<T>::get().find(address);
  if (record == nullptr || !record->isLive()) host::fail(kHandleNotValid, host::kBadHandleId);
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

}  // namespace velkor
