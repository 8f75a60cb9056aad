# Everything a fresh machine needs: `make demo` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
# How long `make fuzz` runs each harness.
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Where `make install` puts the program; DESTDIR, when given, is put in
# front of every installed path (staged installs, packaging).
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: deps fuzz-deps browser-deps build build-asan build-tsan build-fuzz test test-release test-asan test-tsan fuzz demo bench install uninstall clean

deps:
	@./scripts/install-deps.sh

fuzz-deps:
	@./scripts/install-deps.sh --fuzz

# playwright-core for the browser tests of the review page, as the lock file
# pins it; done again only when the lock file changes.
tests/browser/node_modules/.package-lock.json: tests/browser/package-lock.json tests/browser/package.json
	@cd tests/browser && npm ci --no-audit --no-fund --loglevel=error >/dev/null

browser-deps: deps tests/browser/node_modules/.package-lock.json

$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Optimised, as the sanitizers' authors advise: unoptimised, the hostile-file
# tests' readers run past the CPU limit that stands for a runaway.
$(ASAN_DIR)/build.ninja:
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_SANITIZE=ON -DTALLOWMERE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build-asan: deps $(ASAN_DIR)/build.ninja
	@cmake --build $(ASAN_DIR) -j $(JOBS)

$(TSAN_DIR)/build.ninja:
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_TSAN=ON -DTALLOWMERE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build-tsan: deps $(TSAN_DIR)/build.ninja
	@cmake --build $(TSAN_DIR) -j $(JOBS)

# The fuzzing harnesses (fuzz/), built with clang's libFuzzer under
# AddressSanitizer and UBSan in a tree of their own.
$(FUZZ_DIR)/build.ninja:
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTALLOWMERE_FUZZ=ON -DTALLOWMERE_TESTS=OFF -DTALLOWMERE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build-fuzz: fuzz-deps $(FUZZ_DIR)/build.ninja
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzzers

test-release: build browser-deps
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The tests of the code that runs threads, under ThreadSanitizer.
test-tsan: build-tsan
	@cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The release suite, then the same suite under AddressSanitizer and UBSan,
# then the threaded code's tests under ThreadSanitizer.
test: test-release test-asan test-tsan

# Runs each harness for FUZZ_SECONDS (FUZZ_HARNESSES="yaml glob" for some of
# them only); what a fuzzer finds is left in $(FUZZ_DIR)/fuzz-artifacts/.
# `make test` replays the seed corpora and fuzz/regressions/ without clang.
fuzz: build-fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/fuzz.sh $(FUZZ_DIR)

# Parses the bundled statements with the bundled plug-ins (parser_registry),
# then checks every statement that has an answer sheet against it; fails
# when one does not match.
demo: build
	@/usr/bin/python3 scripts/demo.py $(BUILD_DIR)

bench: build
	@./bench/run.sh $(BUILD_DIR)

# PREFIX/bin/tallowmere and PREFIX/lib/tallowmere/ (cmake/Install.cmake).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/tallowmere"
	rm -rf "$(DESTDIR)$(PREFIX)/lib/tallowmere"

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) out
