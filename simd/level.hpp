// The instruction-set levels the core's vector code is built for, and the
// one a process uses.
//
// The code where the time goes is compiled once for each level into the
// same binary (between simd/level_begin.hpp and simd/level_end.hpp) and called through a table indexed
// by level (simd/dispatch.hpp), so that one portable build runs at the
// speed of the processor it finds. Every level performs the same
// single-precision operations in the same order, without fused
// multiply-adds, so the results are the same bits at every level; only the
// width of the instructions and the number of registers change.
#pragma once

// Defined where the AVX2 and AVX-512 levels are built beside the baseline:
// x86-64 with GCC or clang, whose target regions compile a function for an
// instruction set other than the build's.
#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__))
#define VELKOR_SIMD_X86_LEVELS 1
#endif

namespace velkor::simd {

enum class Level : int {
  kBaseline = 0,  // what every processor of the architecture runs (SSE2 on x86-64, NEON on 64-bit ARM)
  kAvx2 = 1,      // x86-64 with AVX2
  kAvx512 = 2,    // x86-64 with AVX-512 F, VL, BW and DQ
};
inline constexpr int kLevelCount = 3;

// "baseline", "avx2", "avx512": the names VELKOR_ISA takes.
const char* levelName(Level level) noexcept;

// Whether this binary holds code for `level`: all three on x86-64 built
// with GCC or clang, the baseline alone elsewhere.
bool levelBuilt(Level level) noexcept;

// The levels this processor and its operating system run, as bits (bit i
// for level i), asked of the processor once.
unsigned levelsSupported() noexcept;

// How a process chose its level.
struct LevelChoice {
  Level level = Level::kBaseline;  // the level in use
  Level best = Level::kBaseline;   // the best level that is built and supported
  bool forced = false;             // VELKOR_ISA chose `level`
  // When VELKOR_ISA asked for a level that cannot be used, the sentence
  // that says so (static text); otherwise null.
  const char* warning = nullptr;
};

// The choice for `request` (the value of VELKOR_ISA, null or empty when it
// is not set) when the levels of `usable` (bits, as levelsSupported gives
// them) can run: the level asked for when it is usable, else the best
// usable one, with a warning when something was asked for.
LevelChoice chooseLevel(const char* request, unsigned usable) noexcept;

// The choice of this process (of this module, for a MEX file, which holds
// its own copy of the core), made on first use from VELKOR_ISA and the
// processor, and kept.
const LevelChoice& activeChoice() noexcept;
inline Level activeLevel() noexcept { return activeChoice().level; }

}  // namespace velkor::simd
