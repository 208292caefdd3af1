#!/usr/bin/env python3
"""Lists the tests that CTest did not run, each with its reason, from the
JUnit files of the runs (ctest --output-junit Testing/junit.xml).

A test's reason is the "skipped: REASON" line it printed, or the message
GoogleTest printed after "Skipped"; a disabled test says so.
usage: skipped_tests.py JUNIT_FILE...   (prints "BUILD_DIR: TEST: REASON",
BUILD_DIR followed by WAY for a file junit-WAY.xml)
"""
import os
import sys
import xml.etree.ElementTree as ET


def reason(case) -> str:
    if case.get("status") == "disabled":
        return "disabled"
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    for line in lines:
        if line.startswith("skipped: "):
            return line[len("skipped: "):]
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines) and lines[i + 1]:
            return lines[i + 1]
    shown = [line for line in lines if line]
    skipped = case.find("skipped")
    return shown[-1] if shown else (skipped.get("message") if skipped is not None else "no reason given")


def main() -> int:
    for path in sys.argv[1:]:
        try:
            root = ET.parse(path).getroot()
        except (OSError, ET.ParseError) as error:
            print(f"{path}: unreadable ({error})")
            continue
        build = os.path.relpath(os.path.dirname(os.path.dirname(os.path.abspath(path))))
        name = os.path.basename(path)
        if name.startswith("junit-") and name.endswith(".xml"):
            build += " " + name[len("junit-"):-len(".xml")]
        for case in root.iter("testcase"):
            if case.get("status") in ("notrun", "disabled"):
                print(f"{build}: {case.get('name')}: {reason(case)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
