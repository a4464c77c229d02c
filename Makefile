# Velkor: build, test, benchmark and demo entry points.
#   make         the same as make build
#   make help    lists these targets and the test steps (this block, and
#                TEST_STEPS below)
#   make build   installs what building needs, builds the MEX modules
#                (build/mex) and the command-line program (build/velkor);
#                no C++ tests, no GoogleTest
#   make build-tests  make build with the C++ tests, in the same folder
#   make demo    make build, then the demo (toolbox/toolbox.mk)
#   make test    installs what the tests need too, builds everything, runs
#                every step of TEST_STEPS (below) and prints a summary
#   make test-quick  the first steps only: the layout, the release build
#                with its C++ and Octave tests, the C++ tests under ASan
#   make test-steps  lists the steps: name, target, the fault each catches
#   make bench   builds and runs the benchmarks (the pass; the whole-image job)
#   make dist    writes the Octave package dist/velkor-<version>.tar.gz
#                (the folder DIST)
#   make install make build, then the command-line program and the shipped
#                models under PREFIX (default /usr/local): PREFIX/bin/velkor,
#                PREFIX/share/velkor/models
#   make models  trains the shipped models again (toolbox/toolbox.mk)
#   make evaluate  prints the validation tables of the shipped models
#   make format  rewrites the C++ sources in the layout of .clang-format
#   make deps, make deps-bench, make deps-test  the packages alone (below)
#
# Packages: tools/install-deps.sh owns the lists; "make deps" installs the
# build's, "make deps-bench" those and Google Benchmark, "make deps-test"
# everything the tests use.
#
# Parallelism: each step (a CMake build, a ctest run, the test scripts) runs
# JOBS jobs at once. JOBS follows make's -jN; with -j alone, or without -j,
# it is every core (nproc). JOBS=N on the command line or in the environment
# takes precedence. The steps themselves run one after another, whatever -j
# says (.NOTPARALLEL): several share a build folder (make build and the
# test build both configure $(BUILD)), and steps run side by side would
# each take JOBS cores. make 4.3 puts -jN into MAKEFLAGS only once the
# recipes run, hence JOBS is expanded there (a recursive variable).

BUILD  ?= build
ASAN   ?= build-asan
TSAN   ?= build-tsan
BENCHD ?= build-bench
WINBUILD ?= build-win
ARMBUILD ?= build-arm
NOOMP  ?= build-noomp
DIST   ?= dist
PREFIX ?= /usr/local
MAKE_JOBS = $(patsubst -j%,%,$(filter -j%,$(MAKEFLAGS)))
JOBS   ?= $(or $(MAKE_JOBS),$(shell nproc))
CTEST   = ctest --output-on-failure -j $(JOBS)

.NOTPARALLEL:

# "make" alone builds; the included makefiles' targets come after this one.
.DEFAULT_GOAL := build

.PHONY: help deps deps-bench deps-test build build-tests install test test-quick test-steps test-release test-asan \
        test-tsan bench format format-check dist test-velkor-build test-package test-windows test-arm test-noomp

# The target lines of the comment block at the top of this file, then the
# test steps.
help:
	@awk '!/^#/ { exit } /^#   / { sub(/^# /, ""); print }' $(firstword $(MAKEFILE_LIST))
	@printf '\nThe test steps (make test runs them in this order; each is a target):\n%s\n' "$$TEST_STEPS"

deps:
	./tools/install-deps.sh build

deps-bench:
	./tools/install-deps.sh bench

deps-test:
	./tools/install-deps.sh test

# The modules alone: the C++ tests, and GoogleTest with them, are left out.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# The program finds the models installed beside it (../share/velkor/models
# from its folder), so that the tree under PREFIX may move as a whole.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The same folder with the C++ tests: the modules the Octave and package
# tests compare against, and the fingerprints of the Linux build that the
# other builds must match. A later "make build" turns the tests off again;
# nothing of the modules is rebuilt either way.
build-tests: deps-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

# The test steps, in the order "make test" runs them: a step's name, the
# make target that runs it alone, and the fault it is there to catch
# ("make test-steps" prints it; the documents point there instead of
# copying it). The quick ones come first ("make
# test-quick" runs those, QUICK_STEPS), and the release step before every
# step that compares against its build.
#
# tools/run_steps.sh runs the steps one after another, each as a make of
# its own target, and follows each with "== <step>: N s, pass" (or FAIL);
# a failing step does not stop the run, the summary at the end lists every
# step's time and outcome and the total, and the exit status is non-zero
# if any step failed. Each step makes its own prerequisites (deps-test,
# build-tests) as it does alone: after the first time, a few seconds of
# package checks and a configure with nothing to rebuild.
define TEST_STEPS
format        format-check       a C++ source that is not in the layout of .clang-format
release       test-release       a wrong result of the release build: its C++ tests, the Octave scripts in octave-cli, the instruction-set levels against one another
asan          test-asan          an invalid memory access, a leak or undefined behaviour in the C++ tests (ASan, UBSan)
tsan          test-tsan          a data race in the parallel code (the tests labelled parallel under ThreadSanitizer)
fuzz          fuzz-smoke         a gateway that crashes, leaks or asks for too much memory on malformed arguments (libFuzzer, a fixed number of runs)
octave-asan   test-octave-asan   an invalid memory access in a module called from Octave (the Octave scripts against modules built with ASan)
velkor-build  test-velkor-build  modules built by velkor_build inside Octave that fail a check or an Octave script, or differ from $(BUILD)/mex
package       test-package       an Octave package that does not install, load outside the repository, match $(BUILD)/mex or uninstall
noomp         test-noomp         a build without OpenMP that fails a test, links an OpenMP runtime or gives other bits than the one-thread Linux build
windows       test-windows       a MinGW-w64 build whose C++ tests fail under Wine or whose bits differ from the Linux build
arm           test-arm           an aarch64 build with a warning, a C++ test that fails under qemu or bits that differ from the Linux build
endef
export TEST_STEPS
QUICK_STEPS = format release asan

test:
	MAKE='$(MAKE)' JOBS=$(JOBS) tools/run_steps.sh

test-quick:
	MAKE='$(MAKE)' JOBS=$(JOBS) tools/run_steps.sh $(QUICK_STEPS)

test-steps:
	@printf '%s\n' "$$TEST_STEPS"

# The C++ sources in the layout of .clang-format: the check fails on any
# difference, "make format" rewrites the files.
FORMAT_FILES = $$(git ls-files '*.cpp' '*.hpp' '*.h' | grep -v '^data/')
format-check: deps-test
	clang-format --dry-run --Werror $(FORMAT_FILES)

format: deps-test
	clang-format -i $(FORMAT_FILES)

test-release: build-tests
	cd $(BUILD) && $(CTEST)

# The script that writes the Octave package, and the folder of its tests
# and of velkor_build's.
MAKE_PACKAGE  = package/make_package.sh
PACKAGE_TESTS = package/tests

# The modules built from inside Octave with velkor_build, in a copy of the
# repository: velkor_build's checks, every Octave test script against them,
# and velkor_upscale's results equal to those of build/mex.
test-velkor-build: build-tests
	JOBS=$(JOBS) $(PACKAGE_TESTS)/test_velkor_build.sh $(BUILD)/mex

# The Octave package (MAKE_PACKAGE, which takes the version from project()
# in CMakeLists.txt and prints the file's name).
dist: deps
	$(MAKE_PACKAGE) $(DIST)

# make dist, then the package installed with a prefix and package lists of
# its own (the global one the machine's without any velkor), loaded outside
# the repository, compared with build/mex, and uninstalled.
test-package: build-tests
	$(PACKAGE_TESTS)/test_package.sh "$$($(MAKE_PACKAGE) $(DIST) | tail -n 1)" $(BUILD)/mex

# Windows: the core, the modules as .mexw64 DLLs against the stand-in host
# and the C++ tests, built with MinGW-w64's GCC (cmake/mingw-w64.cmake) and
# run under Wine; the fingerprints of fixed jobs on one thread and on
# several must be those of the Linux build (tests/wine_tests.sh).
test-windows: build-tests
	cmake -S . -B $(WINBUILD) -G Ninja --toolchain cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release -DVELKOR_BENCH=ON \
	  -DVELKOR_OCTAVE=OFF -DVELKOR_MATLAB=OFF
	cmake --build $(WINBUILD) -j $(JOBS)
	JOBS=$(JOBS) tests/wine_tests.sh $(WINBUILD) $(BUILD)/tests/velkor_fingerprint

# 64-bit ARM Linux: the core and the C++ tests built with Debian's
# aarch64-linux-gnu GCC (cmake/aarch64-linux-gnu.cmake), where the 8-lane
# vectors become NEON code, with any warning an error; every C++ test
# program runs under qemu-aarch64 (the whole suite takes under a minute
# there on two cores), and the fingerprints on one thread and on several
# must be those of the Linux build (tests/arm_tests.sh).
test-arm: build-tests
	cmake -S . -B $(ARMBUILD) -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DVELKOR_OCTAVE=OFF -DVELKOR_MATLAB=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(ARMBUILD) -j $(JOBS)
	JOBS=$(JOBS) tests/arm_tests.sh $(ARMBUILD) $(BUILD)/tests/velkor_fingerprint

# Without OpenMP, built with clang as a stand-in for a compiler that brings
# no OpenMP runtime: everything (the Octave modules and the benchmarks
# too), every test (those about several threads skip), no OpenMP runtime
# in the programs or modules, and the fingerprints of the Linux build's
# one-thread run (tests/compare_fingerprints.sh).
test-noomp: build-tests
	CC=clang CXX=clang++ cmake -S . -B $(NOOMP) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_OPENMP=OFF \
	  -DVELKOR_BENCH=ON
	cmake --build $(NOOMP) -j $(JOBS)
	cd $(NOOMP) && $(CTEST)
	@for f in $(NOOMP)/tests/velkor_fingerprint $(NOOMP)/mex/*.mex; do \
	  if readelf -d $$f | grep -i 'NEEDED.*omp'; then echo "$$f needs an OpenMP runtime"; exit 1; fi; \
	done
	tests/compare_fingerprints.sh $(BUILD)/tests/velkor_fingerprint one $(NOOMP)/tests/velkor_fingerprint

# The sanitizer builds are RelWithDebInfo: the code and the optimisation of
# the release build (-O3, every instruction-set level), with debug
# information for the reports.

# The C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps-test
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_OCTAVE=OFF \
	  -DVELKOR_SANITIZE=address,undefined
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# The parallel code under ThreadSanitizer: clang with LLVM's OpenMP runtime,
# whose barriers the sanitizer understands through the archer tool. The
# tests labelled "parallel" (tests/CMakeLists.txt) run.
test-tsan: deps-test
	CC=clang CXX=clang++ cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELKOR_OCTAVE=OFF -DVELKOR_SANITIZE=thread
	cmake --build $(TSAN) -j $(JOBS)
	cd $(TSAN) && OMP_TOOL_LIBRARIES=$$(ls /usr/lib/llvm-*/lib/libarcher.so | head -n 1) \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" OMP_NUM_THREADS=4 \
	  $(CTEST) -L parallel

bench: deps-bench
	cmake -S . -B $(BENCHD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKOR_OCTAVE=OFF \
	  -DVELKOR_TESTS=OFF -DVELKOR_BENCH=ON
	cmake --build $(BENCHD) -j $(JOBS)
	if command -v octave-cli >/dev/null 2>&1; then \
	  octave-cli --no-gui --norc --no-history --quiet bench/export_bench_inputs.m $(BENCHD)/inputs && \
	  $(BENCHD)/bench/velkor_bench --inputs=$(BENCHD)/inputs; \
	else \
	  echo "octave-cli not found: velkor_bench runs without --inputs (random models only, no default models)"; \
	  $(BENCHD)/bench/velkor_bench; \
	fi
	$(BENCHD)/bench/velkor_upscale_bench

include toolbox/toolbox.mk
include tests/fuzz/fuzz.mk

# The fuzz builds (clang, libFuzzer) and the Octave scripts under ASan need
# the test packages, not only the build's.
fuzz-build test-octave-asan: deps-test
