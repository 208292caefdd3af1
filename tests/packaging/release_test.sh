#!/bin/sh
# make test-release: `make release` run on a scratch copy of the tree at
# HEAD, publish rehearsal included, for the cost of one build: the copy
# builds every artefact once (in another folder, at another time, with
# another umask, time zone and locale) and compares them byte for byte with
# DIST, the same artefacts that make test's earlier phases built from HEAD.
# When DIST does not hold HEAD's tarball, they are built first (make dist
# deb wheels npm packages), so the phase runs alone too.
#
# The tree's version is released as it stands (--as-is): dating an
# unreleased heading and committing it would change every artefact's bytes
# (the tarball carries CHANGELOG.md; SOURCE_DATE_EPOCH is the last commit's
# time). The writer and that commit are tested on their own, with another
# version, by tests/docs/set_version_test.py.
# usage: release_test.sh DIST WORK_DIR JOBS MAKE
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dist=$1
work=$2
jobs=$3
make=$4
cd "$root"
version=$(sh scripts/version.sh)
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "test-release: the tree has uncommitted changes; the earlier phases built them, a release cannot: commit them first"
  exit 1
fi
tarball=$dist/maskjpeg-$version.tar.gz
built_from=$( [ -f "$tarball" ] && gzip -dc "$tarball" | git get-tar-commit-id || true )
if [ "$built_from" != "$commit" ]; then
  echo "test-release: $dist does not hold the artefacts of HEAD; building them first"
  $make --no-print-directory dist deb wheels npm packages JOBS="$jobs"
fi
dist=$(cd "$dist" && pwd)

rm -rf "$work"
mkdir -p "$work"
copy=$work/maskjpeg
git clone -q --no-hardlinks "$root" "$copy"
git -C "$copy" checkout -q "$commit"
# The cross targets' Debian sources, fetched once by the earlier phases.
[ ! -d build-cross-sources ] || cp -r build-cross-sources "$copy/"
(cd "$copy" && $make --no-print-directory release VERSION="$version" JOBS="$jobs" \
  RELEASE_ARGS="--reference $dist --as-is")
