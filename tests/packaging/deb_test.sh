#!/bin/sh
# The Debian packages, used the way a host uses them, without installing
# them: each .deb of DIST_DIR (debug symbols aside) is extracted with
# `dpkg-deb -x` into ROOT, and from there docs/api.md's whole C program is built
# against libmaskjpeg-dev through pkg-config and through CMake and run on
# the files maskjpeg-tools' `maskjpeg demo` writes, and python3-maskjpeg's
# module is imported and called. The system is left as it was.
# usage: deb_test.sh DIST_DIR ROOT
set -eu
dist=$(cd "$1" && pwd)
root=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$root"
mkdir -p "$root"
root=$(cd "$root" && pwd)
log=$root.log
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; exit 1; }; }

debs=$(ls "$dist"/*.deb | grep -v -- '-dbgsym_')
for deb in $debs; do dpkg-deb -x "$deb" "$root"; echo "extracted $(basename "$deb")"; done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=$root/usr/lib/$multiarch
export LD_LIBRARY_PATH="$libdir"

# What the packages hold: the four exports in the symbols file, the
# library's dependencies from the system, no rpath in the CLI.
dpkg-deb -I "$dist"/libmaskjpeg1_*.deb symbols | grep -c '@Base' | grep -qx 4 ||
  { echo "libmaskjpeg1's symbols file does not list exactly four exports"; exit 1; }
readelf -d "$libdir/libmaskjpeg.so.1" | grep -q 'NEEDED.*liblzo2.so.2' ||
  { echo "libmaskjpeg.so.1 does not use the system's liblzo2"; exit 1; }
if readelf -d "$root/usr/bin/maskjpeg" | grep -qE 'RPATH|RUNPATH'; then
  echo "the packaged maskjpeg has an rpath"; exit 1
fi

work=$root/work
mkdir -p "$work"
cd "$work"
python3 "$src/tests/docs/readme_blocks.py" "$src/docs/api.md" "$work" >/dev/null
"$root/usr/bin/maskjpeg" demo demo-out >/dev/null

# pkg-config finds the prefix from the .pc file's own place.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --variable=includedir maskjpeg)" -ef "$root/usr/include" ] ||
  { echo "maskjpeg.pc does not point into the extracted root"; exit 1; }
cc -o app-pc app.c $(pkg-config --cflags --libs maskjpeg)
./app-pc > pkg-config.txt
[ "$(wc -l < pkg-config.txt)" -eq 32 ] && grep -q '#' pkg-config.txt ||
  { echo "the pkg-config build printed no mask"; cat pkg-config.txt; exit 1; }
echo "pkg-config: docs/api.md's C program builds and runs"

quiet cmake -S . -B cmake-build -DCMAKE_PREFIX_PATH="$root/usr"
quiet cmake --build cmake-build
./cmake-build/app | cmp - pkg-config.txt
echo "CMake: docs/api.md's C program builds and runs, the same output"

PYTHONPATH="$root/usr/lib/python3/dist-packages" python3 - "$root" "$(sh "$src/scripts/version.sh")" <<'PY'
import sys
import maskjpeg
assert maskjpeg.__file__.startswith(sys.argv[1]), maskjpeg.__file__
assert maskjpeg.__version__ == sys.argv[2], maskjpeg.__version__
with open("demo-out/photo.stored", "rb") as f:
    jpeg = maskjpeg.repair_jpeg(f.read())
with open("demo-out/photo.jpg", "rb") as f:
    assert jpeg == f.read()
print("python3-maskjpeg %s: imported from the extracted root, repairs the demo photo"
      % maskjpeg.__version__)
PY
