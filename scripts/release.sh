#!/bin/sh
# make release VERSION=X.Y.Z: cuts a release of this tree.
#  1. Writes VERSION everywhere (scripts/set_version.py), dates its
#     CHANGELOG.md heading as "## X.Y.Z (YYYY-MM-DD, commit abcdef0)",
#     naming the commit the release is made from, HEAD before it (a commit
#     cannot name itself; make bench-compare's reference for
#     "the latest release"), and commits that. A version whose heading is
#     dated already, and which the header says, is released: nothing is
#     written or committed, and HEAD, which must be the commit that dated
#     the heading, is built again.
#  2. Builds every artefact twice from the release commit and compares them
#     byte for byte (scripts/repro_check.sh), into WORK_DIR/dist.
#  3. Checks dist's SHA256SUMS and SPDX bill of materials, which the builds
#     write (scripts/release_manifest.py).
#  4. Runs the publish rehearsal, scripts/publish_rehearsal.sh: every
#     package published to a registry on 127.0.0.1 and installed by name
#     and version.
# Nothing is pushed or tagged: that is the maintainer's, once it passed.
#
# usage: release.sh VERSION WORK_DIR JOBS [--reference DIST] [--as-is] [--prepare-only]
#   --reference DIST  build once, and compare with DIST, the same artefacts
#                     built from HEAD before (make test's earlier phases)
#   --as-is           write and commit nothing, even for an unreleased
#                     version: HEAD built as it stands (make test)
#   --prepare-only    step 1 alone
set -eu
usage() { echo "usage: make release VERSION=X.Y.Z" >&2; exit 2; }
[ $# -ge 3 ] || usage
version=$1
work=$2
jobs=$3
shift 3
reference=
as_is=
prepare_only=
while [ $# -gt 0 ]; do
  case $1 in
    --reference) [ $# -ge 2 ] || usage; reference=$(cd "$2" && pwd); shift 2 ;;
    --as-is) as_is=1; shift ;;
    --prepare-only) prepare_only=1; shift ;;
    *) usage ;;
  esac
done
echo "$version" | grep -Eqx '[0-9]+\.[0-9]+\.[0-9]+' || usage
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
mkdir -p "$work"
work=$(cd "$work" && pwd)
say() { echo "make release: $*"; }

git rev-parse --verify -q HEAD >/dev/null || { say "not a git checkout with a commit"; exit 1; }
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  say "the tree has uncommitted changes; a release is built from commits alone, so commit or stash them"
  exit 1
fi

# 1. The version and the heading.
header=$(sh scripts/version.sh)
dots=$(echo "$version" | sed 's/\./\\./g')
released=$(sed -n "s/^## $dots ([0-9-]*, commit \([0-9a-f]*\)).*/\1/p" CHANGELOG.md | head -n 1)
if [ -n "$released" ]; then
  [ "$header" = "$version" ] ||
    { say "$version was released from commit $released; this tree is $header"; exit 1; }
  # Built again only from the commit that dated its heading, so that no
  # later change goes out under that version; make test builds HEAD as is.
  cut=$(git log -1 --format=%H -G"^## $dots \\([0-9-]*, commit" -- CHANGELOG.md)
  if [ -z "$as_is" ] && [ "$cut" != "$(git rev-parse HEAD)" ]; then
    say "$version was released by commit $(git rev-parse --short=7 "$cut"), and HEAD has commits since: release them as a new version (set_version.py starts one), or build $version from a checkout of that commit"
    exit 1
  fi
  say "$version is released (CHANGELOG.md names commit $released): nothing to write, HEAD is built"
elif [ -n "$as_is" ]; then
  [ "$header" = "$version" ] || { say "--as-is: the tree is $header, not $version"; exit 1; }
  say "$version is not released yet; as asked, nothing is written or committed, and HEAD is built"
else
  made_from=$(git rev-parse --short=7 HEAD)
  "$python" scripts/set_version.py "$version" --release "$made_from"
  "$python" tests/docs/versions_test.py . >/dev/null ||
    { "$python" tests/docs/versions_test.py .; say "the tree disagrees with itself after the writer"; exit 1; }
  git commit -q -a -m "Release $version: the version written everywhere, and its changelog heading dated, naming $made_from, the commit it is made from"
  say "committed $(git rev-parse --short=7 HEAD): $version, made from $made_from"
fi
[ -z "$prepare_only" ] || exit 0

# 2. Built twice (or once against the reference) and compared.
if [ -n "$reference" ]; then
  sh scripts/repro_check.sh "$work/repro" "$jobs" "$reference" | tee "$work/repro.log"
else
  sh scripts/repro_check.sh "$work/repro" "$jobs" | tee "$work/repro.log"
fi
built=$(sed -n 's/^built: //p' "$work/repro.log")
[ -n "$built" ] || { say "the artefacts were not built alike (log: $work/repro.log)"; exit 1; }
rm -rf "$work/dist"
mv "$built" "$work/dist"

# 3. The checksums and the bill of materials, as the builds wrote them.
"$python" scripts/release_manifest.py --check "$work/dist"

# 4. The publish rehearsal.
if [ -f scripts/publish_rehearsal.sh ]; then
  sh scripts/publish_rehearsal.sh "$work/dist" "$version" "$work/rehearsal"
  rehearsal="the publish rehearsal passed"
else
  rehearsal="no publish rehearsal in this tree (scripts/publish_rehearsal.sh)"
fi
say "$version: $(ls "$work/dist" | wc -l) files in $work/dist, built alike twice, SHA256SUMS and the bill of materials checked; $rehearsal"
[ -n "$as_is" ] || say "the release commit is $(git rev-parse --short=7 HEAD); push it, and publish $work/dist"
