#!/bin/sh
# The i686 Windows suite the qemu way on a machine whose kernel runs 32-bit
# programs: run_cross.sh again with every 32-bit system call blocked (as a
# kernel without ia32 emulation would leave it), in a wine prefix of its
# own, made the qemu way. First a native 32-bit program must die there.
# Where the kernel runs no 32-bit program, make cross already ran the suite
# the qemu way, and this says so.
# usage: cross_i686_qemu.sh BUILD JOBS [CMAKE_ARGS...]
set -eu
build=$1
jobs=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  echo "this kernel runs no 32-bit program: the i686 run above was the qemu way"
  exit 0
fi
wrapper=$build-no32/no_32bit_syscalls
mkdir -p "$build-no32"
cc -O2 -Wall -Wextra -Werror -o "$wrapper" "$here/no_32bit_syscalls.c"
status=0
"$wrapper" /usr/lib/wine/wine --version >/dev/null 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  echo "a native 32-bit program still runs with 32-bit system calls blocked"; exit 1
fi
echo "with 32-bit system calls blocked, a native 32-bit program dies (status $status)"
run_status=0
start=$(date +%s)
# (Its results beside the native run's, which make test's summary reads too.)
MASKJPEG_CROSS_JUNIT=junit-qemu.xml MASKJPEG_WINEPREFIX=$(pwd)/$build-i686-w64-mingw32/wine-qemu "$wrapper" \
  sh "$here/run_cross.sh" i686-w64-mingw32 "$build" "$jobs" "$@" > "$build-no32/run.log" 2>&1 ||
  run_status=$?
cat "$build-no32/run.log"
grep -q 'under qemu-i386' "$build-no32/run.log" || { echo "the run did not take the qemu way"; exit 1; }
echo "the i686 suite the qemu way: $(($(date +%s) - start)) s"
exit "$run_status"
