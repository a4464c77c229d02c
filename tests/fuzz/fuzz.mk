# Reliability targets: fuzzing of the three gateways, and the Octave test
# scripts against modules built with AddressSanitizer.
#
#   make fuzz-smoke                 each fuzz target for a fixed number of runs
#   make fuzz FUZZ_SECONDS=600      each fuzz target for that long, on FUZZ_JOBS
#                                   processes per target, all targets at once
#   make test-octave-asan           Octave scripts with ASan-built modules,
#                                   then the new/delete memory check

FUZZD        ?= build-fuzz
FUZZ_RUNS    ?= 20000
FUZZ_SECONDS ?= 600
FUZZ_JOBS    ?= 4
FUZZ_THREADS ?= 2
FUZZ_TARGETS  = fuzz_transform_gateway fuzz_superres_gateway fuzz_upscale_gateway
# No single allocation of a run is larger than this: the drivers keep every
# array small and refuse the modules' own large requests, so a larger one
# is a failure.
FUZZ_MALLOC_MB ?= 64
FUZZ_ENV      = OMP_NUM_THREADS=$(FUZZ_THREADS) KMP_BLOCKTIME=0 \
                ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:quarantine_size_mb=16 \
                UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: fuzz-build fuzz-smoke fuzz

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELKOR_OCTAVE=OFF -DVELKOR_FUZZ=ON -DVELKOR_SANITIZE=address,undefined
	cmake --build $(FUZZD) -j $(JOBS) --target $(FUZZ_TARGETS)

# New inputs go to a corpus in the build directory; the seeds in the
# repository are only read.
fuzz-smoke: fuzz-build
	@mkdir -p $(FUZZD)/logs $(FUZZD)/artifacts; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZD)/corpus/$$t; \
	  $(FUZZ_ENV) $(FUZZD)/tests/fuzz/$$t -runs=$(FUZZ_RUNS) -seed=1 \
	    -rss_limit_mb=1024 -malloc_limit_mb=$(FUZZ_MALLOC_MB) \
	    -artifact_prefix=$(FUZZD)/artifacts/ -print_final_stats=1 \
	    $(FUZZD)/corpus/$$t tests/fuzz/corpus/$$t > $(FUZZD)/logs/$$t.smoke.log 2>&1; \
	  status=$$?; \
	  echo "== $$t: exit $$status," \
	    "$$(grep -oE 'number_of_executed_units: [0-9]+' $(FUZZD)/logs/$$t.smoke.log | grep -oE '[0-9]+') runs"; \
	  if [ $$status -ne 0 ]; then tail -n 40 $(FUZZD)/logs/$$t.smoke.log; exit 1; fi; \
	done

# All targets at once, each on FUZZ_JOBS processes that share the target's
# corpus; each process logs to $(FUZZD)/logs/<target>/fuzz-<n>.log, and the
# executions of a target's processes are summed at the end.
fuzz: fuzz-build
	@rm -rf $(FUZZD)/logs; mkdir -p $(FUZZD)/artifacts; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZD)/corpus/$$t $(FUZZD)/logs/$$t; \
	  ( cd $(FUZZD)/logs/$$t && $(FUZZ_ENV) $(CURDIR)/$(FUZZD)/tests/fuzz/$$t \
	      -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) -max_total_time=$(FUZZ_SECONDS) \
	      -rss_limit_mb=4096 -malloc_limit_mb=$(FUZZ_MALLOC_MB) \
	      -print_final_stats=1 -artifact_prefix=$(CURDIR)/$(FUZZD)/artifacts/ \
	      $(CURDIR)/$(FUZZD)/corpus/$$t $(CURDIR)/tests/fuzz/corpus/$$t > run.log 2>&1 ) & \
	done; wait; \
	status=0; for t in $(FUZZ_TARGETS); do \
	  runs=$$(grep -ohE 'number_of_executed_units: [0-9]+' $(FUZZD)/logs/$$t/fuzz-*.log | \
	          awk '{ s += $$2 } END { print s + 0 }'); \
	  crashes=$$(grep -lE 'ERROR|invariant violated|runtime error' $(FUZZD)/logs/$$t/fuzz-*.log | wc -l); \
	  echo "== $$t: $$runs executions on $(FUZZ_JOBS) processes, $$crashes logs with a failure"; \
	  test "$$crashes" = 0 || status=1; \
	done; \
	ls $(FUZZD)/artifacts; exit $$status

# The Octave test scripts against modules built with AddressSanitizer. Octave
# itself is not instrumented, so the sanitizer's runtime is preloaded and its
# leak check (which would report Octave's own allocations) is off; any
# invalid access in a module aborts the script with the sanitizer's report.
OCTASAN ?= build-octave-asan
OCTAVE_CLI = octave-cli --no-gui --norc --no-history --quiet --path $(CURDIR)/tests/octave/lib

.PHONY: test-octave-asan

test-octave-asan: deps
	cmake -S . -B $(OCTASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKOR_TESTS=OFF \
	  -DVELKOR_SANITIZE=address
	cmake --build $(OCTASAN) -j $(JOBS)
	@failed=0; for s in tests/octave/test_*.m; do \
	  echo "== $$s"; \
	  VELKOR_ROOT=$(CURDIR) VELKOR_MEX_DIR=$(CURDIR)/$(OCTASAN)/mex \
	    ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:allocator_may_return_null=1 \
	    LD_PRELOAD=$$(g++ -print-file-name=libasan.so) $(OCTAVE_CLI) $$s || failed=1; \
	done; exit $$failed
