#!/bin/sh
# Builds and tests one cross target: its dependencies into BUILD-TRIPLE-deps
# (once), the project into BUILD-TRIPLE with cmake/toolchains/TRIPLE.cmake,
# and the test suite under the toolchain's emulator (wine or qemu-user).
# Prints the tests that did not simply pass (skipped ones with their reason)
# and the summary.
# usage: run_cross.sh TRIPLE BUILD JOBS [CMAKE_ARGS...]
# (JOBS builds at a time; the tests run MASKJPEG_CROSS_TEST_JOBS at a time,
# JOBS by default, their results written to BUILD-TRIPLE/Testing/ in
# MASKJPEG_CROSS_JUNIT, junit.xml by default.)
set -eu
triple=$1
build=$2
jobs=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../cmake/toolchains/$triple.cmake
JOBS=$jobs sh "$here/build_target_deps.sh" "$triple" "$toolchain" "$build-$triple-deps" \
  "$build-cross-sources"
prefix=$(cd "$build-$triple-deps" && pwd)
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="" MASKJPEG_TARGET_PREFIX="$prefix"
# wine: a prefix of the build's own (or MASKJPEG_WINEPREFIX), made on the
# first run, and quiet.
export WINEPREFIX="${MASKJPEG_WINEPREFIX:-$(pwd)/$build-$triple/wine}" WINEDEBUG=-all
log=$build-$triple/build.log
mkdir -p "$build-$triple"
if ! { cmake -S "$here/.." -B "$build-$triple" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" &&
       cmake --build "$build-$triple" -j "$jobs"; } >"$log" 2>&1; then
  tail -n 60 "$log"
  exit 1
fi
# 32-bit wine runs natively where the kernel runs 32-bit programs and under
# qemu-i386 where it cannot; which way is said, and a machine that can do
# neither fails here with the reason. The prefix is made before the tests
# start, so that they do not all make it at once.
case $triple in
  i686-*-mingw32)
    MASKJPEG_WINE32_WAY=$(sh "$here/wine32.sh" --way) || exit 1
    export MASKJPEG_WINE32_WAY
    # The tests learn when 32-bit wine runs under qemu-i386, to skip what
    # it cannot do (tests/cli).
    [ "$MASKJPEG_WINE32_WAY" != qemu ] || export MASKJPEG_TEST_QEMU_I386=1
    start=$(date +%s)
    sh "$here/wine32.sh" --prepare || exit 1
    echo "32-bit wine runs the tests $( [ "$MASKJPEG_WINE32_WAY" = native ] && echo natively ||
      echo "under qemu-i386 (this kernel runs no 32-bit program here)"); prefix ready in $(($(date +%s) - start)) s"
    ;;
esac

# Under wine a test now and then fails to start at all (no output, a few
# milliseconds; the same test passes when run again): a failed test is run
# once more there.
repeat=""
case $triple in *-mingw32) repeat="--repeat until-pass:2" ;; esac
# One wine server for the whole run: left to itself it exits with its last
# client, and every test would then pay for starting the prefix anew
# (about 2.5 s, where a test takes a tenth of that).
case $triple in
  *-mingw32)
    loader64=/usr/lib/wine/wine64
    case $triple in i686-*) loader64=$(sh "$here/wine32.sh" --wine64) ;; esac
    # A new prefix is made first (the i686 one already is): the server
    # needs it, and its registry is written when that first server exits.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      "$loader64" wineboot --init >/dev/null 2>&1 </dev/null || true
      /usr/lib/wine/wineserver -w
    fi
    /usr/lib/wine/wineserver -p
    trap '/usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
    # Wine's services start with the first program and then live as long
    # as the server. Started here, none of them holds a test's output open
    # (CTest waits for that to close before it counts a test done).
    "$loader64" wineboot >/dev/null 2>&1 </dev/null || true
    ;;
esac
status=0
# shellcheck disable=SC2086
(cd "$build-$triple" && ctest --output-on-failure -j "${MASKJPEG_CROSS_TEST_JOBS:-$jobs}" \
   --output-junit "Testing/${MASKJPEG_CROSS_JUNIT:-junit.xml}" $repeat) >"$build-$triple/test.log" 2>&1 ||
  status=$?
grep -E -v '^ *(Start +[0-9]+|[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec)' \
  "$build-$triple/test.log" | sed '/^$/d'
# Why tests, or cases within them, were skipped, from every test's output.
echo "skipped, and why:"
grep -h -E -o '^(skipped: .*|a 32-bit process cannot .*|qemu-user shows .*)' \
    "$build-$triple/Testing/Temporary/LastTest.log" |
  sed 's/^skipped: //' | sort | uniq -c | sed 's/^/  /' || true
exit $status
