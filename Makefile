# The two commands of the README, and a few more. Each installs what it needs first.

RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
JOBS ?= $(shell nproc)

.PHONY: all demo test build bench clean

all: build

build:
	tools/install-deps.sh build
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	tools/demo.sh $(RELEASE_DIR)

test:
	tools/install-deps.sh test browser
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_FAKE_LAUNCHER=ON \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	cd $(TEST_DIR) && ctest -j 6 --output-on-failure

# The bridge beside socat and beside no relay, then the codec's micro-benchmarks; writes
# docs/benchmarks.md. A few minutes; BENCH_ROUNDS=N for more or fewer rounds (at least 3).
bench:
	tools/install-deps.sh build bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target velmor-bridge velmor-companion velmor-loadgen \
	  velmor-codec-bench
	tools/bench.sh $(BENCH_DIR)

clean:
	rm -rf build
