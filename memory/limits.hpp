// What the machine and the process let one call ask for, so that a call
// that could not have its memory fails at once, with its own error, before
// the host zero-fills an array the system cannot give (the kernel would end
// the whole host, and the user's work with it) or before long work whose
// result could not be stored.
#pragma once

#include <cstdint>

namespace velkor {

// The bytes a call may still ask for: the smaller of what the system can
// still give (on Linux the memory available to new allocations without
// swapping, and what is left under the control group's memory limit;
// on Windows the physical memory not in use; elsewhere the physical
// memory) and, where the process's address space (or data segment) is
// limited, what is left under that limit now. The largest value of the
// type when neither is known.
std::uint64_t memoryAvailable() noexcept;

// Throws std::bad_alloc when `bytes` exceeds memoryAvailable(). Meant for
// large requests: it asks the system each time.
void requireMemory(std::uint64_t bytes);

// The bytes of `count` values of `size` bytes each, saturating at the
// largest value of the type (a count that large never fits), for sums of
// such sizes that stay meaningful.
std::uint64_t bytesOf(std::uint64_t count, std::uint64_t size) noexcept;
std::uint64_t sumBytes(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace velkor
