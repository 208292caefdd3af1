"""Prints the shell block of a Markdown file that installs its package from
the release files: the fenced block right after the line
<!-- install-from-dist -->. A file must have exactly one, so that the
packages phase runs the very lines its README shows; it runs them with DIST
set to the folder of the release files.
Usage: install_block.py MARKDOWN"""
import re
import sys

MARKER = "<!-- install-from-dist -->"
BLOCK = re.compile(r"^" + re.escape(MARKER) + r"\n```(?:sh|shell|bash)\n(.*?)^```$", re.S | re.M)


def main(path):
    text = open(path, encoding="utf-8").read()
    blocks = BLOCK.findall(text)
    if len(blocks) != 1 or text.count(MARKER) != 1:
        sys.exit(f"{path}: {text.count(MARKER)} {MARKER} markers and {len(blocks)} shell blocks after one;"
                 " there must be one of each, the block on the line after its marker")
    sys.stdout.write(blocks[0])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
