"""Prints an install block of a Markdown file: the fenced block right after
the line <!-- install-from-dist --> (the package from the release files;
the packages phase runs it with DIST set to their folder), or with
--registry the one after <!-- install-from-registry --> (the package by
name and version, as users will install it once it is published;
scripts/publish_rehearsal.sh runs it with each client pointed at a
registry on this machine). A file must have exactly one of each, so that
the very lines its README shows are run. The blocks are shell, but for
Maven's, which is the XML of a dependency.
Usage: install_block.py [--registry] MARKDOWN"""
import re
import sys

MARKERS = {"dist": "<!-- install-from-dist -->", "registry": "<!-- install-from-registry -->"}


def block(text: str, marker: str) -> str:
    """The block after MARKER, or an error naming what was found."""
    found = re.findall(r"^" + re.escape(marker) + r"\n```(?:sh|shell|bash|xml)\n(.*?)^```$", text, re.S | re.M)
    if len(found) != 1 or text.count(marker) != 1:
        raise ValueError(f"{text.count(marker)} {marker} markers and {len(found)} blocks after one;"
                         " there must be one of each, the block on the line after its marker")
    return found[0]


def main(args: list) -> None:
    route = "registry" if args[:1] == ["--registry"] else "dist"
    path = args[-1]
    try:
        sys.stdout.write(block(open(path, encoding="utf-8").read(), MARKERS[route]))
    except ValueError as error:
        sys.exit(f"{path}: {error}")


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[1] != "--registry"):
        sys.exit(__doc__)
    main(sys.argv[1:])
