# The two commands: `make run` builds and starts the magnifier on the current X display;
# `make test` installs what is missing, builds both targets and runs every test.
.PHONY: run test build build-asan build-windows demo bench bench-peers soak clean

JOBS ?= 2

run:
	@./scripts/install-deps.sh run
	@cmake --preset linux >/dev/null && cmake --build --preset linux -j$(JOBS) --target lupinara
	@if [ -z "$$DISPLAY" ]; then echo "make run: no X display (DISPLAY is not set); start it in an X11 session" >&2; exit 1; fi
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
