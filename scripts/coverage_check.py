#!/usr/bin/env python3
"""Line and branch coverage of src/ from one or more gcc --coverage builds.

usage: coverage_check.py [--check] BUILD_DIR...

Reads the counts of the library's own objects (the maskjpeg_objects and
maskjpeg_rewrite_objects targets, what the library is made of) through
gcov's JSON, adds up the builds' counts line by line, and prints a table of
line and branch coverage for each file of src/ that was compiled here.

With --check it fails when a line compiled here was never run, or when a
branch was not taken both ways, unless the line carries a marker,
`// coverage: REASON`, saying why it cannot be reached on this platform or
configuration. A marker must give a reason, and must stand on a line that
needs it: one on a line fully covered (or one gcc compiled no code for) is
refused, so that markers cannot outlive what they explain.

Branches on exception edges are left out: the library is compiled with
-fno-exceptions, so none arise in it, and the check says so if one does.
"""
import gzip
import json
import os
import re
import subprocess
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src") + os.sep
OBJECT_DIRS = ("CMakeFiles/maskjpeg_objects.dir", "CMakeFiles/maskjpeg_rewrite_objects.dir")
MARKER = re.compile(r"//\s*coverage:(.*)$")


def gcov_reports(build):
    """gcov's JSON report of every .gcda of the library's objects in build."""
    for objdir in OBJECT_DIRS:
        for dirpath, _, files in os.walk(os.path.join(build, objdir)):
            for name in sorted(files):
                if name.endswith(".gcda"):
                    out = subprocess.run(
                        ["gcov", "--json-format", "--stdout", "--branch-probabilities",
                         os.path.abspath(os.path.join(dirpath, name))],
                        cwd=build, check=True, capture_output=True).stdout
                    # One JSON document a line, one per data file.
                    for doc in out.splitlines():
                        if doc.strip():
                            yield json.loads(doc)


def merge(builds):
    """{file: {line: [count, {branch_count: [taken per branch]}]}}: the
    counts of every build and every instance of an inline or template
    function added up. A line's branches are added up among instances that
    have as many (a kernel cap can fold a condition in one build and not
    in another); each such group must be covered on its own."""
    lines = defaultdict(dict)
    throws = 0
    for build in builds:
        for report in gcov_reports(build):
            for f in report["files"]:
                path = os.path.normpath(os.path.join(report["current_working_directory"], f["file"]))
                if not path.startswith(SRC):
                    continue
                for line in f["lines"]:
                    entry = lines[path].setdefault(line["line_number"], [0, {}])
                    entry[0] += line["count"]
                    branches = [b for b in line["branches"] if not b["throw"]]
                    throws += len(line["branches"]) - len(branches)
                    if branches:
                        taken = entry[1].setdefault(len(branches), [0] * len(branches))
                        for i, b in enumerate(branches):
                            taken[i] += b["count"]
    return lines, throws


def markers(path):
    """{line: reason} of the file's coverage markers."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            m = MARKER.search(text)
            if m:
                found[number] = m.group(1).strip()
    return found


def main(argv):
    check = "--check" in argv
    builds = [a for a in argv if a != "--check"]
    if not builds:
        sys.exit(__doc__)
    lines, throws = merge(builds)
    failures = []
    if throws:
        failures.append(f"{throws} exception edges in the library's objects, built without exceptions")
    rows = []
    totals = [0, 0, 0, 0]
    for path in sorted(lines):
        rel = os.path.relpath(path, ROOT)
        marks = markers(path)
        run = branches = taken = 0
        used = set()
        for number, (count, groups) in sorted(lines[path].items()):
            missed = []
            if count == 0:
                missed.append("never run")
            else:
                run += 1
            for group in groups.values():
                branches += len(group)
                taken += sum(1 for c in group if c)
                not_taken = sum(1 for c in group if not c)
                if not_taken and count:
                    missed.append(f"{not_taken} of {len(group)} branches never taken")
            if not missed:
                continue
            if number in marks and marks[number]:
                used.add(number)
                continue
            failures.append(f"{rel}:{number}: " + ", ".join(missed))
        for number, reason in sorted(marks.items()):
            if not reason:
                failures.append(f"{rel}:{number}: coverage marker without a reason")
            elif number not in used:
                failures.append(f"{rel}:{number}: coverage marker on a line that needs none "
                                "(fully covered, or no code)")
        n = len(lines[path])
        totals = [totals[0] + run, totals[1] + n, totals[2] + taken, totals[3] + branches]
        rows.append((rel, run, n, taken, branches))
    # Marked files never compiled here are not measured (another
    # architecture's kernels): their own builds run them.
    measured = {os.path.relpath(p, ROOT) for p in lines}
    rows.append(("total", *totals))
    pct = lambda a, b: f"{100.0 * a / b:5.1f}%" if b else "    -"
    print(f"{'file':40} {'lines':>13} {'':6} {'branches':>13} {'':6}")
    for rel, run, n, taken, branches in rows:
        print(f"{rel:40} {run:6}/{n:<6} {pct(run, n)} {taken:6}/{branches:<6} {pct(taken, branches)}")
    unmeasured = []
    for dirpath, _, files in os.walk(os.path.join(ROOT, "src")):
        for name in files:
            rel = os.path.relpath(os.path.join(dirpath, name), ROOT)
            if name.endswith((".cpp", ".h")) and rel not in measured:
                unmeasured.append(rel)
    if unmeasured:
        print("no code compiled here: " + " ".join(sorted(unmeasured)))
    if check:
        for failure in failures:
            print(failure, file=sys.stderr)
        if failures:
            print(f"coverage: {len(failures)} lines or markers to see to", file=sys.stderr)
            return 1
        print("coverage: every line run and every branch taken both ways or marked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
