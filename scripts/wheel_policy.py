"""What a built library may claim as a wheel platform tag, and the check
that a wheel keeps to what its tags promise.

    wheel_policy.py tags FILE... [--musl-version X.Y.Z]
        prints the platform tags the library (and the CLI, the extension)
        earn together, one per line
    wheel_policy.py check WHEEL...
        checks each wheel's library against the wheel's own tags; exit 1 on
        any breach, with one line per breach

The tags are read off the wheel's native files, never given: the ELF machine, class and
byte order name the architecture; NEEDED names the C library (libc.so.6 is
glibc, libc.so is musl); the newest GLIBC_ symbol version the library
needs (of all the files, the newest) gives manylinux_2_Y, never below manylinux_2_17, the oldest glibc
that the packaging tools still build for every architecture. A 2.17 tag
carries its manylinux2014 alias. musl keeps no symbol versions, so a musl
library's tag takes the version of the musl it was linked against.

The check, for each Linux wheel (auditwheel's rules, narrowed to a library
that needs no C++ runtime):
  - NEEDED holds only the C library's own parts (and libgcc_s);
  - no versioned symbol is newer than the tag's glibc, and none is from
    GLIBCXX_, CXXABI_ or GLIBC_PRIVATE;
  - no RPATH or RUNPATH leads outside the wheel;
  - the ELF machine, class and byte order are those of the tag's
    architecture;
  - the tags are exactly those the wheel's native files earn together.
Windows wheels are checked for their PE machine and for the DLLs they
import: Windows' own alone (the compiler's runtimes are linked in).

A wheel may carry the command-line tool, maskjpeg-VERSION.data/scripts/
maskjpeg (maskjpeg.exe on Windows), which pip installs into the venv's
bin/ or Scripts/. It keeps to the library's rules: a Linux one needs no
libstdc++, libpng, libz or libmaskjpeg of the system (all linked in), a
Windows one imports Windows' own DLLs alone.

A Linux wheel may also hold the package's C extension,
maskjpeg/_maskjpeg.abi3.so, built on CPython's limited API (abi3). It keeps
to the same rules as the library, and to an abi3 extension's: it links no
libpython (the interpreter that imports it provides the Python symbols),
exports PyInit__maskjpeg, and of Python's underscored symbols uses only
those the stable ABI has (what the limited API's macros expand to).
"""
import argparse
import io
import re
import sys
import zipfile

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

# The architectures of the wheel tags: the ELF machine, class and byte order.
ARCHITECTURES = {
    "x86_64": ("EM_X86_64", 64, True),
    "i686": ("EM_386", 32, True),
    "aarch64": ("EM_AARCH64", 64, True),
    "armv7l": ("EM_ARM", 32, True),
    "ppc64le": ("EM_PPC64", 64, True),
    "s390x": ("EM_S390", 64, False),
    "riscv64": ("EM_RISCV", 64, True),
}
# Windows tags and the PE machine of each.
PE_MACHINES = {"win_amd64": 0x8664, "win32": 0x014C, "win_arm64": 0xAA64}
# The oldest glibc a manylinux tag is given for, and the architectures that
# had a manylinux2014 image (the alias of manylinux_2_17).
MANYLINUX_FLOOR = (2, 17)
MANYLINUX2014 = {"x86_64", "i686", "aarch64", "armv7l", "ppc64le", "s390x"}
# NEEDED entries a wheel may rely on the system for. The C++ runtime is
# left out on purpose: the library links none, and a wheel that needed one
# would tie itself to the system's libstdc++.
GLIBC_LIBRARIES = {"libc.so.6", "libm.so.6", "libdl.so.2", "librt.so.1", "libpthread.so.0",
                   "libutil.so.1", "libresolv.so.2", "libnsl.so.1", "libgcc_s.so.1"}
GLIBC_LOADER = re.compile(r"^ld(64)?(-linux)?([-.][\w-]+)?\.so\.\d+$")
MUSL_LIBRARIES = {"libc.so", "libgcc_s.so.1"}
MUSL_LOADER = re.compile(r"^(ld|libc)\.musl-[\w-]+\.so\.1$")
# libgcc_s symbol versions a manylinux_2_17 system has (GCC 4.8).
NEWEST_GCC = (4, 8, 0)
# The extension's one place and name in a wheel, and the underscored
# Python symbols of the stable ABI that the limited API's macros use.
EXTENSION = "maskjpeg/_maskjpeg.abi3.so"
STABLE_UNDERSCORED = {"_Py_Dealloc", "_Py_NoneStruct", "_Py_TrueStruct", "_Py_FalseStruct",
                      "_Py_NotImplementedStruct", "_Py_EllipsisObject", "_Py_IncRef", "_Py_DecRef"}


# The DLLs of Windows itself that a wheel's DLL or program may import.
WINDOWS_DLLS = re.compile(r"^(kernel32|user32|advapi32|shell32|ole32|ws2_32|bcrypt|ntdll|msvcrt|"
                          r"ucrtbase|api-ms-win-[\w-]+)\.dll$", re.IGNORECASE)
# The command-line tool's place in a wheel: the scripts pip installs.
SCRIPT = re.compile(r"^maskjpeg-[^/]+\.data/scripts/maskjpeg(\.exe)?$")


def pe_imports(data: bytes, offset: int) -> list:
    """The DLL names of a PE file's import table; offset: its PE header's."""
    u16 = lambda at: int.from_bytes(data[at:at + 2], "little")
    u32 = lambda at: int.from_bytes(data[at:at + 4], "little")
    optional = offset + 24
    directories = optional + (96 if u16(optional) == 0x10B else 112)
    table = u32(directories + 8)  # the import directory's RVA
    sections = optional + u16(offset + 20)
    spans = [(u32(at + 12), max(u32(at + 8), u32(at + 16)), u32(at + 20))
             for at in range(sections, sections + 40 * u16(offset + 6), 40)]

    def file_offset(rva: int) -> int:
        for start, size, raw in spans:
            if start <= rva < start + size:
                return rva - start + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    names = []
    at = file_offset(table) if table else None
    while at is not None and u32(at + 12):
        name = file_offset(u32(at + 12))
        names.append(data[name:data.index(b"\0", name)].decode())
        at += 20
    return names


class Facts:
    """What a shared library or program says of itself."""

    def __init__(self, data: bytes):
        if data[:2] == b"MZ":
            self.format = "PE"
            offset = int.from_bytes(data[0x3C:0x40], "little")
            if data[offset:offset + 4] != b"PE\0\0":
                raise ValueError("not a PE file")
            self.pe_machine = int.from_bytes(data[offset + 4:offset + 6], "little")
            self.imports = pe_imports(data, offset)
            return
        self.format = "ELF"
        elf = ELFFile(io.BytesIO(data))
        self.machine = elf.header["e_machine"]
        self.bits = elf.elfclass
        self.little_endian = elf.little_endian
        self.needed, self.paths, self.versions = [], [], []
        self.undefined, self.defined = set(), set()
        for section in elf.iter_sections():
            if section.name == ".dynsym":
                for symbol in section.iter_symbols():
                    if not symbol.name:
                        continue
                    if symbol["st_shndx"] == "SHN_UNDEF":
                        self.undefined.add(symbol.name)
                    else:
                        self.defined.add(symbol.name)
            if isinstance(section, DynamicSection):
                for tag in section.iter_tags():
                    if tag.entry.d_tag == "DT_NEEDED":
                        self.needed.append(tag.needed)
                    elif tag.entry.d_tag == "DT_RPATH":
                        self.paths.append(tag.rpath)
                    elif tag.entry.d_tag == "DT_RUNPATH":
                        self.paths.append(tag.runpath)
            elif isinstance(section, GNUVerNeedSection):
                for need, auxiliaries in section.iter_versions():
                    for aux in auxiliaries:
                        self.versions.append((need.name, aux.name))

    def architecture(self) -> str:
        for name, (machine, bits, little) in ARCHITECTURES.items():
            if (self.machine, self.bits, self.little_endian) == (machine, bits, little):
                return name
        raise ValueError(f"no wheel architecture for {self.machine}, {self.bits}-bit")

    def libc(self) -> str:
        if "libc.so.6" in self.needed:
            return "glibc"
        if "libc.so" in self.needed or any(MUSL_LOADER.match(n) for n in self.needed):
            return "musl"
        raise ValueError(f"no C library among NEEDED {self.needed}")

    def glibc(self) -> tuple:
        """The newest GLIBC_ version the library needs."""
        found = [version_of(name, "GLIBC_") for _, name in self.versions
                 if re.fullmatch(r"GLIBC_[\d.]+", name)]
        return max(found, default=(2, 0))


def version_of(name: str, prefix: str) -> tuple:
    return tuple(int(part) for part in name[len(prefix):].split("."))


def platform_tags(facts: Facts, musl_version: str = "") -> list:
    """The platform tags the library earns, the main one first."""
    if facts.format == "PE":
        for tag, machine in PE_MACHINES.items():
            if machine == facts.pe_machine:
                return [tag]
        raise ValueError(f"no wheel tag for PE machine {facts.pe_machine:#x}")
    arch = facts.architecture()
    if facts.libc() == "musl":
        if not musl_version:
            raise ValueError("a musl library's tag needs the version of the musl it was linked against")
        major, minor = musl_version.split(".")[:2]
        return [f"musllinux_{major}_{minor}_{arch}"]
    major, minor = max(facts.glibc(), MANYLINUX_FLOOR)[:2]
    tags = [f"manylinux_{major}_{minor}_{arch}"]
    if (major, minor) == MANYLINUX_FLOOR and arch in MANYLINUX2014:
        tags.append(f"manylinux2014_{arch}")
    return tags


def earned_tags(files: list, musl_version: str = "") -> list:
    """The platform tags a wheel's native files earn together: those of the
    newest C library any of them needs."""
    found = [platform_tags(facts, musl_version) for facts in files]

    def libc_version(tags: list) -> tuple:
        match = re.match(r"(?:many|musl)linux_(\d+)_(\d+)_", tags[0])
        return (int(match.group(1)), int(match.group(2))) if match else (0, 0)

    newest = max(found, key=libc_version)
    platform = lambda tag: re.sub(r"_\d+_\d+_", "_", tag)
    for tags in found:
        if platform(tags[0]) != platform(newest[0]):
            raise ValueError(f"the files are for different platforms: {tags[0]}, {newest[0]}")
    return newest


def breaches(facts: Facts, tags: list) -> list:
    """Every way the library breaks what the tags promise."""
    out = []
    main = tags[0]
    if facts.format == "PE":
        if main not in PE_MACHINES or PE_MACHINES[main] != facts.pe_machine:
            out.append(f"PE machine {facts.pe_machine:#x} is not {main}'s")
        for name in facts.imports:
            if not WINDOWS_DLLS.match(name):
                out.append(f"imports {name}, which is no part of Windows")
        return out
    match = re.fullmatch(r"(manylinux|musllinux)_(\d+)_(\d+)_(\w+)", main)
    if not match:
        return [f"{main} is not a manylinux or musllinux tag"]
    family, arch = match.group(1), match.group(4)
    limit = (int(match.group(2)), int(match.group(3)))
    if arch not in ARCHITECTURES:
        out.append(f"{arch} is not a known architecture")
    elif (facts.machine, facts.bits, facts.little_endian) != ARCHITECTURES[arch]:
        out.append(f"it is {facts.machine}, {facts.bits}-bit, "
                   f"{'little' if facts.little_endian else 'big'}-endian: not {arch}")
    allowed, loader = ((GLIBC_LIBRARIES, GLIBC_LOADER) if family == "manylinux"
                       else (MUSL_LIBRARIES, MUSL_LOADER))
    for name in facts.needed:
        if name not in allowed and not loader.match(name):
            out.append(f"NEEDED {name} is not one a {family} system provides")
    for library, version in facts.versions:
        if family == "musllinux":
            out.append(f"{version} ({library}): musl keeps no symbol versions")
        elif re.fullmatch(r"GLIBC_[\d.]+", version):
            if version_of(version, "GLIBC_")[:2] > limit:
                out.append(f"{version} ({library}) is newer than {main} allows")
        elif re.fullmatch(r"GCC_[\d.]+", version):
            if version_of(version, "GCC_") > NEWEST_GCC:
                out.append(f"{version} ({library}) is newer than {main} allows")
        else:
            out.append(f"{version} ({library}) is not a version {family} promises")
    for path in facts.paths:
        for entry in path.split(":"):
            if entry != "$ORIGIN" and not entry.startswith("$ORIGIN/"):
                out.append(f"RPATH/RUNPATH {entry} leads outside the wheel")
    try:
        platform_tags(facts, musl_version=f"{limit[0]}.{limit[1]}")
    except ValueError as error:
        out.append(str(error))
    return out


def extension_breaches(facts: Facts, tags: list) -> list:
    """Every way the extension breaks the tags' rules or an abi3
    extension's."""
    if facts.format != "ELF":
        return [f"{EXTENSION} is not an ELF shared object"]
    out = [f"{EXTENSION}: {breach}" for breach in breaches(facts, tags)]
    for name in facts.needed:
        if name.startswith("libpython"):
            out.append(f"{EXTENSION}: NEEDED {name}: an abi3 extension must not link libpython")
    if "PyInit__maskjpeg" not in facts.defined:
        out.append(f"{EXTENSION}: exports no PyInit__maskjpeg")
    for name in sorted(facts.undefined):
        if name.startswith("_Py") and name not in STABLE_UNDERSCORED:
            out.append(f"{EXTENSION}: {name} is not in the stable ABI")
    return out


def wheel_tags(name: str) -> list:
    """The platform tags of a wheel's file name."""
    return name[:-len(".whl")].split("-")[-1].split(".")


def check_wheel(path: str) -> list:
    tags = wheel_tags(path.rsplit("/", 1)[-1])
    with zipfile.ZipFile(path) as wheel:
        names = [n for n in wheel.namelist()
                 if re.search(r"\.(so(\.\d+)*|dll|pyd)$", n) and not n.endswith("/")]
        libraries = [n for n in names if n != EXTENSION]
        if len(libraries) != 1:
            return [f"{len(libraries)} libraries in the wheel, not one"]
        files = [Facts(wheel.read(libraries[0]))]
        out = breaches(files[0], tags)
        if EXTENSION in names:
            files.append(Facts(wheel.read(EXTENSION)))
            out += extension_breaches(files[-1], tags)
        scripts = [n for n in wheel.namelist() if ".data/scripts/" in n]
        for name in scripts:
            if not SCRIPT.match(name):
                out.append(f"{name}: a script other than the maskjpeg command")
                continue
            files.append(Facts(wheel.read(name)))
            if name.endswith(".exe") != tags[0].startswith("win"):
                out.append(f"{name}: the wrong name for {tags[0]}")
            out += [f"{name}: {breach}" for breach in breaches(files[-1], tags)]
    if tags[0].startswith(("manylinux", "musllinux")):
        try:
            earned = earned_tags(files, musl_version=".".join(tags[0].split("_")[1:3]))
        except ValueError as error:
            out.append(str(error))
        else:
            if tags[0].startswith("manylinux") and earned != tags:
                out.append(f"tags {'.'.join(tags)}: the wheel's files earn {'.'.join(earned)}")
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    tags = commands.add_parser("tags")
    tags.add_argument("files", nargs="+")
    tags.add_argument("--musl-version", default="")
    check = commands.add_parser("check")
    check.add_argument("wheels", nargs="+")
    args = parser.parse_args()
    if args.command == "tags":
        files = []
        for path in args.files:
            with open(path, "rb") as f:
                files.append(Facts(f.read()))
        print("\n".join(earned_tags(files, args.musl_version)))
        return 0
    failed = 0
    for path in args.wheels:
        found = check_wheel(path)
        name = path.rsplit("/", 1)[-1]
        for breach in found:
            print(f"{name}: {breach}")
        if not found:
            print(f"{name}: keeps to its tags")
        failed += bool(found)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
