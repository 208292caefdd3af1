#!/bin/sh
# The wheels make wheels wrote, checked as an index and pip would see them
# and used where they will run:
# - the wheels of every platform, each with its files, RECORD's hashes and the
#   Tag lines of its name;
# - the policy check passes on every wheel, and fails on wheels whose
#   library or command breaks a rule (a newer glibc symbol, libstdc++,
#   libpng, an RPATH out of the wheel, the wrong architecture, a DLL of
#   the compiler's);
# - the manylinux x86-64 wheel pip takes here (it has the C extension), installed
#   into a fresh venv and used, through the extension, with the package's
#   own library and with the one MASKJPEG_LIBRARY names; each
#   other Linux wheel's library loaded and called by a C host: under
#   qemu-user for the foreign architectures, through musl's own dynamic
#   loader for the musllinux ones;
# - the maskjpeg command that the manylinux_2_36 and Windows wheels carry:
#   in the venv as pip installed it (the demo, a batch, its exit status),
#   and under qemu-user or wine for the others (its version and a batch);
#   the manylinux_2_17 (2_27) wheels and the musl ones carry none (the
#   library alone; no C++ runtime for musl here);
# - the package in every glibc wheel but riscv64's, through its C extension
#   and through ctypes: under the build Python on x86-64, under Debian's
#   CPython for the architecture and qemu-user elsewhere
#   (scripts/target_python.sh unpacks it into PYTHONS-TRIPLE-python, once);
# - the win32 DLL's stdcall exports undecorated;
# - SHA256SUMS and the bill of materials true to dist/.
# usage: wheels_test.sh DIST_DIR WORK_DIR [PYTHONS]
set -eu
dist=$(cd "$1" && pwd)
work=$2
pythons=${3:-$2}
here=$(cd "$(dirname "$0")" && pwd)
policy=$here/../../scripts/wheel_policy.py
version=$(sh "$here/../../scripts/version.sh")
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The platform tags of each wheel, the library inside it, and what runs
# that library here: "venv", "qemu QEMU TRIPLE" (a glibc host built by the
# TRIPLE cross compiler), "musl QEMU TRIPLE" (a musl host, run by musl's
# dynamic loader; QEMU "-" runs it natively), "lib QEMU TRIPLE" (a glibc
# host as for qemu, for the wheels of the library alone: QEMU "-" runs it
# natively), or "pe" (the DLL's format is checked, the command runs under
# wine; the Windows suites run under wine in make cross). Each glibc
# platform has two wheels: the library alone for glibc 2.17, and the library
# with the command for glibc 2.36, which the command's C++ runtime needs.
wheels="manylinux_2_17_x86_64.manylinux2014_x86_64 libmaskjpeg.so.1 lib - x86_64-linux-gnu
manylinux_2_17_i686.manylinux2014_i686 libmaskjpeg.so.1 lib qemu-i386 i686-linux-gnu
manylinux_2_17_aarch64.manylinux2014_aarch64 libmaskjpeg.so.1 lib qemu-aarch64 aarch64-linux-gnu
manylinux_2_17_armv7l.manylinux2014_armv7l libmaskjpeg.so.1 lib qemu-arm arm-linux-gnueabihf
manylinux_2_17_ppc64le.manylinux2014_ppc64le libmaskjpeg.so.1 lib qemu-ppc64le powerpc64le-linux-gnu
manylinux_2_17_s390x.manylinux2014_s390x libmaskjpeg.so.1 lib qemu-s390x s390x-linux-gnu
manylinux_2_27_riscv64 libmaskjpeg.so.1 lib qemu-riscv64 riscv64-linux-gnu
manylinux_2_36_x86_64 libmaskjpeg.so.1 venv
manylinux_2_36_i686 libmaskjpeg.so.1 qemu qemu-i386 i686-linux-gnu
manylinux_2_36_aarch64 libmaskjpeg.so.1 qemu qemu-aarch64 aarch64-linux-gnu
manylinux_2_36_armv7l libmaskjpeg.so.1 qemu qemu-arm arm-linux-gnueabihf
manylinux_2_36_ppc64le libmaskjpeg.so.1 qemu qemu-ppc64le powerpc64le-linux-gnu
manylinux_2_36_s390x libmaskjpeg.so.1 qemu qemu-s390x s390x-linux-gnu
manylinux_2_36_riscv64 libmaskjpeg.so.1 qemu qemu-riscv64 riscv64-linux-gnu
musllinux_1_2_x86_64 libmaskjpeg.so.1 musl - x86_64-linux-musl
musllinux_1_2_aarch64 libmaskjpeg.so.1 musl qemu-aarch64 aarch64-linux-musl
win_amd64 maskjpeg.dll pe
win32 maskjpeg.dll pe"

# Those wheels and no other.
expected=$(echo "$wheels" | sed "s/^\([^ ]*\) .*/maskjpeg-$version-py3-none-\1.whl/" | sort)
found=$(cd "$dist" && ls maskjpeg-*.whl | sort)
[ "$found" = "$expected" ] ||
  fail "the wheels differ from those expected: $(printf '%s\n%s\n' "$found" "$expected" | sort | uniq -u)"

# The C host: loads the library, repairs a stored JPEG and decodes a mask,
# and compares both with the known results.
cat > "$work/host.c" <<'C'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
typedef uint8_t *(*repair_fn)(const uint8_t *, int32_t, int32_t *);
typedef uint8_t *(*decode_fn)(const uint8_t *, int32_t, int32_t, int32_t, int32_t *);
typedef void (*release_fn)(void *);
int main(int argc, char **argv) {
  static const uint8_t stored[] = {0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                                   0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9};
  static const uint8_t want[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11,
                                 0x03, 0x11, 0x00, 0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
  static const uint8_t mask[] = {0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00};
  static const uint8_t alpha[] = {0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1};
  void *library = dlopen(argc > 1 ? argv[1] : "", RTLD_NOW | RTLD_LOCAL);
  if (!library) { printf("dlopen: %s\n", dlerror()); return 1; }
  repair_fn repair = (repair_fn)dlsym(library, "repair_jpeg");
  decode_fn decode = (decode_fn)dlsym(library, "decode_mask");
  release_fn release_jpeg = (release_fn)dlsym(library, "free_jpeg_buffer");
  release_fn release_mask = (release_fn)dlsym(library, "free_mask_buffer");
  if (!repair || !decode || !release_jpeg || !release_mask) { printf("missing export\n"); return 1; }
  int32_t size = 0;
  uint8_t *jpeg = repair(stored, (int32_t)sizeof stored, &size);
  int ok = jpeg && size == (int32_t)sizeof want && memcmp(jpeg, want, sizeof want) == 0;
  release_jpeg(jpeg);
  uint8_t *rgba = decode(mask, (int32_t)sizeof mask, 5, 3, &size);
  ok = ok && rgba && size == 60;
  for (int i = 0; ok && i < 15; i++) ok = rgba[4 * i] == 255 && rgba[4 * i + 3] == alpha[i];
  release_mask(rgba);
  printf("%s\n", ok ? "repairs and decodes as expected" : "wrong result");
  return ok ? 0 : 1;
}
C

# What the package must do in each glibc wheel, through its extension and
# through ctypes: the same results, refusals and messages. It also prints
# the fixed cost of a call on a 1 KiB scan each way (measured, not held to
# anything: qemu-user's costs are its own).
cat >"$work/package_check.py" <<'PY'
import os, platform, sys, time
site = sys.argv[1]
sys.path.insert(0, site)
import maskjpeg
here = os.path.join(site, "maskjpeg")
assert maskjpeg._extension.extension is not None, "the extension did not load"
assert os.path.dirname(maskjpeg._extension.extension.__file__) == here
mask = bytes.fromhex("17 E4 03 1B 02 FF FE 11 00 00")
stored = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")
repaired = "ffd8ffda000c03010002110311003f0012ff0034ffd9"
scan = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11") + bytes(range(128)) * 8 + b"\xff\xd9"
costs = []
for forced in ("", "1"):
    os.environ["MASKJPEG_CTYPES"] = forced
    lib = maskjpeg.Library()
    assert lib.path == os.path.join(here, maskjpeg.SONAME), lib.path
    assert lib.extension == (not forced), (forced, lib.extension)
    interleaved = bytearray(2 * len(stored))
    interleaved[::2] = stored
    for payload in (stored, bytearray(stored), memoryview(stored), memoryview(interleaved)[::2]):
        assert lib.repair_jpeg(payload).hex() == repaired
    assert list(lib.decode_mask(mask, 5, 3)[3::4]) == [0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1]
    for call, kind, message in [
            (lambda: lib.repair_jpeg(b"\x00\x01\x02"), maskjpeg.MaskjpegError,
             "not a JPEG stream that can be repaired (3 bytes)"),
            (lambda: lib.decode_mask(b"\x12\x03", 1, 1), maskjpeg.MaskjpegError,
             "not a valid 1x1 mask payload (2 bytes)"),
            (lambda: lib.decode_mask(mask, 5.0, 3), TypeError, "width must be an integer, not float"),
            (lambda: lib.decode_mask(mask, 32768, 16384), maskjpeg.MaskjpegError,
             "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911"),
            (lambda: lib.repair_jpeg(), TypeError,
             "Library.repair_jpeg() missing 1 required positional argument: 'data'")]:
        try:
            call()
            raise AssertionError("no error: " + message)
        except kind as error:
            assert str(error) == message, (str(error), message)
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < 0.2:
        for _ in range(100):
            lib.repair_jpeg(scan)
        n += 100
    costs.append((time.perf_counter() - start) / n * 1e6)
print("%s, through the extension and through ctypes alike; a 1 KiB scan's call %.2f us "
      "through the extension, %.2f us through ctypes" % (platform.machine(), costs[0], costs[1]))
PY

# A few stored JPEGs for the CLI's batch, and the standard JPEG each one
# becomes.
mkdir -p "$work/batch/in"
"$python" - "$work/batch" <<'PY'
import sys
stored = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")
for name in ("a", "b", "c"):
    open(f"{sys.argv[1]}/in/{name}.jpg", "wb").write(stored)
open(f"{sys.argv[1]}/want.jpg", "wb").write(
    bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9"))
PY
# cli_batch OUT COMMAND...: COMMAND (the CLI, with its emulator) repairs
# the batch into OUT, and each output is the standard JPEG. Paths are
# relative to WORK_DIR, which wine reads as well as Linux does.
cli_batch() {
  out=$1
  shift
  rm -rf "$work/$out"
  (cd "$work" && "$@" repair-jpeg --out-dir "$out" --jobs 1 --quiet -- batch/in/a.jpg batch/in/b.jpg \
     batch/in/c.jpg) || return 1
  for name in a b c; do cmp -s "$work/$out/$name.jpg" "$work/batch/want.jpg" || return 1; done
}

while read -r tags library runner qemu triple; do
  wheel=$dist/maskjpeg-$version-py3-none-$tags.whl
  tag=${tags%%.*}
  [ -f "$wheel" ] || { fail "no wheel for $tags"; continue; }
  dir=$work/$tag
  mkdir -p "$dir"
  # The files, the Tag lines and RECORD's hash and size of every file.
  package=$here/../../bindings/python/maskjpeg
  "$python" - "$wheel" "$tags" "$library" "$version" "$package" <<'PY' || fail "$tag: the wheel's contents"
import base64, hashlib, os, sys, zipfile
wheel, tags, library, version, package = sys.argv[1:]
info = f"maskjpeg-{version}.dist-info"
# The package's modules and py.typed as the source tree has them.
sources = [n for n in os.listdir(package) if n.endswith(".py") or n == "py.typed"]
expected = {f"maskjpeg/{n}" for n in sources + ["_version.py", library]} | \
           {f"{info}/{n}" for n in ("LICENSE", "METADATA", "WHEEL", "RECORD", "top_level.txt")}
if tags.startswith("manylinux") and not tags.endswith("_riscv64"):  # the C extension
    expected.add("maskjpeg/_maskjpeg.abi3.so")
# The command pip installs, in every wheel but the musl ones and those of
# the library alone.
alone = tags.startswith("musllinux") or (tags.startswith("manylinux") and "manylinux_2_36" not in tags)
cli = None if alone else \
    f"maskjpeg-{version}.data/scripts/maskjpeg" + (".exe" if tags.startswith("win") else "")
if cli:
    expected.add(cli)
with zipfile.ZipFile(wheel) as z:
    names = set(z.namelist())
    assert names == expected, f"files: {sorted(names ^ expected)}"
    wheel_file = z.read(f"{info}/WHEEL").decode()
    lines = [l for l in wheel_file.splitlines() if l.startswith("Tag: ")]
    assert lines == [f"Tag: py3-none-{t}" for t in tags.split(".")], wheel_file
    assert "Root-Is-Purelib: false" in wheel_file, wheel_file
    for line in z.read(f"{info}/RECORD").decode().splitlines():
        name, digest, size = line.rsplit(",", 2)
        if name.endswith("RECORD"):
            continue
        data = z.read(name)
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert digest == want and int(size) == len(data), f"RECORD: {name}"
    metadata = z.read(f"{info}/METADATA").decode()
    assert f"Version: {version}\n" in metadata
    if cli:
        assert z.getinfo(cli).external_attr >> 16 == 0o100755, oct(z.getinfo(cli).external_attr >> 16)
        assert "It installs the maskjpeg command" in metadata
    else:
        assert "It installs no maskjpeg command" in metadata
    assert "liblzo2 2." in metadata, "the wheel does not say which liblzo2 it holds"
print(f"{tags}: files, Tag lines and RECORD as expected")
PY
  # The package itself, as the wheel holds it, under CPython of the wheel's
  # architecture: the build Python on x86-64, elsewhere Debian's, under
  # qemu-user. Each glibc wheel's calls go through its extension, with the
  # results, errors and messages of ctypes.
  case $triple in
    x86_64-linux-gnu | riscv64-linux-gnu | *-musl | "") python_check=$triple ;;
    *) python_check=qemu ;;
  esac
  case $python_check in
    x86_64-linux-gnu | qemu)
      rm -rf "$dir/site" && mkdir -p "$dir/site" && (cd "$dir/site" && unzip -q -o "$wheel" "maskjpeg/*")
      set -- "$python"
      where=""
      if [ "$python_check" = qemu ]; then
        where=" under $qemu"
        pyroot=$pythons-$triple-python
        if target_python=$(sh "$here/../../scripts/target_python.sh" "$triple" "$pyroot"); then
          pyroot=$(cd "$pyroot" && pwd)
          # Debian's multiarch folders (i386-linux-gnu for i686): libffi,
          # zlib and expat for the interpreter and ctypes.
          libs=$(echo "$pyroot"/usr/lib/*-linux-gnu* "$pyroot"/lib/*-linux-gnu* | tr " " :)
          set -- "$qemu" -L "/usr/$triple" -E PYTHONHOME="$pyroot/usr" -E LD_LIBRARY_PATH="$libs" \
            "$target_python"
        else
          fail "$tag: no CPython for $triple: $target_python"; set --
        fi
      fi
      if [ $# -gt 0 ]; then
        if said=$(env -u MASKJPEG_LIBRARY -u MASKJPEG_CTYPES "$@" "$work/package_check.py" "$dir/site"); then
          echo "$tag: the package on CPython$where: $said"
        else
          fail "$tag: the package on CPython$where: $said"
        fi
      fi ;;
  esac
  (cd "$dir" && unzip -q -o "$wheel" "maskjpeg/$library" && { unzip -q -o "$wheel" "*.data/scripts/*" 2>/dev/null || true; })
  lib=$dir/maskjpeg/$library
  cli=$(ls "$dir/maskjpeg-$version.data/scripts/"* 2>/dev/null || true)
  case $runner in
    qemu)
      if ! command -v "$triple-gcc" >/dev/null || ! command -v "$qemu" >/dev/null; then
        fail "$tag: $triple-gcc or $qemu missing (make cross-deps installs them)"; continue
      fi
      "$triple-gcc" -o "$dir/host" "$work/host.c" -ldl
      if said=$("$qemu" -L "/usr/$triple" "$dir/host" "$lib"); then
        echo "$tag: called under $qemu by a C host: $said"
      else
        fail "$tag: the library under $qemu: $said"
      fi
      # The command the wheel installs, under the same emulator: its
      # version and a one-file conversion (a batch, even of one job, can
      # hang in qemu-user's threads; the venv and wine run one).
      rm -f "$dir/a.jpg"
      if said=$("$qemu" -L "/usr/$triple" "$cli" --version) &&
         "$qemu" -L "/usr/$triple" "$cli" repair-jpeg "$work/batch/in/a.jpg" "$dir/a.jpg" &&
         cmp -s "$dir/a.jpg" "$work/batch/want.jpg"; then
        echo "$tag: the maskjpeg command under $qemu: $said; repairs a stored JPEG"
      else
        fail "$tag: the maskjpeg command under $qemu: $said"
      fi ;;
    lib)
      # The library alone, called by a glibc host (under qemu-user for the
      # foreign architectures); no command.
      if ! command -v "$triple-gcc" >/dev/null || { [ "$qemu" != - ] && ! command -v "$qemu" >/dev/null; }; then
        fail "$tag: $triple-gcc or $qemu missing (make cross-deps installs them)"; continue
      fi
      "$triple-gcc" -o "$dir/host" "$work/host.c" -ldl
      set -- "$dir/host" "$lib"
      [ "$qemu" = - ] || set -- "$qemu" -L "/usr/$triple" "$@"
      if said=$("$@"); then
        echo "$tag: the library alone, called by a C host: $said"
      else
        fail "$tag: the library alone: $said"
      fi
      [ -z "$cli" ] || fail "$tag: a command in a wheel that is to have none: $cli" ;;
    musl)
      # A host of musl's own, run by /lib/ld-musl-ARCH.so.1, as on Alpine
      # (musl-dev puts the loader there, for qemu-user too).
      command -v "$triple-gcc" >/dev/null ||
        { fail "$tag: $triple-gcc missing (make cross-deps installs musl-dev)"; continue; }
      "$triple-gcc" -o "$dir/host" "$work/host.c"
      interpreter=$(readelf -l "$dir/host" | sed -n 's/.*program interpreter: \(.*\)]/\1/p')
      case $interpreter in /lib/ld-musl-*.so.1) ;; *) fail "$tag: the host's loader is $interpreter" ;; esac
      set -- "$dir/host" "$lib"
      where=""
      [ "$qemu" = - ] || { set -- "$qemu" "$@"; where=" under $qemu"; }
      if said=$("$@"); then
        echo "$tag: called by a C host on $interpreter$where: $said"
      else
        fail "$tag: the library on musl's loader: $said"
      fi
      [ -z "$cli" ] || fail "$tag: a command in a wheel that is to have none: $cli" ;;
    pe)
      # The command under wine, in a prefix of the test's own: 64-bit wine
      # for win_amd64, the project's 32-bit route for win32.
      export WINEPREFIX="$work/wine" WINEDEBUG=-all
      if [ "$tag" = win32 ]; then
        MASKJPEG_WINE32_WAY=$(sh "$here/../../scripts/wine32.sh" --way) &&
          export MASKJPEG_WINE32_WAY && sh "$here/../../scripts/wine32.sh" --prepare >/dev/null 2>&1 ||
          { fail "$tag: no 32-bit wine here"; continue; }
        set -- sh "$here/../../scripts/wine32.sh" "$cli"
      else
        set -- /usr/lib/wine/wine64 "$cli"
      fi
      if said=$("$@" --version </dev/null | tr -d '\r') && cli_batch "$tag-out" "$@" </dev/null; then
        echo "$tag: the maskjpeg.exe command under wine: $said; repairs a batch of three"
      else
        fail "$tag: the maskjpeg.exe command under wine: $said"
      fi ;;
  esac
done <<EOF
$wheels
EOF

"$python" "$policy" check "$dist"/maskjpeg-*.whl || fail "the policy check refuses a wheel"

# The policy check refuses what it must: each fixture is a library or a
# program built here to break one rule, packed in a wheel as below.
fixtures=$work/fixtures
mkdir -p "$fixtures"
cat > "$fixtures/newer.c" <<'C'
#include <stdlib.h>
unsigned int f(void) { return arc4random(); } /* GLIBC_2.36 */
C
cat > "$fixtures/cxx.cpp" <<'C'
#include <string>
std::string f(const char *s) { return std::string(s) + "!"; }
C
gcc -shared -fPIC -o "$fixtures/newer.so" "$fixtures/newer.c"
g++ -shared -fPIC -o "$fixtures/cxx.so" "$fixtures/cxx.cpp"
gcc -shared -fPIC -o "$fixtures/rpath.so" -x c /dev/null -Wl,-rpath,/usr/local/lib
# An extension that links libpython, which an abi3 one must not; packed
# beside the x86-64 wheel's library.
python_lib=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("LDLIBRARY"))')
echo 'int PyInit__maskjpeg(void) { return 0; }' > "$fixtures/libpython.c"
gcc -shared -fPIC -o "$fixtures/libpython.so" "$fixtures/libpython.c" -Wl,--no-as-needed \
  -L"$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("LIBDIR"))')" \
  -l:"$python_lib" || rm -f "$fixtures/libpython.so"
cp "$work/manylinux_2_36_aarch64/maskjpeg/libmaskjpeg.so.1" "$fixtures/aarch64.so" 2>/dev/null || true
# Commands a wheel must not carry: one that needs the system's libpng, one
# that needs its libstdc++, the aarch64 wheel's in an x86-64 wheel, the
# x86-64 one in a wheel whose tag promises an older glibc than it needs,
# and a Windows one that needs the compiler's C++ runtime DLL.
echo '#include <png.h>
int main(void) { return png_access_version_number() == 0; }' > "$fixtures/png.c"
echo '#include <string>
int main(int argc, char **argv) { return (int)std::string(argv[argc - 1]).size(); }' > "$fixtures/cxx-main.cpp"
gcc -o "$fixtures/cli-png" "$fixtures/png.c" -lpng16 || rm -f "$fixtures/cli-png"
g++ -o "$fixtures/cli-cxx" "$fixtures/cxx-main.cpp"
x86_64-w64-mingw32-g++ -o "$fixtures/cli-dll.exe" "$fixtures/cxx-main.cpp" || rm -f "$fixtures/cli-dll.exe"
cp "$work/manylinux_2_36_aarch64/maskjpeg-$version.data/scripts/maskjpeg" "$fixtures/cli-aarch64" 2>/dev/null || true
cp "$work/manylinux_2_36_x86_64/maskjpeg-$version.data/scripts/maskjpeg" "$fixtures/cli-x86_64" 2>/dev/null || true
# fixture, what the refusal must say[, how it is packed: "extension" as the
# extension beside the x86-64 library, "cli" as the command beside it in a
# manylinux_2_36 wheel, "cli-2_17" the same in a manylinux_2_17 one,
# "cli-win" as the command beside the win_amd64 DLL; else as the library of
# a manylinux_2_17 wheel]
for row in "newer.so GLIBC_2.36" "cxx.so libstdc++.so.6" "rpath.so /usr/local/lib" \
           "aarch64.so EM_AARCH64" "libpython.so libpython extension" "cxx.so libstdc++.so.6 extension" \
           "cli-png libpng16.so.16 cli" "cli-cxx libstdc++.so.6 cli" "cli-aarch64 EM_AARCH64 cli" \
           "cli-x86_64 GLIBC_2.3 cli-2_17" "cli-dll.exe libstdc++-6.dll cli-win"; do
  set -- $row
  [ -f "$fixtures/$1" ] || { fail "fixture $1 missing"; continue; }
  case ${3:-} in
    cli) tags=manylinux_2_36_x86_64 ;;
    cli-win) tags=win_amd64 ;;
    *) tags=manylinux_2_17_x86_64.manylinux2014_x86_64 ;;
  esac
  bad=$fixtures/${1%.so}${3:-}/maskjpeg-$version-py3-none-$tags.whl
  mkdir -p "$(dirname "$bad")"
  "$python" -c 'import sys, zipfile
bad, fixture, how, library, dll, version = sys.argv[1:]
with zipfile.ZipFile(bad, "w") as z:
    if how == "extension":
        z.write(library, "maskjpeg/libmaskjpeg.so.1")
        z.write(fixture, "maskjpeg/_maskjpeg.abi3.so")
    elif how == "cli-win":
        z.write(dll, "maskjpeg/maskjpeg.dll")
        z.write(fixture, f"maskjpeg-{version}.data/scripts/maskjpeg.exe")
    elif how.startswith("cli"):
        z.write(library, "maskjpeg/libmaskjpeg.so.1")
        z.write(fixture, f"maskjpeg-{version}.data/scripts/maskjpeg")
    else:
        z.write(fixture, "maskjpeg/libmaskjpeg.so.1")' "$bad" "$fixtures/$1" "${3:-}" \
    "$work/manylinux_2_36_x86_64/maskjpeg/libmaskjpeg.so.1" "$work/win_amd64/maskjpeg/maskjpeg.dll" \
    "$version"
  if said=$("$python" "$policy" check "$bad"); then
    fail "the policy check accepts $1: $said"
  elif printf '%s\n' "$said" | grep -qF "$2"; then
    echo "refused, as it must be: $(printf '%s\n' "$said" | grep -F "$2" | head -n 1)"
  else
    fail "the policy check refuses $1 without naming $2: $said"
  fi
done

# The win32 DLL: stdcall functions exported under their plain names.
dll=$work/win32/maskjpeg/maskjpeg.dll
if [ -f "$dll" ]; then
  names=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          grep -o '[A-Za-z_@0-9]*$' | grep -v '^Table$' | sort | tr '\n' ' ')
  [ "$names" = "decode_mask free_jpeg_buffer free_mask_buffer repair_jpeg " ] &&
    echo "win32: the DLL exports $names" || fail "win32: the DLL exports '$names'"
fi

# Which wheel pip takes: on a system of glibc 2.36 or later the one with
# the command, on an older one the library alone, never the sdist. pip is
# told the system's platform tags as it would find them on such a system:
# every manylinux_2_Y from its glibc down to 2.17.
picks() {  # picks GLIBC_MINOR WANTED_TAG
  platforms=$(y=$1; while [ "$y" -ge 17 ]; do printf -- '--platform manylinux_2_%s_x86_64 ' "$y"; y=$((y - 1)); done)
  rm -rf "$work/picked" && mkdir -p "$work/picked"
  # shellcheck disable=SC2086
  "$python" -m pip download -q --no-index --find-links "$dist" --no-deps --only-binary=:all: \
    $platforms --python-version 3.11 -d "$work/picked" "maskjpeg==$version" >"$work/picked.log" 2>&1
  picked=$(ls "$work/picked")
  case $picked in
    *"-$2"*) echo "a system of glibc 2.$1: pip takes $picked" ;;
    *) fail "a system of glibc 2.$1: pip takes '$picked', not the $2 wheel"; cat "$work/picked.log" ;;
  esac
}
picks 17 manylinux_2_17_x86_64
picks 35 manylinux_2_17_x86_64
picks 36 manylinux_2_36_x86_64
picks 39 manylinux_2_36_x86_64

# The manylinux x86-64 wheel in a fresh venv, offline, by the install block
# of the package's README as written: pip takes its tags for this system,
# and the library the package loads is the one inside it.
"$python" "$here/../docs/install_block.py" "$here/../../bindings/python/README.md" >"$work/install.sh" &&
  (cd "$work" && DIST=$dist sh -eu "$work/install.sh" >"$work/install.log" 2>&1) &&
  [ "$(tail -n 1 "$work/install.log")" = "$version" ] ||
  { cat "$work/install.log"; fail "the README's install block did not install maskjpeg $version from $dist"; }
# The package's library, then the one MASKJPEG_LIBRARY names (a copy of
# the wheel's, elsewhere), both through the extension: CPython 3.11 or
# later imports it, and a build without it must not pass by falling back.
(cd "$work" && env -u MASKJPEG_LIBRARY -u MASKJPEG_CTYPES -u PYTHONPATH "$work/venv/bin/python" - "$version" "$work/manylinux_2_36_x86_64/maskjpeg/libmaskjpeg.so.1" <<'PY') ||
import os, sys
from importlib import metadata
import maskjpeg
assert maskjpeg.__version__ == sys.argv[1], maskjpeg.__version__
assert maskjpeg.__file__.startswith(sys.prefix), maskjpeg.__file__
assert maskjpeg._extension is not None, "the extension did not load"
assert maskjpeg._extension.__file__.startswith(sys.prefix), maskjpeg._extension.__file__
assert maskjpeg._library().extension and maskjpeg._library().path.startswith(sys.prefix)
os.environ["MASKJPEG_LIBRARY"] = sys.argv[2]
named = maskjpeg.Library()
assert named.extension and named.path == sys.argv[2], named.path
assert named.repair_jpeg(bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")) \
    == bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9")
wheel = metadata.distribution("maskjpeg").read_text("WHEEL")
assert "Tag: py3-none-manylinux_2_36_x86_64" in wheel, wheel
# What a package index shows: the README as the description, in Markdown,
# and the classifiers of the platform, the Pythons and the topic.
meta = metadata.metadata("maskjpeg")
assert meta["Description-Content-Type"] == "text/markdown", meta["Description-Content-Type"]
assert "## Install from the release files" in meta.get_payload(), meta.get_payload()[:300]
classifiers = meta.get_all("Classifier")
for wanted in ("Operating System :: POSIX :: Linux", "Programming Language :: Python :: 3.8",
               "License :: OSI Approved :: GNU General Public License v2 or later (GPLv2+)"):
    assert wanted in classifiers, classifiers
assert "jpeg" in meta["Keywords"], meta["Keywords"]
stored = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")
jpeg = maskjpeg.repair_jpeg(stored)
assert jpeg == bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9"), jpeg.hex()
rgba = maskjpeg.decode_mask(bytes.fromhex("17 E4 03 1B 02 FF FE 11 00 00"), 5, 3)
assert len(rgba) == 60
print("manylinux_2_36_x86_64: pip chose it, and it repairs and decodes in a fresh venv, "
      "through its C extension, with its own library and with MASKJPEG_LIBRARY's")
PY
  fail "the manylinux x86-64 wheel does not work in a fresh venv"

# The maskjpeg command the wheel put on the venv's PATH: the wheel's own
# bytes, executable, run by name for its version, the demo and a batch on
# the machine's threads; a failed conversion's exit status reaches the
# shell as it is (no wrapper of pip's stands between them).
cli=$work/manylinux_2_36_x86_64/maskjpeg-$version.data/scripts/maskjpeg
if [ -x "$work/venv/bin/maskjpeg" ] && cmp -s "$work/venv/bin/maskjpeg" "$cli"; then
  PATH=$work/venv/bin:$PATH
  if said=$(cd "$work" && maskjpeg --version) && [ "$said" = "maskjpeg $version" ] &&
     (cd "$work" && maskjpeg demo demo-out >demo.log 2>&1) && [ -n "$(ls "$work/demo-out")" ] &&
     cli_batch venv-out maskjpeg &&
     { (cd "$work" && maskjpeg repair-jpeg no-such.jpg out.jpg 2>/dev/null); [ $? -eq 1 ]; }; then
    echo "manylinux_2_36_x86_64: pip installed the maskjpeg command ($said); it writes the demo" \
         "($(ls "$work/demo-out" | wc -l) files), repairs a batch of three, and exits 1 on a missing input"
  else
    fail "the maskjpeg command in the venv: '$said'"
  fi
  PATH=${PATH#"$work/venv/bin:"}
else
  fail "the venv's bin/maskjpeg is missing, not executable or not the wheel's bytes"
fi

# SHA256SUMS and the bill of materials name every artefact of dist/ with
# its checksum; a copy in which one artefact changed fails the check.
"$python" "$here/../../scripts/release_manifest.py" --check "$dist" ||
  fail "SHA256SUMS or the bill of materials disagree with $dist"
cp -r "$dist" "$work/tampered"
printf 'x' >> "$work/tampered/maskjpeg-$version-py3-none-win32.whl"
if said=$("$python" "$here/../../scripts/release_manifest.py" --check "$work/tampered"); then
  fail "the manifest check accepts a changed wheel"
else
  echo "a changed wheel is caught: $(printf '%s\n' "$said" | head -n 1)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
