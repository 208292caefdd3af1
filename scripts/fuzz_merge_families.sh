#!/bin/sh
# Adds to the committed seeds the few small inputs of the last long run
# (BUILD-fuzz-<family>/long) that reach edges the seeds do not.
# usage: fuzz_merge_families.sh BUILD FAMILY...
here=$(cd "$(dirname "$0")" && pwd)
build=$1
shift
for f in "$@"; do
  for t in fuzz/corpus/*; do
    name=$(basename "$t")
    [ -d "$build-fuzz-$f/long/corpus-$name" ] || continue
    sh "$here/fuzz_merge_target.sh" "./$build-fuzz-$f/fuzz/fuzz_$name" "$t" \
      "$build-fuzz-$f/long/corpus-$name" || exit 1
  done
done
