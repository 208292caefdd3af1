"""Writes the wheel of the maskjpeg package for one platform, around a
library already built for it (by the native or a cross toolchain):

    make_wheel.py LIBRARY OUT_DIR --lzo-version X.Y [--musl-version X.Y.Z]
                  [--extension _maskjpeg.abi3.so] [--cli maskjpeg]
    make_wheel.py --pkg-info          (the sdist's PKG-INFO, on stdout)

gives OUT_DIR/maskjpeg-VERSION-py3-none-TAGS.whl holding the package, the
library under the name the package loads on that platform
(libmaskjpeg.so.1, maskjpeg.dll), the package's C extension where one is
given, the command-line tool where one is given (as
maskjpeg-VERSION.data/scripts/maskjpeg, maskjpeg.exe on Windows: pip
copies it as it is into the venv's bin/ or Scripts/, executable), the
version, and the dist-info. The extension is built on the
limited API of CPython 3.11 (abi3) and the package imports it on CPython
3.11 and later alone; every other Python 3, PyPy included, calls the
library through ctypes. So one wheel serves every Python 3, and the tags
name the platform alone: py3-none-PLATFORM, where PLATFORM is what the
library, the extension and the CLI earn together (wheel_policy.py): manylinux_2_Y from the newest glibc symbol it
needs, musllinux from the musl it was linked against, win_amd64 or win32
from its PE machine. The description says what the library needs and which
liblzo2 is linked into it.

The wheel is the same bytes from the same inputs: entries in a fixed
order, each dated SOURCE_DATE_EPOCH (the last commit's time, else
2026-01-01) with fixed modes.
"""
import argparse
import base64
import hashlib
import os
import re
import sys
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY_NAMES = {"linux": "libmaskjpeg.so.1", "win": "maskjpeg.dll"}


def package_files(package: str) -> list:
    """The package's own files, as the wheel carries them: its modules and
    py.typed (not the extension's source, nor anything a build left)."""
    return sorted(name for name in os.listdir(package) if name.endswith(".py") or name == "py.typed")


def header_version() -> str:
    header = os.environ.get("MASKJPEG_HEADER") or os.path.join(ROOT, "include", "maskjpeg.h")
    with open(header) as f:
        text = f.read()
    return ".".join(re.search(r"#define MASKJPEG_VERSION_%s (\d+)" % part, text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


CLASSIFIERS = [
    "Development Status :: 5 - Production/Stable",
    "Intended Audience :: Developers",
    "License :: OSI Approved :: GNU General Public License v2 or later (GPLv2+)",
    "Programming Language :: C++",
    "Programming Language :: Python :: 3",
    "Programming Language :: Python :: 3 :: Only",
] + [f"Programming Language :: Python :: 3.{minor}" for minor in range(8, 14)] + [
    "Programming Language :: Python :: Implementation :: CPython",
    "Programming Language :: Python :: Implementation :: PyPy",
    "Topic :: Multimedia :: Graphics :: Graphics Conversion",
    "Topic :: System :: Archiving",
    "Typing :: Typed",
]


KEYWORDS = ["jpeg", "lzo", "lzo1x", "mask", "rgba", "image", "repair", "codec"]


def readme() -> str:
    """The package's README, the description a package index shows."""
    path = os.environ.get("MASKJPEG_README") or os.path.join(ROOT, "bindings", "python", "README.md")
    with open(path, encoding="utf-8") as f:
        return f.read()


def core_metadata(version: str, systems: list) -> list:
    """The metadata fields that the wheels and the sdist's PKG-INFO share;
    systems: the Operating System classifiers of the file."""
    return [
        "Metadata-Version: 2.1",
        "Name: maskjpeg",
        f"Version: {version}",
        "Summary: Decodes LZO1X 2-bit masks to RGBA and repairs compact stored JPEGs",
        f"Keywords: {','.join(KEYWORDS)}",
        "License: GPL-2.0-or-later",
    ] + [f"Classifier: {c}" for c in CLASSIFIERS[:3] + systems + CLASSIFIERS[3:]] + [
        "Requires-Python: >=3.8",
        "Provides-Extra: numpy",
        "Requires-Dist: numpy ; extra == \"numpy\"",
        "Description-Content-Type: text/markdown",
        "",
    ]


def sdist_metadata(version: str) -> str:
    """PKG-INFO of the sdist, which is the release tarball."""
    return "\n".join(core_metadata(version, ["Operating System :: OS Independent"]) + [
        f"maskjpeg {version}, the source: the library, its tools and the Python binding.",
        "pip builds the library from it with CMake (a C++17 compiler and liblzo2's",
        "development files are needed) where no wheel fits the platform.",
        "",
    ]) + "\n" + readme()


def metadata(version: str, tags: list, lzo: str, musl_version: str, extension: bool,
             cli: bool) -> str:
    tag = tags[0]
    binding = ("a C extension on CPython 3.11 and later, ctypes on other Pythons" if extension
               else "ctypes")
    systems = ["Operating System :: Microsoft :: Windows" if tag.startswith("win")
               else "Operating System :: POSIX :: Linux"]
    lines = core_metadata(version, systems) + [
        f"maskjpeg {version} for {tag}: the Python binding ({binding}) with the",
        "maskjpeg shared library inside it. The library needs nothing at run time but",
        f"the C runtime: liblzo2 {lzo} is linked into it, and on Windows the compiler's",
        "runtimes too.",
    ]
    if cli:
        lines.append("It installs the maskjpeg command, the command-line tool, with the library,"
                     " libpng, zlib and the C++ runtime linked into it.")
    elif tag.startswith("manylinux"):
        lines.append("It installs no maskjpeg command: the wheel of this version for glibc 2.36 and"
                     " later carries it (its C++ runtime needs that glibc), and pip takes that wheel"
                     " wherever the system's glibc allows.")
    else:
        lines.append("It installs no maskjpeg command: the command-line tool is not built for"
                     " this platform.")
    glibc = re.match(r"manylinux_(\d+)_(\d+)_", tag)
    if glibc:
        lines.append(f"It needs glibc {glibc.group(1)}.{glibc.group(2)} or later.")
    musl = re.match(r"musllinux_(\d+)_(\d+)_", tag)
    if musl:
        lines.append(f"It needs musl {musl.group(1)}.{musl.group(2)} or later (Alpine 3.13 or later);"
                     f" it was linked against musl {musl_version}.")
    if tag == "win32":
        lines.append("The DLL's functions are stdcall; the package loads it through WinDLL.")
    return "\n".join(lines) + "\n\n" + readme()


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def main() -> int:
    parser = argparse.ArgumentParser()
    if sys.argv[1:] == ["--pkg-info"]:
        sys.stdout.write(sdist_metadata(header_version()))
        return 0
    import wheel_policy  # pyelftools, needed for wheels alone

    parser.add_argument("library")
    parser.add_argument("out_dir")
    parser.add_argument("--musl-version", default="")
    parser.add_argument("--lzo-version", required=True)
    parser.add_argument("--extension", help="the package's built _maskjpeg.abi3.so")
    parser.add_argument("--cli", help="the command-line tool, built standalone")
    args = parser.parse_args()
    version = header_version()
    with open(args.library, "rb") as f:
        library = f.read()
    extension = cli = None
    if args.extension:
        with open(args.extension, "rb") as f:
            extension = f.read()
    if args.cli:
        with open(args.cli, "rb") as f:
            cli = f.read()
    tags = wheel_policy.earned_tags([wheel_policy.Facts(data) for data in (library, extension, cli)
                                     if data is not None], args.musl_version)
    library_name = LIBRARY_NAMES["win" if tags[0].startswith("win") else "linux"]
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", "1767225600")), 315532800)
    date_time = time.gmtime(epoch)[:6]
    info = f"maskjpeg-{version}.dist-info"
    package = os.path.join(ROOT, "bindings", "python", "maskjpeg")

    files = []
    for name in package_files(package):
        with open(os.path.join(package, name), "rb") as f:
            files.append((f"maskjpeg/{name}", f.read(), 0o644))
    files.append(("maskjpeg/_version.py", f"__version__ = {version!r}\n".encode(), 0o644))
    files.append((f"maskjpeg/{library_name}", library, 0o755))
    if extension is not None:
        files.append((wheel_policy.EXTENSION, extension, 0o755))
    if cli is not None:
        cli_name = "maskjpeg.exe" if tags[0].startswith("win") else "maskjpeg"
        files.append((f"maskjpeg-{version}.data/scripts/{cli_name}", cli, 0o755))
    with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
        files.append((f"{info}/LICENSE", f.read(), 0o644))
    files.append((f"{info}/METADATA", metadata(version, tags, args.lzo_version, args.musl_version,
                                                         extension is not None,
                                                         cli is not None).encode(), 0o644))
    files.append((f"{info}/WHEEL", ("Wheel-Version: 1.0\nGenerator: maskjpeg make_wheel.py\n"
                                    "Root-Is-Purelib: false\n"
                                    + "".join(f"Tag: py3-none-{t}\n" for t in tags)).encode(),
                  0o644))
    files.append((f"{info}/top_level.txt", b"maskjpeg\n", 0o644))
    record = "\n".join([record_line(n, d) for n, d, _ in files] + [f"{info}/RECORD,,", ""])
    files.append((f"{info}/RECORD", record.encode(), 0o644))

    os.makedirs(args.out_dir, exist_ok=True)
    wheel = os.path.join(args.out_dir, f"maskjpeg-{version}-py3-none-{'.'.join(tags)}.whl")
    temp = wheel + ".tmp"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data, mode in files:
            entry = zipfile.ZipInfo(name, date_time=date_time)
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    os.replace(temp, wheel)
    print(f"{wheel}: {os.path.getsize(wheel)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
