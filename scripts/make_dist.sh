#!/bin/sh
# Writes dist/maskjpeg-VERSION.tar.gz from `git archive` of HEAD (only what
# is committed, nothing ignored, no build output) with every file under
# maskjpeg-VERSION/, and its SHA-256 in dist/SHA256SUMS. The version is the
# one in include/maskjpeg.h.
# usage: make_dist.sh [OUT_DIR]
set -eu
cd "$(dirname "$0")/.."
out=${1:-dist}
version=$(sh scripts/version.sh)
name=maskjpeg-$version
git rev-parse --verify -q HEAD >/dev/null || { echo "make dist: not a git checkout with a commit"; exit 1; }
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "make dist: note: uncommitted changes are not in the tarball (it is made from HEAD)"
fi
mkdir -p "$out"
# gzip -n: no name or time stamp in the gzip header, so the same commit
# gives the same bytes.
git archive --format=tar --prefix="$name/" HEAD | gzip -n -9 > "$out/$name.tar.gz.tmp"
mv "$out/$name.tar.gz.tmp" "$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" > SHA256SUMS.tmp && mv SHA256SUMS.tmp SHA256SUMS)
echo "$out/$name.tar.gz: $(wc -c < "$out/$name.tar.gz") bytes, $(git rev-parse --short HEAD)"
cat "$out/SHA256SUMS"
