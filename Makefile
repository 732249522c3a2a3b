# Developer tasks. The two everyday commands are ./run.sh and ./test.sh.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all build test bench clean

all: build

build:
	@./scripts/install-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

test:
	./test.sh

# Every benchmark program under bench/, one after another, with its figures.
bench: build
	@./scripts/run-benchmarks $(BUILD)

clean:
	rm -rf $(BUILD)

.PHONY: install package

# Installs Kestrix and its tools under $(PREFIX) (default /usr/local).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, built into $(BUILD)/: kestrix_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

.PHONY: soak fuzz sanitize clang

# Everything built again with clang, warnings as errors (CI runs it).
CLANG_BUILD ?= build-clang
clang:
	@cmake -S . -B $(CLANG_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKX_WERROR=ON >/dev/null
	@cmake --build $(CLANG_BUILD) -j$(JOBS) >$(CLANG_BUILD)/build.log 2>&1 || { cat $(CLANG_BUILD)/build.log; exit 1; }
	@echo "clang build: no warnings"

# The soak run: SOAK_SECONDS (default ten minutes) of capture at the fastest
# frame rate through the whole program, then its figures.
SOAK_SECONDS ?= 600
soak: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/soak/kestrix-soak --seconds $(SOAK_SECONDS)

# libFuzzer runs, built with clang apart from the everyday build: each target
# for FUZZ_SECONDS, starting from its committed seeds in fuzz/corpus/<target>/.
# New inputs land in $(FUZZ_BUILD)/corpus/<target>/; a crash leaves its input
# in $(FUZZ_BUILD)/ and fails the run.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = frame_receiver lenient_number analyzer
FUZZ_FLAGS = -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
fuzz:
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKX_FUZZ=ON -DKX_BUILD_TESTS=OFF -DKX_BUILD_BENCH=OFF \
	  -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))
	@./fuzz/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Every test under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own; any report fails the test that made it. Leak detection
# stays on; tests/sanitizers/ lists the reports of third-party libraries that
# are hidden (none of Qt's, none of ours).
ASAN_BUILD ?= build-asan
sanitize:
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_SANITIZE=ON -DKX_BUILD_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	QT_QPA_PLATFORM=offscreen \
	ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:suppressions=$(CURDIR)/tests/sanitizers/asan.supp \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)
