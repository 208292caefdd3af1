#!/bin/sh
# Coverage of another architecture's own files (src/**/arm/ for aarch64),
# which compile to nothing on this machine: a gcc --coverage build for the
# cross target (BUILD-coverage-TRIPLE, its dependencies as make cross builds
# them), the unit suite and the fuzz seed replays run under its emulator
# (qemu-user writes the counts beside the objects, as a native run would),
# and the target's gcov reading them. The table covers the files whose path
# holds ONLY; --check fails on their lines and branches as coverage.sh does.
# usage: coverage_cross.sh BUILD JOBS TRIPLE ONLY [--check]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
jobs=$2
triple=$3
only=$4
check=${5:-}
toolchain=$here/../cmake/toolchains/$triple.cmake
JOBS=$jobs sh "$here/build_target_deps.sh" "$triple" "$toolchain" "$build-$triple-deps" \
  "$build-cross-sources" >/dev/null
prefix=$(cd "$build-$triple-deps" && pwd)
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="" MASKJPEG_TARGET_PREFIX="$prefix"
dir=$build-coverage-$triple
flags="--coverage -fprofile-update=atomic -DMASKJPEG_COVERAGE=1"
echo "== coverage of $only on $triple ($dir)"
cmake -S "$here/.." -B "$dir" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Debug \
  -DMASKJPEG_WERROR=ON -DMASKJPEG_BUILD_TOOLS=OFF -DMASKJPEG_HARDEN=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage -DCMAKE_SHARED_LINKER_FLAGS=--coverage >/dev/null
cmake --build "$dir" -j "$jobs" --target maskjpeg_tests internal_tests fuzz_decode_mask \
  fuzz_repair_jpeg fuzz_cli_payload fuzz_manifest >"$dir/build.log" 2>&1 ||
  { tail -n 40 "$dir/build.log"; exit 1; }
find "$dir" -name '*.gcda' -delete
(cd "$dir" && ctest -j "$jobs" --output-on-failure --output-junit Testing/junit.xml -L '^unit$' -LE '^valgrind$' \
   -E '^(python_binding|conformance_table|fuzz_seeds_generated|concurrency)' >/dev/null) ||
  { echo "coverage: the suite failed in $dir" >&2; exit 1; }
GCOV=$triple-gcov exec python3 "$here/coverage_check.py" $check --only "$only" "$dir"
