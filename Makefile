# make test: install what is missing, build with sanitizers, run every test, smoke-run every fuzz target.
# make check: the same build of only what the fast tests run, then those tests (labels unit and page: core,
#             firmware, sim, web modules, the page's node tests).
# make mutate FILES="firmware/src/kf_fader.c ...": mutants of those files against their tests; files under
#             ui/src go to StrykerJS (MUTATE_FLAGS="--lines 10-80" and others: node scripts/mutate.mjs --help).
# make run:  release build of what the app runs (korven-app, korven-sim, the page it embeds), then the app.
# make bench: release build of everything, then every benchmark.
# make web:  the web version's page (with its WebAssembly modules), served on 127.0.0.1.
# make fuzz: every fuzz target for FUZZ_SECONDS each (FUZZ_SECONDS=600 by default).
# make tsan: ThreadSanitizer build of the app and its tests (build/tsan), then the app's tests under it.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 600

.PHONY: test check tsan mutate run deps configure-test build-test build-release build-noexcept build-fuzz fuzz bench wasm web configure-release clean

deps:
	@scripts/deps.sh

# clang compiles the sanitized build in about half the time gcc takes (most of CI's time is this build).
configure-test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DKORVEN_SANITIZE=ON -DKORVEN_WERROR=ON -DKORVEN_SHARED_LIBS=ON $(CMAKE_FLAGS)

build-test: configure-test
	cmake --build build/test -j $(JOBS)

# The core library must also build without exceptions (the web version's C++ library has none). make test
# needs no build of its own for that: the web version's module compiles the core library without them.
build-noexcept: deps
	cmake -S . -B build/noexcept -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEN_NO_EXCEPTIONS=ON -DKORVEN_WERROR=ON
	cmake --build build/noexcept -j $(JOBS)

# libFuzzer targets (clang-14); a target that no longer builds or crashes on its seeds fails the test.
build-fuzz: deps
	fuzz/build.sh $(JOBS)

test: build-test build-fuzz
	@scripts/check-labels.sh build/test
	@scripts/check-layers.sh
	cd build/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300
	fuzz/run.sh 3 $(JOBS)

# The fast part: what a change to the core, the firmware, the simulator or the page's modules needs. It
# builds only what those tests run (not the app, the window or the benchmarks).
check: configure-test
	cmake --build build/test -j $(JOBS) --target korven_check_programs
	@scripts/check-labels.sh build/test
	@scripts/check-layers.sh
	cd build/test && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^(unit|page)$$'

# The app's tests under ThreadSanitizer (not in make test: too slow for CI). Only the app and what its tests
# start are built; a reported race fails the test that ran into it.
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVEN_TSAN=ON -DKORVEN_WERROR=ON -DKORVEN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS) --target korven_app_tests
	ctest --test-dir build/tsan --output-on-failure -j $(JOBS) --timeout 600 -L '^app$$'

# Mutation testing of the files named in FILES (not in CI: it rebuilds and reruns the fast tests per mutant).
mutate: build-test
	node scripts/mutate.mjs --build build/test $(MUTATE_FLAGS) $(FILES)

fuzz: build-fuzz
	fuzz/run.sh $(FUZZ_SECONDS) $(JOBS)

configure-release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEN_TESTS=OFF $(CMAKE_FLAGS)

build-release: configure-release
	cmake --build build/release -j $(JOBS)

# Only what the app runs: no benchmark, no WebAssembly.
run: configure-release
	cmake --build build/release -j $(JOBS) --target korven-app korven-sim
	KORVEN_SIM=$(CURDIR)/build/release/sim/korven-sim build/release/app/korven-app $(ARGS)

# The web version as it is published, served from 127.0.0.1 (WEB_PORT, 8090 by default).
WEB_PORT ?= 8090
web: configure-release
	cmake --build build/release -j $(JOBS) --target korven_web_page
	node ui/scripts/serve.mjs build/release/ui/web-dist $(WEB_PORT)

# The web version's WebAssembly modules, into build/release/wasm.
wasm: configure-release
	cmake --build build/release -j $(JOBS) --target korven_wasm
	@ls -l build/release/wasm/*.wasm

bench: build-release
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && { echo "== $$b"; "$$b"; }; done; true

clean:
	rm -rf build
