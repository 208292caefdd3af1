"""host_dask: convert_archive.py on a LocalCluster of 2 worker processes,
over a few hundred generated payloads, checked byte for byte against the
library called directly here; then a second run, which must skip them all.
Then the rules on users' files, as the CLI keeps them: the manifest read
as the CLI reads it, collisions by identity, symlinks and non-regular files
in a tree, quoted names, and a worker out of memory failing one file only.
Then process faults: a worker killed by SIGKILL mid-run, which its nanny
replaces, costs no output, leaves no temporary file and no wrong count;
a batch whose worker dies every time fails its own files, and the run
ends.

usage: test_convert_archive.py WORK_DIR   (exit 77 without dask/distributed)
The library comes from MASKJPEG_LIBRARY, the package from PYTHONPATH.
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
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
    failures += check_rules(work, rng)
    failures += check_killed_worker(work, rng)
    failures += check_dying_batch(work, rng)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def check_rules(work: str, rng: random.Random) -> list:
    sys.path.insert(0, HERE)
    import convert_archive as ca
    failures = []

    def expect(what, ok, detail=""):
        print(("ok: " if ok else "FAIL: ") + what + ("" if ok else f": {detail}"))
        if not ok:
            failures.append(what)

    # The manifest: what the CLI's reader takes and nothing more.
    for text, want in [
            (b"a.lzo,\xd9\xa3,1\n", "line 1: width must be a positive integer"),
            (b"a.lzo,00000000001,1\n", "line 1: width must be a positive integer"),
            (b"a.lzo,2147483648,1\n", "line 1: width must be a positive integer"),
            (b"..a.lzo,1,1\n", [(1, "..a.lzo", 1, 1)]),
            (b'"a\nb.lzo",1,1\nc.lzo,1\n', "line 3: expected 3 fields"),
            (b"\xef\xbb\xbfPath, Width ,height\r\n\r\nx.lzo, 7 ,\t8\r\n", [(3, "x.lzo", 7, 8)]),
            (b'"a.lzo" x,1,1\n', "line 1: text after a closing quote")]:
        try:
            got = ca.read_manifest(text)
        except ValueError as e:
            got = str(e)
        ok = got == want if isinstance(want, list) else isinstance(got, str) and got.startswith(want)
        expect(f"manifest {text!r}", ok, got)

    # Collisions by identity, before anything is written.
    rules = os.path.join(work, "rules")
    tree = os.path.join(rules, "tree")
    os.makedirs(os.path.join(tree, "x.jpg"))
    os.makedirs(os.path.join(rules, "outside"))
    stored = stored_jpeg(rng)
    for name in ("x.stored", "x.jpg/y.stored"):
        with open(os.path.join(tree, name), "wb") as f:
            f.write(stored)
    def refused(what, out_dir, words):
        """plan() must refuse the tree for out_dir, saying `words`."""
        said = []
        try:
            ca.plan(tree, None, out_dir, False, lambda t, f: said.append(t))
            expect(what, False, "no error")
        except ValueError:
            expect(what, any(words in t for t in said), said)

    refused("a file and a directory of one name collide", os.path.join(rules, "out"),
            "would be the file of")
    os.remove(os.path.join(tree, "x.jpg", "y.stored"))
    os.rmdir(os.path.join(tree, "x.jpg"))
    with open(os.path.join(tree, "std.jpg"), "wb") as f:
        f.write(b"\xFF\xD8\xFF\xE0\x00\x02\xFF\xD9")
    os.symlink(tree, os.path.join(rules, "via-link"))
    refused("an out-dir that reaches the inputs through a symlink",
            os.path.join(rules, "via-link"), "would write over the input")

    # A tree with a symlink out of it, a FIFO and names that could act on a
    # terminal: converted by a run whose messages hold no raw control byte.
    with open(os.path.join(rules, "outside", "secret.stored"), "wb") as f:
        f.write(stored)
    os.symlink(os.path.join(rules, "outside", "secret.stored"), os.path.join(tree, "leak.stored"))
    os.mkfifo(os.path.join(tree, "fifo.stored"))
    with open(os.path.join(tree, "bad\x1b]0;owned\x07\r.stored"), "wb") as f:
        f.write(b"not a jpeg")
    out = os.path.join(rules, "out")
    run = subprocess.run([sys.executable, os.path.join(HERE, "convert_archive.py"),
                          "--out-dir", out, "--images", tree, "--workers", "1"],
                         capture_output=True, timeout=600)
    stdout, stderr = run.stdout.decode(errors="replace"), run.stderr.decode(errors="replace")
    print(stdout + stderr[-1500:])
    expect("the run ends with status 1", run.returncode == 1, run.returncode)
    expect("the symlink out of the tree is skipped and counted",
           "1 symbolic link not followed" in stdout and not os.path.exists(
               os.path.join(out, "leak.jpg")), stdout)
    expect("the FIFO is refused", "fifo.stored: not a regular file" in stderr, stderr[-500:])
    expect("names are quoted", "/bad'$'\\e'']0;owned'$'\\x07\\r''.stored'" in stderr,
           stderr[-500:])
    expect("no raw control byte reaches the terminal",
           not any(c in run.stderr + run.stdout for c in (b"\x1b", b"\x07", b"\r")))
    expect("the good files are converted", "1 repaired, 1 copied" in stdout, stdout)

    # A worker that runs out of memory fails that file, not the run.
    import types
    real = sys.modules.get("maskjpeg")
    sys.modules["maskjpeg"] = types.SimpleNamespace(repair_jpeg=lambda b: (_ for _ in ()).throw(
        MemoryError()))
    try:
        result = ca.convert_one(("jpeg", os.path.join(tree, "x.stored"),
                                 os.path.join(rules, "mem.jpg"), 0, 0, False), False)
    finally:
        sys.modules["maskjpeg"] = real
    expect("out of memory fails one file", result["outcome"] == "failed"
           and "out of memory" in result["reason"], result)
    return failures


def spawned_children(pid: int) -> list:
    """The worker processes a run started: its children that multiprocessing
    spawned (the nannies' workers)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                cmdline = f.read()
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid and b"spawn_main" in cmdline:
            found.append(int(entry))
    return found


def check_killed_worker(work: str, rng: random.Random) -> list:
    """A worker killed by SIGKILL once a third of the outputs are written:
    the run must still write every output whole, exactly once, leave no
    temporary file, and count each file once, none of them as skipped."""
    failures = []
    images = os.path.join(work, "killed", "images")
    os.makedirs(images)
    expected = {}
    for i in range(1500):
        payload = stored_jpeg(rng) + bytes(20000)  # bytes after EOI: more to read, none to write
        path = os.path.join(images, f"p{i:04d}.stored")
        with open(path, "wb") as f:
            f.write(payload)
        expected[os.path.join(work, "killed", "out", f"p{i:04d}.jpg")] = maskjpeg.repair_jpeg(payload)
    out = os.path.join(work, "killed", "out")
    run = subprocess.Popen([sys.executable, os.path.join(HERE, "convert_archive.py"), "--out-dir", out,
                            "--images", images, "--workers", "2"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    killed = None
    deadline = time.monotonic() + 300
    while killed is None and run.poll() is None and time.monotonic() < deadline:
        written = len(os.listdir(out)) if os.path.isdir(out) else 0
        workers = spawned_children(run.pid)
        if written >= 500 and workers:
            killed = workers[0]
            os.kill(killed, signal.SIGKILL)
        time.sleep(0.01)
    stdout, stderr = run.communicate(timeout=600)
    print(stdout + stderr[-1500:])

    def expect(what, ok, detail=""):
        print(("ok: " if ok else "FAIL: ") + what + ("" if ok else f": {detail}"))
        if not ok:
            failures.append(what)

    expect("a worker was killed mid-run", killed is not None, "the run ended first")
    names = sorted(os.listdir(out))
    expect("no temporary file is left", not [n for n in names if n.startswith(".maskjpeg-tmp-")],
           [n for n in names if n.startswith(".")][:3])
    wrong = []
    for path, want in expected.items():
        try:
            with open(path, "rb") as f:
                if f.read() != want:
                    wrong.append(path)
        except OSError:
            wrong.append(path)
    expect("every output is there, whole", not wrong and len(names) == len(expected), wrong[:3])
    expect("the run succeeds and counts each file once, as repaired",
           run.returncode == 0 and stdout.startswith("1500 repaired, 0 copied, 0 decoded, 0 rejected, "
                                                     "0 skipped, 0 failed"), stdout)
    return failures


def die_on_poison(batch, force, run):
    """A batch's conversion that kills its worker when the batch holds the
    file named poison, as a crash in a worker would."""
    if any(os.path.basename(task[1]).startswith("poison") for task, _ in batch):
        os._exit(9)
    import convert_archive as ca
    return ca.convert_batch(batch, force, run)


def check_dying_batch(work: str, rng: random.Random) -> list:
    """A batch whose worker dies each time it runs: after the retries the
    scheduler allows, its files are failed, the other batches' converted,
    and the run ends."""
    sys.path.insert(0, HERE)
    import convert_archive as ca
    import dask
    from distributed import Client, LocalCluster
    images = os.path.join(work, "dying", "images")
    os.makedirs(images)
    for i in range(4):
        with open(os.path.join(images, f"{'poison' if i == 2 else 'fine'}{i}.stored"), "wb") as f:
            f.write(stored_jpeg(rng))
    p = ca.plan(images, None, os.path.join(work, "dying", "out"), False, lambda t, f: None)
    ca.prepare(p.tasks, lambda t, f: None)
    batches = [[(task, True)] for task in p.tasks]
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            results = ca.run_batches(client, batches, die_on_poison, force=False, run="test")
    outcomes = {os.path.basename(r["input"]): r["outcome"] for r in results}
    reasons = [r.get("reason", "") for r in results if r["outcome"] == "failed"]
    ok = outcomes == {"fine0.stored": "repaired", "fine1.stored": "repaired",
                      "poison2.stored": "failed", "fine3.stored": "repaired"} \
        and all("its worker died" in r for r in reasons)
    print(("ok: " if ok else "FAIL: ") + f"a batch whose worker keeps dying fails its files: {outcomes} {reasons}")
    return [] if ok else ["a batch whose worker keeps dying"]


if __name__ == "__main__":
    sys.exit(main())
