/*
 * Works out which instruction-set levels the processor and operating system can both run, and
 * settles once which one is used. askProcessor builds a bit mask, levelsSupported keeps it, and
 * chooseLevel cuts it down to the levels in the binary, takes the highest and lets a request by
 * name override that. activeChoice feeds it the environment variable and keeps the result. The
 * baseline bit is set on every path, so a usable level always exists.
 */
#include "simd/level.hpp"

#include <cstdlib>
#include <cstring>

#if defined(VELKOR_SIMD_X86_LEVELS)
#include <cpuid.h>
#endif
#if defined(VELKOR_SIMD_X86_LEVELS) && defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace velkor::simd {
namespace {

constexpr unsigned bit(Level level) noexcept { return 1u << static_cast<int>(level); }

#if defined(VELKOR_SIMD_X86_LEVELS)
// The state components the operating system saves on a switch (XCR0):
// bits 1 and 2 for SSE and AVX registers, 5 to 7 for the AVX-512 mask
// registers and upper halves.
unsigned long long enabledState() noexcept {
  unsigned lo = 0, hi = 0;
  // ECX = 0 selects XCR0, returned in EDX:EAX. The instruction faults unless the system has
  // enabled XSAVE, so askProcessor tests the OSXSAVE bit before calling this.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
}

#if defined(__APPLE__)
// macOS gives a thread the AVX-512 state on its first use of it, so XCR0
// does not show it beforehand; the system says whether it would.
bool systemOffersAvx512() noexcept {
  int value = 0;
  std::size_t size = sizeof value;
  return sysctlbyname("hw.optional.avx512f", &value, &size, nullptr, 0) == 0 && value != 0;
}
#endif

unsigned askProcessor() noexcept {
  unsigned usable = bit(Level::kBaseline);
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return usable;
  const bool osxsave = (c >> 27) & 1u, avx = (c >> 28) & 1u;
  if (!osxsave || !avx) return usable;
  const unsigned long long state = enabledState();
  // Both bits are needed: a state of 0x2 saves the SSE registers only, so the result stays
  // baseline even on a processor with AVX2.
  if ((state & 0x6u) != 0x6u) return usable;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return usable;
  const bool avx2 = (b >> 5) & 1u;
  if (!avx2) return usable;
  usable |= bit(Level::kAvx2);
  // F, DQ, BW and VL in that order; the level's code is compiled for all four, so a processor
  // lacking one stays at AVX2.
  const bool avx512 = ((b >> 16) & 1u) && ((b >> 17) & 1u) && ((b >> 30) & 1u) && ((b >> 31) & 1u);
  bool saved = (state & 0xe0u) == 0xe0u;
#if defined(__APPLE__)
  saved = saved || systemOffersAvx512();
#endif
  if (avx512 && saved) usable |= bit(Level::kAvx512);
  return usable;
}
#else
unsigned askProcessor() noexcept { return bit(Level::kBaseline); }
#endif

Level bestOf(unsigned usable) noexcept {
  // Walks down from the highest level: for 0b011, bit 2 is clear and bit 1 is set, giving kAvx2.
  for (int i = kLevelCount - 1; i > 0; --i)
    if (usable & (1u << i)) return static_cast<Level>(i);
  return Level::kBaseline;
}

constexpr const char* kUnknownLevel =
    "VELKOR_ISA should be baseline, avx2 or avx512; the value is ignored and the best instruction set that this "
    "processor runs is used.";
constexpr const char* kLevelUnavailable[kLevelCount] = {
    nullptr,
    "VELKOR_ISA asks for avx2, which this processor or this build cannot run; the best instruction set that it "
    "runs is used instead.",
    "VELKOR_ISA asks for avx512, which this processor or this build cannot run; the best instruction set that it "
    "runs is used instead.",
};

}  // namespace

const char* levelName(Level level) noexcept {
  switch (level) {
    case Level::kAvx2:
      return "avx2";
    case Level::kAvx512:
      return "avx512";
    case Level::kBaseline:
      break;
  }
  return "baseline";
}

bool levelBuilt(Level level) noexcept {
#if defined(VELKOR_SIMD_X86_LEVELS)
  return static_cast<int>(level) >= 0 && static_cast<int>(level) < kLevelCount;
#else
  return level == Level::kBaseline;
#endif
}

unsigned levelsSupported() noexcept {
  static const unsigned usable = askProcessor();
  return usable;
}

LevelChoice chooseLevel(const char* request, unsigned usable) noexcept {
  unsigned built = 0;
  for (int i = 0; i < kLevelCount; ++i)
    if (levelBuilt(static_cast<Level>(i))) built |= 1u << i;
  // A caller's mask may name levels this binary lacks: 0b111 becomes 0b001 in a baseline-only
  // build, and 0 also becomes 0b001.
  usable = (usable & built) | bit(Level::kBaseline);
  LevelChoice choice;
  choice.best = bestOf(usable);
  choice.level = choice.best;
  if (request == nullptr || *request == '\0') return choice;
  for (int i = 0; i < kLevelCount; ++i) {
    const Level level = static_cast<Level>(i);
    // The match is exact and case-sensitive, so "AVX2" ends at the unknown-level warning.
    if (std::strcmp(request, levelName(level)) != 0) continue;
    if (usable & bit(level)) {
      choice.level = level;
      choice.forced = true;
    } else {
      // The level stays at the best one and forced stays false.
      choice.warning = kLevelUnavailable[i];
    }
    return choice;
  }
  choice.warning = kUnknownLevel;
  return choice;
}

const LevelChoice& activeChoice() noexcept {
  // The variable is read on the first call only; later changes to the environment have no effect.
  static const LevelChoice choice = chooseLevel(std::getenv("VELKOR_ISA"), levelsSupported());
  return choice;
}

}  // namespace velkor::simd
