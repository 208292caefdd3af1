"""Writes a version into the tree: include/maskjpeg.h, and every file that
must hold it as a literal (scripts/versions.py lists the places).

    set_version.py VERSION [--release COMMIT [--date YYYY-MM-DD]] [--root DIR]

CHANGELOG.md: the newest heading, when still unreleased, takes VERSION;
when it is a released one, a new `## VERSION (unreleased)` heading goes
above it. debian/changelog likewise: its newest entry is renamed while its
version is unreleased, else a new entry goes on top. With --release, the
heading is dated and names COMMIT, `## VERSION (DATE, commit COMMIT)`
(the heading make bench-compare takes its reference from), and the Debian
entry is dated the same day. Writing the version a tree already has
changes nothing. A version already released cannot be written again.
"""
import argparse
import datetime
import os
import re
import shutil
import sys

import versions


def write(root, name, text):
    path = os.path.join(root, name)
    with open(path, encoding="utf-8") as f:
        if f.read() == text:
            return False
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    shutil.copymode(path, path + ".tmp")  # an executable file stays one
    os.replace(path + ".tmp", path)
    return True


def header(text, version):
    for part, number in zip(("MAJOR", "MINOR", "PATCH"), version.split(".")):
        text = re.sub(rf"^(#define MASKJPEG_VERSION_{part}) \d+", rf"\g<1> {number}", text, flags=re.M)
    return text


def copy(name, body, version):
    out, last = [], 0
    for start, end in versions.places(name, body):
        out += [body[last:start], version]
        last = end
    return "".join(out + [body[last:]])


def changelog(text, version, release):
    newest = versions.NEWEST_HEADING.search(text)
    if not newest:
        sys.exit("set_version: CHANGELOG.md has no version heading")
    heading = f"## {version} ({release})" if release else f"## {version} (unreleased)"
    if versions.RELEASED.match(newest.group(0)):
        if newest.group(1) == version:
            return text
        return text[:newest.start()] + heading + "\n\n" + text[newest.start():]
    return text[:newest.start()] + heading + text[newest.end():]


def debian(text, version, done, when, releasing):
    """The newest entry renamed while its version is unreleased, else a new
    entry on top. A new entry, or the one being released, is dated WHEN."""
    newest = versions.DEBIAN_ENTRY.search(text)
    entry_end = text.index("\n -- ", newest.start())
    trailer_end = text.index("\n", entry_end + 1)
    trailer = text[entry_end:trailer_end]
    dated = re.sub(r"  [A-Z][a-z]{2}, .*$", "  " + when.strftime("%a, %d %b %Y %H:%M:%S +0000"), trailer)
    if newest.group(1) == version or newest.group(1) not in done:
        return (text[:newest.start()] + f"maskjpeg ({version})" + text[newest.end():entry_end]
                + (dated if releasing else trailer) + text[trailer_end:])
    return (f"maskjpeg ({version}) unstable; urgency=medium\n\n"
            f"  * New upstream version; see CHANGELOG.md.\n{dated}\n\n" + text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("version")
    parser.add_argument("--release", metavar="COMMIT", help="date the heading and name COMMIT")
    parser.add_argument("--date", help="the release's day, YYYY-MM-DD (default: today, UTC)")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args()
    root, version = args.root, args.version
    if not re.fullmatch(r"\d+\.\d+\.\d+", version):
        sys.exit(f"set_version: '{version}' is not MAJOR.MINOR.PATCH")
    done = versions.released(root)
    if version in done and (args.release or version != versions.header_version(root)):
        sys.exit(f"set_version: {version} was released on {done[version][0]} (commit {done[version][1]})")
    when = datetime.datetime.now(datetime.timezone.utc)
    if args.date:
        when = datetime.datetime.combine(datetime.date.fromisoformat(args.date), datetime.time(12))
    release = None
    if args.release:
        if not re.fullmatch(r"[0-9a-f]{7,40}", args.release):
            sys.exit(f"set_version: '{args.release}' is not a commit id")
        release = f"{when.date().isoformat()}, commit {args.release}"

    changed = []
    for name, body in versions.copies(root):
        if write(root, name, copy(name, body, version)):
            changed.append(name)
    if write(root, versions.HEADER, header(versions.read(root, versions.HEADER), version)):
        changed.append(versions.HEADER)
    if write(root, "CHANGELOG.md", changelog(versions.read(root, "CHANGELOG.md"), version, release)):
        changed.append("CHANGELOG.md")
    if write(root, "debian/changelog", debian(versions.read(root, "debian/changelog"), version, done,
                                              when, bool(release))):
        changed.append("debian/changelog")
    for name in sorted(set(changed)):
        print(f"wrote {version} into {name}")
    if not changed:
        print(f"the tree says {version} already")


if __name__ == "__main__":
    main()
