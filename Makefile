# The README's commands, and a few more. Each installs what it needs first.

RELEASE_DIR := build/release
TEST_DIR := build/test
BENCH_DIR := build/bench
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
PACKAGE_DIR := build/package
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
TEST_DEPS = test

# The tests that run the bridge's own code and velmor-app's, which the sanitizer passes build and
# run again.
BRIDGE_TEST_TARGETS := velmor_unit_tests velmor_bridge_tests velmor_fault_tests \
  velmor_stress_tests velmor_relay_fuzzer velmor_app_tests velmor-app-portable-tests

.PHONY: all build demo check test test-plain test-sanitizers test-asan test-tsan test-fuzz test-package \
  package bench macos windows fresh-machine clean

all: build

build:
	scripts/install-deps.sh build
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: build
	scripts/demo.sh $(RELEASE_DIR)

# The quick suite for the edit-build-test loop: the tests of the bridge, velmor-app and the tools in a
# plain build; no browsers, sanitizers, memcheck, stress run or fuzzing.
check: configure-test
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure -L 'bridge|app|tools'

# Everything, in stages: the whole suite in a plain build, browsers, memcheck and the stress run
# included; the Debian packages; the macOS build and its checks; the Windows build, its checks and
# its tests under Wine; the bridge's own tests and velmor-app's under ASan+UBSan, then under TSan;
# fuzzing. Each stage runs whatever became of those before, and scripts/test-stages.sh says where
# each stands (tests passed, failed and skipped, and time) when one fails and at the end; the
# target fails when any stage did. What CI runs.
test:
	scripts/test-stages.sh "plain suite=$(MAKE) test-plain" "package=$(MAKE) test-package" \
	  "macOS=$(MAKE) macos" "Windows under Wine=$(MAKE) windows" "ASan+UBSan=$(MAKE) test-asan" \
	  "TSan=$(MAKE) test-tsan" "fuzz=$(MAKE) test-fuzz"

# The first stage of `make test`: the whole suite but the package's, in the plain test build.
test-plain: TEST_DEPS = test browser memcheck package
test-plain: configure-test
	cd $(TEST_DIR) && ctest -j $(JOBS) --output-on-failure -LE package

# The plain test build. `make test` installs the browsers and valgrind before configuring, so
# that their tests find them.
.PHONY: configure-test
configure-test:
	scripts/install-deps.sh $(TEST_DEPS)
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)

# The Debian packages, built as `make package` builds them but with the example extension's ids,
# in $(TEST_DIR)/tests/package; then lintian, and the packages unpacked and their programs run,
# with the example echo app built against the unpacked velmor-app.
test-package: TEST_DEPS = test package
test-package: configure-test
	cd $(TEST_DIR) && ctest --output-on-failure -L package

# The bridge's own tests (codec, relay, start-up, faults, stress) and velmor-app's, built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then with ThreadSanitizer, which is given no
# suppressions: any report fails.
test-sanitizers: test-asan test-tsan

test-asan:
	scripts/install-deps.sh test
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS) --target $(BRIDGE_TEST_TARGETS)
	cd $(ASAN_DIR) && UBSAN_OPTIONS=print_stacktrace=1 ctest -j $(JOBS) --output-on-failure -L 'bridge|stress|app'

test-tsan:
	scripts/install-deps.sh test
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMOR_SANITIZE=thread
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $(BRIDGE_TEST_TARGETS)
	cd $(TSAN_DIR) && ctest -j $(JOBS) --output-on-failure -L 'bridge|stress|app'

# libFuzzer for FUZZ_SECONDS seconds in all, half each: on the host-to-app frame path, starting
# from the seed corpus in tests/fuzz/corpus, then on velmor-register's manifest check, starting
# from the manifests in tests/fuzz/manifest-corpus. What each adds is kept in build/fuzz/corpus
# and build/fuzz/manifest-corpus, and an input that fails is written to build/fuzz/crash-* (the
# relay) or build/fuzz/manifest-crash-*.
test-fuzz:
	scripts/install-deps.sh test fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMOR_FUZZ=ON -DVELMOR_SANITIZE=address,undefined
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target velmor_relay_fuzzer velmor_manifest_fuzzer
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/manifest-corpus
	$(FUZZ_DIR)/tests/velmor_relay_fuzzer -max_total_time=$$(( $(FUZZ_SECONDS) / 2 )) \
	  -max_len=16384 -timeout=10 -close_fd_mask=2 -print_final_stats=1 \
	  -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus tests/fuzz/corpus
	$(FUZZ_DIR)/tests/velmor_manifest_fuzzer -max_total_time=$$(( $(FUZZ_SECONDS) / 2 )) \
	  -max_len=8192 -timeout=10 -print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/manifest- \
	  $(FUZZ_DIR)/manifest-corpus tests/fuzz/manifest-corpus

# The Debian packages $(PACKAGE_DIR)/velmor-bridge_<version>_<arch>.deb, and velmor-app's
# libvelmor-app1_<version>_<arch>.deb and libvelmor-app-dev_<version>_<arch>.deb, from a Release
# build there. With VELMOR_CHROME_EXTENSION_IDS or VELMOR_FIREFOX_EXTENSION_IDS (CMake lists: ids separated by
# ';'), its velmor-register allows those extensions by default and it ships the system manifests
# of Chromium and Firefox for them.
VELMOR_CHROME_EXTENSION_IDS ?=
VELMOR_FIREFOX_EXTENSION_IDS ?=
package:
	scripts/install-deps.sh build package
	scripts/build-package.sh $(PACKAGE_DIR) \
	  "-DVELMOR_CHROME_EXTENSION_IDS=$(VELMOR_CHROME_EXTENSION_IDS)" \
	  "-DVELMOR_FIREFOX_EXTENSION_IDS=$(VELMOR_FIREFOX_EXTENSION_IDS)"

# The bridge beside socat and beside no relay, then the codec's micro-benchmarks; writes
# docs/benchmarks.md. A few minutes; BENCH_ROUNDS=N for more or fewer rounds (at least 3).
bench:
	scripts/install-deps.sh build bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS) --target velmor-bridge velmor-companion velmor-loadgen \
	  velmor-bridge-pipes-0 velmor-bridge-pipes-1048576 velmor-codec-bench
	bench/bench.sh $(BENCH_DIR)

# The macOS programs and velmor-app (dylib and static library) built on Linux with zig for x86_64
# and arm64, joined into universal ones in build/macos and checked (scripts/build-macos.sh). A few
# minutes the first time, while zig builds its libc++ for both; about a minute after that.
macos:
	scripts/install-deps.sh macos
	scripts/build-macos.sh

# The Windows programs and velmor-app (velmor-app.dll, its import library and a static one)
# cross-built with mingw-w64 into build/windows and checked (static, only DLLs that every Windows
# has; the DLL exporting velmor_* alone), then the bridge's black-box tests and velmor-app's run
# against them under Wine (scripts/build-windows.sh). From clean build folders about 3 minutes on
# 2 cores (2m53s and 2m40s in `make test`), some seconds of it making the Wine prefix, which later
# runs reuse.
# velmor-register.exe and the installer build/windows/velmor-bridge.msi come with them; the
# installer registers the extensions VELMOR_CHROME_EXTENSION_IDS and VELMOR_FIREFOX_EXTENSION_IDS
# name, the example extension's when they are empty, which its test under Wine uses.
windows:
	scripts/install-deps.sh windows
	JOBS=$(JOBS) \
	  VELMOR_CHROME_EXTENSION_IDS="$(or $(VELMOR_CHROME_EXTENSION_IDS),ldfideoggalmmmcjfbmgpnpggbpinoae)" \
	  VELMOR_FIREFOX_EXTENSION_IDS="$(or $(VELMOR_FIREFOX_EXTENSION_IDS),velmor-example@velmor.example)" \
	  scripts/build-windows.sh

# The README's quick start on fresh Debian 12 machines made with debootstrap: `make demo` and
# `make test` as root, `make demo` as a user with sudo, on a clone of the committed HEAD
# (scripts/fresh-machine.sh, as root; docs/testing.md). Not part of `make test`: about 10 minutes
# with 6 CPUs, downloads included. CPUS=0-5 keeps the machines to those CPUs (taskset), and so
# their make targets to as many jobs.
CPUS ?=
fresh-machine:
	scripts/fresh-machine.sh $(if $(CPUS),--cpus $(CPUS))

clean:
	rm -rf build
