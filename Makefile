# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
PRESET ?= release
BUILD_DIR := build/$(PRESET)

# Let ccache share objects between clones of the tree (CI builds in a fresh clone each time).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# The desktop's precompiled header: ccache caches its users only with these (no source uses the
# time macros).
export CCACHE_SLOPPINESS := pch_defines,time_macros
# The precompiled header is large: its hash is kept rather than recomputed for every file using it.
export CCACHE_INODECACHE := true

.PHONY: deps configure build run install test test-asan test-tsan bench fuzz format clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./$(BUILD_DIR)/apps/desktop/brindlecrest

# Into CMake's install prefix (/usr/local unless configured otherwise), with the desktop entry
# that makes brindlecrest:// links open in Brindlecrest.
install: build
	cmake --install $(BUILD_DIR)
	-update-desktop-database $$(cmake -L -N $(BUILD_DIR) | sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p')/share/applications 2>/dev/null
	-xdg-mime default brindlecrest.desktop x-scheme-handler/brindlecrest

test: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	@# One ctest over the whole build, selecting the tests of the TSAN-marked executables, so each
	@# runs once. The platform tests start processes from a threaded test binary, and their
	@# children start threads: die_after_fork=0 lets ThreadSanitizer follow them instead of
	@# stopping the child.
	TSAN_OPTIONS="$${TSAN_OPTIONS:-halt_on_error=1}:die_after_fork=0" ctest --preset tsan -j $(JOBS)

# Runs every fuzz target under libFuzzer + ASan + UBSan, FUZZ_SECONDS shared between them, each
# from its seed corpus in tests/fuzz/corpus/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= json_text_reader_fuzz workflow_json_fuzz macro_json_fuzz desktop_profile_requests_fuzz engine_response_fuzz
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	bash scripts/fuzz.sh build/fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# Rewrites the C++ sources in place with the tree's .clang-format.
CLANG_FORMAT ?= clang-format-14
format: deps
	git ls-files -z -- '*.cpp' '*.hpp' | xargs -0 $(CLANG_FORMAT) -i

bench: build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done

clean:
	rm -rf build
