// How a test program ends once it has written its results.
#pragma once

#include <cstdio>

#include "win32.hpp"

namespace velkor::testing {

// Gives back `status` for main to return, except on Windows. There, with MinGW-w64's
// thread library, the OpenMP runtime's last act at exit (deleting its
// thread key) can deadlock against worker threads that are still ending
// because a smaller team let them go. The program has written everything
// it had to, so it ends at once, without the destructors and exit
// handlers that could meet such a thread.
inline int endProcess(int status) {
#if defined(_WIN32)
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
  return status;
}

}  // namespace velkor::testing
