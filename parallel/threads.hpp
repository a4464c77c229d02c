// The OpenMP runtime calls of the whole project, in one place.
//
// Built with OpenMP (_OPENMP defined), this is <omp.h>. Built without it
// (VELKOR_OPENMP off, for compilers that ship no OpenMP runtime), the
// pragmas fall away and every loop runs on the calling thread: a team of
// one, whose only member is thread 0, and a thread count that cannot be
// raised. The code was written for a team of any size, so a team of one
// computes exactly what one OpenMP thread does.
#pragma once

#if defined(_OPENMP)
#include <omp.h>
#else
inline int omp_get_num_threads() noexcept { return 1; }
inline int omp_get_thread_num() noexcept { return 0; }
inline int omp_get_max_threads() noexcept { return 1; }
inline int omp_get_num_procs() noexcept { return 1; }
inline void omp_set_num_threads(int) noexcept {}
#endif
