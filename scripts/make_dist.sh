#!/bin/sh
# Writes dist/maskjpeg-VERSION.tar.gz from `git archive` of HEAD (only what
# is committed, nothing ignored, no build output) with every file under
# maskjpeg-VERSION/. With its PKG-INFO beside pyproject.toml it is the
# Python sdist too: pip builds the library from it where no wheel fits.
# The version is the one in include/maskjpeg.h. Every entry is dated with
# the commit's time, and gzip records no name or time, so the same commit
# gives the same bytes. Then dist/SHA256SUMS and the bill of materials are
# written anew over all of dist/ (scripts/release_manifest.py).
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
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git show HEAD:scripts/make_wheel.py > "$work/make_wheel.py"
git show HEAD:include/maskjpeg.h > "$work/maskjpeg.h"
git show HEAD:bindings/python/README.md > "$work/README.md"
# PKG-INFO from HEAD's own files, whatever the working tree holds.
MASKJPEG_HEADER="$work/maskjpeg.h" MASKJPEG_README="$work/README.md" "$python" "$work/make_wheel.py" --pkg-info \
  > "$work/PKG-INFO"
git archive --format=tar --prefix="$name/" --add-file="$work/PKG-INFO" HEAD |
  gzip -n -9 > "$out/$name.tar.gz.tmp"
mv "$out/$name.tar.gz.tmp" "$out/$name.tar.gz"
echo "$out/$name.tar.gz: $(wc -c < "$out/$name.tar.gz") bytes, $(git rev-parse --short HEAD)"
"$python" scripts/release_manifest.py "$out"
