# The README's commands. Each one installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DNEXIL_TESTS=ON

.PHONY: deps build test demo bench fuzz clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

# The test build is made readable by everyone whatever the caller's umask:
# a root run of the tests starts the built programs as other users too.
# The tests themselves run under the caller's umask.
test: deps
	umask 022 && cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
	  -DNEXIL_SANITIZE=ON -DNEXIL_WERROR=ON -DNEXIL_TEST_HOOKS=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1"
	umask 022 && cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# Only what the demo runs is built: the programs and its fakes, not the tests.
demo: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release --target demo-programs -j $(JOBS)
	scripts/demo build/release/bin

bench: build
	bench/run build/release

# libFuzzer targets, each run for FUZZ_SECONDS on its own corpus in
# build/fuzz/corpus, seeded from the committed one in fuzz/corpus (read only:
# new inputs go to the first directory). clang 19 on the system's libstdc++
# (g++ 12's), the library every other build uses and the one Debian's RE2,
# Boost and libFuzzer runtime are built against; an older clang reports a
# concepts level below what that library's <expected> asks for.
# A target that stops (a crash, a leak, a timeout; its input is left in
# build/fuzz/) does not keep the others from their run: the ones that
# stopped are named at the end, and the rule fails.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps --fuzz
	CC=clang-19 CXX=clang++-19 cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFUZZ=ON -DNEXIL_SANITIZE=ON -DNEXIL_TESTS=OFF -DNEXIL_BENCH=OFF
	cmake --build build/fuzz --target fuzz -j $(JOBS)
	stopped=""; \
	for f in build/fuzz/fuzz/*_fuzz; do \
	  t=$$(basename $$f); mkdir -p build/fuzz/corpus/$$t && \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
	    build/fuzz/corpus/$$t $$(test -d fuzz/corpus/$$t && echo fuzz/corpus/$$t) || stopped="$$stopped $$t"; \
	done; \
	if [ -n "$$stopped" ]; then echo "fuzz targets that stopped:$$stopped" >&2; exit 1; fi

clean:
	rm -rf build
