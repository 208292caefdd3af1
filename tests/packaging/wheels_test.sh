#!/bin/sh
# The wheels make wheels wrote, checked as an index and pip would see them
# and used where they will run:
# - one wheel per platform, each with its files, RECORD's hashes and the
#   Tag lines of its name;
# - the policy check passes on every wheel, and fails on wheels whose
#   library breaks a rule (a newer glibc symbol, libstdc++, an RPATH out of
#   the wheel, the wrong architecture);
# - the manylinux x86-64 wheel, the one with the C extension, installed
#   into a fresh venv and used, through the extension, with the package's
#   own library and with the one MASKJPEG_LIBRARY names; each
#   other Linux wheel's library loaded and called by a C host: under
#   qemu-user for the foreign architectures, through musl's own dynamic
#   loader for the musllinux ones;
# - the win32 DLL's stdcall exports undecorated;
# - SHA256SUMS and the bill of materials true to dist/.
# usage: wheels_test.sh DIST_DIR WORK_DIR
set -eu
dist=$(cd "$1" && pwd)
work=$2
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
# dynamic loader; QEMU "-" runs it natively), or "pe" (its format alone is
# checked; the Windows suites run under wine in make cross).
wheels="manylinux_2_17_x86_64.manylinux2014_x86_64 libmaskjpeg.so.1 venv
manylinux_2_17_i686.manylinux2014_i686 libmaskjpeg.so.1 qemu qemu-i386 i686-linux-gnu
manylinux_2_17_aarch64.manylinux2014_aarch64 libmaskjpeg.so.1 qemu qemu-aarch64 aarch64-linux-gnu
manylinux_2_17_armv7l.manylinux2014_armv7l libmaskjpeg.so.1 qemu qemu-arm arm-linux-gnueabihf
manylinux_2_17_ppc64le.manylinux2014_ppc64le libmaskjpeg.so.1 qemu qemu-ppc64le powerpc64le-linux-gnu
manylinux_2_17_s390x.manylinux2014_s390x libmaskjpeg.so.1 qemu qemu-s390x s390x-linux-gnu
manylinux_2_27_riscv64 libmaskjpeg.so.1 qemu qemu-riscv64 riscv64-linux-gnu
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

while read -r tags library runner qemu triple; do
  wheel=$dist/maskjpeg-$version-py3-none-$tags.whl
  tag=${tags%%.*}
  [ -f "$wheel" ] || { fail "no wheel for $tags"; continue; }
  dir=$work/$tag
  mkdir -p "$dir"
  # The files, the Tag lines and RECORD's hash and size of every file.
  "$python" - "$wheel" "$tags" "$library" "$version" <<'PY' || fail "$tag: the wheel's contents"
import base64, hashlib, sys, zipfile
wheel, tags, library, version = sys.argv[1:]
info = f"maskjpeg-{version}.dist-info"
expected = {f"maskjpeg/{n}" for n in ("__init__.py", "py.typed", "_version.py", library)} | \
           {f"{info}/{n}" for n in ("LICENSE", "METADATA", "WHEEL", "RECORD", "top_level.txt")}
if tags.startswith("manylinux_2_17_x86_64"):  # the one wheel with the C extension
    expected.add("maskjpeg/_maskjpeg.abi3.so")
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
    assert "liblzo2 2." in metadata, "the wheel does not say which liblzo2 it holds"
print(f"{tags}: files, Tag lines and RECORD as expected")
PY
  (cd "$dir" && unzip -q -o "$wheel" "maskjpeg/$library")
  lib=$dir/maskjpeg/$library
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
      fi ;;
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
      fi ;;
  esac
done <<EOF
$wheels
EOF

"$python" "$policy" check "$dist"/maskjpeg-*.whl || fail "the policy check refuses a wheel"

# The policy check refuses what it must: each fixture is a library built
# here to break one rule, packed as a manylinux_2_17 x86-64 wheel.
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
cp "$work/manylinux_2_17_aarch64/maskjpeg/libmaskjpeg.so.1" "$fixtures/aarch64.so" 2>/dev/null || true
# fixture, what the refusal must say
# fixture, what the refusal must say[, "extension": packed as the extension]
for row in "newer.so GLIBC_2.36" "cxx.so libstdc++.so.6" "rpath.so /usr/local/lib" \
           "aarch64.so EM_AARCH64" "libpython.so libpython extension" "cxx.so libstdc++.so.6 extension"; do
  set -- $row
  [ -f "$fixtures/$1" ] || { fail "fixture $1 missing"; continue; }
  bad=$fixtures/${1%.so}${3:-}/maskjpeg-$version-py3-none-manylinux_2_17_x86_64.manylinux2014_x86_64.whl
  mkdir -p "$(dirname "$bad")"
  "$python" -c 'import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    if sys.argv[3]:
        z.write(sys.argv[4], "maskjpeg/libmaskjpeg.so.1")
        z.write(sys.argv[2], "maskjpeg/_maskjpeg.abi3.so")
    else:
        z.write(sys.argv[2], "maskjpeg/libmaskjpeg.so.1")' "$bad" "$fixtures/$1" "${3:-}" \
    "$work/manylinux_2_17_x86_64/maskjpeg/libmaskjpeg.so.1"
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
(cd "$work" && env -u MASKJPEG_LIBRARY -u MASKJPEG_CTYPES -u PYTHONPATH "$work/venv/bin/python" - "$version" "$work/manylinux_2_17_x86_64/maskjpeg/libmaskjpeg.so.1" <<'PY') ||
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
assert "Tag: py3-none-manylinux_2_17_x86_64" in wheel, wheel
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
print("manylinux_2_17_x86_64: pip chose it, and it repairs and decodes in a fresh venv, "
      "through its C extension, with its own library and with MASKJPEG_LIBRARY's")
PY
  fail "the manylinux x86-64 wheel does not work in a fresh venv"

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
