#!/bin/sh
# make cross: each target built into BUILD-<triple> with its dependencies
# (built once into BUILD-<triple>-deps) and its tests run under wine or
# qemu-user (scripts/run_cross.sh); tests that cannot run there are skipped
# and say why. The targets of CLI_SUITE run the CLI's shell suite, the
# others the CLI's other cases (MASKJPEG_CLI_SHELL_SUITE). JOBS targets run
# at a time, each building with one job (memory is no limit at two) and
# running its tests JOBS at a time (an emulated test often waits on the
# emulator's start or on the disk), and each one's report is printed whole
# when it ends, with its time. The i686 Windows target then runs its suite
# again with 32-bit system calls blocked: the qemu way
# (scripts/cross_i686_qemu.sh), in the same slot.
# usage: cross.sh BUILD JOBS "TRIPLE..." "CLI_SUITE_TRIPLE..." CMAKE_ARG...
here=$(cd "$(dirname "$0")" && pwd)
build=$1
jobs=$2
targets=$3
cli_suite=" $4 "
shift 4
logs=$build-cross-logs
mkdir -p "$logs"
failed=0
export here build logs cli_suite MASKJPEG_CROSS_TEST_JOBS="$jobs"
# The slowest first (the i686 Windows one runs twice), so that the two
# slots end close together.
ordered=$(for t in $targets; do
  case $t in i686-*-mingw32) echo "0 $t" ;; *-mingw32) echo "1 $t" ;; *) echo "2 $t" ;; esac
done | sort -s -k1,1n | cut -d' ' -f2)
echo "$ordered" | grep . | xargs -P "$jobs" -I{} sh -c '
  triple=$1; shift
  case $cli_suite in *" $triple "*) suite=ON ;; *) suite=OFF ;; esac
  start=$(date +%s); status=0
  sh "$here/run_cross.sh" "$triple" "$build" 1 "$@" -DMASKJPEG_CLI_SHELL_SUITE=$suite \
    > "$logs/$triple.log" 2>&1 || status=$?
  { echo "== $triple: $([ $status -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s, the shell suite of the CLI $([ $suite = ON ] && echo included || echo left to others)"
    cat "$logs/$triple.log"; } > "$logs/$triple.report"
  case $triple in
    i686-*-mingw32)
      start=$(date +%s); qemu_status=0
      sh "$here/cross_i686_qemu.sh" "$build" 1 "$@" -DMASKJPEG_CLI_SHELL_SUITE=$suite \
        > "$logs/$triple-qemu.log" 2>&1 || qemu_status=$?
      { echo "== $triple, 32-bit system calls blocked: $([ $qemu_status -eq 0 ] && echo passed || echo FAILED) in $(($(date +%s) - start)) s"
        cat "$logs/$triple-qemu.log"; } >> "$logs/$triple.report"
      [ $qemu_status -eq 0 ] || status=1
      ;;
  esac
  cat "$logs/$triple.report"; exit $status' sh {} "$@" || failed=1
echo
echo "== cross targets"
grep -h '^== ' "$logs"/*.report
exit $failed
