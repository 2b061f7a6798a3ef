# Quick start: `make play` builds and starts a local game, `make test` builds
# and runs every test. Both install missing Debian packages when run as root,
# or print the apt-get line to run.

BUILD    ?= build
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

# Debian packages the build needs: compiler and build tools, GoogleTest,
# Google Benchmark, inih (settings files), libtelnet (telnet sockets),
# SQLite (user store), libsodium (the reel clock's keyed hash), libvterm (a
# terminal emulator: the tests prove the wire encoder leaves the caller's
# screen as it was), libfaketime (a test's clock that passes midnight), groff
# (the manual page's check), systemd (systemd-analyze verify on the shipped
# units, systemd-socket-activate in front of the door) and a telnet client
# for it; libxml2-utils (xmllint) and chromium read the score bulletins'
# page as a parser and a browser do.
PACKAGES := cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev \
            libinih-dev libtelnet-dev libsqlite3-dev libsodium-dev libvterm-dev faketime groff-base \
            systemd inetutils-telnet \
            libxml2-utils chromium
# Fuzzing also needs clang with its libFuzzer runtime.
FUZZ_PACKAGES := clang libclang-rt-dev

.PHONY: all deps fuzz-deps configure build test play bench bench-run performance stress fuzz install clean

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

# The game alone: the door and what it links, no test.
play: configure
	cmake --build $(BUILD) -j $(JOBS) --target zephyrmandolin
	@if [ -x $(BUILD)/app/zephyrmandolin ]; then \
	  $(BUILD)/app/zephyrmandolin $(ARGS); \
	else \
	  echo "The door is not built yet."; \
	fi

# Benchmarks (not part of test): the play log's readers and the start-up
# over generated logs beside a read-and-count baseline, then the bytes each
# screen costs on the wire before and after the wire encoder (a row that
# differs from bench/wire_bytes.baseline fails it), then CPU per pull,
# start-up and hang-up to exit through the real door under a pseudo-terminal,
# then BENCH_CALLERS telnet callers at once for BENCH_SECONDS through the
# door as a socket service (systemd-socket-activate, from Debian's systemd),
# then the door's system calls in scripted pty games, counted by strace.
# Each step's standard output is kept in $(BENCH_OUTPUT) with its command
# line and exit status; a failed step does not stop the later ones, and the
# run fails at the end. tools/write-performance then writes the page of
# figures: $(BENCH_BUILD)/performance.md for make bench, docs/performance.md
# for make performance.
BENCH_BUILD ?= build-bench
BENCH_OUTPUT = $(BENCH_BUILD)/bench-output
# Debian's python3, which has python3-pyte (a python3 earlier on PATH may not).
BENCH_PYTHON ?= /usr/bin/python3
BENCH_CALLERS ?= 200
BENCH_SECONDS ?= 60
# $(call bench_step,NAME,COMMAND): run COMMAND, its output shown and kept
# (Python's unbuffered, so that it shows as it comes).
bench_step = printf '%s\n' '$(strip $(2))' > $(BENCH_OUTPUT)/$(1).cmd; \
	echo '$(strip $(2))'; \
	{ PYTHONUNBUFFERED=1 $(2); echo $$? > $(BENCH_OUTPUT)/$(1).status; } | tee $(BENCH_OUTPUT)/$(1).out
bench-run: deps
	@./tools/ensure-packages python3 python3-pyte systemd strace
	cmake -S . -B $(BENCH_BUILD) -DZM_BUILD_BENCH=ON -DZM_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target zm_bench_play_log zm_bench_make_log zm_bench_service_door \
	  zm_bench_wire_bytes zephyrmandolin
	@rm -rf $(BENCH_OUTPUT)
	@$(BENCH_PYTHON) tools/write-performance machine $(BENCH_OUTPUT)
	@$(call bench_step,play-log,$(BENCH_BUILD)/bench/zm_bench_play_log --benchmark_color=false $(BENCH_ARGS))
	@$(call bench_step,wire-bytes,$(BENCH_BUILD)/bench/zm_bench_wire_bytes)
	@$(call bench_step,turn-cpu,$(BENCH_PYTHON) bench/turn_cpu.py --binary $(BENCH_BUILD)/app/zephyrmandolin \
	  --make-log $(BENCH_BUILD)/bench/zm_bench_make_log)
	@$(call bench_step,service-load,$(BENCH_PYTHON) bench/service_load.py --door $(BENCH_BUILD)/app/zephyrmandolin \
	  --launcher $(BENCH_BUILD)/bench/zm_bench_service_door --callers $(BENCH_CALLERS) --seconds $(BENCH_SECONDS))
	@$(call bench_step,syscalls,$(BENCH_PYTHON) bench/syscalls.py --binary $(BENCH_BUILD)/app/zephyrmandolin)

bench: bench-run
	@$(BENCH_PYTHON) tools/write-performance page $(BENCH_OUTPUT) $(BENCH_BUILD)/performance.md

# make bench, and its figures written to docs/performance.md.
performance: bench-run
	@$(BENCH_PYTHON) tools/write-performance page $(BENCH_OUTPUT) docs/performance.md

# A stress run (not part of test): NODES doors at once (default 64, up to
# 200) against one system directory, GAMES games on each node, a share of
# them hung up, signalled or killed; then both logs, the user store and the
# processes are checked (tests/stress/stress.cpp). STRESS_ARGS for more,
# e.g. --seed N or --keep.
NODES ?= 64
GAMES ?= 3
stress: build
	$(BUILD)/tests/stress/zm_stress --nodes $(NODES) --games $(GAMES) $(STRESS_ARGS)

# Fuzzing with libFuzzer under AddressSanitizer and UBSan: the project's
# libraries and the targets of fuzz/ built by clang in their own directory,
# then every target at once for FUZZ_SECONDS each.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
fuzz: deps fuzz-deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
	  -DZM_BUILD_FUZZ=ON -DZM_SANITIZE=ON -DZM_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	$(MAKE) -C fuzz BUILD=$(abspath $(FUZZ_BUILD)) SECONDS=$(FUZZ_SECONDS) -j $(JOBS) run

# The program, its screens and starter settings, the manual page, and the
# service set-ups under share/zephyrmandolin/contrib.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) build-*
