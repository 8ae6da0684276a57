# Entry points for users and CI. Each target installs what it needs (scripts/setup.sh).
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
WERROR     ?= OFF
CMAKE_ARGS ?=

PREFIX     ?= /usr/local

.PHONY: all setup build test sanitize demo bench clean format format-check install

all: build

setup:
	@bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTQCV_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same tests with AddressSanitizer and UndefinedBehaviorSanitizer, no recovery.
sanitize: setup
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTQCV_SANITIZE=ON \
	      -DTQCV_BUILD_BENCH=OFF -DTQCV_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

# The library, its headers, CMake and pkg-config files, the tool and the Python module under
# PREFIX (bin/, lib/, include/, and the Python module in lib/python3.X/dist-packages/).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: build
	@TQCV_BENCH_PACKAGES=1 bash scripts/setup.sh
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/bench_python.py --quick
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/bench_uncertainty.py

# Source layout by .clang-format: format-check fails on any file that differs, format rewrites.
format-check:
	@TQCV_FORMAT_PACKAGES=1 bash scripts/setup.sh
	@bash scripts/check_format.sh

format:
	@TQCV_FORMAT_PACKAGES=1 bash scripts/setup.sh
	@bash scripts/check_format.sh --fix

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Fuzzing with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (clang), each target
# for FUZZ_SECONDS from its committed seed corpus; any finding fails.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 1

.PHONY: fuzz tsan
fuzz:
	@TQCV_FUZZ_PACKAGES=1 bash scripts/setup.sh
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DTQCV_FUZZ=ON -DTQCV_BUILD_TESTS=OFF -DTQCV_BUILD_BENCH=OFF -DTQCV_BUILD_TOOLS=OFF \
	      -DTQCV_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

# The thread-independence tests and the parallel labelling's differential test under
# ThreadSanitizer, in a build directory of its own.
TSAN_BUILD ?= build-tsan
tsan: setup
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	      -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
	      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
	      -DTQCV_BUILD_BENCH=OFF -DTQCV_BUILD_TOOLS=OFF -DTQCV_WERROR=$(WERROR) $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_threads test_engine
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/scripts/tsan.supp" \
	    $(TSAN_BUILD)/tests/test_threads
	TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(CURDIR)/scripts/tsan.supp" \
	    $(TSAN_BUILD)/tests/test_engine --gtest_filter='ParallelLabelling.*'
