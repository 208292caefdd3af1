"""The facts the documents state, held to the code and the build files:
- the size limits the manual page states (the header's);
- the exit statuses of the command (its sources, docs/archives.md's table
  and the manual page, which is installed and so cannot link);
- the phases of make test (the Makefile's list and its head's,
  CONTRIBUTING.md's table of their times, docs/safety.md's of what each
  shows);
- the cross targets (the Makefile's CROSS_TARGETS, their toolchain files,
  docs/platforms.md's table of where each is tested, every count of them
  in words);
- the natives docs/platforms.md says the NuGet package and the jar carry
  (scripts/make_packages.py's), and its wheels (the Python package's
  README's);
- the kernel families scripts/kernel_families.sh names (CMakeLists.txt's);
- the Python versions named (pyproject.toml's oldest, the C extension's
  first) and the other hosts' oldest runtimes (their manifests');
- every path of the tree and every make target a document names, every
  link between them, to its heading, and the contents of each long page.
And the pages make bench writes keep its markers, with no pasted log in
docs/.
usage: facts_test.py SOURCE_DIR"""
import glob
import os
import re
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import doc_facts  # noqa: E402  (the anchors headings get)


def read(src, name):
    with open(os.path.join(src, name), encoding="utf-8") as f:
        return f.read()


def table_statuses(text):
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


def source_statuses(src):
    """The statuses the command's sources return: the literals of its
    commands and of the batch, and 128 + each signal the batch handles."""
    found = set()
    for name in ("tools/maskjpeg_cli.cpp", "tools/batch.cpp"):
        text = read(src, name)
        found |= {int(n) for n in re.findall(r"\breturn (\d+);", text)}
        found |= {int(n) for pair in re.findall(r"return [^;]*\? (\d+) : (\d+);", text) for n in pair}
    batch = read(src, "tools/batch.cpp")
    if "128 + signal" in batch:
        platform = "".join(read(src, os.path.relpath(f, src))
                           for f in sorted(glob.glob(os.path.join(src, "tools", "platform*.cpp"))))
        found |= {128 + int(getattr(signal, s)) for s in ("SIGINT", "SIGTERM") if s in platform}
    return sorted(found)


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
                            "python", "hosts", "wheels"],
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


NUMBERS = {w: n for n, w in enumerate(
    "zero one two three four five six seven eight nine ten eleven twelve".split())}


def cross_targets(src):
    """The Makefile's cross targets each have their toolchain file and are
    the triples of docs/platforms.md's table of where each is tested, and
    each count of them in words is theirs."""
    value = re.search(r"^CROSS_TARGETS = ((?:.*\\\n)*.*)$", read(src, "Makefile"), re.M).group(1)
    targets = value.replace("\\", " ").split()
    page = read(src, "docs/platforms.md")
    section = page[page.index("## Where it is tested"):]
    section = section[:section.find("\n## ", 1)]
    tested = set(re.findall(r"`([a-z0-9_]+-[a-z0-9]+-[a-z0-9]+)`", section)) - {"wasm32-wasi"}
    wrong = [f"cross target {target}: no cmake/toolchains/{target}.cmake" for target in targets
             if not os.path.isfile(os.path.join(src, "cmake", "toolchains", target + ".cmake"))]
    if tested != set(targets):
        wrong.append(f"cross targets: the Makefile has {sorted(targets)}, "
                     f"docs/platforms.md's table {sorted(tested)}")
    for name in documents(src) + ["Makefile"]:
        text = read(src, name)
        for m in re.finditer(r"\b(?:the|its) (\w+) (?:cross )?targets\b|\b(\w+) cross targets\b", text):
            word = (m.group(1) or m.group(2)).lower()
            if word in NUMBERS and NUMBERS[word] != len(targets):
                wrong.append(f"{name}:{line_of(text, m.start())}: {m.group(0)!r}, "
                             f"where the Makefile has {len(targets)}")
    return wrong


def kernel_families(src):
    """The families scripts/kernel_families.sh offers the Makefile are
    values CMakeLists.txt's MASKJPEG_KERNELS takes."""
    cmake = set()
    for m in re.finditer(r"set\(MASKJPEG_KERNEL_FAMILIES ([\w ]+)\)", read(src, "CMakeLists.txt")):
        cmake.update(m.group(1).split())
    script = read(src, "scripts/kernel_families.sh")
    named = set(re.findall(r'families="?\$families (\w+)"', script))
    named |= set(re.findall(r"^families=(\w+)$", script, re.M))
    if not named or named - cmake:
        return [f"scripts/kernel_families.sh names {sorted(named)}; CMakeLists.txt's families "
                f"are {sorted(cmake)}"]
    return []


def python_versions(src):
    """Each Python version a document says the package supports is
    pyproject.toml's oldest or the C extension's first."""
    oldest = re.search(r'^requires-python = ">=(3\.\d+)"', read(src, "pyproject.toml"), re.M).group(1)
    m = re.search(r"sys\.version_info < \(3, (\d+)\)", read(src, "bindings/python/maskjpeg/_extension.py"))
    extension = f"3.{m.group(1)}"
    before = f"3.{int(m.group(1)) - 1}"
    wrong = []
    for name in documents(src):
        text = read(src, name)
        for m in re.finditer(r"\b(?:C?Python|every Python) (3\.\d+)(?= or later| and later| or newer| or PyPy)"
                             r"|\b(3\.\d+) to (3\.\d+)\b", text):
            if m.group(1):
                ok = m.group(1) in (oldest, extension)
            else:
                ok = (m.group(2), m.group(3)) == (oldest, before)
            if not ok:
                wrong.append(f"{name}:{line_of(text, m.start())}: {m.group(0)!r}: the package takes "
                             f"Python {oldest} and later, its extension {extension} and later")
    return wrong


# The folders of the tree a document's paths start with.
TOP = ("bench", "bindings", "cmake", "debian", "docs", "examples", "fuzz", "include", "scripts",
       "src", "tests", "tools", "web")


def documents(src):
    names = ["README.md", "CONTRIBUTING.md", "SECURITY.md", "CHANGELOG.md"]
    names += sorted(os.path.relpath(p, src) for p in glob.glob(os.path.join(src, "docs", "*.md")))
    names += sorted(os.path.relpath(p, src) for p in glob.glob(os.path.join(src, "bindings", "*", "README.md")))
    return names


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def anchors(src, name):
    return {doc_facts.slug(title) for _, title in doc_facts.headings(read(src, name))} | \
        {doc_facts.slug(m) for m in re.findall(r"^# (.+)$", read(src, name), re.M)}


def path_exists(src, path):
    """A path as a document writes it: placeholders (<arch>, VERSION, PHASE)
    and globs stand for any name."""
    pattern = re.sub(r"<[^>]*>|\b[A-Z][A-Z_]+\b", "*", path.rstrip("/"))
    return bool(glob.glob(os.path.join(src, pattern), recursive=True))


def makefile_targets(src):
    targets = set()
    for line in read(src, "Makefile").splitlines():
        m = re.match(r"^([a-z][\w -]*):(?!=)", line)
        if m:
            targets.update(m.group(1).split())
    return targets


def names_and_links(src):
    """Every path of the tree a document names exists, every make target
    it names is the Makefile's, every link leads to a file and a heading
    there, and every page of docs/ longer than 150 lines has its contents."""
    targets = makefile_targets(src)
    wrong = []
    for name in documents(src):
        text = read(src, name)
        here = os.path.dirname(name)
        for m in re.finditer(r"\]\(([^)\s]+)\)", text):
            link = m.group(1)
            if re.match(r"[a-z]+:", link):
                continue
            target, _, anchor = link.partition("#")
            target = os.path.normpath(os.path.join(here, target)) if target else name
            if not os.path.exists(os.path.join(src, target)):
                wrong.append(f"{name}:{line_of(text, m.start())}: a link to {target}, which is not in the tree")
            elif anchor and target.endswith(".md") and anchor not in anchors(src, target):
                wrong.append(f"{name}:{line_of(text, m.start())}: a link to {target}#{anchor}, no such heading")
        spans = re.findall(r"`([^`\n]+)`", text)
        spans += re.findall(r"^```(?:sh|shell|bash)?\n(.*?)^```", text, re.S | re.M)
        for span in spans:
            for m in re.finditer(r"(?:^|\s|;|&&|\()make ([a-z][\w-]*)\b(?![\w-])", span):
                if m.group(1) not in targets and m.group(1).islower():
                    wrong.append(f"{name}: `make {m.group(1)}`, which is no target of the Makefile")
            for path in span.split():
                path = path.strip("(),;:.")
                if "/" in path and path.split("/")[0] in TOP and not path_exists(src, path):
                    wrong.append(f"{name}: `{path}`, which is not in the tree")
        if name.startswith("docs/") and text.count("\n") > 150 and "<!-- toc -->" not in text:
            wrong.append(f"{name}: {text.count(chr(10))} lines and no table of contents")
    return wrong


def runtimes(src):
    """docs/platforms.md's oldest runtimes are the manifests' own: Go's
    go.mod, the crates' rust-version, the pom's Java release and JNA, the
    npm package's engines."""
    def found(pattern, name):
        m = re.search(pattern, read(src, name), re.M)
        return m.group(1) if m else None
    declared = {
        "Go": found(r"^go (\d+\.\d+)$", "bindings/go/go.mod"),
        "Rust": found(r'^rust-version = "([\d.]+)"', "bindings/rust/maskjpeg/Cargo.toml"),
        "Java": found(r"<maven.compiler.release>(\d+)<", "bindings/java/pom.xml"),
        "JNA": found(r"<artifactId>jna</artifactId>\s*<version>(\d+\.\d+)", "bindings/java/pom.xml"),
        "Node.js": found(r'"node": ">=(\d+)"', "bindings/js/package.json"),
    }
    page = read(src, "docs/platforms.md")
    table = page[page.index("| host | minimum runtime"):]
    wrong = []
    for name, version in declared.items():
        m = re.search(rf"\b{re.escape(name)} ([\d.]+)", table)
        if not version or not m or m.group(1) != version:
            wrong.append(f"docs/platforms.md: {name} {m and m.group(1)}, where its manifest says {version}")
    return wrong


def manual_limits(src):
    """The manual page, which is installed and so cannot link to the
    limits, states them as the header does."""
    def header(macro):
        return int(re.search(rf"^#define {macro} (\d+)$", read(src, "include/maskjpeg.h"), re.M).group(1))
    manual = read(src, "tools/maskjpeg.1.in")
    below = re.search(r"product stays below (\d+)", manual)
    jpeg = re.search(r"Inputs of (\d+) GiB or more are refused", manual)
    wrong = []
    if not below or int(below.group(1)) != header("MASKJPEG_MAX_MASK_PIXELS") + 1:
        wrong.append(f"tools/maskjpeg.1.in: a mask's pixels below {below and below.group(1)}, "
                     f"where the header's limit is {header('MASKJPEG_MAX_MASK_PIXELS')}")
    if not jpeg or int(jpeg.group(1)) << 30 != header("MASKJPEG_MAX_JPEG_INPUT") + 1:
        wrong.append(f"tools/maskjpeg.1.in: JPEG inputs of {jpeg and jpeg.group(1)} GiB refused, "
                     f"where the header's limit is {header('MASKJPEG_MAX_JPEG_INPUT')} bytes")
    return wrong


def packaged_natives(src):
    """The .NET runtime identifiers and JNA folders docs/platforms.md's
    table names are those scripts/make_packages.py packs natives for."""
    natives = re.findall(r'^\s*\("[^"]+", "[^"]+", "([^"]*)", "([^"]*)"\),$',
                         read(src, "scripts/make_packages.py"), re.M)
    page = read(src, "docs/platforms.md")
    wrong = []
    for kind, packed in (("nupkg", {rid for rid, _ in natives if rid}),
                         ("jar", {prefix for _, prefix in natives if prefix})):
        named = set(re.findall(rf"\b{kind} \(`([\w-]+)`\)", page))
        if not packed or named != packed:
            wrong.append(f"docs/platforms.md: the {kind}'s natives {sorted(named)}, "
                         f"scripts/make_packages.py's {sorted(packed)}")
    return wrong


def wheel_tags(src):
    """The wheels the Python package's README lists (its table writes a
    tag's other architectures as `_ARCH` after the first) are those of
    docs/platforms.md's Python column."""
    text = read(src, "bindings/python/README.md")
    table = text[text.index("| wheel tag |"):]
    table = table[:table.index("\n\n")]
    listed = set()
    for line in table.splitlines()[2:]:
        prefix = None
        for tag in re.findall(r"`(\w+)`", line.split("|")[1]):
            m = re.match(r"(?:manylinux|musllinux)_\d+_\d+_", tag)
            if m:
                prefix = m.group(0)
                listed.add(tag)
            elif tag.startswith("_") and prefix:
                listed.add(prefix + tag[1:])
            elif tag.startswith("win"):
                listed.add(tag)
    page = read(src, "docs/platforms.md")
    page = page[page.index("## Which file for which platform"):page.index("## Where it is tested")]
    named = set(re.findall(r"`((?:manylinux|musllinux)_\d+_\d+_\w+|win_amd64|win32)`", page))
    if not listed or listed != named:
        return [f"wheel tags: bindings/python/README.md has {sorted(listed)}, "
                f"docs/platforms.md {sorted(named)}"]
    return []


def main(src):
    failed = 0
    for wrong in bench_pages(src):
        print(wrong)
        failed = 1
    statuses = {"the sources": source_statuses(src),
                "docs/archives.md": table_statuses(read(src, "docs/archives.md")),
                "tools/maskjpeg.1.in": manual_statuses(read(src, "tools/maskjpeg.1.in"))}
    if len({tuple(s) for s in statuses.values()}) != 1 or not statuses["the sources"]:
        for name, listed in statuses.items():
            print(f"exit statuses in {name}: {listed}")
        failed = 1
    else:
        print(f"exit statuses {statuses['the sources']} in {', '.join(statuses)}")
    makefile = read(src, "Makefile")
    phases = {"Makefile": makefile_phases(makefile),
              "the Makefile's head": ["test-" + p for p in re.search(
                  r"^# \| make test-PHASE \| one phase: ([a-z, ]+) \|", makefile, re.M).group(1).split(", ")],
              "CONTRIBUTING.md": table_phases(read(src, "CONTRIBUTING.md")),
              "docs/safety.md": table_phases(read(src, "docs/safety.md"))}
    if len({tuple(p) for p in phases.values()}) != 1 or not phases["Makefile"]:
        for name, listed in phases.items():
            print(f"make test's phases in {name}: {' '.join(listed)}")
        failed = 1
    else:
        print(f"make test's {len(phases['Makefile'])} phases, in one order, in {', '.join(phases)}")
    for check in (manual_limits, cross_targets, packaged_natives, wheel_tags, kernel_families, python_versions, runtimes,
                  names_and_links):
        wrong = check(src)
        for line in wrong:
            print(line)
        if not wrong:
            print(f"{check.__name__.replace('_', ' ')}: as the tree has them")
        failed |= bool(wrong)
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
