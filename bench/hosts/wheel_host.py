"""The Python package of one wheel, for make bench-hosts: a few payloads
(written by write_payloads) converted through the package as the wheel
holds it, once through its C extension and once through ctypes, to show
what each path adds to a call on that wheel's architecture. It runs on the
wheel's own CPython, natively or under qemu-user, so it needs nothing but
the standard library and the unpacked wheel.

usage: python3 wheel_host.py SITE PAYLOAD_DIR SECONDS_PER_CASE CASE_FILE...
SITE holds the wheel's maskjpeg/ folder (its library and its extension);
each CASE_FILE is a payload's name in PAYLOAD_DIR, repair_jpeg-*.stored or
decode_mask-*.WIDTHxHEIGHT.lzo. MASKJPEG_LIBRARY and MASKJPEG_CTYPES are
ignored: the package loads the wheel's library.

Prints KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, a line per case and kind:
  extension  decode_mask / repair_jpeg of a Library on the C extension;
  ctypes     the same calls of a Library on the ctypes path.
Exits non-zero when the extension does not load from SITE (a wheel timed
through ctypes twice would pass for one with a cheap extension), or when
the two paths give different bytes.
"""
import os
import re
import sys
from timing import nanoseconds_per_call




def main():
    if len(sys.argv) < 5:
        sys.exit("usage: wheel_host.py SITE PAYLOAD_DIR SECONDS_PER_CASE CASE_FILE...")
    site, folder, seconds, names = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4:]
    for name in ("MASKJPEG_LIBRARY", "MASKJPEG_CTYPES"):
        os.environ.pop(name, None)
    sys.path.insert(0, site)
    import maskjpeg

    package = os.path.join(os.path.abspath(site), "maskjpeg")
    libraries = {"extension": maskjpeg.Library()}
    os.environ["MASKJPEG_CTYPES"] = "1"
    libraries["ctypes"] = maskjpeg.Library()
    del os.environ["MASKJPEG_CTYPES"]
    loaded = os.path.dirname(os.path.abspath(maskjpeg.__file__))
    if loaded != package or not libraries["extension"].extension or libraries["ctypes"].extension:
        sys.exit(f"wheel_host: the package in {site} did not load its extension "
                 f"(package from {loaded}, {sys.implementation.name} {sys.version.split()[0]})")
    for name in names:
        with open(os.path.join(folder, name), "rb") as f:
            payload = f.read()
        mask = re.fullmatch(r"(decode_mask-[^.]+)\.(\d+)x(\d+)\.lzo", name)
        jpeg = re.fullmatch(r"(repair_jpeg-[^.]+)\.stored", name)
        if mask:
            case, width, height = mask.group(1), int(mask.group(2)), int(mask.group(3))
            calls = {kind: (lambda lib=lib: lib.decode_mask(payload, width, height))
                     for kind, lib in libraries.items()}
        elif jpeg:
            case = jpeg.group(1)
            calls = {kind: (lambda lib=lib: lib.repair_jpeg(payload)) for kind, lib in libraries.items()}
        else:
            sys.exit(f"wheel_host: {name} is not a payload's name")
        if calls["extension"]() != calls["ctypes"]():
            sys.exit(f"wheel_host: {case}: the extension and ctypes give different bytes")
        for kind, call in calls.items():
            print(f"{kind}\t{case}\t{nanoseconds_per_call(call, seconds):.1f}", flush=True)


if __name__ == "__main__":
    main()
