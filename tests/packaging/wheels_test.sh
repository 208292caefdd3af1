#!/bin/sh
# The wheels make wheels wrote: each one's tag, its files (and RECORD's
# hashes of them) and the format and architecture of the library inside;
# the Linux x86-64 wheel installed into a fresh venv and used there; the
# Linux aarch64 wheel's library loaded and called by a C host under
# qemu-aarch64; the win32 DLL's stdcall exports undecorated.
# usage: wheels_test.sh DIST_DIR WORK_DIR
set -eu
dist=$(cd "$1" && pwd)
work=$2
here=$(cd "$(dirname "$0")" && pwd)
version=$(sh "$here/../../scripts/version.sh")
python=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || echo python3 )
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# tag, library name in the wheel, objdump -f's format
for row in "linux_x86_64 libmaskjpeg.so.1 elf64-x86-64" \
           "linux_aarch64 libmaskjpeg.so.1 elf64-littleaarch64" \
           "win_amd64 maskjpeg.dll pei-x86-64" \
           "win32 maskjpeg.dll pei-i386"; do
  set -- $row
  tag=$1 library=$2 format=$3
  wheel=$dist/maskjpeg-$version-py3-none-$tag.whl
  [ -f "$wheel" ] || { fail "no wheel for $tag"; continue; }
  dir=$work/$tag
  mkdir -p "$dir"
  # The files, the tag, and RECORD's hash and size of every file.
  "$python" - "$wheel" "$tag" "$library" "$version" <<'PY' || fail "$tag: the wheel's contents"
import base64, hashlib, sys, zipfile
wheel, tag, library, version = sys.argv[1:]
info = f"maskjpeg-{version}.dist-info"
expected = {f"maskjpeg/{n}" for n in ("__init__.py", "py.typed", "_version.py", library)} | \
           {f"{info}/{n}" for n in ("LICENSE", "METADATA", "WHEEL", "RECORD", "top_level.txt")}
with zipfile.ZipFile(wheel) as z:
    names = set(z.namelist())
    assert names == expected, f"files: {sorted(names ^ expected)}"
    wheel_file = z.read(f"{info}/WHEEL").decode()
    assert f"Tag: py3-none-{tag}\n" in wheel_file and "Root-Is-Purelib: false" in wheel_file, wheel_file
    for line in z.read(f"{info}/RECORD").decode().splitlines():
        name, digest, size = line.rsplit(",", 2)
        if name.endswith("RECORD"):
            continue
        data = z.read(name)
        want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert digest == want and int(size) == len(data), f"RECORD: {name}"
    metadata = z.read(f"{info}/METADATA").decode()
    assert f"Version: {version}\n" in metadata
    if tag.startswith("linux"):
        assert "needs glibc 2." in metadata, "the glibc a Linux wheel needs is not named"
print(f"{tag}: tag, files and RECORD as expected")
PY
  (cd "$dir" && unzip -q -o "$wheel" "maskjpeg/$library")
  # Debian's objdump reads x86 ELF and PE; the cross binutils read aarch64.
  objdump=objdump
  [ "$tag" = linux_aarch64 ] && objdump=aarch64-linux-gnu-objdump
  if "$objdump" -f "$dir/maskjpeg/$library" | grep -q "file format $format"; then
    echo "$tag: the library is $format"
  else
    fail "$tag: the library is not $format"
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

# The Linux x86-64 wheel in a fresh venv, offline; the library the package
# loads is the one inside it.
"$python" -m venv "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$dist/maskjpeg-$version-py3-none-linux_x86_64.whl" ||
  fail "pip could not install the linux_x86_64 wheel"
(cd "$work" && env -u MASKJPEG_LIBRARY -u PYTHONPATH "$work/venv/bin/python" - "$version" <<'PY') ||
import os, sys
import maskjpeg
assert maskjpeg.__version__ == sys.argv[1], maskjpeg.__version__
assert maskjpeg.__file__.startswith(sys.prefix), maskjpeg.__file__
stored = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")
jpeg = maskjpeg.repair_jpeg(stored)
assert jpeg == bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9"), jpeg.hex()
rgba = maskjpeg.decode_mask(bytes.fromhex("17 E4 03 1B 02 FF FE 11 00 00"), 5, 3)
assert len(rgba) == 60
print("linux_x86_64: installed in a fresh venv, repairs and decodes with the library inside it")
PY
  fail "the linux_x86_64 wheel does not work in a fresh venv"

# The aarch64 wheel's library, loaded by a C host under qemu-aarch64.
if command -v aarch64-linux-gnu-gcc >/dev/null && command -v qemu-aarch64 >/dev/null; then
  cat > "$work/host.c" <<'C'
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
typedef uint8_t *(*repair_fn)(const uint8_t *, int32_t, int32_t *);
typedef void (*release_fn)(void *);
int main(int argc, char **argv) {
  static const uint8_t stored[] = {0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
                                   0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9};
  static const uint8_t want[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11,
                                 0x03, 0x11, 0x00, 0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9};
  void *library = dlopen(argc > 1 ? argv[1] : "", RTLD_NOW | RTLD_LOCAL);
  if (!library) { printf("dlopen: %s\n", dlerror()); return 1; }
  repair_fn repair = (repair_fn)dlsym(library, "repair_jpeg");
  release_fn release = (release_fn)dlsym(library, "free_jpeg_buffer");
  if (!repair || !release) { printf("missing export\n"); return 1; }
  int32_t size = 0;
  uint8_t *jpeg = repair(stored, (int32_t)sizeof stored, &size);
  int ok = jpeg && size == (int32_t)sizeof want && memcmp(jpeg, want, sizeof want) == 0;
  release(jpeg);
  printf("%s\n", ok ? "repaired as expected" : "wrong result");
  return ok ? 0 : 1;
}
C
  aarch64-linux-gnu-gcc -o "$work/host-aarch64" "$work/host.c" -ldl
  if said=$(qemu-aarch64 -L /usr/aarch64-linux-gnu "$work/host-aarch64" \
              "$work/linux_aarch64/maskjpeg/libmaskjpeg.so.1"); then
    echo "linux_aarch64: called under qemu-aarch64 by a C host: $said"
  else
    fail "the linux_aarch64 wheel's library under qemu-aarch64: $said"
  fi
else
  fail "aarch64-linux-gnu-gcc or qemu-aarch64 missing (make cross-deps installs them)"
fi

echo "$failures failure(s)"
[ "$failures" -eq 0 ]
