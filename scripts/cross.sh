#!/bin/sh
# make cross: each target built into BUILD-<triple> with its dependencies
# (built once into BUILD-<triple>-deps) and its tests run under wine or
# qemu-user (scripts/run_cross.sh); tests that cannot run there are skipped
# and say why. JOBS targets run at a time, each with one job (their builds
# and emulated tests are single-threaded work; memory is no limit at two),
# and each one's report is printed whole when it ends, with its time. Then
# the i686 Windows suite again with 32-bit system calls blocked: the qemu
# way (scripts/cross_i686_qemu.sh).
# usage: cross.sh BUILD JOBS "TRIPLE..." CMAKE_ARG...
here=$(cd "$(dirname "$0")" && pwd)
build=$1
jobs=$2
targets=$3
shift 3
logs=$build-cross-logs
mkdir -p "$logs"
failed=0
export here build logs
echo "$targets" | tr ' ' '\n' | grep . | xargs -P "$jobs" -I{} sh -c '
  triple=$1; shift
  start=$(date +%s); status=0
  sh "$here/run_cross.sh" "$triple" "$build" 1 "$@" > "$logs/$triple.log" 2>&1 || status=$?
  { echo "== $triple: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s"
    cat "$logs/$triple.log"; } > "$logs/$triple.report"
  cat "$logs/$triple.report"; exit $status' sh {} "$@" || failed=1
echo "== i686-w64-mingw32, 32-bit system calls blocked"
sh "$here/cross_i686_qemu.sh" "$build" "$jobs" "$@" || failed=1
echo
echo "== cross targets"
grep -h '^== ' "$logs"/*.report
exit $failed
