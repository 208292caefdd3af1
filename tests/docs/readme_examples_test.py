"""The snippets of docs/hosts.md for other languages are taken from
examples/: each of its blocks in those languages must appear, line for line
(indentation aside), in one of that language's examples, up to the C++
section, and each of those examples must be quoted at least once. Each
snippet is whole: its brackets close. The README's first calls in those
languages are lines of one example each, in its order (a line's trailing
comment aside), so that what it shows is what make test runs.
usage: readme_examples_test.py SOURCE_DIR"""
import os
import re
import sys

EXAMPLES = {
    "csharp": ["csharp/Program.cs"],
    "java": ["java/DecodeAndRepair.java"],
    "js": ["node/decode_and_repair.js", "npm-node/decode_and_repair.mjs", "npm-page/app.mjs"],
    "html": ["npm-page/index.html"],
    "rust": ["rust/src/main.rs"],
    "go": ["go/main.go"],
}


def stripped(lines):
    return [line.strip() for line in lines]


def read(src, name):
    with open(os.path.join(src, "examples", name), encoding="utf-8") as example:
        return example.read()


def contains(have, want):
    return any(have[i:i + len(want)] == want for i in range(len(have) - len(want) + 1))


def whole(code):
    """Whether a snippet's brackets close, outside strings and comments: a
    snippet cut off mid-statement leaves one open."""
    code = re.sub(r"//[^\n]*|/\*.*?\*/", "", code, flags=re.S)
    code = re.sub(r'"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'|`[^`]*`', '""', code)
    depth = 0
    for ch in code:
        depth += ch in "([{"
        depth -= ch in ")]}"
        if depth < 0:
            return False
    return depth == 0


def without_comment(line):
    return re.sub(r"\s+//.*$", "", line).strip()


def in_order(have, want):
    """Whether the lines of want are lines of have, in their order."""
    rest = iter(have)
    return all(any(line == h for h in rest) for line in want)


def readme_calls(src):
    """The README's blocks in the examples' languages, each held to one
    example; returns the failures."""
    failures = []
    text = open(os.path.join(src, "README.md"), encoding="utf-8").read()
    for block in re.finditer(r"^```(\w+)\n(.*?)^```", text, re.S | re.M):
        language, code = block.group(1), block.group(2)
        if language not in EXAMPLES:
            continue
        want = [without_comment(line) for line in code.splitlines() if line.strip()]
        if not any(in_order([without_comment(line) for line in read(src, name).splitlines()], want)
                   for name in EXAMPLES[language]):
            failures.append("README.md, %s: not lines of %s:\n%s"
                            % (language, " or ".join(EXAMPLES[language]), code))
    return failures


def main():
    src = sys.argv[1]
    text = open(os.path.join(src, "docs", "hosts.md"), encoding="utf-8").read()
    # The sections from C++ on (its whole program, the calling conventions)
    # are tested elsewhere or are declarations only.
    text = text.split("\n## C++\n")[0]
    failures, seen = [], set()
    for block in re.finditer(r"^```(\w+)\n(.*?)^```", text, re.S | re.M):
        language, code = block.group(1), block.group(2)
        if language not in EXAMPLES:
            continue
        want = stripped(code.splitlines())
        found = [name for name in EXAMPLES[language]
                 if contains(stripped(read(src, name).splitlines()), want)]
        if not found:
            failures.append("%s: not in %s:\n%s" % (language, " or ".join(EXAMPLES[language]), code))
        if language != "html" and not whole(code):
            failures.append("%s: a snippet cut off mid-statement:\n%s" % (language, code))
        seen.update(found)
    failures += readme_calls(src)
    missing = {name for names in EXAMPLES.values() for name in names} - seen
    if missing:
        failures.append("no snippet of: " + ", ".join(sorted(missing)))
    if failures:
        sys.exit("\n".join(failures))
    print("docs/hosts.md snippets and the README's first calls found in examples/:",
          ", ".join(sorted(seen)))


main()
