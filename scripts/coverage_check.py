#!/usr/bin/env python3
"""Line and branch coverage of src/ from one or more gcc --coverage builds.

usage: coverage_check.py [--check] [--only TEXT] BUILD_DIR...

Reads the counts of every object of the builds through gcov's JSON, keeps
those of src/'s lines, adds them up line by line, and prints a table of
line and branch coverage for each file of src/ that was compiled here. The
library's sources are compiled into its objects alone; its headers' inline
functions also into the tests' objects, and the linker keeps one copy of
each for a program, whichever object it comes from: so every object counts.

With --check it fails when a line compiled here was never run, or when a
branch was not taken both ways, unless the line carries a marker,
`// coverage: REASON`, saying why it cannot be reached on this platform or
configuration: at the end of that line, or as a comment of its own right
above it. A marker must give a reason, and must stand on a line that
needs it: one on a line fully covered (or one gcc compiled no code for) is
refused, so that markers cannot outlive what they explain.

--only TEXT checks only the files whose path holds TEXT (a cross build's own
architecture: --only /arm/), and prints the table of them alone. GCOV names
the gcov of the compiler that built the objects (a cross compiler's own).

Branches on exception edges are left out. The library is compiled with
-fno-exceptions, so none arise in its objects; the tests' objects have them
(GoogleTest uses exceptions) wherever an inline function of src/ is
compiled into them, and those edges are the tests' own, not the library's.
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
MARKER = re.compile(r"//\s*coverage:(.*)$")
LIBRARY_OBJECTS = ("maskjpeg_objects.dir", "maskjpeg_rewrite_objects.dir")


def gcov_reports(build):
    """(whether of the library's objects, gcov's JSON report) of every .gcda
    in build."""
    for dirpath, _, files in os.walk(build):
        library = any(part in LIBRARY_OBJECTS for part in dirpath.split(os.sep))
        for name in sorted(files):
            if name.endswith(".gcda"):
                out = subprocess.run(
                    [os.environ.get("GCOV", "gcov"), "--json-format", "--stdout", "--branch-probabilities",
                     os.path.abspath(os.path.join(dirpath, name))],
                    cwd=build, check=True, capture_output=True).stdout
                # One JSON document a line, one per data file.
                for doc in out.splitlines():
                    if doc.strip():
                        yield library, json.loads(doc)


def merge(builds):
    """{file: {line: [count, {branch_count: [taken per branch]}]}}: the
    counts of every build and every instance of an inline or template
    function added up. A line's branches are added up among instances that
    have as many (a kernel cap can fold a condition in one build and not
    in another); each such group must be covered on its own."""
    lines = defaultdict(dict)
    throws = 0
    for build in builds:
        for library, report in gcov_reports(build):
            for f in report["files"]:
                path = os.path.normpath(os.path.join(report["current_working_directory"], f["file"]))
                if not path.startswith(SRC):
                    continue
                for line in f["lines"]:
                    entry = lines[path].setdefault(line["line_number"], [0, {}])
                    entry[0] += line["count"]
                    branches = [b for b in line["branches"] if not b["throw"]]
                    if library:
                        throws += len(line["branches"]) - len(branches)
                    if branches:
                        taken = entry[1].setdefault(len(branches), [0] * len(branches))
                        for i, b in enumerate(branches):
                            taken[i] += b["count"]
    return lines, throws


def markers(path):
    """{line: (marker's line, reason)} of the file's coverage markers. A
    marker ends the line it marks, or is a comment of its own (which may run
    on over the comment lines after it) right above that line."""
    found = {}
    with open(path, encoding="utf-8") as f:
        text = f.read().splitlines()
    number = 0
    while number < len(text):
        m = MARKER.search(text[number])
        if not m:
            number += 1
            continue
        at, reason = number, m.group(1).strip()
        if text[number].lstrip().startswith("//"):
            number += 1
            while number < len(text) and text[number].lstrip().startswith("//"):
                reason += " " + text[number].lstrip()[2:].strip()
                number += 1
        found[number + 1] = (at + 1, reason.strip())
        number = max(number, at + 1)
    return found


def main(argv):
    check = "--check" in argv
    only = argv[argv.index("--only") + 1] if "--only" in argv else ""
    builds = [a for i, a in enumerate(argv)
              if a not in ("--check", "--only") and (i == 0 or argv[i - 1] != "--only")]
    if not builds:
        sys.exit(__doc__)
    lines, throws = merge(builds)
    lines = {path: counts for path, counts in lines.items() if only in path}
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
                # (A count can only be wrong, never negative, with counters
                # updated atomically; <= 0 keeps a torn one from passing.)
                taken += sum(1 for c in group if c > 0)
                not_taken = sum(1 for c in group if c <= 0)
                if not_taken and count:
                    missed.append(f"{not_taken} of {len(group)} branches never taken "
                                  f"(counts {group})")
            if not missed:
                continue
            if number in marks and marks[number][1]:
                used.add(number)
                continue
            failures.append(f"{rel}:{number}: " + ", ".join(missed))
        for number, (at, reason) in sorted(marks.items()):
            if not reason:
                failures.append(f"{rel}:{at}: coverage marker without a reason")
            elif number not in used:
                failures.append(f"{rel}:{at}: coverage marker on a line that needs none "
                                f"(line {number}: fully covered, or no code)")
        n = len(lines[path])
        totals = [totals[0] + run, totals[1] + n, totals[2] + taken, totals[3] + branches]
        rows.append((rel, run, n, taken, branches))
    # Files with no code compiled here (another architecture's kernels, or
    # tables and declarations alone) are not measured.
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
            if name.endswith((".cpp", ".h")) and only in os.sep + rel and rel not in measured:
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
