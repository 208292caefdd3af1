"""Checks the natives inside the NuGet package and the jar: each platform
folder that the package must carry is there, holds one library, and that
library is of the folder's format, architecture, byte order and C library
(read from its own headers, as the wheels' are).

    check_natives.py PACKAGE...       (Maskjpeg.*.nupkg, maskjpeg-*.jar)
"""
import os
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from wheel_policy import PE_MACHINES, Facts  # noqa: E402

# Each folder: a wheel architecture and C library, or a Windows tag.
NUGET = {
    "runtimes/linux-x64/native/libmaskjpeg.so": ("x86_64", "glibc"),
    "runtimes/linux-x86/native/libmaskjpeg.so": ("i686", "glibc"),
    "runtimes/linux-arm64/native/libmaskjpeg.so": ("aarch64", "glibc"),
    "runtimes/linux-arm/native/libmaskjpeg.so": ("armv7l", "glibc"),
    "runtimes/linux-ppc64le/native/libmaskjpeg.so": ("ppc64le", "glibc"),
    "runtimes/linux-s390x/native/libmaskjpeg.so": ("s390x", "glibc"),
    "runtimes/linux-riscv64/native/libmaskjpeg.so": ("riscv64", "glibc"),
    "runtimes/linux-musl-x64/native/libmaskjpeg.so": ("x86_64", "musl"),
    "runtimes/linux-musl-arm64/native/libmaskjpeg.so": ("aarch64", "musl"),
    "runtimes/win-x64/native/maskjpeg.dll": ("win_amd64", None),
    "runtimes/win-x86/native/maskjpeg.dll": ("win32", None),
}
JNA = {
    "linux-x86-64/libmaskjpeg.so": ("x86_64", "glibc"),
    "linux-x86/libmaskjpeg.so": ("i686", "glibc"),
    "linux-aarch64/libmaskjpeg.so": ("aarch64", "glibc"),
    "linux-arm/libmaskjpeg.so": ("armv7l", "glibc"),
    "linux-ppc64le/libmaskjpeg.so": ("ppc64le", "glibc"),
    "linux-s390x/libmaskjpeg.so": ("s390x", "glibc"),
    "linux-riscv64/libmaskjpeg.so": ("riscv64", "glibc"),
    "win32-x86-64/maskjpeg.dll": ("win_amd64", None),
    "win32-x86/maskjpeg.dll": ("win32", None),
}


def what_it_is(data: bytes) -> tuple:
    facts = Facts(data)
    if facts.format == "PE":
        tags = [tag for tag, machine in PE_MACHINES.items() if machine == facts.pe_machine]
        return (tags[0] if tags else hex(facts.pe_machine), None)
    return (facts.architecture(), facts.libc())


def check(path: str) -> list:
    expected = NUGET if path.endswith(".nupkg") else JNA
    with zipfile.ZipFile(path) as package:
        found = [n for n in package.namelist() if n.endswith((".so", ".dll")) and
                 not n.startswith("lib/")]
        problems = [f"{name}: not expected here" for name in sorted(set(found) - set(expected))]
        problems += [f"{name}: missing" for name in sorted(set(expected) - set(found))]
        for name in sorted(set(found) & set(expected)):
            try:
                actual = what_it_is(package.read(name))
            except ValueError as error:
                actual = (str(error), None)
            if actual != expected[name]:
                problems.append(f"{name}: is {actual}, should be {expected[name]}")
    return problems


def main() -> int:
    failed = 0
    for path in sys.argv[1:]:
        problems = check(path)
        for problem in problems:
            print(f"{os.path.basename(path)}: {problem}")
        if not problems:
            print(f"{os.path.basename(path)}: {len(NUGET if path.endswith('.nupkg') else JNA)} "
                  "natives, each of its folder's platform")
        failed += bool(problems)
    return 1 if failed or not sys.argv[1:] else 0


if __name__ == "__main__":
    sys.exit(main())
