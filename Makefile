# Quick start: `make play` builds and starts a local game, `make test` builds
# and runs every test. Both install missing Debian packages when run as root,
# or print the apt-get line to run.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian packages the build needs: compiler and build tools, GoogleTest,
# Google Benchmark, inih (settings files), libtelnet (telnet sockets),
# SQLite (user store).
PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libinih-dev libtelnet-dev libsqlite3-dev
# Fuzzing also needs clang with its libFuzzer runtime.
FUZZ_PACKAGES := clang libclang-rt-dev

.PHONY: all deps fuzz-deps configure build test play bench fuzz install clean

all: build

deps:
	@./tools/ensure-packages $(PACKAGES)

fuzz-deps:
	@./tools/ensure-packages $(FUZZ_PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

play: build
	@if [ -x $(BUILD)/app/zephyrmandolin ]; then \
	  $(BUILD)/app/zephyrmandolin $(ARGS); \
	else \
	  echo "The door is not built yet."; \
	fi

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) build-*
