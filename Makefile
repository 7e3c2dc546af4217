# The two commands of the README, and a few more. Each installs what it needs first.

RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)

.PHONY: all demo test test-sanitizers test-fuzz build bench clean

all: build

build:
	tools/install-deps.sh build
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	tools/demo.sh $(RELEASE_DIR)

test:
	tools/install-deps.sh test browser memcheck
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FAKE_LAUNCHER=ON \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j 6 --output-on-failure
	$(MAKE) test-sanitizers test-fuzz

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer, then with
# ThreadSanitizer (tests/tsan_suppressions.txt says what it lets pass, and why).
test-sanitizers:
	tools/install-deps.sh test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FAKE_LAUNCHER=ON \
	  -DVELMOR_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ctest -j 6 --output-on-failure
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FAKE_LAUNCHER=ON \
	  -DVELMOR_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/tsan_suppressions.txt \
	  ctest -j 6 --output-on-failure

# libFuzzer on the host-to-app frame path for FUZZ_SECONDS seconds, starting from the seed
# corpus in tests/fuzz_corpus; what it adds is kept in build/fuzz/corpus, and an input that
# fails is written to build/fuzz/crash-*.
test-fuzz:
	tools/install-deps.sh test fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMOR_FUZZ=ON -DVELMOR_SANITIZE=address,undefined
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target velmor_relay_fuzzer
	mkdir -p $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/tests/velmor_relay_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=16384 \
	  -timeout=10 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ \
	  $(FUZZ_DIR)/corpus tests/fuzz_corpus

# The bridge beside socat and beside no relay, then the codec's micro-benchmarks; writes
# docs/benchmarks.md. A few minutes; BENCH_ROUNDS=N for more or fewer rounds (at least 3).
bench:
	tools/install-deps.sh build bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target velmor-bridge velmor-bridge-pipes-0 \
	  velmor-bridge-pipes-1048576 velmor-companion velmor-loadgen \
	  velmor-codec-bench
	tools/bench.sh $(BENCH_DIR)

clean:
	rm -rf build
