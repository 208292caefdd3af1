"""Every place that names this tree's version says the header's: the
package manifests (the pom, the crates and the dependency between them),
the examples' and harnesses' requirements, the file names the documents
show, the install lines by name and version in the bindings' READMEs, the newest Debian changelog entry and the newest CHANGELOG.md heading.
Older versions may appear only in the two changelogs' history.
usage: versions_test.py SOURCE_DIR"""
import os
import re
import subprocess
import sys

# What names a version of ours, each with the version as its one group.
PATTERNS = [
    r"maskjpeg(?:-npm|-go|-sys)?-(\d+\.\d+\.\d+)(?:[.-]|\b)",  # file names: maskjpeg-VERSION.tar.gz and the like
    r"libmaskjpeg\.so\.(\d+\.\d+\.\d+)",
    r"Maskjpeg\.(\d+\.\d+\.\d+)\.nupkg",
    r"maskjpeg\.org/maskjpeg(?:@| )v(\d+\.\d+\.\d+)",
    r'"maskjpeg": "\^?(\d+\.\d+\.\d+)"',
    r'maskjpeg(?:-sys)? = \{ version = "=?(\d+\.\d+\.\d+)"',
    r'maskjpeg(?:-sys)? = "=?(\d+\.\d+\.\d+)"',
    # the install lines by name: pip, npm and cargo, NuGet, Maven
    r"\bmaskjpeg(?:==|@)(\d+\.\d+\.\d+)",
    r"\bMaskjpeg -+[Vv]ersion (\d+\.\d+\.\d+)",
    r"<artifactId>maskjpeg</artifactId>\s*<version>(\d+\.\d+\.\d+)</version>",
]
# Manifests whose own version field is ours.
OWN_VERSION = {
    "bindings/java/pom.xml": r"^  <version>([^<]+)</version>",
    "bindings/rust/maskjpeg/Cargo.toml": r'^version = "([^"]+)"',
    "bindings/rust/maskjpeg-sys/Cargo.toml": r'^version = "([^"]+)"',
}
HISTORY = {"CHANGELOG.md", "debian/changelog"}
TEXT = (".md", ".toml", ".xml", ".json", ".mod", ".txt", ".py", ".sh", ".mjs", ".cs", ".java",
        ".go", ".rs", ".h", ".c", ".cpp", ".in", ".cmake", ".html")


def tracked(src):
    """The tree's files: git's list in a checkout, else (a release tarball)
    every file outside build and dependency folders."""
    listed = subprocess.run(["git", "-C", src, "ls-files"], capture_output=True, text=True)
    if listed.returncode == 0 and listed.stdout:
        return listed.stdout.split()
    skip = ("build", "dist", "node_modules", "target", ".")
    names = []
    for top, dirs, found in os.walk(src):
        dirs[:] = [d for d in dirs if not d.startswith(skip)]
        names += [os.path.relpath(os.path.join(top, f), src) for f in found]
    return names


def main(src):
    with open(os.path.join(src, "include", "maskjpeg.h"), encoding="utf-8") as header:
        text = header.read()
    version = ".".join(re.search(rf"#define MASKJPEG_VERSION_{part} (\d+)", text).group(1)
                       for part in ("MAJOR", "MINOR", "PATCH"))
    files = tracked(src)
    wrong = []
    for name in files:
        if name in HISTORY or "package-lock" in name or not name.endswith(TEXT):
            continue
        path = os.path.join(src, name)
        if not os.path.isfile(path):
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            body = f.read()
        for pattern in PATTERNS:
            for m in re.finditer(pattern, body):
                if m.group(1) != version:
                    line = body.count("\n", 0, m.start()) + 1
                    wrong.append(f"{name}:{line}: {m.group(0).strip()}")
        if name in OWN_VERSION:
            m = re.search(OWN_VERSION[name], body, re.M)
            if not m or m.group(1) != version:
                wrong.append(f"{name}: its version is {m and m.group(1)}")
    with open(os.path.join(src, "debian", "changelog"), encoding="utf-8") as f:
        newest = re.match(r"maskjpeg \(([^)]+)\)", f.read())
    if not newest or newest.group(1) != version:
        wrong.append(f"debian/changelog: its newest entry is {newest and newest.group(1)}")
    with open(os.path.join(src, "CHANGELOG.md"), encoding="utf-8") as f:
        heading = re.search(r"^## (\S+)", f.read(), re.M)
    if not heading or heading.group(1) != version:
        wrong.append(f"CHANGELOG.md: its newest heading is {heading and heading.group(1)}")
    for line in wrong:
        print(f"{line}: not the header's {version}")
    if not wrong:
        print(f"every place that names the version says {version}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
