"""The facts that must be written twice, held equal: the exit statuses of
the command line, in the README's table and in the manual page (which is
installed, so it cannot link to the README).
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


def main(src):
    readme = readme_statuses(read(src, "README.md"))
    manual = manual_statuses(read(src, "tools/maskjpeg.1.in"))
    if readme != manual or not readme:
        print(f"exit statuses: README.md has {readme}, tools/maskjpeg.1.in {manual}")
        return 1
    print(f"exit statuses {readme} in the README and the manual page")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
