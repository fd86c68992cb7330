# The two commands: `make run` builds and starts the magnifier on the current X display;
# `make test` installs what is missing, builds both targets and runs every test. `make package`
# writes the .deb, the Windows zip and the installer to build/packages.
.PHONY: run test build build-asan build-windows package packages configure-linux-lean demo bench bench-peers soak clean

JOBS ?= 2

# Running needs fewer packages than testing: a build/linux that `make run` sets up first leaves the
# tests and benchmarks out, so that it configures with what `install-deps.sh run` installed. A
# build/linux that already has its tests keeps them, and `make test` switches them on again (the
# linux preset sets both options on every configure). Without an X display the magnifier itself
# says so.
run:
	@./scripts/install-deps.sh run
	@$(MAKE) --no-print-directory configure-linux-lean
	@cmake --build --preset linux -j$(JOBS) --target lupinara
	@./scripts/build-desktop-entry.sh build/linux/lupinara
	./build/linux/lupinara

configure-linux-lean:
	@if [ -f build/linux/CTestTestfile.cmake ]; then cmake --preset linux; \
	 else cmake --preset linux -DLUPINARA_TESTS=OFF -DLUPINARA_BENCH=OFF; fi >/dev/null

# Like `make run`, a build/linux that this sets up has no tests.
package:
	@./scripts/install-deps.sh package
	@$(MAKE) --no-print-directory configure-linux-lean
	cmake --build --preset linux -j$(JOBS)
	cmake --preset windows >/dev/null
	$(MAKE) packages

# The three files, from builds that are set up already. The Windows executable and installer are
# signed when LUPINARA_SIGN_CERT names a certificate (resources/windows/sign.sh); they are made
# again each time, so that they are signed, or not, as the environment says now.
packages:
	rm -f build/windows/msi/Lupinara.exe
	cmake --build --preset windows -j$(JOBS) --target Lupinara msi
	@[ -n "$$LUPINARA_SIGN_CERT" ] || echo "Lupinara.exe and the installer are unsigned: LUPINARA_SIGN_CERT is not set"
	cd build/windows && cpack
	cd build/linux && cpack
	@ls -l build/packages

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
	$(MAKE) packages
	cd build/linux-asan && ctest --output-on-failure --no-tests=error -L unit
	cd build/linux && ctest --output-on-failure --no-tests=error

demo: build
	./scripts/demo.sh
	./scripts/demo-plasma.sh

bench:
	@./scripts/install-deps.sh bench
	$(MAKE) build
	./bench/run-bench.sh
	./bench/plasma-scene.sh

bench-peers:
	@./scripts/install-deps.sh bench-peers
	$(MAKE) build
	./bench/run-bench.sh --peers
	./bench/plasma-scene.sh

soak: build build-windows
	./tests/soak/soak.sh --minutes 10
	./tests/wine/soak.sh --ticks 2000

clean:
	rm -rf build
