"""The version writer and the release's first step, on a scratch copy of
the tree (its files, a fresh git repository; nothing is built):

- scripts/set_version.py with another version leaves a tree that the
  version check (versions_test.py) passes, and a file it missed, or one
  naming the version in a form nobody writes, fails that check;
- scripts/release.sh --prepare-only dates the heading with the commit it
  was made from, commits, and make bench-compare takes that commit as the
  latest release; run again it writes nothing, and once a commit follows
  the release it refuses to build that version from it;
- the next version after a release gets an unreleased heading above it.
usage: set_version_test.py SOURCE_DIR"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import versions  # noqa: E402
import versions_test  # noqa: E402

GIT_ENV = {"GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@example.org", "GIT_COMMITTER_NAME": "t",
           "GIT_COMMITTER_EMAIL": "t@example.org", "GIT_CONFIG_GLOBAL": os.devnull,
           "GIT_CONFIG_NOSYSTEM": "1"}
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAILED: {what}")


def run(copy, *args):
    env = dict(os.environ, **GIT_ENV)
    return subprocess.run(list(args), cwd=copy, env=env, capture_output=True, text=True)


def git(copy, *args):
    done = run(copy, "git", *args)
    if done.returncode:
        sys.exit(f"git {' '.join(args)}: {done.stderr}")
    return done.stdout.strip()


def other_versions(version):
    """Two versions far after this tree's, so that neither is released, nor
    is likely to be some other software's version the documents name."""
    major, minor, patch = (int(n) for n in version.split("."))
    return f"{major + 40}.{minor}.{patch + 17}", f"{major + 40}.{minor}.{patch + 18}"


def main(src):
    old = versions.header_version(src)
    new, after = other_versions(old)
    scratch = tempfile.mkdtemp(prefix="set_version_test.")
    try:
        copy = os.path.join(scratch, "tree")
        listed = [name for name in subprocess.run(
            ["git", "-C", src, "ls-files", "-z", "-co", "--exclude-standard"],
            capture_output=True, text=True).stdout.split("\0") if name]
        for name in listed or versions.tracked(src):
            if os.path.isfile(os.path.join(src, name)):
                os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
                shutil.copy2(os.path.join(src, name), os.path.join(copy, name), follow_symlinks=False)
        git(copy, "init", "-q")
        git(copy, "add", "-A")
        git(copy, "commit", "-q", "-m", "the tree as it is")
        python = sys.executable

        # The writer, then the check on what it wrote.
        wrote = run(copy, python, "scripts/set_version.py", new)
        expect(wrote.returncode == 0, f"set_version.py {new}: {wrote.stdout}{wrote.stderr}")
        version, wrong = versions_test.check(copy)
        expect(version == new and not wrong, f"the check after writing {new}: {version}, {wrong}")
        expect(f"## {new} (unreleased)" in versions.read(copy, "CHANGELOG.md"),
               "the newest heading is unreleased")
        git(copy, "commit", "-q", "-a", "-m", f"version {new}")

        # Faults the check must catch: a copy left behind, and the version in
        # a form no place covers (which the writer would leave behind next).
        faults = [("bindings/java/pom.xml", f"<version>{new}</version>", f"<version>{old}</version>",
                   "bindings/java/pom.xml"),
                  ("bindings/rust/maskjpeg/Cargo.toml", f'version = "={new}"', f'version = "={old}"',
                   "bindings/rust/maskjpeg/Cargo.toml:"),
                  ("README.md", "\n", f"\n```sh\nconda install maskjpeg={new}\n```\n", "README.md:"),
                  ("examples/go/go.mod", "\n", f"\n// maskjpeg {new}\n", "examples/go/go.mod:"),
                  ("debian/changelog", f"maskjpeg ({new})", f"maskjpeg ({old})", "debian/changelog")]
        for name, before, instead, reported in faults:
            text = versions.read(copy, name)
            with open(os.path.join(copy, name), "w", encoding="utf-8") as f:
                f.write(text.replace(before, instead, 1))
            _, wrong = versions_test.check(copy)
            expect(any(line.startswith(reported) for line in wrong),
                   f"the check misses {instead.strip()!r} in {name}: {wrong}")
            git(copy, "checkout", "-q", "--", name)

        # The release's first step: the heading dated and naming the commit
        # it was made from, committed; bench-compare's reference follows.
        made_from = git(copy, "rev-parse", "--short=7", "HEAD")
        cut = run(copy, "sh", "scripts/release.sh", new, os.path.join(scratch, "work"), "1",
                  "--prepare-only")
        expect(cut.returncode == 0, f"release.sh --prepare-only: {cut.stdout}{cut.stderr}")
        heading = versions.NEWEST_HEADING.search(versions.read(copy, "CHANGELOG.md")).group(0)
        expect(re.fullmatch(rf"## {re.escape(new)} \(\d{{4}}-\d\d-\d\d, commit {made_from}\)", heading),
               f"the dated heading: {heading!r}")
        expect(git(copy, "rev-parse", "HEAD~1").startswith(made_from) and
               not git(copy, "status", "--porcelain", "--untracked-files=no"),
               "the release is one commit on the one it names, with nothing left uncommitted")
        latest = run(copy, "sh", "scripts/bench_compare.sh", "--latest-release")
        expect(latest.stdout.strip() == made_from, f"bench-compare's reference: {latest.stdout}{latest.stderr}")
        _, wrong = versions_test.check(copy)
        expect(not wrong, f"the check after the release: {wrong}")
        head = git(copy, "rev-parse", "HEAD")
        again = run(copy, "sh", "scripts/release.sh", new, os.path.join(scratch, "work"), "1",
                    "--prepare-only")
        expect(again.returncode == 0 and git(copy, "rev-parse", "HEAD") == head and
               "nothing to write" in again.stdout, f"a released version again: {again.stdout}{again.stderr}")
        with open(os.path.join(copy, "NOTES"), "w") as f:
            f.write("a change after the release\n")
        git(copy, "add", "NOTES")
        git(copy, "commit", "-q", "-m", "after the release")
        later = run(copy, "sh", "scripts/release.sh", new, os.path.join(scratch, "work"), "1",
                    "--prepare-only")
        expect(later.returncode != 0 and "commits since" in later.stdout,
               f"{new} again with a commit after it: {later.stdout}{later.stderr}")
        head = git(copy, "rev-parse", "HEAD")
        earlier = min(set(versions.released(copy)) - {new})
        refused = run(copy, python, "scripts/set_version.py", earlier)
        expect(refused.returncode != 0 and "was released" in refused.stderr and
               git(copy, "rev-parse", "HEAD") == head and
               not git(copy, "status", "--porcelain", "--untracked-files=no"),
               f"{earlier}, released before, written again: {refused.stdout}{refused.stderr}")

        # The next version: an unreleased heading above the released one.
        bump = run(copy, python, "scripts/set_version.py", after)
        text = versions.read(copy, "CHANGELOG.md")
        expect(bump.returncode == 0 and text.index(f"## {after} (unreleased)") <
               text.index(f"## {new} ("), f"the heading of {after}: {bump.stdout}{bump.stderr}")
        debian = versions.read(copy, "debian/changelog")
        expect(debian.index(f"maskjpeg ({after})") < debian.index(f"maskjpeg ({new})"),
               "debian/changelog: a new entry above the released one")
        _, wrong = versions_test.check(copy)
        expect(not wrong, f"the check after writing {after}: {wrong}")
    finally:
        shutil.rmtree(scratch)
    if not failures:
        print(f"{new} and then {after} written, {new} released in a scratch copy; the check holds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
