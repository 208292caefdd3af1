"""Writes the wheel of the maskjpeg package for one platform, around a
library already built for it (by the native or a cross toolchain):

    make_wheel.py LIBRARY PLATFORM_TAG OUT_DIR [--requires-glibc X.Y]

gives OUT_DIR/maskjpeg-VERSION-py3-none-PLATFORM_TAG.whl holding the
package, the library under the name the package loads on that platform
(libmaskjpeg.so.1, maskjpeg.dll), the version, and the dist-info. The
package calls the library through ctypes, so one wheel serves every
Python 3; the tag names the platform alone. A Linux wheel says in its
description which glibc it needs, and claims no manylinux tag.
"""
import argparse
import base64
import hashlib
import os
import re
import sys
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY_NAMES = {"linux": "libmaskjpeg.so.1", "win": "maskjpeg.dll"}


def header_version() -> str:
    with open(os.path.join(ROOT, "include", "maskjpeg.h")) as f:
        text = f.read()
    return ".".join(re.search(r"#define MASKJPEG_VERSION_%s (\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def metadata(version: str, tag: str, glibc: str) -> str:
    lines = [
        "Metadata-Version: 2.1",
        "Name: maskjpeg",
        f"Version: {version}",
        "Summary: Decodes LZO1X 2-bit masks to RGBA and repairs compact stored JPEGs",
        "License: GPL-2.0-or-later",
        "Requires-Python: >=3.8",
        "Provides-Extra: numpy",
        "Requires-Dist: numpy ; extra == \"numpy\"",
        "Description-Content-Type: text/plain",
        "",
        f"maskjpeg {version} for {tag}: the Python binding (ctypes) with the maskjpeg",
        "shared library inside it. The library needs nothing at run time but the",
        "C runtime: liblzo2 is linked into it, and on Windows the compiler's",
        "runtimes too.",
    ]
    if glibc:
        lines.append(f"Built against Debian 12's glibc; it needs glibc {glibc} or later.")
    if tag == "win32":
        lines.append("The DLL's functions are stdcall; the package loads it through WinDLL.")
    return "\n".join(lines) + "\n"


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("library")
    parser.add_argument("tag", help="linux_x86_64, linux_aarch64, win_amd64, win32, ...")
    parser.add_argument("out_dir")
    parser.add_argument("--requires-glibc", default="")
    args = parser.parse_args()
    version = header_version()
    library_name = LIBRARY_NAMES["win" if args.tag.startswith("win") else "linux"]
    info = f"maskjpeg-{version}.dist-info"
    package = os.path.join(ROOT, "python", "maskjpeg")

    files = []
    for name in ("__init__.py", "py.typed"):
        with open(os.path.join(package, name), "rb") as f:
            files.append((f"maskjpeg/{name}", f.read(), 0o644))
    files.append(("maskjpeg/_version.py", f"__version__ = {version!r}\n".encode(), 0o644))
    with open(args.library, "rb") as f:
        files.append((f"maskjpeg/{library_name}", f.read(), 0o755))
    with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
        files.append((f"{info}/LICENSE", f.read(), 0o644))
    files.append((f"{info}/METADATA", metadata(version, args.tag, args.requires_glibc).encode(), 0o644))
    files.append((f"{info}/WHEEL", ("Wheel-Version: 1.0\nGenerator: maskjpeg make_wheel.py\n"
                                    "Root-Is-Purelib: false\n"
                                    f"Tag: py3-none-{args.tag}\n").encode(), 0o644))
    files.append((f"{info}/top_level.txt", b"maskjpeg\n", 0o644))
    record = "\n".join([record_line(n, d) for n, d, _ in files] + [f"{info}/RECORD,,", ""])
    files.append((f"{info}/RECORD", record.encode(), 0o644))

    os.makedirs(args.out_dir, exist_ok=True)
    wheel = os.path.join(args.out_dir, f"maskjpeg-{version}-py3-none-{args.tag}.whl")
    temp = wheel + ".tmp"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(temp, wheel)
    print(f"{wheel}: {os.path.getsize(wheel)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
