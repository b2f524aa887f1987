# The three set-up commands of the README:
#   make demo   installs what is missing, builds the `fiscora` command alone
#               (with the resources it reads at run time), and runs the main
#               job on the embedded reference host (SQLite) and the local
#               service simulator
#   make demo33 the same for an issuer of CFDI 3.3 (in build/demo33/)
#   make test   installs what is missing, builds everything (the tests and
#               benchmarks too), and runs the test suite
PACKAGES := build-essential cmake pkg-config libxml2-dev libxslt1-dev libssl-dev \
            libsqlite3-dev libcurl4-openssl-dev libcpp-httplib-dev libgtest-dev \
            libgmock-dev libbenchmark-dev libxml2-utils libpoppler-cpp-dev \
            openssl clang libclang-rt-14-dev lld libqrencode-dev libpng-dev zlib1g-dev \
            chromium chromium-headless-shell weasyprint fonts-dejavu-core python3-aiosmtpd \
            poppler-utils tmux strace
# The builds' own makes name no folders ("Entering/Leaving directory").
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc)
# ctest runs twice as many suites at once as there are cores: most suites
# spend much of their time waiting (on the `fiscora` processes they start,
# the renderer, the loopback servers, a time-out they check), and the cores
# take the others' work meanwhile. The suites start longest first
# (tests/CTestCostData.txt until the build has run them once).
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
CMAKE_FLAGS ?=

.PHONY: deps configure build command demo demo33 test test-only soak asan asan-build asan-test asan-fuzz asan-test-only asan-fuzz-only fuzz clean

# One question to the package database for all of them (one each took
# about 7 s of a make that builds nothing).
deps:
	@installed=" $$(dpkg-query -W -f='$${Package}:$${Status}\n' $(PACKAGES) 2>/dev/null | \
	  sed -n 's/:install ok installed$$//p' | tr '\n' ' ')"; \
	missing=""; for p in $(PACKAGES); do \
	  case "$$installed" in *" $$p "*) ;; *) missing="$$missing $$p";; esac; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y $$missing; \
	fi

# A build folder already configured with the same CMAKE_FLAGS is not
# configured again (that took 11 s of a make that builds nothing):
# `cmake --build` configures it again by itself when a CMakeLists.txt changed.
# New flags, or a folder without its cache, are configured.
CONFIGURED = $(BUILD)/.configured-flags
configure: deps
	@if [ -f $(BUILD)/CMakeCache.txt ] && [ -f $(CONFIGURED) ] && [ "$$(cat $(CONFIGURED))" = '$(CMAKE_FLAGS)' ]; then :; \
	else cmake -S . -B $(BUILD) $(CMAKE_FLAGS) && printf '%s\n' '$(CMAKE_FLAGS)' > $(CONFIGURED); fi

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The command and what it reads at run time, nothing of the test suite.
command: configure
	cmake --build $(BUILD) -j $(JOBS) --target fiscora

demo: command
	./$(BUILD)/cli/fiscora demo

demo33: command
	./$(BUILD)/cli/fiscora demo --cfdi 3.3

TEST_RUN = cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)
test: build
	$(TEST_RUN)

# The suite alone, of a build already made: CI builds in a phase of its own,
# and going over an unchanged tree again took 20 s of CPU a build.
test-only:
	$(TEST_RUN)

# The randomized run of everything at once (tests/crash/test_soak.cpp):
# concurrent `fiscora` processes over one host, random kill -9, the
# simulator's faults and power cuts, ROUNDS rounds. It prints the rounds,
# processes, kills, power cuts and faults it survived, and a failing round's
# seed: `make soak ROUNDS=1 SEED=<seed>` runs that round again (SEED is the
# first round's seed; without it one comes from the clock).
ROUNDS ?= 200
SEED ?=
# TRACE=<file>: every run's write transactions traced there, and the longest
# holds of the write lock reported at the end (platform/db/WriteLockTrace.h).
TRACE ?=

soak: configure
	cmake --build $(BUILD) -j $(JOBS) --target fiscora test_crash
	cd $(BUILD) && FISCORA_SOAK_ROUNDS=$(ROUNDS) FISCORA_SOAK_SEED=$(SEED) FISCORA_WRITE_TRACE=$(TRACE) ./tests/test_crash --gtest_filter='Soak*.*'

# The suite under AddressSanitizer + UndefinedBehaviorSanitizer, and the
# libFuzzer targets, in one clang build (build-asan/, -O1 -g1, no benchmarks):
# every test of the suite, then each fuzz target for a bounded time.
ASAN_BUILD := build-asan
ASAN_FLAGS := -DCMAKE_CXX_COMPILER=clang++ -DFISCORA_SANITIZE=ON -DFISCORA_FUZZ=ON

asan: asan-test asan-fuzz

# The same in steps (CI times each): the build, the suite, the fuzz runs.
asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(ASAN_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

ASAN_TEST_RUN = cd $(ASAN_BUILD) && ctest -E '^fuzz_' --output-on-failure -j $(TEST_JOBS)
ASAN_FUZZ_RUN = cd $(ASAN_BUILD) && ctest -R '^fuzz_' --output-on-failure -j $(JOBS)
asan-test: asan-build
	$(ASAN_TEST_RUN)

asan-fuzz: asan-build
	$(ASAN_FUZZ_RUN)

# The same runs of the sanitizer build already made (see test-only).
asan-test-only:
	$(ASAN_TEST_RUN)

asan-fuzz-only:
	$(ASAN_FUZZ_RUN)

# Only the fuzz targets of that build, each run for a bounded time.
fuzz: deps
	cmake -S . -B $(ASAN_BUILD) $(ASAN_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target fuzz_json fuzz_base64
	cd $(ASAN_BUILD) && ctest -R '^fuzz_' --output-on-failure

clean:
	rm -rf build build-asan
