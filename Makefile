# The README's targets. Each installs the Debian packages it needs first
# (as root).
#
# Builds are quiet: only compiler warnings, errors and what the
# configuration has to say reach the terminal. VERBOSE=1 shows everything.

SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
PACKAGE_DIR ?= build-package
DEMO_DIR ?= demo-run
WIN_DIR ?= build-win64
WIN_PACKAGE_DIR ?= build-win64-package
JOBS ?= $(shell nproc)

# The GVS public keys. The repository's keys/ are test keys, which developer
# builds, the tests and the demo pin on purpose (and the program says so at
# start-up). With another folder the test-key flag defaults to OFF, so test
# keys never slip into such a build; a package always needs the flag said
# out loud (see `package`).
VEX_GVS_KEY_DIR ?= $(CURDIR)/keys
ifeq ($(abspath $(VEX_GVS_KEY_DIR)),$(CURDIR)/keys)
VEX_ALLOW_TEST_KEYS ?= ON
else
VEX_ALLOW_TEST_KEYS ?= OFF
endif
# A package takes the flag only from the command line or the environment.
PACKAGE_ALLOW_TEST_KEYS = $(if $(filter command line environment,$(origin VEX_ALLOW_TEST_KEYS)),$(VEX_ALLOW_TEST_KEYS),OFF)
KEY_SETTINGS = -DVEX_GVS_KEY_DIR=$(abspath $(VEX_GVS_KEY_DIR)) -DVEX_ALLOW_TEST_KEYS=$(VEX_ALLOW_TEST_KEYS)

ifdef VERBOSE
CONFIGURE_QUIET =
BUILD_QUIET =
else
# Configure notices, warnings and errors go to standard error and stay.
CONFIGURE_QUIET = --log-level=NOTICE >/dev/null
# Progress lines go to standard output; compiler diagnostics do not.
BUILD_QUIET = -- --no-print-directory \
  | { grep -v -E '^(\[ *[0-9]+%\] |Consolidate compiler generated dependencies)' || test $$? -eq 1; }
endif

.PHONY: deps build build-asan test test-plain test-asan demo bench fuzz package check-package clean
.PHONY: windows-deps windows test-windows package-windows

deps:
	@bash scripts/install-deps.sh

build: deps
	@echo "== building $(BUILD_DIR)/ (RelWithDebInfo)"
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(KEY_SETTINGS) $(CONFIGURE_QUIET)
	@cmake --build $(BUILD_DIR) -j $(JOBS) $(BUILD_QUIET)

build-asan: deps
	@echo "== building $(ASAN_DIR)/ (Debug, AddressSanitizer + UndefinedBehaviorSanitizer)"
	@cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVEX_SANITIZE=ON $(KEY_SETTINGS) $(CONFIGURE_QUIET)
	@cmake --build $(ASAN_DIR) -j $(JOBS) $(BUILD_QUIET)

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 ctest --output-on-failure -j $(JOBS)

# The Windows program, cross-built with MinGW-w64 (libraries from
# scripts/build-windows-deps.sh, cached outside the tree), and its tests
# under Wine against the Linux build's stand-in servers.
windows-deps: deps
	@bash scripts/build-windows-deps.sh

windows: windows-deps
	@echo "== building $(WIN_DIR)/ (Windows, RelWithDebInfo)"
	@cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  $(KEY_SETTINGS) -DVEX_HOST_BUILD_DIR=$(abspath $(BUILD_DIR)) $(CONFIGURE_QUIET)
	@cmake --build $(WIN_DIR) -j $(JOBS) $(BUILD_QUIET)

test-windows: build windows
	bash scripts/wine/ctest.sh $(WIN_DIR) --output-on-failure -j $(JOBS)

# The zip of the two programs: a Release build of its own, with the same
# test-key rule as `package`.
package-windows: windows-deps
	@cmake -S . -B $(WIN_PACKAGE_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DVEX_BUILD_TESTS=OFF -DVEX_GVS_KEY_DIR=$(abspath $(VEX_GVS_KEY_DIR)) \
	  -DVEX_ALLOW_TEST_KEYS=$(PACKAGE_ALLOW_TEST_KEYS) -DVEX_INGEST_HOST=$(VEX_INGEST_HOST) $(CONFIGURE_QUIET)
	@cmake --build $(WIN_PACKAGE_DIR) -j $(JOBS) $(BUILD_QUIET)
	cd $(WIN_PACKAGE_DIR) && cpack -G ZIP

test: test-plain test-asan test-windows

demo: build
	@DEMO_RUN_DIR=$(abspath $(DEMO_DIR)) bash scripts/demo.sh $(BUILD_DIR)

bench: build
	bash bench/run.sh $(BUILD_DIR)

fuzz: deps
	FUZZ_BUILD_DIR=$(CURDIR)/$(FUZZ_DIR) bash fuzz/run.sh

# The Debian package (and its -dbgsym package) in $(PACKAGE_DIR)/. With the
# repository's keys it needs VEX_ALLOW_TEST_KEYS=ON on the command line.
package: deps
	@VEX_GVS_KEY_DIR=$(abspath $(VEX_GVS_KEY_DIR)) VEX_ALLOW_TEST_KEYS=$(PACKAGE_ALLOW_TEST_KEYS) \
	  VEX_INGEST_HOST=$(VEX_INGEST_HOST) JOBS=$(JOBS) bash scripts/build-package.sh $(PACKAGE_DIR)

# Installs the package, runs it as an unprivileged user against the local
# stand-ins, and purges it again (changes this machine: as root).
check-package: package build
	bash scripts/check-package.sh $(PACKAGE_DIR) $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(PACKAGE_DIR) $(DEMO_DIR) $(WIN_DIR) $(WIN_PACKAGE_DIR)
