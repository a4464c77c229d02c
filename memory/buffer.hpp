// Owned, aligned arrays of trivially copyable values.
//
// Every allocation of the core goes through allocateBytes(), so that an
// out-of-memory condition always surfaces as std::bad_alloc (also for sizes
// that are negative or do not fit in memory, and for large blocks beyond
// what memory/limits.hpp allows), and so that tests can make the k-th
// allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace velkor {

// Test hook: when set, it is asked before every allocation and a false
// answer turns the allocation into std::bad_alloc. It must be thread-safe,
// since worker threads allocate too.
using AllocationHook = bool (*)(std::size_t bytes);
void setAllocationHook(AllocationHook hook) noexcept;

// Allocates `bytes` bytes aligned to 64; throws std::bad_alloc on failure.
void* allocateBytes(std::size_t bytes);
void releaseBytes(void* p) noexcept;

// The byte size of `count` elements of `elementSize` bytes, or throws
// std::bad_alloc when the count is negative or the size overflows.
std::size_t byteSize(std::int64_t count, std::size_t elementSize);

template <class T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>, "Buffer holds plain values");

 public:
  Buffer() noexcept = default;
  explicit Buffer(std::int64_t count)
      : data_(static_cast<T*>(allocateBytes(byteSize(count, sizeof(T))))), size_(count) {}
  // A buffer holding a bit-for-bit copy of `count` values at `source`.
  Buffer(std::int64_t count, const T* source) : Buffer(count) {
    if (size_ > 0) std::memcpy(data_, source, static_cast<std::size_t>(size_) * sizeof(T));
  }
  Buffer(Buffer&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      releaseBytes(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { releaseBytes(data_); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::int64_t size() const noexcept { return size_; }
  T& operator[](std::int64_t i) noexcept { return data_[i]; }
  const T& operator[](std::int64_t i) const noexcept { return data_[i]; }

  void fill(const T& value) noexcept {
    for (std::int64_t i = 0; i < size_; ++i) data_[i] = value;
  }

 private:
  T* data_ = nullptr;
  std::int64_t size_ = 0;
};

}  // namespace velkor
