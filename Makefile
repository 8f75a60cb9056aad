# Everything a fresh machine needs: `make demo` and `make test`.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build build-asan build-tsan test test-release test-asan test-tsan demo bench clean

deps:
	@./scripts/install-deps.sh

$(BUILD_DIR)/build.ninja:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: deps $(BUILD_DIR)/build.ninja
	@cmake --build $(BUILD_DIR) -j $(JOBS)

$(ASAN_DIR)/build.ninja:
	@cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALLOWMERE_SANITIZE=ON -DTALLOWMERE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build-asan: deps $(ASAN_DIR)/build.ninja
	@cmake --build $(ASAN_DIR) -j $(JOBS)

$(TSAN_DIR)/build.ninja:
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLOWMERE_TSAN=ON -DTALLOWMERE_BENCH=OFF $(CMAKE_FLAGS) >/dev/null

build-tsan: deps $(TSAN_DIR)/build.ninja
	@cmake --build $(TSAN_DIR) -j $(JOBS)

test-release: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The same suite under ThreadSanitizer (not part of `make test`).
test-tsan: build-tsan
	@cd $(TSAN_DIR) && ctest --output-on-failure -j $(JOBS)

# The release suite, then the same suite under AddressSanitizer and UBSan.
test: test-release test-asan

# Parses the bundled statements with the bundled plug-ins (parser_registry).
demo: build
	@./$(BUILD_DIR)/tallowmere parse examples/statements -o out/ledger.csv
	@./$(BUILD_DIR)/tallowmere verify-statement examples/statements/checking_2026_01.pdf examples/answers/checking_2026_01.csv

bench: build
	@./bench/run.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) out
