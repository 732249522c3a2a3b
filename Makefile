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

.PHONY: soak fuzz sanitize

# The soak run: SOAK_SECONDS (default ten minutes) of capture at the fastest
# frame rate through the whole program, then its figures.
SOAK_SECONDS ?= 600
soak: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/soak/kestrix-soak --seconds $(SOAK_SECONDS)
