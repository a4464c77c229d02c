#include "memory/limits.hpp"

#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#endif
#endif

namespace velkor {
namespace {

constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

#if !defined(_WIN32)
// The soft limit of `resource`, or kUnknown when there is none.
std::uint64_t softLimit(int resource) noexcept {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

#if defined(__linux__)
// A size in kB from a file of lines "Key: value kB" (/proc/self/status,
// /proc/meminfo), or kUnknown when the key is not there.
std::uint64_t fileKilobytes(const char* path, const char* key) noexcept {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return kUnknown;
  char line[256];
  std::uint64_t kb = kUnknown;
  const std::size_t length = std::strlen(key);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, key, length) == 0) {
      unsigned long long v = 0;
      if (std::sscanf(line + length, "%llu", &v) == 1) kb = v;
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// A size in kB from /proc/self/status ("VmSize:", "VmData:"), or 0.
std::uint64_t statusKilobytes(const char* key) noexcept {
  const std::uint64_t kb = fileKilobytes("/proc/self/status", key);
  return kb == kUnknown ? 0 : kb;
}

// The number a file holds alone (a control group's memory.max, whose
// "max" means no limit), or kUnknown.
std::uint64_t fileNumber(const char* path) noexcept {
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return kUnknown;
  unsigned long long v = 0;
  const bool read = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  return read ? static_cast<std::uint64_t>(v) : kUnknown;
}
#endif

// What is left under a limit of `limit` bytes when `used` are taken.
std::uint64_t leftUnder(std::uint64_t limit, std::uint64_t used) noexcept { return used >= limit ? 0 : limit - used; }

// The memory the system can still give without taking it from others: on
// Linux the kernel's estimate of what new allocations can have without
// swapping (MemAvailable), and where the process runs in a control group
// with a memory limit, what is left under it; elsewhere the physical
// memory. kUnknown when nothing is known.
std::uint64_t systemMemory() noexcept {
#if defined(__APPLE__)
  std::uint64_t bytes = 0;
  std::size_t size = sizeof bytes;
  if (sysctlbyname("hw.memsize", &bytes, &size, nullptr, 0) == 0 && bytes > 0) return bytes;
  return kUnknown;
#else
  std::uint64_t bytes = kUnknown;
#if defined(__linux__)
  const std::uint64_t available = fileKilobytes("/proc/meminfo", "MemAvailable:");
  if (available != kUnknown) bytes = bytesOf(available, 1024);
  const std::uint64_t group = fileNumber("/sys/fs/cgroup/memory.max");
  if (group != kUnknown) {
    const std::uint64_t used = fileNumber("/sys/fs/cgroup/memory.current");
    const std::uint64_t left = used == kUnknown ? group : (used >= group ? 0 : group - used);
    if (left < bytes) bytes = left;
  }
  if (bytes != kUnknown) return bytes;
#endif
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return kUnknown;
  return bytesOf(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(page));
#endif
}
#endif

}  // namespace

std::uint64_t bytesOf(std::uint64_t count, std::uint64_t size) noexcept {
  if (size != 0 && count > kUnknown / size) return kUnknown;
  return count * size;
}

std::uint64_t sumBytes(std::uint64_t a, std::uint64_t b) noexcept { return a > kUnknown - b ? kUnknown : a + b; }

std::uint64_t memoryAvailable() noexcept {
#if defined(_WIN32)
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return kUnknown;
  // The physical memory not in use, and the address space the process has left.
  const std::uint64_t physical = status.ullAvailPhys, space = status.ullAvailVirtual;
  return physical < space ? physical : space;
#else
  std::uint64_t bytes = systemMemory();
  const std::uint64_t space = softLimit(RLIMIT_AS);
#if defined(__linux__)
  if (space != kUnknown) {
    const std::uint64_t left = leftUnder(space, bytesOf(statusKilobytes("VmSize:"), 1024));
    if (left < bytes) bytes = left;
  }
  // Since Linux 4.7 the data limit also counts the private mappings that
  // large blocks of memory are made of.
  const std::uint64_t data = softLimit(RLIMIT_DATA);
  if (data != kUnknown) {
    const std::uint64_t left = leftUnder(data, bytesOf(statusKilobytes("VmData:"), 1024));
    if (left < bytes) bytes = left;
  }
#else
  if (space < bytes) bytes = space;
#endif
  return bytes;
#endif
}

void requireMemory(std::uint64_t bytes) {
  if (bytes > memoryAvailable()) throw std::bad_alloc();
}

}  // namespace velkor
