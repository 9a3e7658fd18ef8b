# The README's two commands, `make run` and `make test`, do the whole set-up on a
# fresh Debian machine: missing packages are installed (as root), the project is
# configured and built, then run or tested.

BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
TSAN_DIR       ?= build-tsan
FUZZ_SECONDS   ?= 60
BENCH_DIR      ?= build-bench
WINDOWS_DIR    ?= build-windows
LINT_DIR       ?= build-lint
LINT_WINDOWS_DIR ?= build-lint-windows
JOBS           ?= $(shell nproc 2>/dev/null || echo 2)
ARGS           ?=
PREFIX         ?= /usr/local
BENCH_ARGS     ?=
BENCH_OWL_ARGS ?=

# Debian packages each purpose needs, and the file each one provides. `make
# run` builds the suite alone and needs only the compiler, CMake, Ninja, the
# compiler cache and the headers the suite's libraries include. Everything
# else builds and tests every target: CLI11 for the front end, GoogleTest,
# `script` for the terminal cases, the NATS server and client for the bridge,
# Node and npm for the MCP server's test through the MCP SDK's client (whose
# packages the test installs from the npm registry into the build tree).
RUN_PACKAGES := cmake:/usr/bin/cmake \
            g++:/usr/bin/g++ \
            make:/usr/bin/make \
            ninja-build:/usr/bin/ninja \
            ccache:/usr/bin/ccache \
            nlohmann-json3-dev:/usr/include/nlohmann/json.hpp
PACKAGES := $(RUN_PACKAGES) \
            libcli11-dev:/usr/include/CLI/CLI.hpp \
            libtoml11-dev:/usr/include/toml.hpp \
            libgtest-dev:/usr/include/gtest/gtest.h \
            libgmock-dev:/usr/include/gmock/gmock.h \
            bsdutils:/usr/bin/script \
            nats-server:/usr/sbin/nats-server \
            libnats-dev:/usr/include/nats/nats.h \
            nodejs:/usr/bin/node \
            npm:/usr/bin/npm
BENCH_PACKAGES := $(PACKAGES) \
            libbenchmark-dev:/usr/include/benchmark/benchmark.h

# The agent hosts' tests (`make test-hosts`): Node and npm install the hosts
# from the npm registry into the build tree; each host runs in a network
# namespace of its own (unshare from util-linux, ip from iproute2).
HOSTS_PACKAGES := nodejs:/usr/bin/node \
            npm:/usr/bin/npm \
            util-linux:/usr/bin/unshare \
            iproute2:/usr/sbin/ip

# The fuzz targets need libFuzzer and a clang that compiles std::expected from
# libstdc++ 12: Debian's clang 16 (its default clang, 14, cannot).
FUZZ_PACKAGES := $(PACKAGES) \
            clang-16:/usr/bin/clang++-16 \
            libclang-rt-16-dev:/usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a

# clang-tidy for `make lint`: Debian's default (14) cannot parse std::expected
# from libstdc++ 12; 16 can, given the same concepts macro as the fuzz build.
LINT_PACKAGES := $(RUN_PACKAGES) \
            clang-tidy-16:/usr/bin/clang-tidy-16 \
            python3:/usr/bin/python3 \
            libcli11-dev:/usr/include/CLI/CLI.hpp \
            libtoml11-dev:/usr/include/toml.hpp

# clang-format for `make format-check`: the version the tree is formatted with.
FORMAT_PACKAGES := clang-format:/usr/bin/clang-format

# CI turns every warning of our own code into an error.
ifeq ($(CI),true)
WERROR := -DQOV_WERROR=ON
endif

# The Windows cross-build (mingw-w64, GoogleTest from source) and Wine to run it.
WINDOWS_PACKAGES := $(RUN_PACKAGES) \
            g++-mingw-w64-x86-64-posix:/usr/bin/x86_64-w64-mingw32-g++-posix \
            wine:/usr/bin/wine \
            wine64:/usr/lib/wine/wine64 \
            googletest:/usr/src/googletest/CMakeLists.txt \
            libcli11-dev:/usr/include/CLI/CLI.hpp \
            libtoml11-dev:/usr/include/toml.hpp

.PHONY: all build deps deps-run deps-bench deps-windows deps-fuzz deps-lint deps-format deps-hosts lint format-check install run test test-hosts test-stress test-sanitize test-tsan test-windows fuzz bench bench-build bench-owl bench-bridge clean

all: build

deps-run: PACKAGES = $(RUN_PACKAGES)
deps-bench: PACKAGES = $(BENCH_PACKAGES)
deps-windows: PACKAGES = $(WINDOWS_PACKAGES)
deps-fuzz: PACKAGES = $(FUZZ_PACKAGES)
deps-lint: PACKAGES = $(LINT_PACKAGES)
deps-format: PACKAGES = $(FORMAT_PACKAGES)
deps-hosts: PACKAGES = $(HOSTS_PACKAGES)
deps deps-run deps-bench deps-windows deps-fuzz deps-lint deps-format deps-hosts:
	@missing=""; \
	for entry in $(PACKAGES); do \
	  pkg=$${entry%%:*}; file=$${entry#*:}; \
	  [ -e "$$file" ] || missing="$$missing $$pkg"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Missing packages. Run as root:"; \
	    echo "  apt-get install$$missing"; \
	    exit 1; \
	  fi; \
	fi

# Configured at every build, which takes a second or two: a build that
# `make run` configured without GoogleTest, CLI11 or the NATS client finds
# them once `make test` has installed them. Ninja, through ccache (see
# cmake/compiler-cache.cmake).
CONFIGURE = cmake -S . -G Ninja $(WERROR)

build: deps
	$(CONFIGURE) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Installs owl into $(PREFIX)/bin (DESTDIR is honoured for staged installs).
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The suite and the libraries it links, nothing else.
run: deps-run
	$(CONFIGURE) -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target result_variants
	$(BUILD_DIR)/bin/result_variants $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -LE "stress|hosts"

# The real agent hosts (Claude Code, Gemini CLI, Codex), at the versions
# tests/hosts/package-lock.json pins, each run non-interactively in a fresh
# HOME against a scripted model on the loopback, with owl wired in (needs
# root for the network namespace). No test found is a failure too.
test-hosts: deps-hosts build
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error -L hosts

# The concurrency stress test alone: eight writer processes against one spool
# while others list, diagnose and restart owls.
# The figures each stress test measured (sends, losses, descriptors, memory)
# are repeated after the run, from the test log.
test-stress: build
	cd $(BUILD_DIR) && ctest --output-on-failure -L stress
	@grep -hE '^(listener )?stress' $(BUILD_DIR)/Testing/Temporary/LastTest.log || true

# One clang 16 build serves the address and undefined-behaviour sanitizers
# and the fuzz targets: every library and test carries both sanitizers and
# libFuzzer's coverage (fuzz/instrumentation.cmake), so `make test-sanitize`
# runs the tests in it and `make fuzz` adds the fuzz targets to it. The long
# process tests (label "processes") run in `make test` only.
SANITIZE_CONFIGURE = CC=clang-16 CXX=clang++-16 $(CONFIGURE) -B $(SANITIZE_DIR) \
	-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_BUILD_FUZZERS=ON

test-sanitize: deps-fuzz
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE "processes|stress|hosts"

# The tests whose subject is many processes rather than threads (label
# "processes") are left out: the thread sanitizer has nothing to look at in
# them and would only make them slow. The suppressions cover designs inside
# the vendored SQLite only (see the file).
TSAN_SUPPRESSIONS := $(abspath tests/reliability/tsan-suppressions.txt)

test-tsan: deps
	$(CONFIGURE) -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(TSAN_SUPPRESSIONS)" \
	  ctest --output-on-failure -j $(JOBS) -LE "processes|stress|hosts"

# Builds the libFuzzer targets in fuzz/ (in the sanitizer build above, clang
# 16 with ASan and UBSan) and runs each for FUZZ_SECONDS seconds; fails when
# any target finds a crash.
fuzz: deps-fuzz
	$(SANITIZE_CONFIGURE)
	cmake --build $(SANITIZE_DIR) --target fuzzers -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run $(SANITIZE_DIR)

# Every command against its cost floor: a table on standard output, the same
# figures in $(BUILD_DIR)/bench-results.json. BENCH_ARGS passes options to the
# driver, e.g. BENCH_ARGS="--rounds 9" (see bench/main.cpp). Then the owl side
# (listener, inbox) against its floors, figures in
# $(BUILD_DIR)/bench-owl-results.json; `make bench-owl` runs that part alone,
# BENCH_OWL_ARGS passes options to it (see bench/owl_bench_main.cpp). Last,
# the bridge between two homes through a local NATS server against a plain C
# program on the same client library, figures in
# $(BUILD_DIR)/bench-bridge-results.json (`make bench-bridge` alone).
bench-build: deps-bench
	$(CONFIGURE) -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQOV_BUILD_BENCHMARKS=ON
	cmake --build $(BENCH_DIR) -j $(JOBS) --target qov_bench qov_bench_owl qov_bench_bridge
	mkdir -p $(BUILD_DIR)

bench: bench-build
	$(BENCH_DIR)/bin/qov_bench --work $(BENCH_DIR)/bench-homes --out $(BUILD_DIR)/bench-results.json $(BENCH_ARGS)
	$(BENCH_DIR)/bin/qov_bench_owl --work $(BENCH_DIR)/bench-homes --out $(BUILD_DIR)/bench-owl-results.json $(BENCH_OWL_ARGS)
	$(BENCH_DIR)/bin/qov_bench_bridge --work $(BENCH_DIR)/bench-homes --out $(BUILD_DIR)/bench-bridge-results.json

bench-bridge: bench-build
	$(BENCH_DIR)/bin/qov_bench_bridge --work $(BENCH_DIR)/bench-homes --out $(BUILD_DIR)/bench-bridge-results.json

bench-owl: bench-build
	$(BENCH_DIR)/bin/qov_bench_owl --work $(BENCH_DIR)/bench-homes --out $(BUILD_DIR)/bench-owl-results.json $(BENCH_OWL_ARGS)

# clang-tidy (.clang-tidy) over every source file of src/ that builds on this
# platform, from a compile database of its own; fails on any finding. The
# vendored code is not ours to lint. The files of each folder are linted as
# one unit (tools/lint-by-folder says why), JOBS units at a time. The Windows
# files (*_windows.cpp) are linted from the cross build's compile database,
# clang reading the MinGW compiler's own C++ headers (clang does not find them
# by itself).
MINGW_CXX = $(firstword $(wildcard /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++))
MINGW_CXX_INCLUDES = $(MINGW_CXX) $(MINGW_CXX)/x86_64-w64-mingw32 $(MINGW_CXX)/backward
LINT_SOURCES = $(filter-out %_windows.cpp,$(shell find src -name '*.cpp' | sort))
LINT_WINDOWS_SOURCES = $(filter %_windows.cpp,$(shell find src -name '*.cpp' | sort))
LINT_ARGS = --extra-arg=-std=c++2b --extra-arg=-D__cpp_concepts=202002L --extra-arg=-Wno-unknown-warning-option
LINT_CONFIGURE = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DQOV_BUILD_TESTS=OFF \
	-DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DQOV_COMPILER_CACHE=OFF

lint: deps-lint deps-windows
	cmake -S . -B $(LINT_DIR) $(LINT_CONFIGURE)
	tools/lint-by-folder $(LINT_DIR) $(JOBS) $(LINT_ARGS) $(LINT_SOURCES)
	cmake -S . -B $(LINT_WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake $(LINT_CONFIGURE)
	tools/lint-by-folder $(LINT_WINDOWS_DIR) $(JOBS) $(LINT_ARGS) --extra-arg=--target=x86_64-w64-mingw32 \
	  --extra-arg=-nostdinc++ $(foreach dir,$(MINGW_CXX_INCLUDES),--extra-arg=-isystem$(dir)) \
	  $(LINT_WINDOWS_SOURCES)

# Fails when a C++ file of our own is not formatted as .clang-format says;
# `clang-format -i` on the files it names fixes them. The vendored code keeps
# its own format.
FORMAT_SOURCES = $(shell find src tests bench fuzz examples \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)

format-check: deps-format
	@echo "clang-format --dry-run -Werror over $(words $(FORMAT_SOURCES)) files of src tests bench fuzz examples"
	@clang-format --dry-run -Werror $(FORMAT_SOURCES)

# Cross-builds for Windows and runs the tests under Wine, in a fresh prefix of
# the build's own. Wine's background services start with the first program and
# inherit its output; they are started here with output to /dev/null, so that
# no test run's pipes are held open by them, and ended afterwards in any case.
WINE_PREFIX = $(abspath $(WINDOWS_DIR))/wine-prefix

test-windows: deps-windows
	$(CONFIGURE) -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WINDOWS_DIR) -j $(JOBS)
	@export WINEPREFIX="$(WINE_PREFIX)" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="; \
	if [ -d "$$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1; fi; \
	rm -rf "$$WINEPREFIX" && mkdir -p "$$WINEPREFIX" || exit 1; \
	echo "Preparing the Wine prefix $$WINEPREFIX"; \
	wineserver -p >/dev/null 2>&1; \
	trap 'wineserver -k >/dev/null 2>&1; exit 130' INT TERM; \
	status=0; \
	wine cmd /c exit >/dev/null 2>&1 </dev/null || { echo "wine cannot start a program"; status=1; }; \
	if [ $$status = 0 ]; then (cd $(WINDOWS_DIR) && ctest --output-on-failure -j $(JOBS)) || status=$$?; fi; \
	wineserver -k >/dev/null 2>&1; \
	exit $$status

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(BENCH_DIR) $(WINDOWS_DIR) $(LINT_DIR) $(LINT_WINDOWS_DIR)
