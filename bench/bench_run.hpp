// Start-up and machine readings shared by the benchmark programs.
#pragma once

namespace velkor::bench {

// Hands the command line to Google Benchmark, with short runs by default
// (--benchmark_min_time=0.5 unless the line gives one): the slow cases take
// one iteration each anyway. Sets `colour` to whether the console report
// may use colour: on a terminal, unless --benchmark_color says otherwise.
// The report's header names the instruction-set level in use (velkor_isa).
// Returns false when the line held arguments it does not know (they have
// been reported).
bool initialise(int argc, char** argv, bool& colour);

// The 1-minute load average, or -1 where it cannot be read. Other work on
// the machine takes cores from the all-thread runs.
double loadAverage();

}  // namespace velkor::bench
