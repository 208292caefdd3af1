"""host_dask: convert_archive.py on a LocalCluster of 2 worker processes,
over a few hundred generated payloads, checked byte for byte against the
library called directly here; then a second run, which must skip them all.

usage: test_convert_archive.py WORK_DIR   (exit 77 without dask/distributed)
The library comes from MASKJPEG_LIBRARY, the package from PYTHONPATH.
"""
import json
import os
import random
import shutil
import subprocess
import sys
import zlib

try:
    import dask  # noqa: F401
    import distributed  # noqa: F401
    import lzo
except ImportError as e:
    print(f"skipped: {e} (Debian: python3-distributed python3-lzo)")
    sys.exit(77)

import maskjpeg

HERE = os.path.dirname(os.path.abspath(__file__))
SCAN_HEADER = bytes.fromhex("FF DA 00 09 03 01 00 02 11 03 11 12")


def stored_jpeg(rng: random.Random) -> bytes:
    """A stored JPEG whose scan data is random: FF bytes (each followed by
    a byte that is no marker) included, which the repair must stuff."""
    scan = bytearray(rng.randbytes(rng.randint(1, 3000)))
    for i in range(len(scan)):
        if scan[i] == 0xFF:
            scan[i] = 0x7F
    for _ in range(rng.randint(0, 20)):
        at = rng.randrange(0, len(scan))
        scan[at:at] = b"\xFF\x34"
    return b"\xFF\xD8\xFF\xA0" + SCAN_HEADER + bytes(scan) + b"\xFF\xD9"


def mask_payload(rng: random.Random, width: int, height: int) -> bytes:
    stride = (width + 3) // 4
    packed = bytes(rng.choice((0x00, 0x55, 0xAA, 0xFF, rng.randrange(256)))
                   for _ in range(stride * height))
    return lzo.compress(packed, 1, False)


def png_pixels(data: bytes) -> tuple:
    """(width, height, rgba) of the 8-bit RGBA, unfiltered PNG the example writes."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4 + 1
    return width, height, b"".join(raw[y * stride + 1:(y + 1) * stride] for y in range(height))


def main() -> int:
    work = sys.argv[1]
    shutil.rmtree(work, ignore_errors=True)
    rng = random.Random(2026)
    images = os.path.join(work, "images")
    expected = {}  # input path -> expected output bytes, or None if refused
    for i in range(240):
        sub = os.path.join(images, f"batch{i % 4}")
        os.makedirs(sub, exist_ok=True)
        if i % 40 == 0:
            payload = b"\x00 not a jpeg"
        elif i % 40 == 1:
            payload = b"\xFF\xD8\xFF\xE0\x00\x02\xFF\xD9"  # standard: copied unchanged
        else:
            payload = stored_jpeg(rng)
        path = os.path.join(sub, f"img{i:04d}.stored")
        with open(path, "wb") as f:
            f.write(payload)
        try:
            expected[path] = maskjpeg.repair_jpeg(payload)
        except ValueError:
            expected[path] = None
    masks = os.path.join(work, "masks")
    os.makedirs(os.path.join(masks, "sub"))
    rows = ["path,width,height"]
    for i in range(120):
        width, height = rng.randint(1, 64), rng.randint(1, 64)
        name = f"sub/m{i:04d}.lzo" if i % 2 else f"m{i:04d}.lzo"
        payload = mask_payload(rng, width, height) if i % 30 else b"\x11\x00\x00"
        with open(os.path.join(masks, name), "wb") as f:
            f.write(payload)
        rows.append(f"{name},{width},{height}")
        try:
            expected[os.path.join(masks, name)] = (width, height,
                                                   maskjpeg.decode_mask(payload, width, height))
        except ValueError:
            expected[os.path.join(masks, name)] = None
    with open(os.path.join(masks, "index.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")

    out = os.path.join(work, "out")
    report = os.path.join(work, "report.json")
    command = [sys.executable, os.path.join(HERE, "convert_archive.py"), "--out-dir", out,
               "--images", images, "--manifest", os.path.join(masks, "index.csv"),
               "--workers", "2", "--report", report]
    run = subprocess.run(command, capture_output=True, text=True, timeout=600)
    print(run.stdout + run.stderr[-2000:])
    failures = []
    if run.returncode != 1:  # the refused payloads make it 1
        failures.append(f"exit status {run.returncode}, expected 1")
    with open(report) as f:
        results = json.load(f)
    if len(results) != len(expected):
        failures.append(f"{len(results)} results for {len(expected)} inputs")
    pids = {r["pid"] for r in results}
    if len(pids) < 2:
        failures.append(f"the work ran in {len(pids)} worker process, not several")
    compared = 0
    for r in results:
        want = expected[r["input"]]
        have = None
        if os.path.exists(r["output"]):
            with open(r["output"], "rb") as f:
                have = f.read()
        if want is None:
            if r["outcome"] != "rejected" or have is not None:
                failures.append(f"{r['input']}: {r['outcome']}, expected rejected and no output")
        elif isinstance(want, tuple):
            if have is None or png_pixels(have) != want:
                failures.append(f"{r['output']} differs from decode_mask's pixels")
        elif have != want:
            failures.append(f"{r['output']} differs from repair_jpeg's result")
        compared += 1
    leftovers = [n for _, _, files in os.walk(out) for n in files if ".maskjpeg-tmp-" in n]
    if leftovers:
        failures.append(f"temporary files left: {leftovers[:3]}")
    print(f"{compared} outputs compared with the library's own results; "
          f"{len(pids)} worker processes did the work")

    again = subprocess.run(command, capture_output=True, text=True, timeout=600)
    converted = sum(1 for w in expected.values() if w is not None)
    if f"{converted} skipped" not in again.stdout:
        failures.append(f"the second run did not skip the {converted} outputs: {again.stdout}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
