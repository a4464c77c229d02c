/*
 * Prepares a benchmark program's command line and report header, and reads the system load.
 * initialise works on a copy of the argument pointers, which Google Benchmark cuts down to those
 * it does not recognise. That remainder decides the result.
 */
#include "bench/bench_run.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simd/level.hpp"

namespace velkor::bench {

bool initialise(int argc, char** argv, bool& colour) {
  std::vector<char*> args(argv, argv + argc);
  bool minTimeGiven = false;
  colour = isatty(STDOUT_FILENO) != 0;
  for (int i = 1; i < argc; ++i) {
    // Compares just the 20 characters of the flag's name, so any value after it counts.
    if (std::strncmp(argv[i], "--benchmark_min_time", 20) == 0) minTimeGiven = true;
    if (std::strcmp(argv[i], "--benchmark_color=false") == 0) colour = false;
    // The last colour flag on the line wins, and either one overrides the terminal test.
    if (std::strcmp(argv[i], "--benchmark_color=true") == 0) colour = true;
  }
  // Static, so the pointer placed in args stays valid after the return.
  static std::string defaultMinTime = "--benchmark_min_time=0.5";
  if (!minTimeGiven) args.push_back(defaultMinTime.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  // The instruction-set level of the core's code in this run, in the
  // report's header.
  const simd::LevelChoice& level = simd::activeChoice();
  if (level.warning != nullptr) std::fprintf(stderr, "warning: %s\n", level.warning);
  benchmark::AddCustomContext("velkor_isa", std::string(simd::levelName(level.level)) + " (best " +
                                                simd::levelName(level.best) +
                                                (level.forced ? ", from VELKOR_ISA)" : ")"));
  return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

double loadAverage() {
  std::FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return -1.0;
  double load = -1.0;
  if (std::fscanf(f, "%lf", &load) != 1) load = -1.0;
  std::fclose(f);
  return load;
}

}  // namespace velkor::bench
