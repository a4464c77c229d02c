// The benchmark's yardstick of arithmetic speed.
#pragma once

#include <cstdint>

namespace velkor::bench {

// Register-only single-precision arithmetic at the machine's peak of
// separate vector multiplies and adds, the same fixed amount on each of
// `threads` threads. A core here has two multiply and two add pipes, each
// taking 3 cycles per operation, so 6 independent chains of multiplies and
// 6 of adds keep all four busy; with the two constants they take 14 of the
// 16 vector registers, and more chains would spill. No multiply feeds an
// add, so nothing could become a fused multiply-add even if contraction
// were allowed. Nothing is shared and nothing comes from memory, so its
// time on all threads against one thread is the most any code can scale on
// this machine (clock speed under full load, other tenants of the host),
// up to the noise between one moment and the next; and its rate is the
// peak the passes' arithmetic is set against.
inline constexpr int kMultiplyChains = 6, kAddChains = 6;

// `steps` rounds of the chains from `seed`; returns a sum of them, so that
// none is left out. Built for the building machine's instruction set
// (bench/CMakeLists.txt).
float computeChains(std::int64_t steps, float seed);

}  // namespace velkor::bench
