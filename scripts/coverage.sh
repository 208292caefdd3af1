#!/bin/sh
# Line and branch coverage of src/: one build per kernel family this CPU
# runs (BUILD-coverage-<family>, gcc --coverage, -O0 so that each line and
# branch is the source's own; counters updated atomically, as the suite runs
# threads), the unit suite and the fuzz seed replays run in each, the
# counts of src/'s lines merged and checked by
# scripts/coverage_check.py (a table per file; with --check, a failure on
# any line not run or branch not taken both ways and not marked).
# usage: coverage.sh BUILD JOBS [--check] FAMILY...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
jobs=$2
shift 2
check=
if [ "${1:-}" = --check ]; then check=--check; shift; fi
# The library's tests and the replays: neither the Python suites (another
# process's view of the same calls, and slow to set up), nor valgrind, nor
# the seed generator's own run.
targets="maskjpeg_tests internal_tests concurrency_tests fuzz_decode_mask fuzz_repair_jpeg
         fuzz_cli_payload fuzz_manifest"
dirs=
for f in "$@"; do
  dir=$build-coverage-$f
  echo "== coverage with MASKJPEG_KERNELS=$f ($dir)"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DMASKJPEG_WERROR=ON -DMASKJPEG_KERNELS="$f" \
    -DMASKJPEG_BUILD_TOOLS=OFF -DMASKJPEG_HARDEN=OFF \
    -DCMAKE_C_FLAGS="--coverage -fprofile-update=atomic -DMASKJPEG_COVERAGE=1" \
    -DCMAKE_CXX_FLAGS="--coverage -fprofile-update=atomic -DMASKJPEG_COVERAGE=1" \
    -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
  # (Listing the tests runs them once as the build ends: libgcov's notes
  # about counts of an earlier build go to the log, and the counts away.)
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets >"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; exit 1; }
  # Counts from an earlier run would be added to this one's.
  find "$dir" -name '*.gcda' -delete
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --output-junit Testing/junit.xml -L '^unit$' -LE '^valgrind$' \
     -E '^(python_binding|conformance_table|fuzz_seeds_generated)' >/dev/null) ||
    { echo "coverage: the suite failed in $dir" >&2; exit 1; }
  dirs="$dirs $dir"
done
# shellcheck disable=SC2086
exec python3 "$here/coverage_check.py" $check $dirs
