"""The Python binding's calls, for make bench-hosts: every payload in a
folder (written by write_payloads) converted through the binding in
python/maskjpeg, the way a program converting one payload after another
calls it, each result dropped before the next call.

usage: python3 python_host.py PAYLOAD_DIR SECONDS_PER_CASE
The library is the one MASKJPEG_LIBRARY names (the binding's own search
otherwise). numpy is needed for the fastest calls.

Prints python<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, a line per file
and kind, in the files' name order:
  default  decode_mask / repair_jpeg, which return bytes;
  fastest  decode_mask_array / repair_jpeg_array, numpy arrays viewing the
           library's buffer, released when the array is dropped.
A refused payload raises, and the program exits non-zero.
"""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python"))
import maskjpeg  # noqa: E402


def run(call, calls):
    for _ in range(calls):
        call()


def nanoseconds_per_call(call, seconds):
    """A warm-up that sizes a batch to about a twentieth of the time, then
    batches until the time is spent (at least 3 calls)."""
    budget = seconds * 1e9
    batch = 1
    while True:
        start = time.perf_counter_ns()
        run(call, batch)
        if time.perf_counter_ns() - start >= budget / 20 or batch >= 1 << 30:
            break
        batch *= 2
    spent = calls = 0
    while spent < budget or calls < 3:
        start = time.perf_counter_ns()
        run(call, batch)
        spent += time.perf_counter_ns() - start
        calls += batch
    return spent / calls


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: python_host.py PAYLOAD_DIR SECONDS_PER_CASE")
    folder, seconds = sys.argv[1], float(sys.argv[2])
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            payload = f.read()
        mask = re.fullmatch(r"(decode_mask-[^.]+)\.(\d+)x(\d+)\.lzo", name)
        jpeg = re.fullmatch(r"(repair_jpeg-[^.]+)\.stored", name)
        if mask:
            case, width, height = mask.group(1), int(mask.group(2)), int(mask.group(3))
            calls = {
                "default": lambda: maskjpeg.decode_mask(payload, width, height),
                "fastest": lambda: maskjpeg.decode_mask_array(payload, width, height),
            }
        elif jpeg:
            case = jpeg.group(1)
            calls = {
                "default": lambda: maskjpeg.repair_jpeg(payload),
                "fastest": lambda: maskjpeg.repair_jpeg_array(payload),
            }
        else:
            continue
        for kind, call in calls.items():
            print(f"python\t{kind}\t{case}\t{nanoseconds_per_call(call, seconds):.1f}", flush=True)


if __name__ == "__main__":
    main()
