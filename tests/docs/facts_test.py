"""The facts that must be written twice, held equal: the exit statuses of
the command line, in the README's table and in the manual page (which is
installed, so it cannot link to the README); the phases of make test, in
the Makefile, the README's table of their times and docs/safety.md's table
of what each shows. And the pages make bench writes keep its markers, with
no pasted log in docs/.
usage: facts_test.py SOURCE_DIR"""
import os
import re
import sys


def read(src, name):
    with open(os.path.join(src, name), encoding="utf-8") as f:
        return f.read()


def readme_statuses(text):
    section = text[text.index("| exit status | meaning |"):]
    rows = []
    for line in section.splitlines()[2:]:
        if not line.startswith("|"):
            break
        rows += [int(n) for n in re.findall(r"\d+", line.split("|")[1])]
    return sorted(rows)


def manual_statuses(text):
    section = text[text.index(".SH EXIT STATUS"):]
    section = section[:section.index(".SH", 4)]
    return sorted(int(n) for line in re.findall(r"^\.(?:B|BR) (.*)$", section, re.M)
                  for n in re.findall(r"\d+", line))


def table_phases(text):
    """The `test-PHASE` names in the first column of a table headed
    | phase | ..."""
    section = text[text.index("| phase |"):]
    phases = []
    for line in section.splitlines()[2:]:
        if not line.startswith("|"):
            break
        phases += re.findall(r"`(test-[a-z]+)`", line.split("|")[1])
    return phases


def makefile_phases(text):
    value = re.search(r"^TEST_PHASES = ((?:.*\\\n)*.*)$", text, re.M).group(1)
    return value.replace("\\", " ").split()


# The sections make bench writes (scripts/bench_page.py), by page.
BENCH_SECTIONS = {
    "docs/performance.md": ["summary", "native-portable", "native-avx2", "native-avx512", "wasm",
                            "python", "hosts"],
    "docs/archives.md": ["batch"],
}


def bench_pages(src):
    """Each page has the markers make bench writes between, and no page of
    docs/ holds a terminal's colour codes (a pasted log)."""
    wrong = []
    for page, sections in BENCH_SECTIONS.items():
        text = read(src, page)
        for section in sections:
            begin, end = f"<!-- make bench: {section} -->", f"<!-- make bench: {section} end -->"
            if text.count(begin) != 1 or text.count(end) != 1 or text.index(begin) > text.index(end):
                wrong.append(f"{page}: the markers of {section!r}")
    for name in sorted(os.listdir(os.path.join(src, "docs"))):
        if name.endswith(".md") and "\x1b[" in read(src, os.path.join("docs", name)):
            wrong.append(f"docs/{name}: terminal colour codes (a pasted log)")
    return wrong


def main(src):
    failed = 0
    for wrong in bench_pages(src):
        print(wrong)
        failed = 1
    readme_text = read(src, "README.md")
    readme = readme_statuses(readme_text)
    manual = manual_statuses(read(src, "tools/maskjpeg.1.in"))
    if readme != manual or not readme:
        print(f"exit statuses: README.md has {readme}, tools/maskjpeg.1.in {manual}")
        failed = 1
    else:
        print(f"exit statuses {readme} in the README and the manual page")
    phases = {"Makefile": makefile_phases(read(src, "Makefile")),
              "README.md": table_phases(readme_text),
              "docs/safety.md": table_phases(read(src, "docs/safety.md"))}
    if len({tuple(p) for p in phases.values()}) != 1 or not phases["Makefile"]:
        for name, listed in phases.items():
            print(f"make test's phases in {name}: {' '.join(listed)}")
        failed = 1
    else:
        print(f"make test's {len(phases['Makefile'])} phases, in one order, in {', '.join(phases)}")
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
