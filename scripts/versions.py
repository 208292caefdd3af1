"""Where this tree names its own version, for the writer
(scripts/set_version.py) and the check (tests/docs/versions_test.py), so
that both know the same places.

The version itself is include/maskjpeg.h's. The files that carry a copy
are the ones whose tool needs a literal: the pom, both Cargo.toml files
and the dependency between them, the examples' and harnesses' manifests,
the file names and install lines the documents show, the newest entry of
debian/changelog and the newest heading of CHANGELOG.md. Everything else
reads the header when it is built (CMake, setup.py, build_npm.mjs,
make_packages.py, make_deb.sh, the man page through CMake).
"""
import os
import re
import subprocess

V = r"(\d+\.\d+\.\d+)"
# What names a version of ours, each with the version as its one group.
PATTERNS = [
    # file names: maskjpeg-VERSION.tar.gz, maskjpeg-npm-VERSION.tgz, a crate's folder and the like
    rf"maskjpeg(?:-npm|-go|-sys|-tools)?-{V}(?:[.-]|\b)",
    rf"libmaskjpeg\.so\.{V}",
    rf"_{V}_[a-z0-9]+\.deb",  # the Debian packages: libmaskjpeg1_VERSION_amd64.deb
    rf"Maskjpeg\.{V}(?:\.nupkg|/)",  # the NuGet package and the folder nuget installs it into
    rf"Maskjpeg -Version {V}",
    rf"Maskjpeg --version {V}",
    rf"maskjpeg\.org/maskjpeg(?:@| )v{V}",  # the Go module, required or fetched
    rf"\bv{V}\.(?:zip|mod|info)\b",  # a Go proxy's files
    rf'"Version": ?"v{V}"',
    rf"^echo v{V} ",
    rf"<artifactId>maskjpeg</artifactId>\s*<version>{V}</version>",
    rf'"maskjpeg": "\^?{V}"',
    rf'maskjpeg(?:-sys)? = \{{ version = "=?{V}"',
    rf'maskjpeg(?:-sys)? = "=?{V}"',
    rf"\bmaskjpeg(?:-sys)?(?:==|@|:){V}",  # pip, npm, cargo and Maven coordinates
]
# Manifests whose own version field is ours.
OWN_VERSION = {
    "bindings/java/pom.xml": rf"^  <version>{V}</version>",
    "bindings/rust/maskjpeg/Cargo.toml": rf'^version = "{V}"',
    "bindings/rust/maskjpeg-sys/Cargo.toml": rf'^version = "{V}"',
}
# Older versions stay in the two changelogs' history; their newest entries
# are handled on their own.
HISTORY = {"CHANGELOG.md", "debian/changelog"}
TEXT = (".md", ".toml", ".xml", ".json", ".mod", ".txt", ".py", ".sh", ".mjs", ".cs", ".java",
        ".go", ".rs", ".h", ".c", ".cpp", ".in", ".cmake", ".html")
HEADER = "include/maskjpeg.h"
# "## 1.0.1 (2026-12-13, commit 2635b45)": a released version's heading;
# "## X.Y.Z (unreleased)" one still being made.
RELEASED = re.compile(r"^## (\d+\.\d+\.\d+) \((\d{4}-\d\d-\d\d), commit ([0-9a-f]{7,40})\)", re.M)
NEWEST_HEADING = re.compile(r"^## (\S+)(.*)$", re.M)
DEBIAN_ENTRY = re.compile(r"^maskjpeg \(([^)]+)\)", re.M)


def read(root, name):
    with open(os.path.join(root, name), encoding="utf-8") as f:
        return f.read()


def header_version(root):
    text = read(root, HEADER)
    return ".".join(re.search(rf"#define MASKJPEG_VERSION_{part} (\d+)", text).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def tracked(root):
    """The tree's files: git's list in a checkout, else (a release tarball)
    every file outside build and dependency folders."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout:
        return [name for name in listed.stdout.split("\0") if name]
    skip = ("build", "dist", "node_modules", "target", ".")
    names = []
    for top, dirs, found in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(skip)]
        names += [os.path.relpath(os.path.join(top, f), root) for f in found]
    return sorted(names)


def copies(root):
    """Each file that may name our version, with its text: tracked text
    files but the changelogs and lock files."""
    for name in tracked(root):
        if name in HISTORY or "package-lock" in name or not name.endswith(TEXT):
            continue
        path = os.path.join(root, name)
        if os.path.isfile(path) and not os.path.islink(path):
            yield name, read(root, name)


def places(name, body):
    """Every (start, end) of a version of ours in one file's text."""
    found = []
    for pattern in PATTERNS:
        found += [m.span(1) for m in re.finditer(pattern, body, re.M)]
    if name in OWN_VERSION:
        m = re.search(OWN_VERSION[name], body, re.M)
        if m:
            found.append(m.span(1))
    return sorted(set(found))


def released(root):
    """{version: (date, commit)} of every dated heading of CHANGELOG.md."""
    return {m.group(1): (m.group(2), m.group(3)) for m in RELEASED.finditer(read(root, "CHANGELOG.md"))}
