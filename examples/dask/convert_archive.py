"""Convert an archive of stored payloads on a Dask cluster.

    python3 convert_archive.py --out-dir OUT [--images DIR] [--manifest FILE]
                               [--scheduler ADDRESS] [--workers N] [--force]
                               [--report FILE]

Stored images under --images become standard JPEGs (OUT/<path>.jpg), and the
masks a manifest lists (CSV of path,width,height, relative paths taken from
the manifest's directory) become RGBA PNGs (OUT/<path>.png), with the rules
of `maskjpeg repair-jpeg|decode-mask --out-dir`: the plan is made first and
two inputs that would write one output are refused before anything is
written; every output is written to a temporary file beside it, flushed to
the disk and only then renamed into place; an existing output is skipped
unless --force; a bad input is reported and the rest go on.

The files are read and written by the workers on a path they all share.
Without --scheduler a LocalCluster of --workers processes (default 2) runs
on this machine; with it the work goes to that cluster, whose workers need
the maskjpeg package and library installed. The engine is the caller's
choice: maskjpeg itself is an in-process codec with no state, called here
once per file in whichever worker the file lands.
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import sys
import time
import zlib

TEMP_TAG = ".maskjpeg-tmp-"
FILES_PER_TASK = 32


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


def plan(images: str | None, manifest: str | None, out_dir: str) -> list[tuple]:
    """Every task as (kind, input, output, width, height), in a stable order.
    Raises ValueError on a bad manifest row or colliding outputs."""
    tasks = []
    if images:
        skip = os.path.realpath(out_dir)
        for root, dirs, files in os.walk(images):
            dirs[:] = sorted(d for d in dirs if not d.startswith(".")
                             and os.path.realpath(os.path.join(root, d)) != skip)
            for name in sorted(f for f in files if not f.startswith(".")):
                path = os.path.join(root, name)
                relative = os.path.relpath(path, images)
                tasks.append(("jpeg", path,
                              os.path.join(out_dir, os.path.splitext(relative)[0] + ".jpg"), 0, 0))
    if manifest:
        base = os.path.dirname(manifest)
        with open(manifest, newline="", encoding="utf-8-sig") as f:
            for line, row in enumerate(csv.reader(f), 1):
                if not row or row == [""]:
                    continue
                if line == 1 and [c.strip().lower() for c in row] == ["path", "width", "height"]:
                    continue
                if len(row) != 3:
                    raise ValueError(f"{manifest} line {line}: expected 3 fields, found {len(row)}")
                path, width, height = row[0], row[1].strip(), row[2].strip()
                if not (width.isdigit() and height.isdigit() and int(width) > 0 and int(height) > 0):
                    raise ValueError(f"{manifest} line {line}: width and height must be positive")
                if os.path.isabs(path):
                    source, relative = path, os.path.basename(path)
                else:
                    relative = os.path.normpath(path)
                    if relative.startswith(".."):
                        raise ValueError(f"{manifest} line {line}: {path} leaves the manifest's directory")
                    source = os.path.join(base, path)
                tasks.append(("mask", source,
                              os.path.join(out_dir, os.path.splitext(relative)[0] + ".png"),
                              int(width), int(height)))
    seen = {}
    for task in tasks:
        out = os.path.abspath(task[2])
        if out in seen:
            raise ValueError(f"{seen[out]} and {task[1]} would both write {task[2]}")
        seen[out] = task[1]
    return tasks


def prepare(tasks: list[tuple]) -> None:
    """Makes the output directories and removes the temporary files a run
    stopped midway left beside these outputs."""
    planned = {}
    for task in tasks:
        planned.setdefault(os.path.dirname(task[2]), set()).add(os.path.basename(task[2]))
    for directory, names in planned.items():
        os.makedirs(directory, exist_ok=True)
        for entry in os.listdir(directory):
            tag = entry.rfind(TEMP_TAG)
            if entry.startswith(".") and tag > 0 and entry[1:tag] in names:
                os.remove(os.path.join(directory, entry))


def _write_whole(path: str, data: bytes, force: bool) -> bool:
    """Writes `data` to `path` through a temporary file that is flushed to
    the disk before it takes the name. False if `path` exists and not force."""
    directory, name = os.path.split(path)
    temp = os.path.join(directory, f".{name}{TEMP_TAG}{os.getpid()}-{time.monotonic_ns()}")
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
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
        if os.path.exists(temp):
            os.remove(temp)


def convert_one(task: tuple, force: bool) -> dict:
    """Runs in a worker: one payload read, converted and written."""
    import maskjpeg
    kind, source, out, width, height = task
    result = {"input": source, "output": out, "pid": os.getpid()}
    if not force and os.path.exists(out):
        return {**result, "outcome": "skipped"}
    try:
        with open(source, "rb") as f:
            payload = f.read()
        if kind == "jpeg":
            data = maskjpeg.repair_jpeg(payload)
            outcome = "copied" if data == payload else "repaired"
        else:
            data = _png(width, height, maskjpeg.decode_mask(payload, width, height))
            outcome = "decoded"
    except ValueError as e:  # maskjpeg.MaskjpegError: the payload is refused
        return {**result, "outcome": "rejected", "reason": str(e)}
    except OSError as e:
        return {**result, "outcome": "failed", "reason": str(e)}
    try:
        if not _write_whole(out, data, force):
            return {**result, "outcome": "skipped"}
    except OSError as e:
        return {**result, "outcome": "failed", "reason": str(e)}
    return {**result, "outcome": outcome}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--images", help="a directory of stored images")
    parser.add_argument("--manifest", help="CSV of path,width,height for mask payloads")
    parser.add_argument("--scheduler", help="a running cluster's scheduler address")
    parser.add_argument("--workers", type=int, default=2, help="local worker processes")
    parser.add_argument("--force", action="store_true", help="replace existing outputs")
    parser.add_argument("--report", help="write each file's outcome here, as JSON")
    args = parser.parse_args(argv)
    if not args.images and not args.manifest:
        parser.error("give --images, --manifest or both")
    try:
        tasks = plan(args.images, args.manifest, args.out_dir)
    except (ValueError, OSError) as e:
        print(f"convert_archive: {e}; nothing was written", file=sys.stderr)
        return 2
    prepare(tasks)

    import dask.bag
    from distributed import Client, LocalCluster
    start = time.monotonic()
    if args.scheduler:
        client = Client(args.scheduler)
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    with client:
        bag = dask.bag.from_sequence(tasks, partition_size=FILES_PER_TASK)
        results = bag.map(convert_one, force=args.force).compute() if tasks else []
    seconds = time.monotonic() - start

    counts = {}
    for r in results:
        counts[r["outcome"]] = counts.get(r["outcome"], 0) + 1
        if r["outcome"] in ("rejected", "failed"):
            print(f"convert_archive: {r['input']}: {r['reason']}", file=sys.stderr)
    if args.report:
        with open(args.report, "w") as f:
            json.dump(results, f)
    print(", ".join(f"{counts.get(k, 0)} {k}" for k in
                    ("repaired", "copied", "decoded", "rejected", "skipped", "failed"))
          + f": {len(results)} files in {seconds:.2f} s on "
          + f"{len({r['pid'] for r in results})} worker process(es)")
    return 1 if counts.get("rejected", 0) + counts.get("failed", 0) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
