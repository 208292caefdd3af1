#!/bin/sh
# Writes the wheels of the Python package, one per platform the cross
# toolchains reach, into OUT_DIR: each holds the library built for its
# platform (in BUILD-wheel-TRIPLE, release build, no tests or tools; the
# cross targets' dependencies built once into BUILD-TRIPLE-deps, as for
# make cross).
# usage: make_wheels.sh BUILD JOBS OUT_DIR
set -eu
build=$1
jobs=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )

# TRIPLE TAG LIBRARY (the path of the library in its build directory)
targets="x86_64-linux-gnu linux_x86_64 libmaskjpeg.so.1
aarch64-linux-gnu linux_aarch64 libmaskjpeg.so.1
x86_64-w64-mingw32 win_amd64 bin/maskjpeg.dll
i686-w64-mingw32 win32 bin/maskjpeg.dll"

echo "$targets" | while read -r triple tag library; do
  dir=$build-wheel-$triple
  mkdir -p "$dir"
  log=$dir/build.log
  if [ "$triple" = x86_64-linux-gnu ]; then
    set -- -DCMAKE_BUILD_TYPE=Release
  else
    toolchain=$here/../cmake/toolchains/$triple.cmake
    JOBS=$jobs sh "$here/build_target_deps.sh" "$triple" "$toolchain" "$build-$triple-deps" \
      "$build-cross-sources"
    prefix=$(cd "$build-$triple-deps" && pwd)
    export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="" MASKJPEG_TARGET_PREFIX="$prefix"
    set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  fi
  if ! { cmake -S "$here/.." -B "$dir" "$@" -DMASKJPEG_WERROR=ON -DMASKJPEG_BUILD_TESTS=OFF \
           -DMASKJPEG_BUILD_TOOLS=OFF &&
         cmake --build "$dir" -j "$jobs" --target maskjpeg; } >"$log" 2>&1; then
    tail -n 40 "$log"; echo "make wheels: the $triple library failed to build"; exit 1
  fi
  glibc=""
  case $tag in linux_*)
    objdump=objdump
    command -v "$triple-objdump" >/dev/null 2>&1 && objdump=$triple-objdump
    glibc=$("$objdump" -T "$dir/$library" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' | sort -V | tail -n 1)
    ;;
  esac
  "$python" "$here/../python/make_wheel.py" "$dir/$library" "$tag" "$out" --requires-glibc "$glibc"
done
