/*
 * Hands out and frees 64-byte-aligned memory: byteSize turns an element count into a checked byte
 * count for allocateBytes, and refusals surface as std::bad_alloc.
 */
#include "transform/buffer.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>

namespace velkor {
namespace {
std::atomic<AllocationHook> gHook{nullptr};
constexpr std::size_t kAlignment = 64;
}  // namespace

void setAllocationHook(AllocationHook hook) noexcept { gHook.store(hook); }

std::size_t byteSize(std::int64_t count, std::size_t elementSize) {
  if (count < 0) throw std::bad_alloc();
  const auto n = static_cast<std::uint64_t>(count);
  // Dividing keeps the test itself from overflowing, and the kAlignment margin leaves
  // allocateBytes room to round up by at most 63 bytes.
  if (elementSize != 0 && n > std::numeric_limits<std::size_t>::max() / elementSize - kAlignment)
    throw std::bad_alloc();
  return static_cast<std::size_t>(n) * elementSize;
}

void* allocateBytes(std::size_t bytes) {
  // The hook sees the unrounded size, and its false fails the request before any memory is taken.
  if (AllocationHook hook = gHook.load(); hook != nullptr && !hook(bytes)) throw std::bad_alloc();
  // aligned_alloc wants a multiple of the alignment, and a zero-size table
  // still gets a distinct, valid address.
  const std::size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* p = std::aligned_alloc(kAlignment, rounded == 0 ? kAlignment : rounded);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void releaseBytes(void* p) noexcept { std::free(p); }

}  // namespace velkor
