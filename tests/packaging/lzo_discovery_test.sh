#!/bin/sh
# How the build finds liblzo2 where Debian's layout is not what it gets:
#  - a prefix that has only the shared liblzo2 (LZO built from Debian's lzo2
#    source package with --disable-static, as some distributions ship it):
#    the library links the shared one, says so at configure, needs it at run
#    time and still exports exactly its four functions;
#  - the same prefix with no pkg-config at all, named by LZO2_ROOT: found by
#    its header and library, for the build and for a consumer of the
#    installed CMake package;
#  - no pkg-config and no hint: Debian's own liblzo2 on the usual paths,
#    with its static archive embedded as usual.
# LZO's source and the shared-only prefix are kept in WORK_DIR and built
# once. Exits 77 (skipped) when the source package cannot be fetched.
# usage: lzo_discovery_test.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$(mkdir -p "$2" && cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
log=$scratch/log
quiet() { "$@" >"$log" 2>&1 || { tail -n 40 "$log"; exit 1; }; }
expect() {  # expect PATTERN: the last quiet command's output says it
  grep -q -- "$1" "$log" || { echo "expected '$1' in:"; cat "$log"; exit 1; }
}

lzo=$work/lzo-shared-only
if [ ! -f "$lzo/lib/liblzo2.so" ]; then
  mkdir -p "$work/sources"
  tree=$(find "$work/sources" -maxdepth 1 -type d -name 'lzo2-[0-9]*' | head -n 1)
  if [ -z "$tree" ]; then
    (cd "$work/sources" && apt-get source -q lzo2 >"$log" 2>&1) || {
      echo "skipped: cannot fetch Debian's lzo2 source package (make deb-src adds the deb-src line it needs)"
      exit 77; }
    tree=$(find "$work/sources" -maxdepth 1 -type d -name 'lzo2-[0-9]*' | head -n 1)
  fi
  rm -rf "$work/lzo-build" && cp -r "$tree" "$work/lzo-build"
  (cd "$work/lzo-build" && quiet ./configure --prefix="$lzo" --enable-shared --disable-static \
     CFLAGS=-O2 && quiet make -j 2 && quiet make install)
fi
[ ! -e "$lzo/lib/liblzo2.a" ]

# Exactly the four exports, and liblzo2.so.2 needed from the prefix.
check_library() {
  cmake -DLIB="$1/libmaskjpeg.so" "-DEXPECTED=decode_mask;repair_jpeg;free_mask_buffer;free_jpeg_buffer" \
    -DSTATIC_LZO=OFF -DNM=nm -DREADELF=readelf -P "$src/tests/abi/check_exports.cmake" >/dev/null
  readelf -d "$1/libmaskjpeg.so" | grep -q 'NEEDED.*\[liblzo2\.so\.2\]'
  ldd "$1/libmaskjpeg.so" | grep -q "liblzo2.so.2 => $lzo/lib/liblzo2.so.2"
}
# A program built against the installed CMake package runs (the consumer
# links the shared liblzo2 through the package's find_dependency).
check_consumer() {
  prefix=$1; shift
  quiet cmake -S "$src/tests/packaging/consumer" -B "$prefix-consumer" -DCMAKE_PREFIX_PATH="$prefix" "$@"
  quiet cmake --build "$prefix-consumer"
  LD_LIBRARY_PATH=$prefix/lib:$lzo/lib "$prefix-consumer/consumer" >/dev/null
}
lib_only="-DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON -DMASKJPEG_BUILD_TESTS=OFF -DMASKJPEG_BUILD_TOOLS=OFF"

# Configures and builds the library against the shared-only prefix, which
# must be found HOW and linked as the shared library it is, then installs
# it into NAME-prefix.
# usage: build_against NAME HOW [CMAKE_ARGS...]
build_against() {
  name=$1 how=$2
  shift 2
  quiet cmake -S "$src" -B "$scratch/$name" $lib_only -DCMAKE_INSTALL_LIBDIR=lib "$@"
  expect "liblzo2: $lzo/lib/liblzo2.so (found by $how)"
  expect "no liblzo2.a beside $lzo/lib/liblzo2.so, so the shared liblzo2 is linked"
  quiet cmake --build "$scratch/$name" -j 2
  check_library "$scratch/$name"
  quiet cmake --install "$scratch/$name" --prefix "$scratch/$name-prefix"
}

# 1. The shared-only prefix through its lzo2.pc.
PKG_CONFIG_PATH=$lzo/lib/pkgconfig build_against pc pkg-config
grep -q '^Requires.private: lzo2' "$scratch/pc-prefix/lib/pkgconfig/maskjpeg.pc"
PKG_CONFIG_PATH=$lzo/lib/pkgconfig check_consumer "$scratch/pc-prefix"

# 2. The same prefix, pkg-config pointing at nothing, LZO2_ROOT naming it;
# the consumer finds it the same way.
no_pc="-DPKG_CONFIG_EXECUTABLE=$scratch/no-such-pkg-config"
build_against root find_library $no_pc -DLZO2_ROOT="$lzo"
check_consumer "$scratch/root-prefix" $no_pc -DLZO2_ROOT="$lzo"

# 3. No pkg-config and no hint: the system's liblzo2, embedded from its
# static archive as on any Debian machine.
quiet cmake -S "$src" -B "$scratch/system" $lib_only $no_pc
expect "(found by find_library)"
if grep -q 'no liblzo2.a beside' "$log" ||
   ! grep -q '^LZO2_STATIC_LIBRARY:FILEPATH=.*/liblzo2\.a$' "$scratch/system/CMakeCache.txt"; then
  echo "the system's liblzo2.a was not found:"; cat "$log"; exit 1
fi
echo "shared-only LZO prefix (by pkg-config and by LZO2_ROOT) and LZO without pkg-config work"
