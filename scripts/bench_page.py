"""Writes make bench's tables into a page, between its markers, so that the
page's prose never restates a number: every figure it shows is the last
run's.

    bench_page.py PAGE SECTION NOTE < OUTPUT
        The markdown tables of OUTPUT (its lines that start with "|"), and
        the lines that say whether a target was met, replace what lies
        between "<!-- make bench: SECTION -->" and
        "<!-- make bench: SECTION end -->" in PAGE, under NOTE (one line:
        what was run, when, where).
    bench_page.py PAGE --summary
        Rewrites the section "summary" from the tables the page holds now:
        per kernel family (sections "native-FAMILY"), the targets met and
        each one missed; per binding (section "hosts"), the range of its
        calls' ratios to the C call.

A section whose markers are missing is an error: the page decides where
each table goes.
"""
import re
import sys


def markers(section):
    return f"<!-- make bench: {section} -->", f"<!-- make bench: {section} end -->"


def replace(page, section, body):
    begin, end = markers(section)
    start, stop = page.find(begin), page.find(end)
    if start < 0 or stop < start:
        sys.exit(f"bench_page: the page has no markers for {section!r}: {begin} ... {end}")
    return page[:start + len(begin)] + "\n" + body.rstrip("\n") + "\n" + page[stop:]


def section_text(page, section):
    begin, end = markers(section)
    start, stop = page.find(begin), page.find(end)
    return page[start + len(begin):stop] if 0 <= start < stop else ""


def tables(output):
    """The tables and the verdict lines of a benchmark's output, blank lines
    kept between tables; colour codes and everything else dropped."""
    kept, blank = [], False
    for line in re.sub(r"\x1b\[[0-9;]*m", "", output).splitlines():
        if line.startswith("|") or re.search(r": (met|MISSED)\b", line):
            if blank and kept:
                kept.append("")
            kept.append(line.rstrip())
            blank = False
        else:
            blank = True
    return "\n".join(kept)


def rows(text):
    """The rows of the first table in text, as dicts by column name."""
    lines = [line for line in text.splitlines() if line.startswith("|")]
    if len(lines) < 3:
        return []
    cells = lambda line: [c.strip() for c in line.strip().strip("|").split("|")]
    head, seen = [], {}
    for name in cells(lines[0]):  # a repeated name is numbered: ratio, ratio 2
        seen[name] = seen.get(name, 0) + 1
        head.append(name if seen[name] == 1 else f"{name} {seen[name]}")
    return [dict(zip(head, cells(line))) for line in lines[2:]]


def summary(page):
    out = ["| kernels | targets met | missed (ratio to the fresh floor, and its target) |",
           "|---|---|---|"]
    for family in re.findall(r"<!-- make bench: native-(\w+) -->", page):
        found = rows(section_text(page, f"native-{family}"))
        targeted = [r for r in found if r.get("target", "-") != "-"]
        missed = [r for r in targeted if r["target"].startswith("MISSED")]
        names = ", ".join(f"{r['case']} ({r['ratio']}, {r['target'].split()[-1]})" for r in missed)
        out.append(f"| {family} | {len(targeted) - len(missed)} of {len(targeted)} | {names or '-'} |")
    hosts = rows(section_text(page, "hosts"))
    if hosts:
        out += ["", "| binding | call | ratio to the C call, lowest-highest over the cases |", "|---|---|---|"]
        for column in hosts[0]:
            m = re.fullmatch(r"(\w+) (default|fastest)", column)
            if not m:
                continue
            values = sorted(float(r[column]) for r in hosts if re.fullmatch(r"[0-9.]+", r[column]))
            if values:
                out.append(f"| {m.group(1)} | {m.group(2)} | {values[0]:.2f}-{values[-1]:.2f} |")
    return "\n".join(out)


def main(argv):
    path, section = argv[1], argv[2]
    with open(path, encoding="utf-8") as f:
        page = f.read()
    if section == "--summary":
        page = replace(page, "summary", summary(page))
    else:
        found = tables(sys.stdin.read())
        if not found:
            sys.exit(f"bench_page: no table in the output for {section!r}")
        page = replace(page, section, f"{argv[3]}\n\n{found}" if len(argv) > 3 else found)
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main(sys.argv)
