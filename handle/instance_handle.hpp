// Handles: a MATLAB script cannot hold a native object, so "new" hands out a
// uint64 value naming an InstanceHandle record that owns the instance (the
// host layer, host/handle_arrays.hpp, puts the value in a host array and
// reads it back).
//
// Every module keeps a registry of the records it has built for its class.
// A value is looked up there before any record's memory is touched, so zero,
// made-up numbers, values of another module and stale values are all
// rejected without reading memory that is not a live record. A destroyed
// record's memory is kept for the life of the module, so that no later
// record can be built at the same address and bring a stale copy of a
// handle back to life.
//
// This layer knows nothing of the host: no host header, no host array, no
// host error.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace velkor {

inline constexpr std::uint32_t kHandleSignature = 0x564C4B52u;  // "VLKR"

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

  // Builds a live record that owns the instance and returns the value that
  // names it (the record's address). On failure nothing is registered and
  // the instance has been destroyed.
  std::uint64_t add(std::unique_ptr<T> instance) {
    // Room for one more record, grown geometrically: records are never
    // released, so growing by one would copy them all at every "new".
    if (records_.size() == records_.capacity()) records_.reserve(2 * records_.size() + 16);
    auto record = std::make_unique<InstanceHandle<T>>(std::move(instance));
    live_.insert(record.get());
    records_.push_back(std::move(record));  // cannot throw after the reserve
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(records_.back().get()));
  }

  // The live record named by this value, or null. The value is compared
  // with the addresses of live records before any record is read.
  InstanceHandle<T>* find(std::uint64_t value) const noexcept {
    const auto it = live_.find(reinterpret_cast<InstanceHandle<T>*>(static_cast<std::uintptr_t>(value)));
    if (it == live_.end() || !(*it)->isLive()) return nullptr;
    return *it;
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

}  // namespace velkor
