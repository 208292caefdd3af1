"""Every place that names this tree's version says the header's: the
package manifests (the pom, the crates and the dependency between them),
the examples' and harnesses' requirements, the file names and install
lines the documents show, the newest Debian changelog entry and the
newest CHANGELOG.md heading (scripts/versions.py lists the places, which
scripts/set_version.py writes). The header's version written anywhere
else in a form no place covers fails too, since set_version.py would leave
it behind at the next bump: anywhere in a manifest or source file, and in
a document's code (a fenced block or a `span`), where commands and file
names are; a document's prose may name a version as history ("from X.Y.Z
on"). Older versions may appear only in the two changelogs' history.
usage: versions_test.py SOURCE_DIR"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import versions  # noqa: E402


def code_spans(name, body):
    """Where a document's code is: fenced blocks and `spans`; for any other
    file, all of it."""
    if not name.endswith(".md"):
        return [(0, len(body))]
    fenced = [m.span() for m in re.finditer(r"^```.*?^```", body, re.M | re.S)]
    inline = [m.span() for m in re.finditer(r"`[^`\n]+`", body)]
    return fenced + inline


def check(src):
    """Each disagreement, as a line to print."""
    version = versions.header_version(src)
    bare = re.compile(rf"(?<![\w.]){re.escape(version)}(?!\.?\d)")
    wrong = []
    for name, body in versions.copies(src):
        found = versions.places(name, body)
        for start, end in found:
            if body[start:end] != version:
                line = body.count("\n", 0, start) + 1
                wrong.append(f"{name}:{line}: {body[start:end]}, not the header's {version}")
        code = code_spans(name, body)
        for m in bare.finditer(body):
            if not any(start <= m.start() and m.end() <= end for start, end in found) and \
                    any(start <= m.start() and m.end() <= end for start, end in code):
                line = body.count("\n", 0, m.start()) + 1
                wrong.append(f"{name}:{line}: names {version} in a form scripts/versions.py does not know")
        if name in versions.OWN_VERSION and not re.search(versions.OWN_VERSION[name], body, re.M):
            wrong.append(f"{name}: no version field")
    newest = versions.DEBIAN_ENTRY.search(versions.read(src, "debian/changelog"))
    if not newest or newest.group(1) != version:
        wrong.append(f"debian/changelog: its newest entry is {newest and newest.group(1)}, "
                     f"not the header's {version}")
    heading = versions.NEWEST_HEADING.search(versions.read(src, "CHANGELOG.md"))
    if not heading or heading.group(1) != version:
        wrong.append(f"CHANGELOG.md: its newest heading is {heading and heading.group(1)}, "
                     f"not the header's {version}")
    return version, wrong


def main(src):
    version, wrong = check(src)
    for line in wrong:
        print(line)
    if not wrong:
        print(f"every place that names the version says {version}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
