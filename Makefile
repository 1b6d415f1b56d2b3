# The README's commands. Each one installs what it needs first.
JOBS ?= $(shell nproc)
CMAKE_COMMON = -G Ninja -DNEXIL_TESTS=ON

.PHONY: deps build test demo bench clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/release -j $(JOBS)

test: deps
	cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug \
	  -DNEXIL_SANITIZE=ON -DNEXIL_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
	cmake --build build/test -j $(JOBS)
	cd build/test && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

demo: build
	scripts/demo build/release/bin

bench: build
	bench/run build/release

clean:
	rm -rf build
