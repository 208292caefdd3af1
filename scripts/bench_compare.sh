#!/bin/sh
# make bench-compare [REF=COMMIT]: the library built at REF and at the
# working tree, every benchmark case run through both in turns
# (bench/compare.cpp), with a table of their times.
#
# REF defaults to the latest release: the commit its heading in
# CHANGELOG.md names. Both builds take the same flags; REF's build is kept
# in DIR/ref-<commit> and reused.
# usage: scripts/bench_compare.sh DIR [REF] [ROUNDS]
#        scripts/bench_compare.sh --latest-release   prints the default REF
set -eu
dir=$1
ref=${2:-}
rounds=${3:-15}
top=$(git rev-parse --show-toplevel)
cd "$top"
if [ -z "$ref" ]; then
  # "## 1.0.1 (2026-12-13, commit 0123abc)": the newest heading that names
  # its commit (scripts/release.sh writes it).
  ref=$(sed -n 's/^## [0-9][0-9.]* .*commit \([0-9a-f]\{7,40\}\).*/\1/p' CHANGELOG.md | head -n 1)
  [ -n "$ref" ] || { echo "bench-compare: no release commit in CHANGELOG.md; give REF=" >&2; exit 2; }
fi
[ "$dir" != --latest-release ] || { echo "$ref"; exit 0; }
commit=$(git rev-parse --verify --quiet "$ref^{commit}") ||
  { echo "bench-compare: '$ref' is no commit here" >&2; exit 2; }
flags="-DCMAKE_BUILD_TYPE=Release -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF"

ref_build="$dir/ref-$commit"
if [ ! -e "$ref_build/build/libmaskjpeg.so" ]; then
  rm -rf "$ref_build"
  mkdir -p "$ref_build/src"
  git archive "$commit" | tar -x -C "$ref_build/src"
  cmake -S "$ref_build/src" -B "$ref_build/build" $flags >/dev/null
  cmake --build "$ref_build/build" -j 2 --target maskjpeg >/dev/null
fi
cmake -S . -B "$dir/now" $flags -DMASKJPEG_BUILD_BENCH=ON >/dev/null
cmake --build "$dir/now" -j 2 --target maskjpeg maskjpeg_bench_compare >/dev/null

echo "REF: $(git log -1 --format='%h %s' "$commit" | cut -c1-72)"
echo "now: the working tree at $(git log -1 --format=%h HEAD)$(git diff --quiet HEAD -- src include CMakeLists.txt cmake || echo ', with changes')"
"$dir/now/bench/maskjpeg_bench_compare" "$ref_build/build/libmaskjpeg.so" "$dir/now/libmaskjpeg.so" "$rounds"
