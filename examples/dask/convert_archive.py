"""Convert an archive of stored payloads on a Dask cluster.

    python3 convert_archive.py --out-dir OUT [--images DIR] [--manifest FILE]
                               [--scheduler ADDRESS] [--workers N] [--force]
                               [--follow-symlinks] [--report FILE]

Stored images under --images become standard JPEGs (OUT/<path>.jpg), and the
masks a manifest lists (CSV of path,width,height, relative paths taken from
the manifest's directory) become RGBA PNGs (OUT/<path>.png), with the rules
of `maskjpeg repair-jpeg|decode-mask --out-dir` and its messages:

- the plan is made first: outputs that would collide (by name, as the
  output directory's file system compares names; a file and a directory of
  one name; an output that is an input, compared by device and inode) are
  refused before anything is written;
- the walk skips hidden files, symbolic links (each reported and counted;
  --follow-symlinks follows them, loops guarded) and refuses what is not a
  regular file; a directory it cannot read is reported and the walk goes
  on; a manifest row names a file, which is followed;
- an input is sized before it is read and refused past the library's limit;
- every output is written to a temporary file of bounded name in its
  directory, flushed to the disk, then given its name; an existing output
  is skipped unless --force; temporary files of runs that no longer run on
  this machine are removed first;
- a worker killed mid-run (its nanny starts another, and the scheduler
  gives its tasks to a live one) loses nothing: a retried task counts the
  outputs its dead predecessor had already put in place, in this run, as
  its own (each is whole, being renamed only once flushed, and is checked
  byte for byte), and at the end the run removes every temporary file its
  dead workers left, which carry the run's own token; a batch whose
  workers keep dying is reported as failed for each of its files;
- every name printed is quoted so that none of its bytes can act on a
  terminal; a bad input, or one that runs a worker out of memory, is
  reported and the rest go on.

The files are read and written by the workers on a path they all share.
Without --scheduler a LocalCluster of --workers processes (default 2) runs
on this machine; with it the work goes to that cluster, whose workers need
the maskjpeg package and library installed. The engine is the caller's
choice: maskjpeg itself is an in-process codec with no state, called here
once per file in whichever worker the file lands.
"""
from __future__ import annotations

import argparse
import errno
import json
import os
import secrets
import stat
import sys
import time
import unicodedata
import zlib

TEMP_TAG = ".maskjpeg-tmp-"
FILES_PER_TASK = 32
MASK_LIMIT = 2**31 - 1      # the library's payload limits (maskjpeg.h)
JPEG_LIMIT = 2**30 - 1
INT32_MAX = 2**31 - 1


# -- names as a terminal may show them ------------------------------------

_SAFE = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./,+:=@%^")
_ESCAPES = {0x0A: "\\n", 0x0D: "\\r", 0x09: "\\t", 0x1B: "\\e"}


def _printable_utf8(b: bytes, i: int) -> int:
    """The length of the printable UTF-8 character at b[i], else 0."""
    c = b[i]
    n = 2 if 0xC2 <= c <= 0xDF else 3 if 0xE0 <= c <= 0xEF else 4 if 0xF0 <= c <= 0xF4 else 0
    if n == 0 or i + n > len(b):
        return 0
    try:
        cp = ord(b[i:i + n].decode("utf-8"))
    except UnicodeDecodeError:
        return 0
    if cp <= 0x9F or cp in (0x2028, 0x2029, 0x061C) or 0x200E <= cp <= 0x200F \
            or 0x202A <= cp <= 0x202E or 0x2066 <= cp <= 0x2069:
        return 0
    return n


def quote(name) -> str:
    """`name` quoted as the CLI quotes it: as it is when every byte is safe,
    else in '...' with control characters, DEL and invalid UTF-8 as $'\\xHH'."""
    b = os.fsencode(name)
    i, plain = 0, len(b) > 0
    while i < len(b) and plain:
        if b[i] < 0x80:
            plain, i = b[i] in _SAFE, i + 1
        else:
            n = _printable_utf8(b, i)
            plain, i = n != 0, i + n
    if plain:
        return b.decode("utf-8")
    out, state, i = [], None, 0
    while i < len(b):
        c = b[i]
        n = (0 if c < 0x20 or c == 0x7F else 1) if c < 0x80 else _printable_utf8(b, i)
        if n == 0:
            if state != "escape":
                out.append("'" if state else "")
                out.append("$'")
                state = "escape"
            out.append(_ESCAPES.get(c, "\\x%02X" % c))
            i += 1
        elif c == 0x27:
            if state:
                out.append("'")
            out.append("\\'")
            state, i = None, i + 1
        else:
            if state != "quote":
                if state:
                    out.append("'")
                out.append("'")
                state = "quote"
            out.append(b[i:i + n].decode("utf-8"))
            i += n
    if state:
        out.append("'")
    return "".join(out) or "''"


def io_error(what: str, path, error: OSError | int) -> str:
    code = error if isinstance(error, int) else (error.errno or errno.EIO)
    return f"cannot {what} {quote(path)}: {os.strerror(code)}"


# -- the manifest, read as the CLI reads it ----------------------------------

def parse_positive(field: str) -> int | None:
    """A positive decimal of ASCII digits that fits in 32 bits, blanks
    (space, tab) around it ignored; None otherwise."""
    text = field.strip(" \t")
    if not text or len(text) > 10 or any(c not in "0123456789" for c in text):
        return None
    value = int(text)
    return value if 0 < value <= INT32_MAX else None


def read_manifest(data: bytes) -> list[tuple[int, str, int, int]]:
    """(line, path, width, height) of each row of RFC 4180 CSV; raises
    ValueError("line N: ...") on the first bad row."""
    text = data.decode("utf-8", "surrogateescape")
    if text.startswith("\ufeff"):
        text = text[1:]
    rows, at, line, first = [], 0, 1, True
    size = len(text)
    while at < size:
        row_line, fields, ended = line, [""], False
        while at < size and not ended:
            if text[at] == '"' and not fields[-1].strip(" \t"):
                fields[-1], at, closed = "", at + 1, False
                while at < size:
                    q = text.find('"', at)
                    stop = q if q >= 0 else size
                    line += text.count("\n", at, stop)
                    fields[-1] += text[at:stop]
                    at = stop
                    if at == size:
                        break
                    if at + 1 < size and text[at + 1] == '"':
                        fields[-1] += '"'
                        at += 2
                        continue
                    at, closed = at + 1, True
                    break
                if not closed:
                    raise ValueError(f"line {row_line}: a quoted field is not closed")
                while at < size and text[at] in " \t":
                    at += 1
                if at < size and text[at] not in ",\n\r":
                    raise ValueError(f"line {line}: text after a closing quote")
                continue
            stop = at
            while stop < size and text[stop] not in ",\n\r":
                stop += 1
            fields[-1] += text[at:stop]
            at = stop
            if at == size:
                break
            if text[at] == ",":
                fields.append("")
                at += 1
            else:
                if text[at] == "\r" and at + 1 < size and text[at + 1] == "\n":
                    at += 1
                at, line, ended = at + 1, line + 1, True
        if len(fields) == 1 and not fields[0].strip(" \t"):
            continue  # a blank line
        header = first and len(fields) == 3 and \
            [f.strip(" \t").lower() for f in fields] == ["path", "width", "height"]
        first = False
        if header:
            continue
        where = f"line {row_line}: "
        if len(fields) != 3:
            raise ValueError(where + f"expected 3 fields (path,width,height), found {len(fields)}")
        path = fields[0]
        if not path:
            raise ValueError(where + "the path is empty")
        if "\0" in path:
            raise ValueError(where + "the path holds a NUL byte")
        width, height = parse_positive(fields[1]), parse_positive(fields[2])
        for name, value, field in (("width", width, fields[1]), ("height", height, fields[2])):
            if value is None:
                shown = field[:40] + "..." if len(field) > 40 else field
                raise ValueError(where + f"{name} must be a positive integer, not {quote(shown)}")
        rows.append((row_line, path, width, height))
    return rows


# -- the plan ---------------------------------------------------------------

def _id(st: os.stat_result) -> tuple[int, int]:
    return st.st_dev, st.st_ino


def probe_folding(out_dir: str) -> tuple[bool, bool]:
    """Whether the file system of `out_dir` (or of the nearest directory
    above it) takes names that differ in case, or in Unicode normalisation
    form, as one: a file is made there and looked up the other way."""
    directory = os.path.abspath(out_dir)
    while not os.path.isdir(directory) and os.path.dirname(directory) != directory:
        directory = os.path.dirname(directory)
    found = []
    for made, looked_up in (("probe-A", "probe-a"), ("probe-\u00e9", "probe-e\u0301")):
        path = os.path.join(directory, f"{TEMP_TAG}{os.getpid()}-{made}")
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        except OSError:
            found.append(False)
            continue
        try:
            other = os.path.join(directory, f"{TEMP_TAG}{os.getpid()}-{looked_up}")
            found.append(os.path.exists(other) and _id(os.fstat(fd)) == _id(os.lstat(other)))
        finally:
            os.close(fd)
            os.remove(path)
    return found[0], found[1]


def folded(name: str, folding: tuple[bool, bool]) -> str:
    case, forms = folding
    if forms:
        name = unicodedata.normalize("NFD", name)
    return name.casefold() if case else name


class Plan:
    def __init__(self) -> None:
        self.tasks: list[tuple] = []    # (kind, input, output, width, height, follow)
        self.relative: list[str] = []   # each output's path below the output directory
        self.failures = 0
        self.symlinks_skipped = 0
        self.existing: set[str] = set()  # the outputs that were there before the run


def plan(images: str | None, manifest: str | None, out_dir: str, follow_symlinks: bool,
         say) -> Plan:
    """Every task in a stable order. `say(text, failure)` reports what does
    not stop the run. Raises ValueError when the run cannot be done as
    asked (a bad manifest row, colliding outputs)."""
    p = Plan()

    def failure(text: str) -> None:
        p.failures += 1
        say(text, True)

    def add(kind, source, relative, width, height, follow):
        relative = os.path.splitext(relative)[0] + (".jpg" if kind == "jpeg" else ".png")
        p.tasks.append((kind, source, os.path.join(out_dir, relative), width, height, follow))
        p.relative.append(relative)

    try:
        out_id = _id(os.stat(out_dir))
    except OSError:
        out_id = None

    def walk(directory: str, relative: str, open_dirs: set) -> None:
        try:
            with os.scandir(directory) as it:
                entries = sorted(it, key=lambda e: os.fsencode(e.name))
        except OSError as e:
            failure(io_error("read", directory, e))
            return
        for entry in entries:
            if entry.name.startswith("."):
                continue
            path, rel = entry.path, os.path.join(relative, entry.name)
            try:
                st = os.lstat(path)
                through_link = stat.S_ISLNK(st.st_mode)
                if through_link:
                    if not follow_symlinks:
                        p.symlinks_skipped += 1
                        say(f"skipped the symbolic link {quote(path)} (--follow-symlinks follows it)",
                            False)
                        continue
                    st = os.stat(path)
            except OSError as e:
                failure(io_error("read", path, e))
                continue
            if stat.S_ISDIR(st.st_mode):
                if _id(st) == out_id:
                    continue
                if _id(st) in open_dirs:
                    p.symlinks_skipped += 1
                    say(f"skipped {quote(path)}: a symbolic link back into the tree", False)
                    continue
                walk(path, rel, open_dirs | {_id(st)})
            elif stat.S_ISREG(st.st_mode):
                add("jpeg", path, rel, 0, 0, through_link)
            else:
                failure(f"cannot read {quote(path)}: not a regular file")

    def named(path: str) -> bool:
        try:
            st = os.stat(path)
        except OSError as e:
            failure(io_error("read", path, e))
            return False
        if not stat.S_ISREG(st.st_mode):
            failure(f"cannot read {quote(path)}: not a regular file")
            return False
        return True

    if manifest:
        try:
            data = read_payload(manifest, True, MASK_LIMIT)
        except OSError as e:
            raise ValueError(str(e.args[0]) if e.args and isinstance(e.args[0], str)
                             else io_error("read", manifest, e))
        try:
            rows = read_manifest(data)
        except ValueError as e:
            raise ValueError(f"{quote(manifest)} {e}")
        base, files = os.path.dirname(manifest), []
        for line, path, width, height in rows:
            where = f"{quote(manifest)} line {line}: "
            if path.endswith(("/", os.sep)) or os.path.basename(path) in ("", ".", ".."):
                raise ValueError(where + f"{quote(path)} names no file")
            if os.path.isabs(path):
                files.append((path, os.path.basename(path), width, height))
            else:
                relative = os.path.normpath(path)
                if relative == ".." or relative.startswith(".." + os.sep):
                    raise ValueError(where + f"{quote(path)} leaves the manifest's directory")
                files.append((os.path.join(base, path), relative, width, height))
        for source, relative, width, height in files:
            if named(source):
                add("mask", source, relative, width, height, True)
    if images:
        try:
            root_id = _id(os.stat(images))
        except OSError as e:
            failure(io_error("read", images, e))
        else:
            walk(images, "", {root_id})

    folding = probe_folding(out_dir)
    clashes, outputs, directories, inputs = [], {}, {}, set()
    for task in p.tasks:
        try:
            inputs.add(_id(os.stat(task[1]) if task[5] else os.lstat(task[1])))
        except OSError:
            pass
    for i, relative in enumerate(p.relative):
        key = folded(relative, folding)
        if key in outputs:
            first = p.tasks[outputs[key]]
            clashes.append(f"{quote(first[1])} and {quote(p.tasks[i][1])} would both write "
                           f"{quote(p.tasks[i][2])}")
        else:
            outputs[key] = i
        parent = os.path.dirname(key)
        while parent:
            directories.setdefault(parent, i)
            parent = os.path.dirname(parent)
    for key, i in outputs.items():
        if key in directories:
            clashes.append(f"{quote(p.tasks[i][2])} would be the file of {quote(p.tasks[i][1])} and "
                           f"a directory for {quote(p.tasks[directories[key]][2])}")
    for task in p.tasks:
        try:
            st = os.lstat(task[2])
        except OSError:
            continue
        p.existing.add(task[2])
        if stat.S_ISDIR(st.st_mode):
            clashes.append(f"{quote(task[2])} is a directory; {quote(task[1])} cannot be written there")
        elif _id(st) in inputs:
            clashes.append(f"{quote(task[1])} would write over the input {quote(task[2])}"
                           + ("" if task[1] == task[2] else " (the same file)"))
    if clashes:
        for clash in clashes[:10]:
            say(clash, False)
        if len(clashes) > 10:
            say(f"and {len(clashes) - 10} more", False)
        raise ValueError("output paths collide; nothing was written")
    return p


def _stale(name: str) -> bool:
    """A temporary file of a process that no longer runs on this machine."""
    tag = name.rfind(TEMP_TAG[1:])
    if not name.startswith(".") or tag < 0:
        return False
    pid_text = name[tag + len(TEMP_TAG) - 1:].split("-", 1)
    if len(pid_text) != 2 or not pid_text[0].isdigit() or not pid_text[0].isascii():
        return False
    pid = int(pid_text[0])
    if pid == os.getpid() or pid == 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    except OSError:
        return False
    return False


def prepare(tasks: list[tuple], say) -> None:
    """Makes the output directories and removes the temporary files that
    runs which no longer run left there; a live run keeps its own."""
    for directory in sorted({os.path.dirname(task[2]) for task in tasks}):
        try:
            os.makedirs(directory, exist_ok=True)
            for entry in os.listdir(directory):
                if _stale(entry):
                    os.remove(os.path.join(directory, entry))
        except OSError as e:
            say(io_error("create", directory, e), True)


def sweep(tasks: list[tuple], run: str, say) -> int:
    """Once every task has ended: removes the temporary files of this run,
    which only its killed workers can have left (a live one removes its own
    on every path). Returns how many there were."""
    removed = 0
    for directory in sorted({os.path.dirname(task[2]) for task in tasks}):
        try:
            for entry in os.listdir(directory):
                if entry.startswith(TEMP_TAG) and entry.endswith("-" + run):
                    os.remove(os.path.join(directory, entry))
                    removed += 1
        except OSError as e:
            say(io_error("clean", directory, e), True)
    return removed


# -- one file, in a worker ---------------------------------------------------

def read_payload(path: str, follow: bool, limit: int) -> bytes:
    """The whole of a regular file, sized from the open file and checked
    against `limit` before a byte is read. Raises OSError with the message."""
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_NOCTTY", 0)
    if not follow:
        flags |= getattr(os, "O_NOFOLLOW", 0)
    try:
        st = os.stat(path) if follow else os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            raise OSError(f"cannot read {quote(path)}: is a symbolic link")
        if not stat.S_ISREG(st.st_mode):
            raise OSError(f"cannot read {quote(path)}: not a regular file")
        fd = os.open(path, flags)
    except OSError as e:
        if e.errno is None:
            raise
        raise OSError(io_error("read", path, e)) from None
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise OSError(f"cannot read {quote(path)}: not a regular file")
        if st.st_size > limit:
            raise OSError(f"{quote(path)} is too large for a payload ({st.st_size} bytes; "
                          f"{limit} at most)")
        chunks, left = [], st.st_size
        while left > 0:
            chunk = os.read(fd, min(left, 1 << 30))
            if not chunk:
                raise OSError(io_error("read", path, errno.EIO))
            chunks.append(chunk)
            left -= len(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


def _png(width: int, height: int, rgba: bytes) -> bytes:
    """An 8-bit RGBA PNG of `rgba`, written with zlib alone."""
    def chunk(kind: bytes, data: bytes) -> bytes:
        return (len(data).to_bytes(4, "big") + kind + data
                + zlib.crc32(kind + data).to_bytes(4, "big"))
    stride = width * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 6, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


_written = 0  # this worker process's temporary files so far: their numbers


def _write_whole(path: str, data: bytes, force: bool, run: str = "") -> bool:
    """Writes `data` to `path` through a temporary file, named for this
    process and the run, that is flushed to the disk before it takes the
    name. False if `path` exists and not force."""
    global _written
    _written += 1
    temp = os.path.join(os.path.dirname(path), f"{TEMP_TAG}{os.getpid()}-{_written}-{run or 'x'}")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0), 0o666)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        if force:
            os.replace(temp, path)
            return True
        try:
            os.link(temp, path)  # unlike a rename, fails on an existing name
        except FileExistsError:
            return False
        return True
    finally:
        if os.path.lexists(temp):
            os.remove(temp)


def convert_one(task: tuple, force: bool, run: str = "", new: bool = False) -> dict:
    """Runs in a worker: one payload read, converted and written. Nothing it
    meets, running out of memory included, fails more than this one file.
    `new`: the output was not there when the run was planned, so one found
    now was put there by this run, by a worker killed after its rename."""
    import maskjpeg
    kind, source, out, width, height, follow = task
    result = {"input": source, "output": out, "pid": os.getpid(), "bytes": 0}
    found = not force and os.path.lexists(out)
    if found and not new:
        return {**result, "outcome": "skipped"}
    try:
        payload = read_payload(source, follow, JPEG_LIMIT if kind == "jpeg" else MASK_LIMIT)
        if kind == "jpeg":
            data = maskjpeg.repair_jpeg(payload)
            outcome = "copied" if data == payload else "repaired"
        else:
            data = _png(width, height, maskjpeg.decode_mask(payload, width, height))
            outcome = "decoded"
    except ValueError as e:  # maskjpeg.MaskjpegError: the payload is refused
        return {**result, "outcome": "rejected", "reason": f"{quote(source)}: {e}"}
    except OSError as e:
        return {**result, "outcome": "failed", "reason": str(e)}
    except MemoryError:
        return {**result, "outcome": "failed", "reason": f"{quote(source)}: out of memory"}
    try:
        if found or not _write_whole(out, data, force, run):
            # Written meanwhile: by this run's killed worker when it holds
            # exactly this result, else by someone else, and left alone.
            if new and _holds(out, data):
                return {**result, "outcome": outcome, "bytes": len(payload)}
            return {**result, "outcome": "skipped"}
    except OSError as e:
        return {**result, "outcome": "failed", "reason": io_error("write", out, e)}
    return {**result, "outcome": outcome, "bytes": len(payload)}


def _holds(path: str, data: bytes) -> bool:
    """Whether the regular file at `path` holds exactly `data`."""
    try:
        with open(path, "rb", opener=lambda p, f: os.open(p, f | getattr(os, "O_NOFOLLOW", 0))) as f:
            return stat.S_ISREG(os.fstat(f.fileno()).st_mode) and f.read(len(data) + 1) == data
    except OSError:
        return False


def convert_batch(batch: list[tuple], force: bool, run: str) -> list[dict]:
    """Runs in a worker: one task's files, one after another; each comes
    with whether its output is new in this run."""
    return [convert_one(task, force, run, new) for task, new in batch]


def run_batches(client, batches: list[list[tuple]], convert, **options) -> list[dict]:
    """Every batch as a task of its own, its results in order. A batch whose
    task failed (its workers died as often as the scheduler allows, which
    ends in KilledWorker) fails each of its files, and the others go on."""
    futures = client.map(convert, batches, pure=False, **options)
    results = []
    for batch, future in zip(batches, futures):
        try:
            results += future.result()
        except Exception as e:  # noqa: BLE001 -- whatever ended the task, reported per file
            why = "its worker died" if type(e).__name__ == "KilledWorker" else type(e).__name__
            results += [{"input": t[1], "output": t[2], "pid": None, "bytes": 0, "outcome": "failed",
                         "reason": f"{quote(t[1])}: not converted: {why} ({e})"} for t, _ in batch]
    return results


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--images", help="a directory of stored images")
    parser.add_argument("--manifest", help="CSV of path,width,height for mask payloads")
    parser.add_argument("--scheduler", help="a running cluster's scheduler address")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    parser.add_argument("--follow-symlinks", action="store_true",
                        help="follow symbolic links met in --images")
    parser.add_argument("--report", help="write each file's outcome here, as JSON")
    args = parser.parse_args(argv)
    if not args.images and not args.manifest:
        parser.error("give --images, --manifest or both")

    def say(text: str, failure: bool) -> None:
        print(f"convert_archive: {text}", file=sys.stderr)

    try:
        p = plan(args.images, args.manifest, args.out_dir, args.follow_symlinks, say)
    except ValueError as e:
        print(f"convert_archive: {e}", file=sys.stderr)
        return 2
    try:
        os.makedirs(args.out_dir, exist_ok=True)
    except OSError as e:
        say(io_error("create", args.out_dir, e), True)
        return 1
    prepare(p.tasks, say)

    from distributed import Client, LocalCluster
    # This run's token: its temporary files end with it, so that those its
    # killed workers leave can be told from another run's.
    run = secrets.token_hex(4)
    start = time.monotonic()
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    with client:
        files = [(task, task[2] not in p.existing) for task in p.tasks]
        batches = [files[i:i + FILES_PER_TASK] for i in range(0, len(files), FILES_PER_TASK)]
        results = run_batches(client, batches, convert_batch, force=args.force, run=run)
    sweep(p.tasks, run, say)
    seconds = time.monotonic() - start

    counts = {}
    for r in results:
        counts[r["outcome"]] = counts.get(r["outcome"], 0) + 1
        if r["outcome"] in ("rejected", "failed"):
            say(r["reason"], True)
    if args.report:
        with open(args.report, "w") as f:
            json.dump(results, f)
    failed = counts.get("failed", 0) + p.failures
    converted = sum(r["bytes"] for r in results)  # skipped files convert nothing
    links = (f", {p.symlinks_skipped} symbolic link{'s' if p.symlinks_skipped != 1 else ''}"
             " not followed" if p.symlinks_skipped else "")
    print(", ".join(f"{counts.get(k, 0)} {k}" for k in
                    ("repaired", "copied", "decoded", "rejected", "skipped"))
          + f", {failed} failed{links}: {len(results) + p.failures} files, "
          + f"{converted / 1e6:.1f} MB in {seconds:.2f} s on "
          + f"{len({r['pid'] for r in results if r['pid'] is not None})} worker process(es)")
    return 1 if counts.get("rejected", 0) + failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
