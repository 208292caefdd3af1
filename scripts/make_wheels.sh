#!/bin/sh
# Writes the wheels of the Python package into OUT_DIR, one per platform
# (two per glibc platform, see below) that CPython runs on and a toolchain
# here reaches: glibc Linux on seven
# architectures, musl Linux on x86-64 and aarch64, and 64- and 32-bit
# Windows. Each
# holds the library built for its platform (in BUILD-wheel-TARGET, release
# build, no tests; the targets' LZO built once into BUILD-TARGET-deps, as
# for make cross), and the manylinux_2_36 and Windows ones also the
# command-line tool as the console command pip installs
# (maskjpeg-VERSION.data/scripts/): built
# standalone, with the library, libpng, zlib (both from Debian's sources,
# static, in BUILD-TARGET-deps) and the C++ runtime linked in. Each wheel is
# tagged with what its library and its CLI earn together
# (scripts/wheel_policy.py), and each must pass that policy. Debian has no
# C++ runtime for musl, so the musllinux wheels carry no command.
# The glibc wheels also hold the package's C extension, built on the
# limited API of CPython 3.11: on x86-64 against the build Python's
# headers (python3-dev), elsewhere against Debian's for the architecture
# (scripts/target_python.sh). Debian 12 has no CPython for riscv64, and
# no CPython for musl or Windows runs here to test one: those wheels call
# the library through ctypes.
# JOBS libraries are built at a time, one job each.
#
# The same commit gives the same bytes: SOURCE_DATE_EPOCH is the commit's
# time, and no path of the build is compiled in (-ffile-prefix-map). Then
# OUT_DIR's SHA256SUMS and bill of materials are written anew.
# usage: make_wheels.sh BUILD JOBS OUT_DIR
set -eu
build=$1
jobs=$2
out=$3
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse -q --verify HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1767225600}
mkdir -p "$out" "$build-wheel-logs"
out=$(cd "$out" && pwd)
rm -f "$out"/maskjpeg-*.whl

# TARGET and the library's path in its build directory. x86_64-linux-gnu
# is the native build; the musl targets use Debian's musl-dev
# (cmake/toolchains/musl-common.cmake).
targets="x86_64-linux-gnu libmaskjpeg.so.1
i686-linux-gnu libmaskjpeg.so.1
aarch64-linux-gnu libmaskjpeg.so.1
arm-linux-gnueabihf libmaskjpeg.so.1
powerpc64le-linux-gnu libmaskjpeg.so.1
s390x-linux-gnu libmaskjpeg.so.1
riscv64-linux-gnu libmaskjpeg.so.1
x86_64-linux-musl libmaskjpeg.so.1
aarch64-linux-musl libmaskjpeg.so.1
x86_64-w64-mingw32 bin/maskjpeg.dll
i686-w64-mingw32 bin/maskjpeg.dll"

export here root build out python
echo "$targets" | xargs -P "$jobs" -L 1 sh -c '
  target=$1 library=$2
  dir=$build-wheel-$target
  log=$build-wheel-logs/$target.log
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  build_library() {
    # The libpng and zlib of the CLI, static, built from Debian sources for
    # every target with a CLI, the native one too (the libpng of the system is
    # no part of what a manylinux system provides); named to CMake
    # directly, so that no shared one of the system is taken instead.
    parts="lzo zlib png"
    case $target in
      *-musl) parts=lzo ;;
      x86_64-linux-gnu) parts="zlib png" ;;
    esac
    if [ "$target" = x86_64-linux-gnu ]; then
      toolchain=$dir/native.cmake
      echo "# The native compilers, for the libpng of the CLI." >"$toolchain"
      set --
    else
      toolchain=$root/cmake/toolchains/$target.cmake
      set -- -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    fi
    JOBS=1 sh "$here/build_target_deps.sh" "$target" "$toolchain" \
      "$build-$target-deps" "$build-cross-sources" "$parts" || return 1
    prefix=$(cd "$build-$target-deps" && pwd)
    if [ "$target" != x86_64-linux-gnu ]; then
      export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="" \
             MASKJPEG_TARGET_PREFIX="$prefix"
    fi
    case $target in
      *-musl) set -- "$@" -DMASKJPEG_BUILD_TOOLS=OFF ;;
      *) set -- "$@" -DMASKJPEG_BUILD_TOOLS=ON -DMASKJPEG_CLI_STANDALONE=ON \
           -DPNG_LIBRARY="$prefix/lib/libpng.a" -DPNG_PNG_INCLUDE_DIR="$prefix/include" \
           -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" ;;
    esac
    map="-ffile-prefix-map=$root=. -ffile-prefix-map=$dir=."
    CFLAGS="$map" CXXFLAGS="$map" cmake -S "$root" -B "$dir" "$@" -DCMAKE_BUILD_TYPE=Release \
      -DMASKJPEG_WERROR=ON -DMASKJPEG_BUILD_TESTS=OFF &&
    cmake --build "$dir" -j 1 --target maskjpeg &&
    case $target in
      *-musl) ;;
      *) cmake --build "$dir" -j 1 --target maskjpeg_cli ;;
    esac
  }
  build_library >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "make wheels: the $target library failed to build"; exit 255; }
  # The extension: the limited API of CPython 3.11 (abi3), no libpython,
  # for every glibc target Debian has a CPython for (target_python.sh):
  # the native one against the headers of the build Python, the others
  # against those Debian has for their architecture, with their cross
  # compiler.
  set --
  include=""
  case $target in
    x86_64-linux-gnu)
      cc=${CC:-cc}
      include=$("$python" -c "import sys, sysconfig; sys.version_info >= (3, 11) and print(sysconfig.get_paths()[\"include\"])")
      [ -f "$include/Python.h" ] ||
        { echo "make wheels: no headers of CPython 3.11 or later (python3-dev) for the extension"; exit 255; }
      set -- -I"$include" ;;
    riscv64-linux-gnu | *-musl | *-mingw32) ;;
    *-linux-gnu*)
      cc=$target-gcc
      pyroot=$build-$target-python
      sh "$here/target_python.sh" "$target" "$pyroot" >>"$log" 2>&1 ||
        { tail -n 20 "$log"; echo "make wheels: no Debian CPython headers for $target"; exit 255; }
      pyroot=$(cd "$pyroot" && pwd)
      include=$pyroot/usr/include/python3.11
      set -- -I"$include" -I"$pyroot/usr/include" -ffile-prefix-map="$pyroot=." ;;
  esac
  if [ -n "$include" ]; then
    $cc -ffile-prefix-map="$root=." -O2 -fPIC -shared -fvisibility=hidden -Wall -Wextra \
      -Werror -DPy_LIMITED_API=0x030B0000 "$@" -o "$dir/_maskjpeg.abi3.so" \
      "$root/bindings/python/maskjpeg/_maskjpeg.c" >>"$log" 2>&1 ||
      { tail -n 40 "$log"; echo "make wheels: the $target extension failed to build"; exit 255; }
    set -- --extension "$dir/_maskjpeg.abi3.so"
  fi
  # The liblzo2 linked in, from the header the build used.
  include=$(sed -n "s/^LZO2_INCLUDE_DIR:PATH=//p" "$dir/CMakeCache.txt")
  lzo=$(sed -n "s/^#define LZO_VERSION_STRING *\"\(.*\)\"/\1/p" "$include/lzo/lzoconf.h")
  musl=""
  case $target in *-musl)
    # The version of the musl the library was linked against, which its
    # libc.so carries as a string.
    musl=$(strings "/usr/lib/$target/libc.so" | grep -m 1 -xE "[0-9]+\.[0-9]+\.[0-9]+")
    ;;
  esac
  wheel() {
    "$python" "$root/scripts/make_wheel.py" "$dir/$library" "$out" --lzo-version "$lzo" \
      --musl-version "$musl" "$@" || exit 255
  }
  # The command needs a newer glibc than the library (its C++ runtime,
  # linked in, is GCC 12 built against glibc 2.36), so a glibc platform gets
  # two wheels: the library alone, tagged with the older glibc it earns, and
  # the library with the command, tagged with what both earn. pip takes the
  # second where the system glibc allows and the first elsewhere.
  case $target in
    *-musl) wheel "$@" ;;
    *-mingw32) wheel "$@" --cli "$dir/bin/maskjpeg.exe" ;;
    *) wheel "$@" && wheel "$@" --cli "$dir/tools/maskjpeg" ;;
  esac
' sh

"$python" "$root/scripts/wheel_policy.py" check "$out"/maskjpeg-*.whl
"$python" "$root/scripts/release_manifest.py" "$out"
