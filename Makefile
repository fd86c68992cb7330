# The two commands: `make run` builds and starts the magnifier on the current X display;
# `make test` installs what is missing, builds both targets and runs every test.
.PHONY: run test build build-asan build-windows demo bench bench-peers soak clean

JOBS ?= 2

# Running needs fewer packages than testing: a build/linux that `make run` sets up first leaves the
# tests and benchmarks out, so that it configures with what `install-deps.sh run` installed. A
# build/linux that already has its tests keeps them, and `make test` switches them on again (the
# linux preset sets both options on every configure). Without an X display the magnifier itself
# says so.
run:
	@./scripts/install-deps.sh run
	@if [ -f build/linux/CTestTestfile.cmake ]; then cmake --preset linux; \
	 else cmake --preset linux -DLUPINARA_TESTS=OFF -DLUPINARA_BENCH=OFF; fi >/dev/null
	@cmake --build --preset linux -j$(JOBS) --target lupinara
	./build/linux/lupinara

build:
	cmake --preset linux
	cmake --build --preset linux -j$(JOBS)

build-asan:
	cmake --preset linux-asan
	cmake --build --preset linux-asan -j$(JOBS)

build-windows:
	cmake --preset windows
	cmake --build --preset windows -j$(JOBS)

test:
	@./scripts/install-deps.sh test
	$(MAKE) build-windows build build-asan
	cd build/linux-asan && ctest --output-on-failure --no-tests=error -L unit
	cd build/linux && ctest --output-on-failure --no-tests=error

demo: build
	./scripts/demo.sh

bench:
	@./scripts/install-deps.sh bench
	$(MAKE) build
	./bench/run-bench.sh

bench-peers:
	@./scripts/install-deps.sh bench-peers
	$(MAKE) build
	./bench/run-bench.sh --peers

soak: build build-windows
	./tests/soak/soak.sh --minutes 10
	./tests/wine/soak.sh --ticks 2000

clean:
	rm -rf build
