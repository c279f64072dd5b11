# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
PRESET ?= release
BUILD_DIR := build/$(PRESET)

# Let ccache share objects between clones of the tree (CI builds in a fresh clone each time).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps configure build run test test-asan test-tsan bench fuzz clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET) >/dev/null

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./$(BUILD_DIR)/apps/desktop/brindlecrest

test: build
	ctest --preset $(PRESET) -j $(JOBS)

test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target tsan_tests
	@# Only the TSAN-marked executables are built here; run each one's folder. The platform
	@# tests start processes from a threaded test binary, and their children start threads:
	@# die_after_fork=0 lets ThreadSanitizer follow them instead of stopping the child.
	set -e; export TSAN_OPTIONS="$${TSAN_OPTIONS:-halt_on_error=1}:die_after_fork=0"; for exe in $$(find build/tsan/libs -name '*_unit_tests' -type f -perm -u+x | sort); do \
	  (cd $$(dirname $$exe) && ctest -L unit -j $(JOBS) --output-on-failure --no-tests=error); \
	done

# Runs the JSON text reader under libFuzzer + ASan for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target json_text_reader_fuzz
	mkdir -p build/fuzz/corpus/json
	./build/fuzz/tests/fuzz/json_text_reader_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 build/fuzz/corpus/json

bench: build
	@for b in $(BUILD_DIR)/bench/*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done

clean:
	rm -rf build
