#!/bin/sh
# make dist's tarball: made from HEAD, it must hold every committed file but
# the export-ignored ones, and PKG-INFO, nothing git ignores and no build
# output; it must build and pass its own suite once unpacked, away from the
# checkout, and as the Python sdist pip must install it offline.
# usage: dist_test.sh SOURCE_DIR WORK_DIR [PYTHON]   (exit 77 outside a git checkout)
set -eu
src=$(cd "$1" && pwd)
work=$2
command -v git >/dev/null 2>&1 && git -C "$src" rev-parse --verify -q HEAD >/dev/null 2>&1 ||
  { echo "skipped: $src is not a git checkout (a release tarball has no make dist)"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
sh "$src/scripts/make_dist.sh" "$work/dist"
version=$(sh "$src/scripts/version.sh")
tarball=$work/dist/maskjpeg-$version.tar.gz
(cd "$work/dist" && sha256sum -c SHA256SUMS)

tar -tzf "$tarball" | sed "s|^maskjpeg-$version/||" | grep -v '/$' | grep -v '^$' | sort > "$work/listed"
{ git -C "$src" ls-files | grep -v '^\.ci/'; echo PKG-INFO; } | sort > "$work/tracked"
if ! cmp -s "$work/listed" "$work/tracked"; then
  echo "the tarball's files differ from the committed ones:"; diff "$work/tracked" "$work/listed" | head -20
  exit 1
fi
if grep -E '(^|/)(build[^/]*|dist|demo-out|__pycache__|node_modules)/|\.(o|so|a|dll|pyc)$' "$work/listed"; then
  echo "the tarball holds build output"; exit 1
fi
ignored=$(cd "$src" && git check-ignore --no-index --stdin < "$work/listed" || true)
[ -z "$ignored" ] || { echo "the tarball holds ignored files: $ignored"; exit 1; }
echo "$(wc -l < "$work/listed") files, the committed ones and PKG-INFO; nothing ignored, no build output"
tar -xzOf "$tarball" "maskjpeg-$version/PKG-INFO" | grep -qx "Version: $version" ||
  { echo "PKG-INFO does not give version $version"; exit 1; }

# The sdist, as pip takes it.
if [ -n "${3:-}" ]; then
  sh "$src/tests/packaging/python_package_test.sh" "$3" "$src" "$work/sdist" "$tarball"
  echo "the sdist installs offline into a fresh venv and works"
fi

# Built and tested where nothing of the checkout can be reached: the
# library's and the CLI's tests, the ones that package, install or run
# other languages' hosts being the checkout's to run.
tar -xzf "$tarball" -C "$work"
tree=$work/maskjpeg-$version
cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON > "$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" -j 2 > "$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; exit 1; }
cd "$work/build"
ctest -j 2 --output-on-failure -LE '^(valgrind|packaging|host|docs)$' \
  > "$work/ctest.log" 2>&1 || { tail -n 60 "$work/ctest.log"; exit 1; }
grep 'tests passed' "$work/ctest.log"
