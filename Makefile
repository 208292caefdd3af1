# Front door for a fresh Debian machine:
#   make demo   install what the demo needs, build the CLI, run `maskjpeg demo`
#   make test   install what is missing, build, run every test phase and end
#               with a summary of them: the AddressSanitizer + UBSan build, the
#               ThreadSanitizer build, a short libFuzzer run of each target for
#               each kernel family this CPU has, the clang Release build, the
#               suite with the dispatch capped at each lesser kernel family,
#               the cross targets under wine and qemu-user, the Debian
#               packages (lintian, then used from a scratch root), the wheels,
#               then the plain build (with its valgrind pass, and the release
#               tarball built and tested on its own)
# Also: make deps (the packages), make build and make install
#       [PREFIX=/usr/local] (which install no packages), make bench,
#       make bench-compare [REF=COMMIT], make cross,
#       make cross-deps, make deb-src, make dist, make deb, make wheels (into
#       dist/), make fuzz [FUZZ_SECONDS=600], make fuzz-seeds,
#       make fuzz-merge, make demo-samples, make clean.

BUILD       ?= build
JOBS        ?= 2
PREFIX      ?= /usr/local
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 30
BENCH_REPETITIONS ?= 5
BENCH_BATCH_FILES ?= 10000
# Debian's python3, which has numpy and python-lzo, for the binding's benchmark.
BENCH_PYTHON ?= $(shell [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3)
# Kernel families this CPU runs, plainest first; the last is what `auto` picks.
FAMILIES    := $(shell sh fuzz/kernel_families.sh)
BEST_FAMILY := $(lastword $(FAMILIES))
LESSER_FAMILIES := $(filter-out $(BEST_FAMILY),$(FAMILIES))
TEST_PHASES = test-sanitize test-thread test-fuzz test-clang test-kernels test-cross test-deb \
              test-wheels test-plain
# Cross targets: the toolchain in cmake/toolchains/<triple>.cmake, the tests
# run under wine or qemu-user.
# (The i686 Windows suite runs natively where the kernel runs 32-bit
# programs, under qemu-i386 where it cannot; cmake/wine32.sh.)
CROSS_TARGETS = x86_64-w64-mingw32 i686-w64-mingw32 aarch64-linux-gnu s390x-linux-gnu \
                i686-linux-gnu arm-linux-gnueabihf riscv64-linux-gnu powerpc64le-linux-gnu
CROSS_PACKAGES = mingw-w64 wine wine64 wine32:i386 wine32-preloader:i386 wine64-preloader \
                 qemu-user g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu \
                 g++-arm-linux-gnueabihf g++-riscv64-linux-gnu g++-powerpc64le-linux-gnu \
                 dpkg-dev cmake make pkg-config util-linux
DEBIAN_PACKAGES = cmake make g++ pkg-config binutils dpkg-dev liblzo2-dev libpng-dev \
                  libjpeg-dev libgtest-dev libbenchmark-dev clang libclang-rt-dev valgrind man-db \
                  dosfstools bsdutils util-linux \
                  python3 python3-numpy python3-venv python3-pip python3-setuptools \
                  python3-wheel python3-lzo python3-distributed $(RELEASE_PACKAGES) $(HOST_PACKAGES)
# What make dist, make deb and make wheels use.
RELEASE_PACKAGES = git debhelper lintian dh-python unzip
# What the host examples (examples/, the host_* tests) build and run with;
# Node.js and npm come from Debian only when no node is installed, and koffi
# from the npm registry (host-deps), whose prebuilt binary comes in its
# platform package, so no install script is run.
HOST_PACKAGES = mono-devel libjna-java openjdk-17-jdk-headless golang-go cargo
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
CMAKE_COMMON = -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON

.PHONY: dist deb test-deb wheels test-wheels all deps host-deps build install demo test test-plain test-sanitize test-thread test-fuzz \
        test-clang test-kernels test-cross cross cross-deps deb-src bench bench-compare fuzz-build fuzz fuzz-seeds fuzz-merge demo-samples clean

all: build

# Installs only the packages that are not there yet.
deps:
	@missing=""; \
	for p in $(DEBIAN_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y $$missing; \
	fi

# build and install take what is installed; deps installs the packages.
build:
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS)

# The library and the CLI alone, so that what `make demo` installs is enough.
install:
	cmake -S . -B $(BUILD)-install -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_BUILD_TESTS=OFF
	cmake --build $(BUILD)-install -j $(JOBS)
	cmake --install $(BUILD)-install --prefix $(PREFIX)

# The demo needs only the library, the CLI and what they build with.
DEMO_PACKAGES = cmake make g++ pkg-config liblzo2-dev libpng-dev
demo:
	@$(MAKE) --no-print-directory deps DEBIAN_PACKAGES="$(DEMO_PACKAGES)"
	cmake -S . -B $(BUILD)-demo -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_BUILD_TESTS=OFF >/dev/null
	cmake --build $(BUILD)-demo -j $(JOBS) --target maskjpeg_cli
	@echo
	@./$(BUILD)-demo/tools/maskjpeg demo demo-out
	@echo "(maskjpeg here is ./$(BUILD)-demo/tools/maskjpeg; make install puts it on the PATH)"

# Every phase runs, even after one fails; the summary says which passed.
test: deps
	@sh tests/run_phases.sh "$(MAKE)" $(TEST_PHASES)

test-plain: host-deps deb-src
	@$(MAKE) --no-print-directory build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# koffi for the Node.js example, at the version its lock file pins.
host-deps: deps
	@command -v npm >/dev/null 2>&1 || { $(SUDO) apt-get update && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y nodejs npm; }
	@[ examples/node/node_modules/.package-lock.json -nt examples/node/package-lock.json ] || \
	  npm ci --prefix examples/node --no-audit --no-fund --ignore-scripts

test-sanitize: deps
	cmake -S . -B $(BUILD)-asan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMASKJPEG_SANITIZE=address,undefined -DMASKJPEG_BUILD_TOOLS=ON
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS) -E '^(install_and_consume|packaging)$$'

# The library's threads test, and the CLI's batch with its worker threads.
test-thread: deps
	cmake -S . -B $(BUILD)-tsan $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DMASKJPEG_SANITIZE=thread -DMASKJPEG_BUILD_TOOLS=ON
	cmake --build $(BUILD)-tsan -j $(JOBS) --target maskjpeg_tests maskjpeg_cli
	cd $(BUILD)-tsan && ctest --output-on-failure -R '^(Concurrency\..*|cli_batch)$$'

# Tests the plain build alone runs: valgrind, and those that install,
# package or run other languages' hosts, whatever the compiler or kernels.
PLAIN_ONLY_TESTS = ^(valgrind_.*|install_and_consume|packaging|lzo_discovery|dist_tarball|python_package|host_.*)$$

# The clang Release build, warnings as errors, and its whole suite (the
# valgrind pass is the plain build's).
test-clang: deps
	cmake -S . -B $(BUILD)-clang $(CMAKE_COMMON) \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)-clang -j $(JOBS)
	cd $(BUILD)-clang && ctest --output-on-failure -j $(JOBS) \
	  -E '$(PLAIN_ONLY_TESTS)'

# The suite with the dispatch capped at each kernel family below the one
# this CPU would pick, so every family runs the whole suite here.
test-kernels: deps
	@for f in $(LESSER_FAMILIES); do \
	  echo "== suite with MASKJPEG_KERNELS=$$f"; \
	  cmake -S . -B $(BUILD)-kernels-$$f $(CMAKE_COMMON) -DMASKJPEG_KERNELS=$$f \
	    -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null && \
	  cmake --build $(BUILD)-kernels-$$f -j $(JOBS) && \
	  (cd $(BUILD)-kernels-$$f && ctest --output-on-failure -j $(JOBS) \
	    -E '$(PLAIN_ONLY_TESTS)') || exit 1; \
	done

# A deb-src line beside each Debian binary one, for the source packages the
# cross targets and the lzo_discovery test build LZO (and libjpeg) from.
deb-src:
	@if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d; then \
	  echo "adding deb-src lines for Debian's source packages"; \
	  if [ -f /etc/apt/sources.list.d/debian.sources ]; then \
	    sed 's/^Types: deb$$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | \
	      $(SUDO) tee /etc/apt/sources.list.d/maskjpeg-deb-src.sources >/dev/null; \
	  else \
	    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | \
	      $(SUDO) tee /etc/apt/sources.list.d/maskjpeg-deb-src.list >/dev/null; \
	  fi; \
	  $(SUDO) apt-get update; \
	fi

# The cross toolchains, wine with the i386 architecture, qemu-user, and the
# source packages' deb-src lines. g++-multilib is not used: it conflicts
# with the cross compilers.
cross-deps: deb-src
	@if ! dpkg --print-foreign-architectures | grep -qx i386; then \
	  $(SUDO) dpkg --add-architecture i386 && $(SUDO) apt-get update; fi
	@$(MAKE) --no-print-directory deps DEBIAN_PACKAGES="$(CROSS_PACKAGES)"

# Each cross target built into $(BUILD)-<triple> with its dependencies
# (built once into $(BUILD)-<triple>-deps) and its tests run under wine or
# qemu-user; tests that cannot run there are skipped and say why. Two
# targets run at a time, each with one job (their builds and emulated tests
# are single-threaded work; memory is no limit at two), and each one's
# report is printed whole when it ends, with its time. Then the i686
# Windows suite again with 32-bit system calls blocked: the qemu way.
CROSS_ARGS = $(CMAKE_COMMON) -DMASKJPEG_BUILD_TOOLS=OFF
cross: cross-deps
	@mkdir -p $(BUILD)-cross-logs; \
	echo $(CROSS_TARGETS) | tr ' ' '\n' | xargs -P $(JOBS) -I{} sh -c \
	  'start=$$(date +%s); status=0; \
	   sh cmake/run_cross.sh {} $(BUILD) 1 $(CROSS_ARGS) > $(BUILD)-cross-logs/{}.log 2>&1 || status=$$?; \
	   { echo "== {}: $$( [ $$status -eq 0 ] && echo passed || echo FAILED) in $$(($$(date +%s) - start)) s"; \
	     cat $(BUILD)-cross-logs/{}.log; } > $(BUILD)-cross-logs/{}.report; \
	   cat $(BUILD)-cross-logs/{}.report; exit $$status' || failed=1; \
	echo "== i686-w64-mingw32, 32-bit system calls blocked"; \
	sh tests/cross_i686_qemu.sh $(BUILD) $(JOBS) $(CROSS_ARGS) || failed=1; \
	echo; echo "== cross targets"; grep -h '^== ' $(BUILD)-cross-logs/*.report; \
	exit $${failed:-0}

test-cross: cross

# The benchmarks once per kernel family this CPU runs, each build capped at
# its family; the tables of all of them at the end; then the Python binding,
# and the batch CLI against a per-file shell loop on BENCH_BATCH_FILES files.
# The library at REF (default: the latest release, whose commit its heading
# in CHANGELOG.md names) against the working tree, every bench case run
# through both in turns: a report of what got slower, never a failure.
REF ?=
bench-compare: deps
	@sh scripts/bench_compare.sh $(BUILD)-compare "$(REF)"

bench: deps
	@for f in $(FAMILIES); do \
	  cmake -S . -B $(BUILD)-bench-$$f $(CMAKE_COMMON) -DMASKJPEG_BUILD_BENCH=ON \
	    -DMASKJPEG_KERNELS=$$f -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null && \
	  cmake --build $(BUILD)-bench-$$f -j $(JOBS) >/dev/null || exit 1; \
	done
	@for f in $(FAMILIES); do \
	  echo "== $$f kernels"; \
	  ./$(BUILD)-bench-$$f/bench/maskjpeg_bench --benchmark_repetitions=$(BENCH_REPETITIONS) \
	    --benchmark_enable_random_interleaving=true \
	    --benchmark_report_aggregates_only=true | tee $(BUILD)-bench-$$f/table.txt || exit 1; \
	done
	@echo; echo "== all kernel families, medians of $(BENCH_REPETITIONS) repetitions"
	@for f in $(FAMILIES); do grep '^|' $(BUILD)-bench-$$f/table.txt | \
	  { [ $$f = $(firstword $(FAMILIES)) ] && cat || tail -n +3; }; done
	@echo; echo "== the Python binding, with the $(BEST_FAMILY) kernels"
	@$(BENCH_PYTHON) bench/python_bench.py $(BUILD)-bench-$(BEST_FAMILY)/libmaskjpeg.so.1 $(BENCH_REPETITIONS)
	@echo; cmake -S . -B $(BUILD)-bench-cli $(CMAKE_COMMON) -DMASKJPEG_BUILD_TESTS=OFF >/dev/null && \
	  cmake --build $(BUILD)-bench-cli -j $(JOBS) --target maskjpeg_cli >/dev/null
	@sh bench/batch_bench.sh $(BUILD)-bench-cli/tools/maskjpeg $(BENCH_BATCH_FILES)

# One libFuzzer build per kernel family, each capped at its family.
fuzz-build: deps
	@for f in $(FAMILIES); do \
	  cmake -S . -B $(BUILD)-fuzz-$$f -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMASKJPEG_WERROR=ON \
	    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMASKJPEG_KERNELS=$$f \
	    -DMASKJPEG_SANITIZE=address,undefined -DMASKJPEG_BUILD_FUZZ=ON \
	    -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF >/dev/null && \
	  cmake --build $(BUILD)-fuzz-$$f -j $(JOBS) || exit 1; \
	done

# Runs each target for SECONDS with each kernel family, JOBS families at a
# time, and prints the executions of every target and family.
FUZZ_RUN = echo $(FAMILIES) | tr ' ' '\n' | xargs -P $(JOBS) -I{} \
	  sh fuzz/run_fuzzers.sh $(BUILD)-fuzz-{} $(1) $(BUILD)-fuzz-{}/$(2) {} >/dev/null; \
	status=$$?; \
	for f in $(FAMILIES); do cat $(BUILD)-fuzz-$$f/$(2)/summary.txt; done; \
	for f in $(FAMILIES); do ls $(BUILD)-fuzz-$$f/$(2) | grep -E -- '-(crash|leak|timeout|oom)-' \
	  | sed "s|^|reproducer: $(BUILD)-fuzz-$$f/$(2)/|"; done; \
	exit $$status

# A short run, as part of `make test`.
test-fuzz: fuzz-build
	@$(call FUZZ_RUN,$(FUZZ_SMOKE_SECONDS),smoke)

# The long run; the corpora it grows stay in $(BUILD)-fuzz-<family>/long.
fuzz: fuzz-build
	@$(call FUZZ_RUN,$(FUZZ_SECONDS),long)

# The release tarball of HEAD, dist/maskjpeg-VERSION.tar.gz, and SHA256SUMS.
dist:
	@sh cmake/make_dist.sh dist

# The Debian packages, built in a copy of the tree and checked by lintian,
# into dist/. The whole suite runs in the other phases, so the package
# build skips it.
deb: deps
	@DEB_BUILD_OPTIONS="nocheck $(DEB_BUILD_OPTIONS)" sh cmake/make_deb.sh $(BUILD)-deb dist

# The packages installed into a scratch root and used from there: the
# README's C program through pkg-config and CMake, and the Python module.
test-deb: deb
	@sh tests/deb_test.sh dist $(BUILD)-deb/root

# The Python package's wheels, one per platform the cross toolchains reach,
# each with its platform's library inside, into dist/.
wheels: cross-deps
	@sh cmake/make_wheels.sh $(BUILD) $(JOBS) dist

# Each wheel's tag, files and library; the Linux x86-64 one installed into
# a fresh venv and used, the aarch64 one's library called under qemu.
test-wheels: wheels
	@sh tests/wheels_test.sh dist $(BUILD)-wheels-test

# Rewrites the demo's committed sample payloads, tools/demo_samples.h.
demo-samples: deps
	cmake -S . -B $(BUILD) $(CMAKE_COMMON)
	cmake --build $(BUILD) -j $(JOBS) --target make_demo_samples
	./$(BUILD)/tools/make_demo_samples tools/demo_samples.h

# Writes the generated seed corpora into fuzz/corpus/.
fuzz-seeds: deps
	@$(MAKE) --no-print-directory build
	./$(BUILD)/fuzz/make_fuzz_seeds fuzz/corpus

# Adds to the committed seeds the few small inputs of the last long run that
# reach edges the seeds do not.
fuzz-merge: fuzz-build
	@for f in $(FAMILIES); do for t in fuzz/corpus/*; do \
	  name=$$(basename $$t); \
	  [ -d $(BUILD)-fuzz-$$f/long/corpus-$$name ] || continue; \
	  sh fuzz/add_new_coverage.sh ./$(BUILD)-fuzz-$$f/fuzz/fuzz_$$name $$t \
	    $(BUILD)-fuzz-$$f/long/corpus-$$name || exit 1; \
	done; done

clean:
	rm -rf $(BUILD) $(BUILD)-* demo-out dist
