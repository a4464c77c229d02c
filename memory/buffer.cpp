#include "memory/buffer.hpp"

#include "memory/limits.hpp"

#include <atomic>
#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#include <malloc.h>
#endif

namespace velkor {
namespace {
std::atomic<AllocationHook> gHook{nullptr};
constexpr std::size_t kAlignment = 64;
// Tables this large (the regressors, the image buffers) are read at random
// places, a regressor per patch. On 2 MB pages they need far fewer address
// translations, so they are aligned to such pages and, where the system
// offers it, marked for them.
constexpr std::size_t kLargePage = std::size_t{1} << 21;
constexpr std::size_t kLargeTable = std::size_t{4} << 20;
}  // namespace

void setAllocationHook(AllocationHook hook) noexcept { gHook.store(hook); }

std::size_t byteSize(std::int64_t count, std::size_t elementSize) {
  if (count < 0) throw std::bad_alloc();
  const auto n = static_cast<std::uint64_t>(count);
  if (elementSize != 0 && n > std::numeric_limits<std::size_t>::max() / elementSize - kAlignment)
    throw std::bad_alloc();
  return static_cast<std::size_t>(n) * elementSize;
}

void* allocateBytes(std::size_t bytes) {
  if (AllocationHook hook = gHook.load(); hook != nullptr && !hook(bytes)) throw std::bad_alloc();
  const bool large = bytes >= kLargeTable;
  // A large block is first held against what the machine and the process
  // allow: a system that overcommits would otherwise hand it out and end
  // the host when its pages are touched.
  if (large) requireMemory(bytes);
  const std::size_t alignment = large ? kLargePage : kAlignment;
  if (bytes > std::numeric_limits<std::size_t>::max() - alignment) throw std::bad_alloc();
  // aligned_alloc wants a multiple of the alignment, and a zero-size table
  // still gets a distinct, valid address.
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
#if defined(_WIN32)
  // The Windows C runtime has no aligned_alloc; its aligned blocks come
  // from _aligned_malloc and go back through _aligned_free.
  void* p = _aligned_malloc(rounded == 0 ? alignment : rounded, alignment);
#else
  void* p = std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded);
#endif
  if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
  if (large) madvise(p, rounded, MADV_HUGEPAGE);  // a hint: if refused, the pages stay small
#endif
  return p;
}

void releaseBytes(void* p) noexcept {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace velkor
