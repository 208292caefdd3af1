"""The Python binding's calls, for make bench-hosts: every payload in a
folder (written by write_payloads) converted through the binding in
bindings/python/maskjpeg, the way a program converting one payload after another
calls it, each result dropped before the next call.

usage: python3 python_host.py PAYLOAD_DIR SECONDS_PER_CASE
The library is the one MASKJPEG_LIBRARY names (the binding's own search
otherwise). The package's C extension is built first, as the x86-64 wheel
builds it, into a copy of the package, which is the one timed (with a note
on stderr and ctypes alone where it cannot be built). numpy is needed for
the fastest calls, python-lz4 for the lz4 reference.

Prints python<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, a line per file
and kind, in the files' name order:
  default         decode_mask / repair_jpeg, which return bytes (through
                  the extension);
  fastest         decode_mask_array / repair_jpeg_array, numpy arrays
                  viewing the library's buffer, released when the array is
                  dropped;
  copy            decode_mask_array / repair_jpeg_array and one bytes copy
                  of the array (tobytes): the floor of a default call;
  ctypes_default  decode_mask / repair_jpeg of a Library on the ctypes path
                  (MASKJPEG_CTYPES), as on PyPy or without the extension;
  lz4             a C-extension codec's call for reference: python-lz4's
                  lz4.block.decompress giving as many bytes as the case's
                  result (that result, compressed).
A refused payload raises, and the program exits non-zero.
"""
import atexit
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from timing import nanoseconds_per_call

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "..", "bindings", "python", "maskjpeg")


def package_with_extension():
    """A folder holding a copy of the package with its extension built
    beside it, or the source checkout's folder (ctypes alone) where the
    extension cannot be built."""
    root = tempfile.mkdtemp(prefix="maskjpeg-bench-")
    atexit.register(shutil.rmtree, root)
    package = os.path.join(root, "maskjpeg")
    shutil.copytree(SOURCE, package, ignore=shutil.ignore_patterns("__pycache__", "*.c"))
    include = sysconfig.get_paths()["include"]
    built = subprocess.run([os.environ.get("CC", "cc"), "-O2", "-fPIC", "-shared",
                            "-fvisibility=hidden", "-DPy_LIMITED_API=0x030B0000", "-I" + include,
                            "-o", os.path.join(package, "_maskjpeg.abi3.so"),
                            os.path.join(SOURCE, "_maskjpeg.c")], capture_output=True, text=True)
    if built.returncode != 0 or sys.version_info < (3, 11):
        print("python: the extension could not be built; default is the ctypes path\n"
              + built.stderr, file=sys.stderr)
        return os.path.dirname(SOURCE)
    return root


sys.path.insert(0, package_with_extension())
import maskjpeg  # noqa: E402

try:
    import lz4.block
except ImportError:
    lz4 = None
    print("python: no python-lz4 (Debian's python3-lz4), so no lz4 reference", file=sys.stderr)




def main():
    if len(sys.argv) != 3:
        sys.exit("usage: python_host.py PAYLOAD_DIR SECONDS_PER_CASE")
    folder, seconds = sys.argv[1], float(sys.argv[2])
    os.environ["MASKJPEG_CTYPES"] = "1"
    through_ctypes = maskjpeg.Library()
    del os.environ["MASKJPEG_CTYPES"]
    if not maskjpeg._library().extension:
        print("python: default goes through ctypes", file=sys.stderr)
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            payload = f.read()
        mask = re.fullmatch(r"(decode_mask-[^.]+)\.(\d+)x(\d+)\.lzo", name)
        jpeg = re.fullmatch(r"(repair_jpeg-[^.]+)\.stored", name)
        if mask:
            case, width, height = mask.group(1), int(mask.group(2)), int(mask.group(3))
            calls = {
                "default": lambda: maskjpeg.decode_mask(payload, width, height),
                "fastest": lambda: maskjpeg.decode_mask_array(payload, width, height),
                "copy": lambda: maskjpeg.decode_mask_array(payload, width, height).tobytes(),
                "ctypes_default": lambda: through_ctypes.decode_mask(payload, width, height),
            }
        elif jpeg:
            case = jpeg.group(1)
            calls = {
                "default": lambda: maskjpeg.repair_jpeg(payload),
                "fastest": lambda: maskjpeg.repair_jpeg_array(payload),
                "copy": lambda: maskjpeg.repair_jpeg_array(payload).tobytes(),
                "ctypes_default": lambda: through_ctypes.repair_jpeg(payload),
            }
        else:
            continue
        if lz4 is not None:
            result = calls["default"]()
            compressed, size = lz4.block.compress(result, store_size=False), len(result)
            del result
            calls["lz4"] = lambda: lz4.block.decompress(compressed, uncompressed_size=size)
        for kind, call in calls.items():
            print(f"python\t{kind}\t{case}\t{nanoseconds_per_call(call, seconds):.1f}", flush=True)


if __name__ == "__main__":
    main()
