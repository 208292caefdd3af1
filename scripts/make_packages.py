"""Writes the packages of the host languages into DIST_DIR, around the
libraries that make wheels built for each platform (BUILD-wheel-TARGET):

    make_packages.py BUILD DIST_DIR [dotnet] [java] [rust] [go]

  dotnet  Maskjpeg.VERSION.nupkg: the netstandard2.0 assembly (mcs, then
          made a netstandard one by bindings/dotnet/retarget/Retarget.cs), its
          dllmap for Mono, runtimes/<rid>/native/ for each platform, and
          build/Maskjpeg.targets (and buildTransitive/) that copies the
          native for .NET Framework projects that use packages.config, and
          the binding's README.md, which the nuspec names as its readme.
  java    maskjpeg-VERSION.jar with the natives under JNA's resource
          prefixes, and maskjpeg-VERSION.pom (bindings/java/pom.xml, its
          description naming those platforms).
  rust    maskjpeg-sys-VERSION.crate (with the library's sources and LZO's
          minilzo for its `bundled` feature) and maskjpeg-VERSION.crate,
          by `cargo package --offline`.
  go      maskjpeg-go-VERSION.zip: the module as the Go module proxy serves
          it (every file under maskjpeg.org/maskjpeg@vVERSION/).

With none named, all four. Every archive is the same bytes from the same
commit: entries in a fixed order, dated SOURCE_DATE_EPOCH, fixed modes.
"""
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from make_wheel import header_version  # noqa: E402

GO_MODULE = "maskjpeg.org/maskjpeg"
JAVA_GROUP, JAVA_ARTIFACT = "org.maskjpeg", "maskjpeg"
JNA_JAR = os.environ.get("JNA_JAR", "/usr/share/java/jna.jar")
DEBIAN_CRATES = "/usr/share/cargo/registry"
CECIL = "/usr/lib/mono/gac/Mono.Cecil/0.11.0.0__0738eb9f132ed756/Mono.Cecil.dll"

# Each platform's library as make wheels builds it (its path in
# BUILD-wheel-TARGET), its .NET runtime identifier and its JNA resource
# prefix ("" where that ecosystem has none for it: JNA has no musl prefix).
NATIVES = [
    # target                 library               .NET rid           JNA prefix
    ("x86_64-linux-gnu", "libmaskjpeg.so.1", "linux-x64", "linux-x86-64"),
    ("i686-linux-gnu", "libmaskjpeg.so.1", "linux-x86", "linux-x86"),
    ("aarch64-linux-gnu", "libmaskjpeg.so.1", "linux-arm64", "linux-aarch64"),
    ("arm-linux-gnueabihf", "libmaskjpeg.so.1", "linux-arm", "linux-arm"),
    ("powerpc64le-linux-gnu", "libmaskjpeg.so.1", "linux-ppc64le", "linux-ppc64le"),
    ("s390x-linux-gnu", "libmaskjpeg.so.1", "linux-s390x", "linux-s390x"),
    ("riscv64-linux-gnu", "libmaskjpeg.so.1", "linux-riscv64", "linux-riscv64"),
    ("x86_64-linux-musl", "libmaskjpeg.so.1", "linux-musl-x64", ""),
    ("aarch64-linux-musl", "libmaskjpeg.so.1", "linux-musl-arm64", ""),
    ("x86_64-w64-mingw32", "bin/maskjpeg.dll", "win-x64", "win32-x86-64"),
    ("i686-w64-mingw32", "bin/maskjpeg.dll", "win-x86", "win32-x86"),
]


def epoch() -> int:
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    return int(subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], check=True,
                              capture_output=True, text=True).stdout)


def write_zip(path: str, entries: list) -> None:
    """entries: (name, bytes) in the order to write them."""
    stamp = time.gmtime(max(epoch(), 315532800))[:6]  # zip dates start in 1980
    with zipfile.ZipFile(path + ".tmp", "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            info.create_system = 3
            archive.writestr(info, data, compresslevel=9)
    os.replace(path + ".tmp", path)


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def run(*command, **kwargs) -> None:
    subprocess.run(command, check=True, **kwargs)


def natives(build: str) -> list:
    """(target, path, rid, jna) for each platform, all of them built."""
    found = []
    for target, library, rid, jna in NATIVES:
        path = os.path.join(f"{build}-wheel-{target}", library)
        if not os.path.isfile(path):
            sys.exit(f"make_packages: no {path}: make wheels builds it")
        found.append((target, path, rid, jna))
    return found


def lzo_version(build: str) -> str:
    """The liblzo2 linked into every native, which must be one version."""
    versions = set()
    for target, _, _, _ in NATIVES:
        with open(os.path.join(f"{build}-wheel-{target}", "CMakeCache.txt")) as cache:
            include = re.search(r"^LZO2_INCLUDE_DIR:PATH=(.*)$", cache.read(), re.M).group(1)
        with open(os.path.join(include, "lzo", "lzoconf.h")) as header:
            versions.add(re.search(r'#define LZO_VERSION_STRING\s+"([^"]+)"', header.read()).group(1))
    if len(versions) != 1:
        sys.exit(f"make_packages: the natives link different liblzo2 versions: {sorted(versions)}")
    return versions.pop()


def check_version(path: str, pattern: str, version: str) -> None:
    with open(os.path.join(ROOT, path)) as f:
        found = re.search(pattern, f.read(), re.M)
    if not found or found.group(1) != version:
        sys.exit(f"make_packages: {path} says version {found and found.group(1)}, the header {version}")


# --- .NET ---------------------------------------------------------------

NUSPEC = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>Maskjpeg</id>
    <version>{version}</version>
    <authors>maskjpeg developers</authors>
    <title>maskjpeg</title>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <license type="expression">GPL-2.0-or-later</license>
    <licenseUrl>https://licenses.nuget.org/GPL-2.0-or-later</licenseUrl>
    <readme>README.md</readme>
    <description>Decodes LZO1X-compressed 2-bit masks into RGBA pixels and repairs JPEGs kept in a compact stored variant into standard baseline streams. The native library is inside for {rids}; liblzo2 {lzo} is linked into it.</description>
    <tags>{tags}</tags>
    <dependencies>
      <group targetFramework=".NETStandard2.0" />
    </dependencies>
  </metadata>
</package>
"""

# The tags a NuGet feed lists the package under (space-separated).
TAGS = "jpeg lzo mask image rgba decoder native"

CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">{defaults}</Types>"""

RELS = """<?xml version="1.0" encoding="utf-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/Maskjpeg.nuspec" Id="R{manifest_id}" /><Relationship Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="/{core}" Id="R{core_id}" /></Relationships>"""

CORE = """<?xml version="1.0" encoding="utf-8"?><coreProperties xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns="http://schemas.openxmlformats.org/package/2006/metadata/core-properties"><dc:creator>maskjpeg developers</dc:creator><dc:description>maskjpeg {version}</dc:description><dc:identifier>Maskjpeg</dc:identifier><version>{version}</version><keywords>{tags}</keywords><lastModifiedBy>make_packages.py</lastModifiedBy></coreProperties>"""


def dotnet(build: str, dist: str, version: str, lzo: str, work: str) -> str:
    source = os.path.join(ROOT, "bindings", "dotnet")
    os.makedirs(os.path.join(work, "obj"), exist_ok=True)
    with open(os.path.join(source, "Maskjpeg.cs")) as f:
        code = f.read().replace("@VERSION@", version)
    with open(os.path.join(work, "Maskjpeg.cs"), "w") as f:
        f.write(code)
    run("mcs", "-nologo", "-warnaserror", "-target:library", "-unsafe", "-optimize", "-doc:" + os.path.join(work, "Maskjpeg.xml"),
        "-out:" + os.path.join(work, "obj", "Maskjpeg.dll"), os.path.join(work, "Maskjpeg.cs"))
    run("mcs", "-nologo", "-warnaserror", "-r:" + CECIL, "-out:" + os.path.join(work, "Retarget.exe"),
        os.path.join(source, "retarget", "Retarget.cs"))
    run("mono", os.path.join(work, "Retarget.exe"), os.path.join(work, "obj", "Maskjpeg.dll"),
        os.path.join(work, "Maskjpeg.dll"), str(epoch()),
        env=dict(os.environ, MONO_PATH=os.path.dirname(CECIL)))
    parts = [("lib/netstandard2.0/Maskjpeg.dll", read(os.path.join(work, "Maskjpeg.dll"))),
             ("lib/netstandard2.0/Maskjpeg.dll.config", read(os.path.join(source, "Maskjpeg.dll.config"))),
             ("lib/netstandard2.0/Maskjpeg.xml", read(os.path.join(work, "Maskjpeg.xml"))),
             # For .NET Framework projects with packages.config, which never
             # read runtimes/: copies the native for the project's platform.
             ("build/Maskjpeg.targets", read(os.path.join(source, "Maskjpeg.targets"))),
             ("buildTransitive/Maskjpeg.targets", read(os.path.join(source, "Maskjpeg.targets")))]
    rids = []
    for target, path, rid, _ in natives(build):
        if rid:
            name = "maskjpeg.dll" if rid.startswith("win-") else "libmaskjpeg.so"
            parts.append((f"runtimes/{rid}/native/{name}", read(path)))
            rids.append(rid)
    # NuGet's <readme>: the binding's README, shown on the package's page.
    parts.append(("README.md", read(os.path.join(source, "README.md"))))
    nuspec = NUSPEC.format(version=version, rids=", ".join(rids), lzo=lzo, tags=TAGS)
    # The package's own parts, as NuGet's packing writes them: the manifest
    # relationship, the core properties, the content types of every part.
    digest = hashlib.sha256(nuspec.encode()).hexdigest()
    core = f"package/services/metadata/core-properties/{digest[:32]}.psmdcp"
    extensions = sorted({name.rsplit(".", 1)[1] for name, _ in parts} | {"nuspec", "psmdcp"})
    defaults = "".join(f'<Default Extension="{e}" ContentType="application/octet" />' for e in extensions)
    defaults = '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />' + \
        defaults.replace('Extension="psmdcp" ContentType="application/octet"',
                         'Extension="psmdcp" ContentType="application/vnd.openxmlformats-package.core-properties+xml"')
    entries = [("_rels/.rels", RELS.format(manifest_id=digest[:16].upper(), core=core,
                                           core_id=digest[16:32].upper()).encode()),
               ("Maskjpeg.nuspec", nuspec.encode())] + parts + [
              (core, CORE.format(version=version, tags=TAGS).encode()),
              ("[Content_Types].xml", CONTENT_TYPES.format(defaults=defaults).encode())]
    out = os.path.join(dist, f"Maskjpeg.{version}.nupkg")
    write_zip(out, entries)
    return out


# --- Java ---------------------------------------------------------------

def java(build: str, dist: str, version: str, lzo: str, work: str) -> list:
    source = os.path.join(ROOT, "bindings", "java")
    check_version("bindings/java/pom.xml", r"^  <version>([^<]+)</version>", version)
    classes = os.path.join(work, "classes")
    sources = sorted(glob.glob(os.path.join(source, "src", "main", "java", "**", "*.java"), recursive=True))
    run("javac", "--release", "8", "-Xlint:all", "-Xlint:-options", "-Werror", "-encoding", "UTF-8",
        "-cp", JNA_JAR, "-d", classes, *sources)
    manifest = ("Manifest-Version: 1.0\r\n"
                "Created-By: maskjpeg make_packages.py\r\n"
                f"Automatic-Module-Name: {JAVA_GROUP}\r\n"
                f"Implementation-Title: maskjpeg\r\n"
                f"Implementation-Version: {version}\r\n"
                f"Maskjpeg-Natives: liblzo2 {lzo} is linked into it\r\n\r\n")
    # The pom's description names the platforms the jar has natives for.
    carried = ", ".join(prefix for _, _, _, prefix in NATIVES if prefix)
    pom = read(os.path.join(source, "pom.xml")).replace(b"@NATIVES@", carried.encode())
    entries = [("META-INF/MANIFEST.MF", manifest.encode())]
    for folder, _, files in sorted(os.walk(classes)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            entries.append((os.path.relpath(path, classes).replace(os.sep, "/"), read(path)))
    for target, path, _, prefix in natives(build):
        if prefix:
            name = "maskjpeg.dll" if prefix.startswith("win32-") else "libmaskjpeg.so"
            entries.append((f"{prefix}/{name}", read(path)))
    entries.append((f"META-INF/maven/{JAVA_GROUP}/{JAVA_ARTIFACT}/pom.xml", pom))
    jar = os.path.join(dist, f"{JAVA_ARTIFACT}-{version}.jar")
    write_zip(jar, entries)
    pom_out = os.path.join(dist, f"{JAVA_ARTIFACT}-{version}.pom")
    with open(pom_out + ".tmp", "wb") as f:
        f.write(pom)
    os.replace(pom_out + ".tmp", pom_out)
    return [jar, pom_out]


# --- Rust ---------------------------------------------------------------

def rust(build: str, dist: str, version: str, lzo: str, work: str) -> list:
    for crate in ("maskjpeg-sys", "maskjpeg"):
        check_version(f"bindings/rust/{crate}/Cargo.toml", r'^version = "([^"]+)"', version)
    lzo_source = glob.glob(os.path.join(f"{build}-cross-sources", "lzo2-*"))
    if len(lzo_source) != 1:
        sys.exit(f"make_packages: LZO's source is not in {build}-cross-sources (make cross-deps)")
    lzo_source = lzo_source[0]
    # A copy outside the repository: cargo leaves out what git ignores, and
    # the build directories are ignored.
    stage = os.path.join(work, "crates")
    shutil.copytree(os.path.join(ROOT, "bindings", "rust"), stage)
    native = os.path.join(stage, "maskjpeg-sys", "native")
    shutil.copytree(os.path.join(ROOT, "include"), os.path.join(native, "include"))
    shutil.copytree(os.path.join(ROOT, "src"), os.path.join(native, "src"),
                    ignore=shutil.ignore_patterns("module.cpp", "*.def", "*.map", "*.exp"))
    os.makedirs(os.path.join(native, "lzo"))
    for name in ("minilzo/minilzo.c", "minilzo/minilzo.h", "include/lzo/lzoconf.h",
                 "include/lzo/lzodefs.h", "COPYING"):
        shutil.copy(os.path.join(lzo_source, name), os.path.join(native, "lzo"))
    shutil.copy(os.path.join(ROOT, "LICENSE"), os.path.join(stage, "maskjpeg-sys"))
    shutil.copy(os.path.join(ROOT, "LICENSE"), os.path.join(stage, "maskjpeg"))
    with open(os.path.join(native, "lzo", "VERSION"), "w") as f:
        f.write(f"minilzo of LZO {lzo}: liblzo2 {lzo} is linked into it with the bundled feature\n")
    for crate in ("maskjpeg-sys", "maskjpeg"):
        shutil.copy(os.path.join(ROOT, "bindings", "rust", "README.md"), os.path.join(stage, crate))
    # Fixed times and modes, whatever the clone's umask and checkout time.
    stamp = epoch()
    for folder, _, files in os.walk(stage):
        os.chmod(folder, 0o755)
        os.utime(folder, (stamp, stamp))
        for name in files:
            os.chmod(os.path.join(folder, name), 0o644)
            os.utime(os.path.join(folder, name), (stamp, stamp))
    # The dependencies are resolved as a user's cargo would, from a registry:
    # Debian's crates (pkg-config, cc) and each crate just packaged.
    registry = os.path.join(work, "registry")
    config = os.path.join(work, "cargo-config.toml")
    with open(config, "w") as f:
        f.write('[source.crates-io]\nreplace-with = "packaged"\n'
                f'[source.packaged]\ndirectory = "{registry}"\n')
    os.makedirs(registry)
    for crate in glob.glob(os.path.join(DEBIAN_CRATES, "*")):
        os.symlink(crate, os.path.join(registry, os.path.basename(crate)))
    env = dict(os.environ, CARGO_HOME=os.path.join(work, "cargo-home"),
               CARGO_TARGET_DIR=os.path.join(work, "target"))
    os.makedirs(env["CARGO_HOME"])
    shutil.copy(config, os.path.join(env["CARGO_HOME"], "config.toml"))
    outs = []
    for crate in ("maskjpeg-sys", "maskjpeg"):
        run("cargo", "package", "--offline", "--no-verify", "--allow-dirty", "--quiet",
            "--manifest-path", os.path.join(stage, crate, "Cargo.toml"), env=env)
        packaged = os.path.join(env["CARGO_TARGET_DIR"], "package", f"{crate}-{version}.crate")
        out = os.path.join(dist, f"{crate}-{version}.crate")
        shutil.copy(packaged, out + ".tmp")
        os.replace(out + ".tmp", out)
        outs.append(out)
        unpack_crate(out, registry)
    return outs


def unpack_crate(crate: str, registry: str) -> None:
    """Unpacks a .crate into a cargo directory registry, with the checksum file
    that such a registry needs."""
    with tarfile.open(crate) as archive:
        archive.extractall(registry)
        top = archive.getnames()[0].split("/")[0]
    digest = hashlib.sha256(read(crate)).hexdigest()
    with open(os.path.join(registry, top, ".cargo-checksum.json"), "w") as f:
        f.write('{"files":{},"package":"%s"}' % digest)


# --- Go -----------------------------------------------------------------

def go(build: str, dist: str, version: str, lzo: str, work: str) -> str:
    source = os.path.join(ROOT, "bindings", "go")
    prefix = f"{GO_MODULE}@v{version}/"
    entries = [(prefix + "LICENSE", read(os.path.join(ROOT, "LICENSE")))]
    for name in sorted(os.listdir(source)):
        entries.append((prefix + name, read(os.path.join(source, name))))
    out = os.path.join(dist, f"maskjpeg-go-{version}.zip")
    write_zip(out, entries)
    return out


KINDS = {"dotnet": dotnet, "java": java, "rust": rust, "go": go}
# The names each kind writes, whatever the version: one of another version,
# left from an earlier build, is removed, so that it does not stand in
# DIST_DIR (and its checksums) as part of this release.
WRITES = {"dotnet": ["Maskjpeg.*.nupkg"], "java": ["maskjpeg-*.jar", "maskjpeg-*.pom"],
          "rust": ["maskjpeg-*.crate"], "go": ["maskjpeg-go-*.zip"]}


def main() -> int:
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build, dist = sys.argv[1], os.path.abspath(sys.argv[2])
    kinds = sys.argv[3:] or list(KINDS)
    if not set(kinds) <= set(KINDS):
        sys.exit(f"make_packages: no such package kind: {sorted(set(kinds) - set(KINDS))}")
    version = header_version()
    os.makedirs(dist, exist_ok=True)
    lzo = lzo_version(build)
    for kind in kinds:
        with tempfile.TemporaryDirectory(prefix=f"maskjpeg-{kind}-") as work:
            made = KINDS[kind](build, dist, version, lzo, work)
        made = made if isinstance(made, list) else [made]
        for pattern in WRITES[kind]:
            for stale in set(glob.glob(os.path.join(dist, pattern))) - set(made):
                os.remove(stale)
        for path in made:
            print(f"{os.path.relpath(path)}: {os.path.getsize(path)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
