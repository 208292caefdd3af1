#!/bin/sh
# make repro-check: every release artefact built twice from HEAD and
# compared byte for byte. Each build is a fresh clone in its own folder
# (the second deeper, under another name), run at its own time with
# another umask, time zone and locale, through `make dist deb wheels npm packages`.
# Given REFERENCE_DIST, a folder of the same artefacts built from HEAD
# before (make test's earlier phases build them into dist/), only the
# second build is made, and compared with that folder.
# Every file that differs is listed with its first differing offset, and
# so is every file that only one build wrote; any such file fails the check.
# The second build's folder is printed last, as "built: DIR".
# usage: repro_check.sh WORK_DIR JOBS [REFERENCE_DIST]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
jobs=$2
reference=${3:+$(cd "$3" && pwd)}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
commit=$(git -C "$root" rev-parse HEAD)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "repro-check: note: uncommitted changes are not built (the builds are clones of HEAD)"
fi

# build NAME FOLDER UMASK TZ LOCALE
build() {
  tree=$work/$2
  mkdir -p "$(dirname "$tree")"
  git clone -q --no-hardlinks "$root" "$tree"
  git -C "$tree" checkout -q "$commit"
  # The cross targets' sources, fetched once for both builds (the tree's
  # own, when it has them).
  [ -d "$work/sources" ] && cp -r "$work/sources" "$tree/build-cross-sources"
  start=$(date +%s)
  if ! (umask "$3" && cd "$tree" && TZ=$4 LC_ALL=$5 make dist deb wheels npm packages JOBS="$jobs") \
      > "$work/$1.log" 2>&1; then
    tail -n 40 "$work/$1.log"; echo "repro-check: the $1 build failed (log: $work/$1.log)"; exit 1
  fi
  [ -d "$work/sources" ] || cp -r "$tree/build-cross-sources" "$work/sources"
  echo "the $1 build: $(ls "$tree/dist" | wc -l) files in $(($(date +%s) - start)) s, in $tree"
}
[ -d "$root/build-cross-sources" ] && cp -r "$root/build-cross-sources" "$work/sources"
if [ -n "$reference" ]; then
  one=$reference
  echo "the first build: $(ls "$one" | wc -l) files in $one"
else
  build first one/maskjpeg 022 UTC C.UTF-8
  one=$work/one/maskjpeg/dist
fi
build second elsewhere/deeper/maskjpeg-again 002 Pacific/Auckland C
two=$work/elsewhere/deeper/maskjpeg-again/dist
differ=0
same=0
for name in $( (ls "$one"; ls "$two") | sort -u); do
  if [ ! -f "$one/$name" ] || [ ! -f "$two/$name" ]; then
    echo "DIFFERS: $name: written by one build only"; differ=$((differ + 1))
  elif said=$(cmp "$one/$name" "$two/$name" 2>&1); then
    same=$((same + 1))
  else
    offset=${said##*byte }
    echo "DIFFERS: $name: first at byte ${offset%%,*} (counted from 1)"
    differ=$((differ + 1))
  fi
done
echo "repro-check: $same identical, $differ differing"
[ "$differ" -eq 0 ] || {
  [ -z "$reference" ] || echo "repro-check: (a file of $reference that no build of HEAD writes: an older build's, which rm -rf $reference clears)"
  exit 1
}
echo "built: $two"
