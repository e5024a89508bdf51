# The two commands in the README do all the set-up: packages, build, then run or test.
SHELL := /bin/bash
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_JOBS ?= 2
FUZZ_TARGETS ?=
# WERROR=ON (as .ci/run sets it) makes the enabled warnings errors.
WERROR     ?=

.PHONY: all bootstrap configure build run run-clean test test-unit test-asan bench fuzz format clean

all: build

bootstrap:
	@bash tools/bootstrap.sh

# The configure arguments of the normal and the sanitizer build (also used by make test).
NORMAL_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(WERROR),-DBC_WERROR=$(WERROR)) $(CMAKE_FLAGS)
ASAN_CONFIG   = -DCMAKE_BUILD_TYPE=Debug -DBC_SANITIZE=ON -DBC_WITH_GUI=OFF $(if $(WERROR),-DBC_WERROR=$(WERROR)) $(CMAKE_FLAGS)
# How the sanitizer build's tests run. GCC 12's runtime takes some dynamic thread-local blocks of
# today's glibc for an old layout with a header, and its leak check then reads a wild range and
# dies after every test passed (a plug-in with thread-locals loaded and unloaded is enough); so it
# does not follow __tls_get_addr. Thread-locals of the program and its static libraries are still
# scanned.
ASAN_TEST_ENV = ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0 UBSAN_OPTIONS=print_stacktrace=1

# CMake runs when the build folder is not configured with these arguments yet (their stamp in the
# folder), or when its cache changed since; a configured tree goes straight to ninja, which runs
# CMake again by itself when a CMakeLists.txt changes.
CONFIGURE_STAMP = $(BUILD)/.configure-arguments
QUOTED_CONFIG = '$(subst ','"'"',$(NORMAL_CONFIG))'
configure: bootstrap
	@if [ -f $(BUILD)/build.ninja ] && [ ! $(BUILD)/CMakeCache.txt -nt $(CONFIGURE_STAMP) ] && \
	    [ "$$(cat $(CONFIGURE_STAMP) 2>/dev/null)" = $(QUOTED_CONFIG) ]; then :; else \
	  cmake -S . -B $(BUILD) -G Ninja $(NORMAL_CONFIG) >/dev/null && \
	  printf '%s\n' $(QUOTED_CONFIG) >$(CONFIGURE_STAMP); fi

build: configure
	@$(BUILD_COMMAND)

# `make run` shows a build's progress, but not ninja's lines for a tree that is up to date.
BUILD_COMMAND = cmake --build $(BUILD) -j $(JOBS)
UP_TO_DATE_LINES = ^ninja: no work to do\.$$|^\[0/[0-9]+\] Re-checking globbed directories\.\.\.$$
run run-clean: BUILD_COMMAND = set -o pipefail; cmake --build $(BUILD) -j $(JOBS) | { grep -Ev '$(UP_TO_DATE_LINES)' || true; }

# The program installed on the stand-in machine, with the stand-in web service and the stand-in
# Explorer window (tools/run/run.mjs). The machine and the service's accounts and works last from
# one run to the next; run-clean starts with both afresh.
run: build
	@node tools/run/run.mjs --build $(BUILD)

run-clean: build
	@node tools/run/run.mjs --build $(BUILD) --fresh

# Unit, integration, page and end-to-end tests in the normal build, then the unit and
# integration tests again under AddressSanitizer and UndefinedBehaviorSanitizer. The sanitizer
# build runs beside the normal tests (tools/test_phases.sh), which prints each phase's time.
test: bootstrap
	@BUILD=$(BUILD) ASAN_BUILD=$(ASAN_BUILD) JOBS=$(JOBS) NORMAL_CONFIG="$(NORMAL_CONFIG)" \
	  ASAN_CONFIG="$(ASAN_CONFIG)" ASAN_TEST_ENV="$(ASAN_TEST_ENV)" bash tools/test_phases.sh

test-asan: bootstrap
	@cmake -S . -B $(ASAN_BUILD) -G Ninja $(ASAN_CONFIG) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@cd $(ASAN_BUILD) && $(ASAN_TEST_ENV) \
	  ctest --output-on-failure -j $(JOBS) -L unit

bench: build
	@cmake --build $(BUILD) -j $(JOBS) --target bench/all
	@bash bench/run.sh $(BUILD)

# Every fuzz target for FUZZ_SECONDS (default 5 minutes), FUZZ_JOBS at a time, built with clang
# and libFuzzer; FUZZ_TARGETS picks some. Crashes go to fuzz/crashes/, which `make test` replays.
fuzz:
	@FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) JOBS=$(JOBS) \
	  CMAKE_FLAGS="$(CMAKE_FLAGS)" bash tools/fuzz.sh $(FUZZ_TARGETS)

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
