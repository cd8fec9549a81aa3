# The two set-up commands of the README: `make demo` and `make test`.
# Both install the Debian packages they need first (as root).

BUILD_DIR ?= build
ASAN_DIR ?= build-asan
WIN_DIR ?= build-win64
JOBS ?= $(shell nproc)

.PHONY: deps build build-asan test test-plain test-asan demo bench fuzz clean
.PHONY: windows-deps windows test-windows package-windows

deps:
	bash scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DVEX_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_DIR) -j $(JOBS)

test-plain: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 ctest --output-on-failure -j $(JOBS)

# The Windows program, cross-built with MinGW-w64 (libraries from
# scripts/build-windows-deps.sh, cached outside the tree), and its tests
# under Wine against the Linux build's stand-in servers.
windows-deps: deps
	bash scripts/build-windows-deps.sh

windows: windows-deps
	cmake -S . -B $(WIN_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVEX_ALLOW_TEST_KEYS=ON -DVEX_HOST_BUILD_DIR=$(abspath $(BUILD_DIR)) >/dev/null
	cmake --build $(WIN_DIR) -j $(JOBS)

test-windows: build windows
	bash scripts/wine/ctest.sh $(WIN_DIR) --output-on-failure -j $(JOBS)

package-windows: windows
	cd $(WIN_DIR) && cpack -G ZIP

test: test-plain test-asan test-windows

demo: build
	bash scripts/demo.sh $(BUILD_DIR)

bench: build
	bash bench/run.sh $(BUILD_DIR)

fuzz: deps
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(WIN_DIR)
