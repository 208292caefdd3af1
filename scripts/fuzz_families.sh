#!/bin/sh
# Runs each fuzz target for SECONDS with each kernel family's build
# (BUILD-fuzz-<family>), JOBS families at a time, and prints the executions
# of every target and family and the reproducer of anything found.
# usage: fuzz_families.sh BUILD JOBS SECONDS RUN_NAME FAMILY...
here=$(cd "$(dirname "$0")" && pwd)
build=$1
jobs=$2
seconds=$3
run=$4
shift 4
export here build seconds run
echo "$@" | tr ' ' '\n' | xargs -P "$jobs" -I{} sh -c \
  'sh "$here/fuzz_targets.sh" "$build-fuzz-$1" "$seconds" "$build-fuzz-$1/$run" "$1" >/dev/null' sh {}
status=$?
for f in "$@"; do cat "$build-fuzz-$f/$run/summary.txt"; done
for f in "$@"; do
  ls "$build-fuzz-$f/$run" | grep -E -- '-(crash|leak|timeout|oom)-' | sed "s|^|reproducer: $build-fuzz-$f/$run/|"
done
exit $status
