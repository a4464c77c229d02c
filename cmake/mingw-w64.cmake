# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 GCC (the posix
# thread model, which has OpenMP), and runs the programs it builds under
# Wine:
#
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake \
#         -DVELKOR_OCTAVE=OFF -DVELKOR_MATLAB=OFF
#
# The programs and DLLs link the compiler's runtime (libstdc++, libgcc,
# libgomp, winpthreads) statically, so that they run without the
# compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKOR_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKOR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKOR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKOR_MINGW_TRIPLE}-windres)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VELKOR_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
# FindOpenMP would name the import library of libgomp-1.dll by its path,
# which -static does not change: name the archive instead.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a OUTPUT_VARIABLE VELKOR_LIBGOMP
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(OpenMP_gomp_LIBRARY ${VELKOR_LIBGOMP} CACHE FILEPATH "libgomp, linked statically")
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -static)

# Tests and test discovery run the .exe files through Wine (wine64 is kept
# in /usr/lib/wine by Debian's wine64 package when the wine wrapper is not
# installed).
find_program(VELKOR_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(VELKOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELKOR_WINE})
endif()
