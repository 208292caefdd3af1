# maskjpeg's front door, for a Debian machine.
#
# | target | what it does | installs packages |
# |---|---|---|
# | make demo | builds the CLI and runs `maskjpeg demo` | the few it needs |
# | make check | the everyday loop: builds the plain build and runs its unit, ABI, CLI and docs suites (ctest -L unit, abi, cli, docs) | never: names what is missing |
# | make test | every phase below, each run even after another failed, then a summary and the tests not run with their reasons | yes (deps, host-deps, cross-deps) |
# | make test-PHASE | one phase: sanitize, thread, fuzz, clang, kernels, cross, wasm, deb, wheels, packages, release, coverage, analyze, plain | yes |
# | make coverage | line and branch coverage of src/ per file, from the unit suite and the fuzz seed replays with each kernel family | yes |
# | make build / make install [PREFIX=/usr/local] | the plain build; the library and CLI installed | never |
# | make bench | the benchmarks, once per kernel family this CPU has, against their floors | yes |
# | make bench-hosts [BENCH_HOSTS_ROUNDS=5 BENCH_HOSTS_SECONDS=0.2 BENCH_WHEELS_DIR=dist] | every binding's default and fastest calls on every bench case, against the bare C call of the same run (also the end of make bench); then the Python package of each wheel in BENCH_WHEELS_DIR, through its extension and through ctypes, on its own architecture | yes |
# | make bench-compare [REF=COMMIT] | every bench case through the library at REF (default: the latest release) and the working tree | yes |
# | make fuzz [FUZZ_SECONDS=600] / fuzz-seeds / fuzz-merge | the long libFuzzer run; the generated seeds; new coverage into the seeds | yes |
# | make cross / cross-deps | the eight cross targets under wine and qemu-user; their packages | yes |
# | make wasm / npm / web | the WebAssembly modules, baseline and SIMD128 (BUILD-wasm, BUILD-wasm-simd); the npm package into dist/; the web page into BUILD-web | yes |
# | make dist / deb / wheels | the release tarball (the Python sdist too), the Debian packages, the wheels, into dist/ with SHA256SUMS and an SPDX bill of materials | deb, wheels: yes |
# | make packages | the NuGet package, the jar and its pom, the two Rust crates and the Go module's archive, into dist/ (bindings/) | yes |
# | make repro-check | dist, deb, wheels, npm and packages built twice from HEAD, in two places at two times, compared byte for byte | yes |
# | make publish-rehearsal | what dist/ holds published to registries served on 127.0.0.1, then installed from them by name and version, as each binding's README says, and used | yes |
# | make release VERSION=X.Y.Z | the version written everywhere, the changelog heading dated and committed, every artefact built twice and compared, SHA256SUMS and the bill of materials checked, the publish rehearsal; into BUILD-release/dist | yes |
# | make deps / host-deps / deb-src | the packages of make test; the host examples' npm packages; deb-src lines | yes |
# | make demo-samples / clean | rewrites tools/demo_samples.h; removes the builds | demo-samples: yes |
#
# Every phase runs one suite through `suite`: configure a build directory,
# build it, run its tests chosen by label. The shell drivers are in scripts/.

BUILD       ?= build
JOBS        ?= 2
PREFIX      ?= /usr/local
REF         ?=
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 30
BENCH_REPETITIONS ?= 5
BENCH_BATCH_FILES ?= 10000
BENCH_HOSTS_ROUNDS ?= 5
BENCH_HOSTS_SECONDS ?= 0.2
# The wheels whose Python package make bench-hosts times on each architecture.
BENCH_WHEELS_DIR ?= dist
# Debian's python3, which has numpy, python-lzo and python-lz4, for the binding's benchmark.
BENCH_PYTHON ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
# Kernel families this CPU runs, plainest first; the last is what `auto` picks.
FAMILIES    := $(shell sh scripts/kernel_families.sh)
BEST_FAMILY := $(lastword $(FAMILIES))
LESSER_FAMILIES := $(filter-out $(BEST_FAMILY),$(FAMILIES))
TEST_PHASES = test-sanitize test-thread test-fuzz test-clang test-kernels test-cross test-wasm \
              test-deb test-wheels test-packages test-release test-coverage test-analyze test-plain
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON
ASAN = address,undefined
# Tests the plain build alone runs: valgrind, and those that install,
# package or run other languages' hosts, whatever the compiler or kernels;
# and the CLI's process faults, slow and the same whatever the compiler
# (the sanitizer phase runs them too).
PLAIN_ONLY = -LE '^(valgrind|packaging|host|faults)$$'
# Cross targets: the toolchain in cmake/toolchains/<triple>.cmake, the tests
# (the CLI's among them) run under wine or qemu-user (the i686 Windows suite
# natively where the kernel runs 32-bit programs, under qemu-i386 where it
# cannot; scripts/wine32.sh).
CROSS_TARGETS = x86_64-w64-mingw32 i686-w64-mingw32 aarch64-linux-gnu s390x-linux-gnu \
                i686-linux-gnu arm-linux-gnueabihf riscv64-linux-gnu powerpc64le-linux-gnu
# The targets that run the CLI's shell suite (tests/cli), one of each kind:
# Windows x64 and x86, big-endian Linux (s390x), 32-bit Linux (armhf, whose
# emulator runs the batch's threads, which qemu-i386's hangs in) and 64-bit
# little-endian Linux on another machine (aarch64). The others run the
# CLI's other cases; every target runs the unit and ABI suites.
CROSS_CLI_SUITE = x86_64-w64-mingw32 i686-w64-mingw32 s390x-linux-gnu arm-linux-gnueabihf \
                  aarch64-linux-gnu
CROSS_ARGS = $(CMAKE_COMMON)
# WebAssembly: Debian's clang, lld and wasi-libc, LZO from Debian's source
# (LLVM's archiver: GNU ar cannot index WebAssembly objects), the builds'
# tests run by Node.js's WASI (scripts/run_wasm.mjs), and Debian's Chromium
# for the browser tests.
WASM_PACKAGES = clang-14 lld-14 llvm-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 \
                libclang-rt-14-dev-wasm32 dpkg-dev chromium
WASM_DEPS = $(BUILD)-wasm-deps
RELEASE_PYTHON = $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
WASM_ARGS = -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/wasm32-wasi.cmake
WASM_ENV = PKG_CONFIG_LIBDIR=$(CURDIR)/$(WASM_DEPS)/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR= \
           MASKJPEG_TARGET_PREFIX=$(CURDIR)/$(WASM_DEPS)

# The packages. The demo's few; everything make test uses; what make dist,
# deb and wheels use; what the host examples (examples/, label host) build
# and run with (Node.js and npm come from Debian only when no node is
# installed, and koffi from the npm registry, whose prebuilt binary comes in
# its platform package, so no install script is run); the cross toolchains.
DEMO_PACKAGES = cmake make g++ pkg-config liblzo2-dev libpng-dev
DEBIAN_PACKAGES = cmake make g++ pkg-config binutils dpkg-dev liblzo2-dev libpng-dev \
                  libjpeg-dev libgtest-dev libbenchmark-dev clang libclang-rt-dev valgrind man-db \
                  clang-tidy-14 cppcheck \
                  dosfstools bsdutils util-linux afl++ \
                  python3 python3-numpy python3-venv python3-pip python3-setuptools \
                  python3-wheel python3-lzo python3-lz4 python3-distributed $(RELEASE_PACKAGES) \
                  $(HOST_PACKAGES) $(REHEARSAL_PACKAGES)
RELEASE_PACKAGES = git debhelper lintian dh-python $(WHEEL_PACKAGES)
# make wheels: pyelftools for the policy check, python3-dev for the
# Python package's C extension (musl for the musllinux wheels comes with
# the cross packages).
WHEEL_PACKAGES = python3-pyelftools python3-dev python3-venv python3-pip unzip
HOST_PACKAGES = mono-devel libjna-java openjdk-17-jdk-headless golang-go cargo nuget \
                librust-pkg-config-dev librust-cc-dev maven libmaven-install-plugin-java
CROSS_PACKAGES = mingw-w64 wine wine64 wine32:i386 wine32-preloader:i386 wine64-preloader \
                 qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
                 g++-arm-linux-gnueabihf g++-riscv64-linux-gnu g++-powerpc64le-linux-gnu \
                 musl-dev musl-dev:arm64 dpkg-dev cmake make pkg-config util-linux

# $(call suite,DIR,CMAKE_ARGS,CTEST_ARGS[,TARGETS]): configures DIR with the
# common flags and CMAKE_ARGS, builds it (TARGETS, or everything), and runs
# its tests as CTEST_ARGS choose them (labels), reporting each failure. The
# results go to DIR/Testing/junit.xml too, from which make test's summary
# lists the tests that did not run, with their reasons.
suite = cmake -S . -B $(1) $(CMAKE_COMMON) $(2) >/dev/null && \
	cmake --build $(1) -j $(JOBS) $(if $(4),--target $(4)) && \
	(cd $(1) && ctest --output-on-failure --output-junit Testing/junit.xml -j $(JOBS) $(3))

.PHONY: all deps host-deps build install demo check test test-plain test-sanitize test-thread \
        test-fuzz test-clang test-kernels test-cross test-wasm test-deb test-wheels test-packages \
        test-release release test-coverage test-analyze coverage packages conformance cross \
        cross-deps wasm wasm-deps npm web js-tools deb-src bench bench-hosts bench-compare fuzz-build fuzz fuzz-seeds fuzz-merge dist deb wheels repro-check \
        publish-rehearsal \
        demo-samples clean

all: build

deps:
	@sh scripts/install_packages.sh $(DEBIAN_PACKAGES)

# koffi for the Node.js example, at the version its lock file pins.
host-deps: deps
	@command -v npm >/dev/null 2>&1 || sh scripts/install_packages.sh nodejs npm
	@[ examples/node/node_modules/.package-lock.json -nt examples/node/package-lock.json ] || \
	  npm ci --prefix examples/node --no-audit --no-fund --ignore-scripts

# The bundlers, the type checker and the runtimes the npm package is tried
# with, and the registry make publish-rehearsal publishes it to
# (tests/packaging/js-tools, pinned by its lock file). Each tool's binary
# comes in its platform package, so no install script is run.
js-tools:
	@command -v npm >/dev/null 2>&1 || sh scripts/install_packages.sh nodejs npm
	@[ tests/packaging/js-tools/node_modules/.package-lock.json -nt tests/packaging/js-tools/package-lock.json ] || \
	  npm ci --prefix tests/packaging/js-tools --no-audit --no-fund --ignore-scripts

deb-src:
	@sh scripts/deb_src.sh

# The cross toolchains, wine with the i386 architecture, musl for x86-64
# and (with the arm64 architecture) aarch64, qemu-user, and the source
# packages' deb-src lines. g++-multilib is not used: it conflicts with the
# cross compilers.
cross-deps: deb-src
	@for arch in i386 arm64; do dpkg --print-foreign-architectures | grep -qx $$arch || \
	  { sudo=$$([ "$$(id -u)" -eq 0 ] || echo sudo); $$sudo dpkg --add-architecture $$arch && \
	    $$sudo apt-get update; } || exit 1; done
	@sh scripts/install_packages.sh $(CROSS_PACKAGES)

# The WebAssembly toolchain, Node.js, and LZO built for wasm32.
wasm-deps: deb-src
	@sh scripts/install_packages.sh $(WASM_PACKAGES)
	@command -v node >/dev/null 2>&1 || sh scripts/install_packages.sh nodejs
	@TARGET_HOST=wasm32-unknown-none TARGET_CC="clang-14 --target=wasm32-wasi" \
	  TARGET_AR=llvm-ar-14 TARGET_RANLIB=llvm-ranlib-14 JOBS=$(JOBS) sh scripts/build_target_deps.sh \
	  wasm32-wasi cmake/toolchains/wasm32-wasi.cmake $(WASM_DEPS) $(BUILD)-cross-sources lzo

# The two modules: baseline, and SIMD128 (the same sources with -msimd128).
# No path of the build is compiled in, so that they are the same bytes
# wherever they are built.
WASM_MAP = -ffile-prefix-map=$(CURDIR)=.
wasm: wasm-deps
	@CFLAGS="$(WASM_MAP)" CXXFLAGS="$(WASM_MAP)" $(WASM_ENV) cmake -S . -B $(BUILD)-wasm $(CMAKE_COMMON) \
	  $(WASM_ARGS) >/dev/null
	@CFLAGS="-msimd128 $(WASM_MAP)" CXXFLAGS="-msimd128 $(WASM_MAP)" $(WASM_ENV) cmake -S . \
	  -B $(BUILD)-wasm-simd $(CMAKE_COMMON) $(WASM_ARGS) >/dev/null
	@for dir in $(BUILD)-wasm $(BUILD)-wasm-simd; do \
	  cmake --build $$dir -j $(JOBS) --target maskjpeg_module >/dev/null || exit 1; \
	  echo "$$dir/maskjpeg.wasm: $$(wc -c < $$dir/maskjpeg.wasm) bytes"; done

# Both modules' builds with their whole suites, under Node.js: the
# library's tests (the SIMD128 kernels against the portable ones among
# them), the fuzz seeds replayed, and the module as JavaScript calls it;
# then a differential run of random inputs through both modules.
# Then the npm package, installed from its tarball into a scratch project,
# runs its suite in Node.js and Chromium against the vectors this native
# build writes, and the web page converts the demo's payloads in Chromium.
test-wasm: wasm js-tools
	@$(call suite,$(BUILD)-wasm,$(WASM_ARGS),)
	@$(call suite,$(BUILD)-wasm-simd,$(WASM_ARGS),)
	@node fuzz/wasm_differential.mjs $(BUILD)-wasm-simd/maskjpeg.wasm $(BUILD)-wasm/maskjpeg.wasm 40000
	@$(MAKE) --no-print-directory npm conformance
	@sh tests/packaging/npm_test.sh dist/maskjpeg-npm-$$(sh scripts/version.sh).tgz $(CONFORMANCE) \
	  $(BUILD)-npm/scratch
	@$(MAKE) --no-print-directory web
	@cmake --build $(BUILD) -j $(JOBS) --target maskjpeg_cli >/dev/null && rm -rf $(BUILD)-web-test && \
	  mkdir -p $(BUILD)-web-test && ./$(BUILD)/tools/maskjpeg demo $(BUILD)-web-test/demo >/dev/null
	@node --no-warnings --experimental-websocket tests/packaging/web_test.mjs $(BUILD)-web \
	  $(BUILD)-web-test/demo $(CONFORMANCE) $(BUILD)-web-test/page.png

# The conformance table every binding's suite reads: what this native
# build's library returns for each vector, and each refusal with its
# message (tests/support/export_vectors.cpp).
CONFORMANCE = $(BUILD)/conformance.tsv
conformance:
	@cmake -S . -B $(BUILD) $(CMAKE_COMMON) >/dev/null && \
	  cmake --build $(BUILD) -j $(JOBS) --target export_vectors >/dev/null && \
	  ./$(BUILD)/tests/export_vectors > $(CONFORMANCE).tmp && mv $(CONFORMANCE).tmp $(CONFORMANCE)

# The web page, one folder that any static server can serve: web/ and the
# package's module files (try it: node scripts/serve.mjs BUILD-web).
web: npm
	@rm -rf $(BUILD)-web && mkdir -p $(BUILD)-web/maskjpeg
	@cp web/index.html web/app.mjs web/style.css $(BUILD)-web/
	@cp $(BUILD)-npm/package/index.mjs $(BUILD)-npm/package/maskjpeg.wasm \
	  $(BUILD)-npm/package/maskjpeg-simd.wasm $(BUILD)-web/maskjpeg/
	@echo "$(BUILD)-web: the page (node scripts/serve.mjs $(BUILD)-web serves it)"

# The npm package, dist/maskjpeg-npm-VERSION.tgz: bindings/js with both modules.
npm: wasm
	@node scripts/build_npm.mjs dist $(BUILD)-npm/package $(BUILD)-wasm/maskjpeg.wasm \
	  $(BUILD)-wasm-simd/maskjpeg.wasm
	@$(RELEASE_PYTHON) scripts/release_manifest.py dist

# build and install take what is installed; deps installs the packages.
build:
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS)

# The library and the CLI alone, so that what `make demo` installs is enough.
install:
	cmake -S . -B $(BUILD)-install -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_BUILD_TESTS=OFF
	cmake --build $(BUILD)-install -j $(JOBS)
	cmake --install $(BUILD)-install --prefix $(PREFIX)

demo:
	@sh scripts/install_packages.sh $(DEMO_PACKAGES)
	cmake -S . -B $(BUILD)-demo -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_BUILD_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-demo -j $(JOBS) --target maskjpeg_cli
	@echo
	@./$(BUILD)-demo/tools/maskjpeg demo demo-out
	@echo "(maskjpeg here is ./$(BUILD)-demo/tools/maskjpeg; make install puts it on the PATH)"

# The everyday loop: no apt, no sudo, no network.
check:
	@sh scripts/check_deps.sh
	@$(call suite,$(BUILD),,-L '^(unit|abi|cli|docs)$$' -LE '^(valgrind|faults)$$')

# Every phase runs, even after one fails; the summary says which passed.
test: deps
	@sh scripts/run_phases.sh "$(MAKE)" $(TEST_PHASES)

# The plain build, warnings as errors: everything, valgrind, packaging and
# the host examples included.
test-plain: host-deps deb-src
	@$(call suite,$(BUILD),,)

test-sanitize: deps
	@$(call suite,$(BUILD)-asan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMASKJPEG_SANITIZE=$(ASAN) \
	  -DMASKJPEG_BUILD_TOOLS=ON,-LE '^packaging$$')

# The library's threads test, and the CLI's batch with its worker threads.
test-thread: deps
	@$(call suite,$(BUILD)-tsan,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DMASKJPEG_SANITIZE=thread \
	  -DMASKJPEG_BUILD_TOOLS=ON,-L '^threads$$',concurrency_tests maskjpeg_cli)

# The clang Release build, warnings as errors, and its whole suite (the
# valgrind pass is the plain build's).
test-clang: deps
	@$(call suite,$(BUILD)-clang,-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++,$(PLAIN_ONLY))

# The suite with the dispatch capped at each kernel family below the one
# this CPU would pick, so every family runs the whole suite here.
test-kernels: deps
	@$(foreach f,$(LESSER_FAMILIES),echo "== suite with MASKJPEG_KERNELS=$(f)" && \
	  $(call suite,$(BUILD)-kernels-$(f),-DMASKJPEG_KERNELS=$(f) -DMASKJPEG_BUILD_TOOLS=OFF,$(PLAIN_ONLY)) && ) true

# Line and branch coverage of src/ (scripts/coverage.sh): one gcc --coverage
# build per kernel family this CPU has, the unit suite and the fuzz seed
# replays run in each, the counts merged into a table per file. The phase
# fails on a line never run, or a branch not taken both ways whose line no
# `// coverage: REASON` marker explains (scripts/coverage_check.py).
coverage: deps
	@sh scripts/coverage.sh $(BUILD) $(JOBS) $(FAMILIES)
test-coverage: deps
	@sh scripts/coverage.sh $(BUILD) $(JOBS) --check $(FAMILIES)

# clang-tidy (.clang-tidy's checks), cppcheck and gcc -fanalyzer over src/
# and tools/, with the flags of a build with the CLI on: no finding may stand
# (scripts/analyze.sh); each suppression is inline, with its reason.
test-analyze: deps
	@sh scripts/analyze.sh $(BUILD) $(JOBS)

cross: cross-deps
	@sh scripts/cross.sh $(BUILD) $(JOBS) "$(CROSS_TARGETS)" "$(CROSS_CLI_SUITE)" $(CROSS_ARGS)

# Then the coverage of the aarch64 NEON files, which compile to nothing
# here: a gcc --coverage cross build whose suite runs under qemu-user
# (scripts/coverage_cross.sh), held to what test-coverage holds src/ to.
test-cross: cross
	@sh scripts/coverage_cross.sh $(BUILD) $(JOBS) aarch64-linux-gnu /arm/ --check

# One libFuzzer build per kernel family, each capped at its family.
fuzz-build: deps
	@for f in $(FAMILIES); do \
	  cmake -S . -B $(BUILD)-fuzz-$$f -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMASKJPEG_WERROR=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMASKJPEG_KERNELS=$$f \
	    -DMASKJPEG_SANITIZE=$(ASAN) -DMASKJPEG_BUILD_FUZZ=ON \
	    -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null && \
	  cmake --build $(BUILD)-fuzz-$$f -j $(JOBS) || exit 1; \
	done

# A short run of each target with each family, as part of `make test`;
# then fuzz/build.sh as a fuzzing service runs it, with libFuzzer and AFL++.
test-fuzz: fuzz-build
	@sh scripts/fuzz_families.sh $(BUILD) $(JOBS) $(FUZZ_SMOKE_SECONDS) smoke $(FAMILIES)
	@sh tests/packaging/fuzz_build_test.sh $(BUILD)-fuzz-service

# The long run; the corpora it grows stay in $(BUILD)-fuzz-<family>/long.
fuzz: fuzz-build
	@sh scripts/fuzz_families.sh $(BUILD) $(JOBS) $(FUZZ_SECONDS) long $(FAMILIES)

# Writes the generated seed corpora into fuzz/corpus/.
fuzz-seeds: deps
	@$(MAKE) --no-print-directory build
	./$(BUILD)/fuzz/make_fuzz_seeds fuzz/corpus

fuzz-merge: fuzz-build
	@sh scripts/fuzz_merge_families.sh $(BUILD) $(FAMILIES)

# Both write their tables into docs/performance.md between its markers
# (scripts/bench_page.py), and the page's summary from them; BENCH_PAGE=
# leaves the page alone.
BENCH_PAGE ?= docs/performance.md
bench: deps npm
	@BENCH_PAGE=$(BENCH_PAGE) sh scripts/bench.sh $(BUILD) $(JOBS) $(BENCH_REPETITIONS) $(BENCH_PYTHON) \
	  $(BENCH_BATCH_FILES) "$(CMAKE_COMMON)" $(FAMILIES)
	@$(MAKE) --no-print-directory bench-hosts

# Every binding against the bare C call, rounds interleaved: a report.
# Then the Python package of each wheel in BENCH_WHEELS_DIR on its own
# architecture (qemu-user for the foreign ones), on the same payloads; no
# wheels there, no such table, and the page keeps its last one.
bench-hosts: deps npm
	@sh scripts/bench_hosts.sh $(BUILD) $(BENCH_HOSTS_ROUNDS) $(BENCH_HOSTS_SECONDS) "$(CMAKE_COMMON)" \
	  $(BEST_FAMILY) >$(BUILD)-bench-hosts.txt && cat $(BUILD)-bench-hosts.txt
	@[ -z "$(BENCH_PAGE)" ] || { $(BENCH_PYTHON) scripts/bench_page.py $(BENCH_PAGE) hosts \
	  "One run on $$(date -u +%Y-%m-%d), $(BENCH_HOSTS_ROUNDS) interleaved rounds of $(BENCH_HOSTS_SECONDS) s a case, $(BEST_FAMILY) kernels:" \
	  <$(BUILD)-bench-hosts.txt && $(BENCH_PYTHON) scripts/bench_page.py $(BENCH_PAGE) --summary; }
	@sh scripts/bench_wheels.sh $(BENCH_WHEELS_DIR) $(BUILD)-bench-payloads $(BUILD)-bench-wheels $(BUILD) \
	  $(BENCH_HOSTS_ROUNDS) $(BENCH_HOSTS_SECONDS) >$(BUILD)-bench-wheels.txt && cat $(BUILD)-bench-wheels.txt
	@[ -z "$(BENCH_PAGE)" ] || ! grep -q '^|' $(BUILD)-bench-wheels.txt || \
	  $(BENCH_PYTHON) scripts/bench_page.py $(BENCH_PAGE) wheels \
	  "One run on $$(date -u +%Y-%m-%d), $(BENCH_HOSTS_ROUNDS) interleaved rounds of $(BENCH_HOSTS_SECONDS) s a case, the wheels of $(BENCH_WHEELS_DIR):" \
	  <$(BUILD)-bench-wheels.txt

# A report of what got slower, never a failure.
bench-compare: deps
	@sh scripts/bench_compare.sh $(BUILD)-compare "$(REF)"

# The release tarball of HEAD, dist/maskjpeg-VERSION.tar.gz, and SHA256SUMS.
dist:
	@sh scripts/make_dist.sh dist

# The Debian packages, built in a copy of the tree and checked by lintian,
# into dist/. The whole suite runs in the other phases, so the package
# build skips it.
deb: deps
	@DEB_BUILD_OPTIONS="nocheck $(DEB_BUILD_OPTIONS)" sh scripts/make_deb.sh $(BUILD)-deb dist

# The packages installed into a scratch root and used from there: the
# C program of docs/api.md through pkg-config and CMake, and the Python module.
test-deb: deb
	@sh tests/packaging/deb_test.sh dist $(BUILD)-deb/root

# The Python package's wheels, one per platform the toolchains reach (two
# per glibc platform), each with its platform's library, the manylinux_2_36
# and Windows ones with the maskjpeg command too, and the tags they earn,
# into dist/.
wheels: cross-deps
	@sh scripts/install_packages.sh $(WHEEL_PACKAGES)
	@sh scripts/make_wheels.sh $(BUILD) $(JOBS) dist

# Each wheel's tags, files and library, the policy check on each and on
# wheels that break it; the manylinux x86-64 one installed into a fresh venv
# and used, its maskjpeg command too, every other Linux one's library called
# under qemu-user or musl's loader and its command run under qemu-user, the
# Windows ones' under wine; dist/'s SHA256SUMS and bill of materials checked.
test-wheels: wheels dist
	@sh tests/packaging/wheels_test.sh dist $(BUILD)-wheels-test $(BUILD)

# The host languages' packages (bindings/), around the libraries that make
# wheels builds for every platform: Maskjpeg.VERSION.nupkg, the jar and its
# pom, maskjpeg-sys and maskjpeg .crate files, the Go module's archive.
packages: wheels
	@$(RELEASE_PYTHON) scripts/make_packages.py $(BUILD) dist
	@$(RELEASE_PYTHON) scripts/release_manifest.py dist

# Each package installed by its ecosystem's own client, offline, into a
# scratch project that runs the example for its language and its checks,
# by the commands its binding's README shows (the npm package's too);
# the natives inside the NuGet package and the jar checked by their headers;
# the Go module's tests also for Windows, under wine.
test-packages: packages npm conformance
	@MASKJPEG_CONFORMANCE=$(CURDIR)/$(CONFORMANCE) sh tests/packaging/packages_test.sh dist $(BUILD)-packages-test $(BUILD)

# The publication rehearsed on what dist/ holds (make dist deb wheels npm
# packages writes it): each package published to a registry on 127.0.0.1
# and installed from there by name and version with its own client, by the
# lines its binding's README shows, then used (scripts/publish_rehearsal.sh).
# Maven's deploy and dependency plugins come from Debian (make deps; the
# latter's pom names JUnit 4), verdaccio from js-tools.
REHEARSAL_PACKAGES = libmaven-deploy-plugin-java libmaven-dependency-plugin-java junit4
publish-rehearsal: deps js-tools
	@sh scripts/publish_rehearsal.sh dist $$(sh scripts/version.sh) $(BUILD)-publish-rehearsal

# Every artefact of make dist, deb, wheels, npm and packages built twice from HEAD, in
# two clones at two times, and compared byte for byte.
repro-check: deps cross-deps
	@sh scripts/repro_check.sh $(BUILD)-repro $(JOBS)

# Cuts release VERSION (scripts/release.sh, which says each step); the
# artefacts end in $(BUILD)-release/dist. RELEASE_ARGS is for make
# test-release.
VERSION ?=
RELEASE_ARGS ?=
release: deps cross-deps js-tools
	@[ -n "$(VERSION)" ] || { echo "usage: make release VERSION=X.Y.Z"; exit 2; }
	@sh scripts/release.sh "$(VERSION)" $(BUILD)-release $(JOBS) $(RELEASE_ARGS)

# make release on a scratch copy of HEAD, publish rehearsal included, with
# one build of every artefact compared byte for byte with the one the
# earlier phases made in dist/ (built first when dist/ lacks HEAD's).
test-release: deps cross-deps js-tools
	@sh tests/packaging/release_test.sh dist $(BUILD)-release-test $(JOBS) "$(MAKE)"

# Rewrites the demo's committed sample payloads, tools/demo_samples.h.
demo-samples: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS) --target make_demo_samples
	./$(BUILD)/tests/cli/make_demo_samples tools/demo_samples.h

clean:
	rm -rf $(BUILD) $(BUILD)-* demo-out dist
