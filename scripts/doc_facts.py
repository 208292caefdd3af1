"""Writes the facts the documents take from the code between their markers,
so that each is stated by its source and copied by no one:

  <!-- toc --> ... <!-- toc end -->          the page's own headings
  <!-- facts: limits --> ... end             the size limits, from include/maskjpeg.h
  <!-- facts: kernel-families --> ... end    the kernel families, from CMakeLists.txt

With --check it writes nothing and fails, naming the page, when a block is
not what it would write (make check runs it so); without, it rewrites the
blocks in place.
usage: doc_facts.py [--check] SOURCE_DIR"""
import os
import re
import sys

PAGES = ["README.md", "CONTRIBUTING.md", "docs/api.md", "docs/archives.md", "docs/building.md",
         "docs/hosts.md", "docs/performance.md", "docs/platforms.md", "docs/safety.md"]
BLOCK = re.compile(r"(<!-- (toc|facts: [a-z-]+) -->\n)(.*?)(<!-- \2 end -->)", re.S)


def read(src, name):
    with open(os.path.join(src, name), encoding="utf-8") as f:
        return f.read()


def slug(heading):
    """The anchor a heading gets on the project's forge and in most
    Markdown renderers: lower case, punctuation dropped, spaces as dashes."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def headings(text):
    """(level, title) of each ## and ### heading outside code blocks."""
    found, fenced = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            m = re.match(r"^(##|###) (.+)$", line)
            if m:
                found.append((len(m.group(1)), m.group(2).strip()))
    return found


def toc(text, page):
    # The README's contents are its sections alone, to stay one screen.
    deepest = 2 if page == "README.md" else 3
    lines = []
    for level, title in headings(text):
        if level <= deepest:
            shown = title.replace("`", "")
            lines.append(f"{'  ' * (level - 2)}- [{shown}](#{slug(title)})")
    return "\n".join(lines) + "\n"


def header_value(src, macro):
    m = re.search(rf"^#define {macro} (\d+)$", read(src, "include/maskjpeg.h"), re.M)
    if not m:
        sys.exit(f"include/maskjpeg.h: no #define {macro}")
    return int(m.group(1))


def power_form(n):
    """2<sup>k</sup> − 1 for a value one below a power of two, else the digits."""
    k = (n + 1).bit_length() - 1
    return f"2<sup>{k}</sup> − 1" if n + 1 == 1 << k else str(n)


def limits(src):
    pixels = header_value(src, "MASKJPEG_MAX_MASK_PIXELS")
    jpeg = header_value(src, "MASKJPEG_MAX_JPEG_INPUT")
    return (
        "| limit | value | the header's macro |\n"
        "|---|---|---|\n"
        f"| a mask's pixels, `width * height` | at most {pixels:,} ({power_form(pixels)}) |"
        " `MASKJPEG_MAX_MASK_PIXELS` |\n"
        f"| `repair_jpeg`'s input, `data_len` | at most {jpeg:,} bytes ({power_form(jpeg)}) |"
        " `MASKJPEG_MAX_JPEG_INPUT` |\n"
        "| `decode_mask`'s input, `data_len` | any positive `int32_t`, up to 2,147,483,647 bytes"
        " (2<sup>31</sup> − 1) | - |\n"
        "| a mask's `width` and `height` | each at least 1 | - |\n")


# What each branch of CMakeLists.txt's choice of families is called here.
ARCHITECTURES = {"aarch64": "aarch64", "x86_64": "x86-64 and x86", "wasm32": "WebAssembly",
                 None: "every other"}


def kernel_families(src):
    text = read(src, "CMakeLists.txt")
    rows = []
    for m in re.finditer(r"^(?:if|elseif|else)\((.*)\)\n(?:\s*#.*\n)*\s*set\(MASKJPEG_KERNEL_FAMILIES ([\w ]+)\)",
                         text, re.M):
        arch = re.search(r'"\^?\(?(\w+)', m.group(1))
        name = ARCHITECTURES.get(arch.group(1) if arch else None)
        if name is None:
            sys.exit(f"CMakeLists.txt: no name here for the kernel families of {m.group(1)}")
        families = ", ".join(f"`{f}`" for f in m.group(2).split())
        rows.append(f"| {name} | {families} |")
    if len(rows) < 2:
        sys.exit("CMakeLists.txt: the MASKJPEG_KERNEL_FAMILIES branches were not found")
    return "| architecture | `MASKJPEG_KERNELS` values, plainest first, besides `auto` |\n|---|---|\n" + \
        "\n".join(rows) + "\n"


FACTS = {"facts: limits": limits, "facts: kernel-families": kernel_families}


def rewrite(src, page, text):
    def block(m):
        kind = m.group(2)
        if kind == "toc":
            body = toc(text, page)
        elif kind in FACTS:
            body = FACTS[kind](src)
        else:
            sys.exit(f"{page}: unknown block <!-- {kind} -->")
        return m.group(1) + body + m.group(4)
    return BLOCK.sub(block, text)


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 1:
        sys.exit(__doc__)
    src = args[0]
    stale = []
    for page in PAGES:
        text = read(src, page)
        new = rewrite(src, page, text)
        if new == text:
            continue
        if check:
            stale.append(page)
        else:
            with open(os.path.join(src, page), "w", encoding="utf-8") as f:
                f.write(new)
            print(f"{page}: rewritten")
    if stale:
        print("generated blocks out of date in " + ", ".join(stale) +
              ": run python3 scripts/doc_facts.py .")
        return 1
    if check:
        print("every generated block is up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
