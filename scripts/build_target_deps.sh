#!/bin/sh
# Builds what a cross target's build and tests need, for TRIPLE with its
# CMake toolchain file, into PREFIX: LZO (from Debian's lzo2 source
# package, a static liblzo2 with its lzo2.pc), GoogleTest (from Debian's
# /usr/src/googletest) and libjpeg (from Debian's libjpeg-turbo source
# package, static, without SIMD). Sources are fetched once into SOURCES;
# each part is built only when PREFIX lacks it, so a second run costs
# nothing. PARTS (default all three: lzo gtest jpeg) chooses what to build.
# LZO's configure takes TARGET_HOST (default TRIPLE), TARGET_CC (default
# TRIPLE-gcc), and TARGET_AR and TARGET_RANLIB where the GNU ones do not
# fit (WebAssembly objects need LLVM's); only the library is built.
# Needs a deb-src line for the machine's Debian suite (make cross-deps adds
# one).
# usage: build_target_deps.sh TRIPLE TOOLCHAIN_FILE PREFIX SOURCES [PARTS]
set -eu
triple=$1
toolchain=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
prefix=$(mkdir -p "$3" && cd "$3" && pwd)
sources=$(mkdir -p "$4" && cd "$4" && pwd)
parts=" ${5:-lzo gtest jpeg} "
work=$prefix/.build
mkdir -p "$work"
jobs=${JOBS:-2}
quiet() { "$@" >"$work/log" 2>&1 || { tail -n 40 "$work/log"; exit 1; }; }

# The unpacked source tree of a Debian source package, fetched once. Targets
# built side by side share SOURCES, so one fetches while the others wait
# (a tree half unpacked would otherwise look fetched).
source_tree() {
  (
    flock 9
    if [ -z "$(find "$sources" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)" ]; then
      rm -rf "$sources/.fetch-$1" && mkdir -p "$sources/.fetch-$1"
      (cd "$sources/.fetch-$1" && quiet apt-get source -q "$1")
      mv "$sources/.fetch-$1"/"$1"-[0-9]* "$sources"/ && rm -rf "$sources/.fetch-$1"
    fi
  ) 9>"$sources/.lock" || exit 1
  dir=$(find "$sources" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  [ -n "$dir" ] || { echo "no source tree of $1 in $sources"; exit 1; }
  echo "$dir"
}

# -ffile-prefix-map: no path of this build in what is built, so that
# builds in two places give the same bytes.
if [ ! -f "$prefix/lib/pkgconfig/lzo2.pc" ] && [ "${parts#* lzo }" != "$parts" ]; then
  echo "building LZO for $triple"
  src=$(source_tree lzo2)
  rm -rf "$work/lzo2" && cp -r "$src" "$work/lzo2"
  (cd "$work/lzo2" && quiet ./configure --host="${TARGET_HOST:-$triple}" --prefix="$prefix" \
    --disable-shared CC="${TARGET_CC:-$triple-gcc}" ${TARGET_AR:+AR="$TARGET_AR"} \
    ${TARGET_RANLIB:+RANLIB="$TARGET_RANLIB"} CFLAGS="-O2 -ffile-prefix-map=$work/lzo2=." &&
    quiet make -j "$jobs" src/liblzo2.la &&
    quiet make install-libLTLIBRARIES install-pkgincludeHEADERS install-pkgconfigDATA)
fi

if [ ! -d "$prefix/lib/cmake/GTest" ] && [ "${parts#* gtest }" != "$parts" ]; then
  echo "building GoogleTest for $triple"
  rm -rf "$work/googletest"
  quiet cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=OFF
  quiet cmake --build "$work/googletest" -j "$jobs"
  quiet cmake --install "$work/googletest"
fi

if [ ! -f "$prefix/include/jpeglib.h" ] && [ "${parts#* jpeg }" != "$parts" ]; then
  echo "building libjpeg for $triple"
  src=$(source_tree libjpeg-turbo)
  rm -rf "$work/libjpeg-turbo"
  quiet cmake -S "$src" -B "$work/libjpeg-turbo" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
    -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
  quiet cmake --build "$work/libjpeg-turbo" -j "$jobs"
  quiet cmake --install "$work/libjpeg-turbo"
fi
echo "dependencies for $triple in $prefix"
