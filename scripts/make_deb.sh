#!/bin/sh
# Builds the Debian packages (debian/) with `dpkg-buildpackage -b -us -uc`
# in a copy of the tree (the files git tracks or would track, as they are
# in the working tree), checks them with lintian, which must report no
# error, and copies the .deb files into OUT_DIR, whose SHA256SUMS and bill
# of materials are then written anew.
# usage: make_deb.sh WORK_DIR [OUT_DIR]   (DEB_BUILD_OPTIONS passes through)
set -eu
cd "$(dirname "$0")/.."
work=$1
out=${2:-dist}
version=$(sh scripts/version.sh)
copy=$work/maskjpeg-$version
rm -rf "$work"
mkdir -p "$copy" "$out"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$copy"
(cd "$copy" && dpkg-buildpackage -b -us -uc) > "$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; echo "make deb: dpkg-buildpackage failed (log: $work/build.log)"; exit 1; }
changes=$(ls "$work"/*.changes)
# lintian prints every tag it finds; only errors fail the build.
lintian --fail-on error --info "$changes" > "$work/lintian.txt" 2>&1 || status=$?
cat "$work/lintian.txt"
if [ "${status:-0}" -ne 0 ]; then echo "make deb: lintian reported errors"; exit 1; fi
echo "lintian: $(grep -c '^E:' "$work/lintian.txt" || true) errors, $(grep -c '^W:' "$work/lintian.txt" || true) warnings"
rm -f "$out"/*.deb
cp "$work"/*.deb "$out"/
for deb in "$out"/*.deb; do echo "$deb: $(wc -c < "$deb") bytes"; done
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
"$python" scripts/release_manifest.py "$out"
