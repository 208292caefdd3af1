#!/bin/sh
# Builds what a cross target's build and tests need, for TRIPLE with its
# CMake toolchain file, into PREFIX: LZO (from Debian's lzo2 source
# package, a static liblzo2 with its lzo2.pc), GoogleTest (from Debian's
# /usr/src/googletest) and libjpeg (from Debian's libjpeg-turbo source
# package, static, without SIMD), and for the command-line tool zlib (from
# Debian's zlib source package, the core of it that libpng uses) and libpng
# (from libpng1.6, static). Sources are fetched once into SOURCES; each part
# is built only when PREFIX lacks it, so a second run costs nothing. PARTS
# (default all five: lzo gtest jpeg zlib png) chooses what to build.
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
parts=" ${5:-lzo gtest jpeg zlib png} "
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
      # The newest version first, then older ones: a mirror may lack the
      # newest one's files (a security update's) for a while.
      (cd "$sources/.fetch-$1" && { apt-get source -q "$1" >"$work/log" 2>&1 ||
        for version in $(apt-cache showsrc "$1" | sed -n 's/^Version: //p' | sort -r -u -V); do
          rm -rf ./* && apt-get source -q "$1=$version" >"$work/log" 2>&1 && break
        done; } && [ -n "$(find . -maxdepth 1 -type d -name "$1-[0-9]*")" ] ||
        { tail -n 40 "$work/log"; exit 1; })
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
# zlib's compression and decompression without its gz* file functions,
# which libpng does not use: compiled directly, the same way for every
# target (zlib's own configure knows no MinGW).
if [ ! -f "$prefix/lib/libz.a" ] && { [ "${parts#* zlib }" != "$parts" ] ||
                                      [ "${parts#* png }" != "$parts" ]; }; then
  echo "building zlib for $triple"
  src=$(source_tree zlib)
  rm -rf "$work/zlib" && mkdir -p "$work/zlib" "$prefix/lib" "$prefix/include"
  for file in adler32 compress crc32 deflate infback inffast inflate inftrees trees uncompr zutil; do
    quiet ${TARGET_CC:-$triple-gcc} -O2 -ffile-prefix-map="$src=." -c "$src/$file.c" \
      -o "$work/zlib/$file.o"
  done
  quiet ${TARGET_AR:-$triple-ar} rcs "$work/zlib/libz.a" "$work/zlib"/*.o
  cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
  cp "$work/zlib/libz.a" "$prefix/lib/libz.a"
fi

# libpng, static, with the zlib above and without its assembly or
# intrinsics (the CLI writes small images; speed there is no concern).
if [ ! -f "$prefix/include/png.h" ] && [ "${parts#* png }" != "$parts" ]; then
  echo "building libpng for $triple"
  src=$(source_tree libpng1.6)
  rm -rf "$work/libpng"
  quiet cmake -S "$src" -B "$work/libpng" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DCMAKE_C_FLAGS="-ffile-prefix-map=$src=."
  quiet cmake --build "$work/libpng" -j "$jobs" --target png_static
  cp "$src/png.h" "$src/pngconf.h" "$work/libpng/pnglibconf.h" "$prefix/include/"
  cp "$(find "$work/libpng" -maxdepth 1 -name 'libpng*.a' | head -n 1)" "$prefix/lib/libpng.a"
fi
echo "dependencies for $triple in $prefix"
