# The README's two commands, `make run` and `make test`, do the whole set-up on a
# fresh Debian machine: missing packages are installed (as root), the project is
# configured and built, then run or tested.

BUILD_DIR      ?= build
SANITIZE_DIR   ?= build-sanitize
TSAN_DIR       ?= build-tsan
BENCH_DIR      ?= build-bench
JOBS           ?= $(shell nproc 2>/dev/null || echo 2)
ARGS           ?=

# Debian packages the build needs, and the file each one provides.
PACKAGES := cmake:/usr/bin/cmake \
            g++:/usr/bin/g++ \
            make:/usr/bin/make \
            nlohmann-json3-dev:/usr/include/nlohmann/json.hpp \
            libcli11-dev:/usr/include/CLI/CLI.hpp \
            libgtest-dev:/usr/include/gtest/gtest.h \
            libgmock-dev:/usr/include/gmock/gmock.h \
            libbenchmark-dev:/usr/include/benchmark/benchmark.h \
            bsdutils:/usr/bin/script

.PHONY: all build deps run test test-sanitize test-tsan bench clean

all: build

deps:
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

$(BUILD_DIR)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/result_variants $(ARGS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOV_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DQOV_BUILD_BENCHMARKS=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR) $(BENCH_DIR)
