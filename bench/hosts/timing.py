"""The timing loop the Python harnesses share (python_host.py and
wheel_host.py): standard library alone, so that a wheel's own CPython
under qemu-user can run it."""
import time


def run(call, calls):
    for _ in range(calls):
        call()


def nanoseconds_per_call(call, seconds):
    """A warm-up that sizes a batch to about a twentieth of the time (under
    qemu-user it also lets the emulator translate the path once), then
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
