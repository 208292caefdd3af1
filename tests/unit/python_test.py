"""The Python binding against the built library.

usage: python_test.py LIB [EXTENSION]

With EXTENSION (the package's built _maskjpeg.abi3.so), the suite runs on a
copy of the package beside it, as a wheel installs them: through the
extension, or with MASKJPEG_CTYPES set through ctypes alone; without it,
on the source checkout's package, through ctypes.
"""
import array
import atexit
import ctypes
import ctypes.util
import gc
import importlib.util
import mmap
import os
import re
import json
import shutil
import tempfile
import time
import subprocess
import sys
import textwrap
import unittest
import weakref
from unittest import mock

SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bindings", "python")
PYTHON_DIR = SOURCE_DIR
EXTENSION = None
if __name__ == "__main__" and len(sys.argv) > 2:
    EXTENSION = os.path.abspath(sys.argv.pop(2))
    # Laid out as the checkout is: ROOT/bindings/python/maskjpeg.
    root = tempfile.mkdtemp(prefix="maskjpeg-package-")
    atexit.register(shutil.rmtree, root)
    PYTHON_DIR = os.path.join(root, "bindings", "python")
    shutil.copytree(os.path.join(SOURCE_DIR, "maskjpeg"), os.path.join(PYTHON_DIR, "maskjpeg"),
                    ignore=shutil.ignore_patterns("__pycache__", "*.c"))
    os.symlink(EXTENSION, os.path.join(PYTHON_DIR, "maskjpeg", "_maskjpeg.abi3.so"))
sys.path.insert(0, PYTHON_DIR)
import maskjpeg  # noqa: E402

# The checkout the package under test sits in: build/ below it is the
# package's last place to look for the library.
CHECKOUT = os.path.normpath(os.path.join(PYTHON_DIR, "..", ".."))
PACKAGE_DIR = os.path.dirname(os.path.abspath(maskjpeg.__file__))

LIB = None
# Whether this run's calls go through the extension (MASKJPEG_CTYPES unset).
RUN_USES_EXTENSION = EXTENSION is not None and not os.environ.get("MASKJPEG_CTYPES")

FIVE_BY_THREE = bytes.fromhex("17 E4 03 1B 02 FF FE 11 00 00")
FIVE_BY_THREE_ALPHA = [0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1]
STORED = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")
REPAIRED = bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9")
JFIF = bytes.fromhex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF D9")


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


# The library's prototypes, for spies that stand in for its functions.
DECODE = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                          ctypes.c_int32, ctypes.POINTER(ctypes.c_int32))
REPAIR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int32,
                          ctypes.POINTER(ctypes.c_int32))
RELEASE = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def spy(lib, decode=None, repair=None, free_mask=None, free_jpeg=None):
    """Rebinds lib to C functions that call the given Python functions in
    place of the library's (each given the real function first), on the
    path lib is on: the extension calls them by address as it would the
    library's, ctypes through their prototypes."""
    real = lib._lib
    functions = [real.decode_mask, real.repair_jpeg, real.free_mask_buffer, real.free_jpeg_buffer]
    extension = lib.extension
    for i, (wrap, prototype) in enumerate([(decode, DECODE), (repair, REPAIR),
                                           (free_mask, RELEASE), (free_jpeg, RELEASE)]):
        if wrap is not None:
            functions[i] = prototype(wrap(functions[i]))
    lib._bind(*functions)
    assert lib.extension == extension


def spy_on_the_library(lib):
    """Wraps lib's loaded library: each result's address and size are
    recorded, and each release scribbles over the buffer before freeing
    it, so that a result still read from library memory after its
    release comes back changed. Returns (sizes, released)."""
    sizes, released = {}, []

    def producing(function):
        def call(*args):
            result = function(*args)
            if result:
                sizes[result] = args[-1][0]
            return result
        return call

    def releasing(function):
        def call(result):
            released.append(result)
            ctypes.memset(result, 0xAA, sizes[result])
            function(result)
        return call

    spy(lib, producing, producing, releasing, releasing)
    return sizes, released


def count_results(lib):
    """Wraps lib's loaded library to record each result made and each one
    released, in the order they came. Returns (made, released)."""
    made, released = [], []

    def producing(function):
        def call(*args):
            result = function(*args)
            if result:
                made.append(result)
            return result
        return call

    def releasing(function):
        def call(result):
            released.append(result)
            function(result)
        return call

    spy(lib, producing, producing, releasing, releasing)
    return made, released


def spy_on_inputs(lib):
    """Wraps lib's producing functions so that each call records the
    address of the input the library was given. Returns that list."""
    addresses = []

    def recording(function):
        def call(data, *args):
            addresses.append(data)
            return function(data, *args)
        return call

    spy(lib, recording, recording)
    return addresses


def assert_resident_memory_stays_flat(test, calls):
    """Runs calls() 20,000 times to settle the allocator, then 50,000 times
    more, during which resident memory may grow by less than 1 MiB."""
    for _ in range(20000):
        calls()
    before = resident_bytes()
    for _ in range(50000):
        calls()
    growth = resident_bytes() - before
    test.assertLess(growth, 1 << 20, "resident memory grew by %d bytes" % growth)


class Results(unittest.TestCase):
    def setUp(self):
        self.lib = maskjpeg.Library(LIB)

    def test_examples(self):
        rgba = self.lib.decode_mask(FIVE_BY_THREE, 5, 3)
        self.assertIsInstance(rgba, bytes)
        self.assertEqual(len(rgba), 60)
        self.assertEqual(list(rgba[3::4]), FIVE_BY_THREE_ALPHA)
        self.assertEqual(set(rgba[0::4] + rgba[1::4] + rgba[2::4]), {255})
        self.assertEqual(self.lib.repair_jpeg(STORED), REPAIRED)
        self.assertEqual(self.lib.repair_jpeg(JFIF), JFIF)
        # Arguments by name, as the signatures give them.
        self.assertEqual(self.lib.decode_mask(height=3, data=FIVE_BY_THREE, width=5), rgba)
        self.assertEqual(self.lib.repair_jpeg(data=STORED), REPAIRED)
        with self.assertRaisesRegex(TypeError, "width"):
            self.lib.decode_mask(FIVE_BY_THREE, height=3)

    def test_any_buffer_gives_the_same_result(self):
        padded = bytearray(b"\xEE" + STORED + b"\xEE")
        interleaved = bytearray(2 * len(STORED))
        interleaved[::2] = STORED
        buffers = [bytearray(STORED), memoryview(STORED), memoryview(padded)[1:-1],
                   array.array("B", STORED), memoryview(interleaved)[::2]]
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            # numpy refuses a plain buffer request for a strided array with
            # ValueError: it must still be taken, and copied once.
            buffers += [numpy.frombuffer(bytes(interleaved), numpy.uint8)[::2],
                        numpy.frombuffer(bytes(interleaved), numpy.uint8).reshape(1, -1)[:, ::2]]
        for data in buffers:
            with self.subTest(type=type(data).__name__):
                self.assertEqual(self.lib.repair_jpeg(data), REPAIRED)
        self.assertEqual(list(self.lib.decode_mask(bytearray(FIVE_BY_THREE), 5, 3)[3::4]),
                         FIVE_BY_THREE_ALPHA)

    def test_rejected_input_raises_value_error(self):
        cases = [
            ("cut stream", lambda: self.lib.decode_mask(b"\x12\x03", 1, 1),
             "not a valid 1x1 mask payload"),
            ("zero width", lambda: self.lib.decode_mask(FIVE_BY_THREE, 0, 3),
             "width must be a positive 32-bit integer, not 0"),
            ("width past 32 bits", lambda: self.lib.decode_mask(FIVE_BY_THREE, 2**31, 1),
             "width must be a positive 32-bit integer, not 2147483648"),
            ("negative height", lambda: self.lib.decode_mask(FIVE_BY_THREE, 5, -1),
             "height must be a positive 32-bit integer, not -1"),
            ("mask too large", lambda: self.lib.decode_mask(FIVE_BY_THREE, 32768, 16384),
             "a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911"),
            ("empty mask", lambda: self.lib.decode_mask(b"", 1, 1), "empty payload"),
            ("not a JPEG", lambda: self.lib.repair_jpeg(b"\x00\x01\x02"),
             "not a JPEG stream that can be repaired"),
            ("cut segment", lambda: self.lib.repair_jpeg(bytes.fromhex("FF D8 FF DB 00 43 00")),
             "not a JPEG stream that can be repaired"),
            ("empty JPEG", lambda: self.lib.repair_jpeg(bytearray()), "empty payload"),
        ]
        for name, call, words in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(maskjpeg.MaskjpegError, "^%s" % words):
                    call()

    def test_wrong_types_raise_type_error(self):
        payload_message = ("a payload must be a bytes-like object (bytes, bytearray, memoryview, "
                           "array.array, mmap, a numpy array), not %s")
        cases = [(name, lambda p=payload: self.lib.decode_mask(p, 5, 3), payload_message % kind)
                 for name, payload, kind in [("str payload", "17E4", "str"), ("int payload", 5, "int"),
                                             ("None payload", None, "NoneType"),
                                             ("list payload", [0x17, 0xE4], "list")]]
        cases += [("JPEG payload a str", lambda: self.lib.repair_jpeg("FF D8 FF D9"),
                   payload_message % "str"),
                  ("JPEG payload None", lambda: self.lib.repair_jpeg(None),
                   payload_message % "NoneType"),
                  # A type is wrong before any value is: the width's 0 is not reported.
                  ("str payload, width 0", lambda: self.lib.decode_mask("17E4", 0, 3),
                   payload_message % "str"),
                  ("height a float, width 0", lambda: self.lib.decode_mask(FIVE_BY_THREE, 0, 3.0),
                   "height must be an integer, not float")]
        for name, value, kind in [("5.0", 5.0, "float"), ("'5'", "5", "str"), ("None", None, "NoneType"),
                                  ("True", True, "bool")]:
            cases.append(("width " + name, lambda v=value: self.lib.decode_mask(FIVE_BY_THREE, v, 3),
                          "width must be an integer, not " + kind))
            cases.append(("height " + name, lambda v=value: self.lib.decode_mask(FIVE_BY_THREE, 5, v),
                          "height must be an integer, not " + kind))
        for name, call, message in cases:
            with self.subTest(name):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertNotIsInstance(caught.exception, ValueError)
                self.assertEqual(str(caught.exception), message)

    def test_a_refused_call_lets_go_of_the_callers_buffer(self):
        # The exception, kept alive with its traceback, must not keep the
        # bytearray exported: the caller resizes it at once.
        calls = [
            ("library refusal", lambda b: self.lib.decode_mask(b, 1, 1), b"\x12\x03"),
            ("JPEG refusal", lambda b: self.lib.repair_jpeg(b), b"\x00\x01"),
            ("size refusal", lambda b: self.lib.decode_mask(b, 32768, 16384), b"\x12"),
        ]
        for name, call, payload in calls:
            with self.subTest(name):
                buf = bytearray(payload)
                try:
                    call(buf)
                except ValueError as error:
                    kept = error
                self.assertIsNotNone(kept.__traceback__)
                buf.extend(b"more")  # BufferError while an export lives
                self.assertEqual(bytes(buf), payload + b"more")

    def test_sizes_past_the_limits_are_refused_before_any_copy(self):
        # Anonymous mappings: their pages cost nothing until touched, and a
        # copy of them would show as gigabytes of resident memory.
        cases = [
            ("mask", 2**31 + 16, lambda view: self.lib.decode_mask(view, 16, 16),
             "a payload of 2147483664 bytes is larger than the library's limit of 2147483647"),
            ("JPEG", 2**30, lambda view: self.lib.repair_jpeg(view),
             "a payload of 1073741824 bytes is larger than the library's limit of 1073741823"),
        ]
        for name, size, call, message in cases:
            with self.subTest(name), mmap.mmap(-1, size) as mapping:
                view = memoryview(mapping).toreadonly()
                before, start = resident_bytes(), time.monotonic()
                with self.assertRaisesRegex(ValueError, "^%s$" % message):
                    call(view)
                elapsed, growth = time.monotonic() - start, resident_bytes() - before
                view.release()
                self.assertLess(elapsed, 0.5)
                self.assertLess(growth, 1 << 20, "resident memory grew by %d bytes" % growth)

    def test_contiguous_inputs_reach_the_library_uncopied(self):
        numpy = need_numpy(self)
        addresses = spy_on_inputs(self.lib)
        with tempfile.TemporaryFile() as file:
            file.write(STORED)
            file.flush()
            with mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as mapping:
                read_only_array = numpy.frombuffer(FIVE_BY_THREE, numpy.uint8)
                self.assertFalse(read_only_array.flags.writeable)
                mapped = numpy.frombuffer(mapping, numpy.uint8)
                cases = [
                    ("read-only mmap", mapping, mapped.ctypes.data),
                    ("memoryview of bytes", memoryview(STORED),
                     numpy.frombuffer(STORED, numpy.uint8).ctypes.data),
                    ("bytes", STORED, numpy.frombuffer(STORED, numpy.uint8).ctypes.data),
                ]
                for name, data, address in cases:
                    with self.subTest(name):
                        self.assertEqual(self.lib.repair_jpeg(data), REPAIRED)
                        self.assertEqual(addresses[-1], address)
                with self.subTest("read-only numpy array"):
                    rgba = self.lib.decode_mask(read_only_array, 5, 3)
                    self.assertEqual(list(rgba[3::4]), FIVE_BY_THREE_ALPHA)
                    self.assertEqual(addresses[-1], read_only_array.ctypes.data)
                del mapped
        # The export is released after the call: the mapping could close.

    def test_results_are_copied_before_release_and_released_once(self):
        sizes, released = spy_on_the_library(self.lib)
        rgba = self.lib.decode_mask(FIVE_BY_THREE, 5, 3)
        jpeg = self.lib.repair_jpeg(STORED)
        with self.assertRaises(ValueError):
            self.lib.repair_jpeg(b"\x00")
        self.assertEqual(list(rgba[3::4]), FIVE_BY_THREE_ALPHA)
        self.assertEqual(jpeg, REPAIRED)
        self.assertEqual(len(released), 2)
        self.assertEqual(sorted(released), sorted(sizes))

    def test_large_results_are_whole_copies_on_every_path(self):
        # Results from 128 KiB on are copied into an empty bytes object
        # (after faulting its pages in); below, and where the C API or
        # madvise is missing, by ctypes.string_at. Odd sizes put the
        # object's ends inside pages.
        header = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11")
        repaired_header = bytes.fromhex("FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00")
        paths = [("C API", {"madvise_calls": maskjpeg._copy.madvise_calls}),
                 ("no madvise", {"madvise_calls": None}), ("no C API", {"new_bytes": None})]
        for scan_size in (100 << 10, (128 << 10) - 20, (1 << 20) + 4093, 3 << 20):
            scan = (bytes(range(256)) * (scan_size // 256 + 1))[:scan_size]
            stored = header + scan + b"\xFF\xD9"
            expected = repaired_header + scan.replace(b"\xFF", b"\xFF\x00") + b"\xFF\xD9"
            for name, patch in paths:
                lib = maskjpeg.Library(LIB)
                sizes, released = spy_on_the_library(lib)  # scribbles on release
                with self.subTest(scan=scan_size, path=name), \
                        mock.patch.multiple(maskjpeg._copy, **patch):
                    jpeg = lib.repair_jpeg(stored)
                    self.assertIs(type(jpeg), bytes)
                    self.assertEqual(jpeg, expected)
                    self.assertEqual(hash(jpeg), hash(expected))
                    self.assertEqual(sorted(released), sorted(sizes))

    def test_many_calls_do_not_grow_resident_memory(self):
        stored = bytearray(STORED)

        def calls():
            self.lib.decode_mask(FIVE_BY_THREE, 5, 3)
            self.lib.repair_jpeg(stored)
            with self.assertRaises(ValueError):
                self.lib.repair_jpeg(b"\x00\x01")

        assert_resident_memory_stays_flat(self, calls)

    def test_numpy_arrays(self):
        numpy = need_numpy(self)
        width, height = 5, 3
        rgba = numpy.frombuffer(self.lib.decode_mask(numpy.frombuffer(FIVE_BY_THREE, numpy.uint8),
                                                     width, height), numpy.uint8)
        image = rgba.reshape(height, width, 4)
        self.assertEqual(self.lib.decode_mask(FIVE_BY_THREE, numpy.int64(5), numpy.int32(3)),
                         rgba.tobytes())
        for width, kind in [(numpy.bool_(True), "bool"), (numpy.float64(5.0), "float64")]:
            with self.subTest(width=width), self.assertRaises(TypeError) as caught:
                self.lib.decode_mask(FIVE_BY_THREE, width, 3)
            self.assertRegex(str(caught.exception), "^width must be an integer, not %s_?$" % kind)
        self.assertEqual(image.shape, (3, 5, 4))
        self.assertEqual(image[..., 3].ravel().tolist(), FIVE_BY_THREE_ALPHA)
        self.assertTrue((image[..., :3] == 255).all())
        writable = numpy.array(bytearray(STORED), dtype=numpy.uint8)
        self.assertEqual(self.lib.repair_jpeg(writable), REPAIRED)


def need_numpy(test):
    try:
        import numpy
    except ImportError:
        test.skipTest("numpy is not installed")
    return numpy


class ZeroCopyArrays(unittest.TestCase):
    """decode_mask_array and repair_jpeg_array: arrays that view the
    library's own result and release it when the last view goes."""

    def setUp(self):
        self.lib = maskjpeg.Library(LIB)
        self.numpy = need_numpy(self)

    def test_values_shape_and_type(self):
        image = self.lib.decode_mask_array(FIVE_BY_THREE, 5, 3)
        self.assertEqual((image.shape, image.dtype, image.flags.writeable),
                         ((3, 5, 4), self.numpy.uint8, True))
        self.assertEqual(image.tobytes(), self.lib.decode_mask(FIVE_BY_THREE, 5, 3))
        jpeg = self.lib.repair_jpeg_array(STORED)
        self.assertEqual((jpeg.shape, jpeg.tobytes()), ((len(REPAIRED),), REPAIRED))
        for call in (lambda: self.lib.decode_mask_array(b"\x12\x03", 1, 1),
                     lambda: self.lib.decode_mask_array(FIVE_BY_THREE, 0, 3),
                     lambda: self.lib.repair_jpeg_array(b"\x00\x01")):
            with self.assertRaises(ValueError):
                call()

    def test_views_the_result_and_releases_it_with_the_last_view(self):
        sizes, released = spy_on_the_library(self.lib)
        image = self.lib.decode_mask_array(FIVE_BY_THREE, 5, 3)
        jpeg = self.lib.repair_jpeg_array(STORED)
        (mask_address, _), (jpeg_address, _) = sizes.items()
        # The arrays' data is the library's buffer itself: nothing was copied.
        self.assertEqual(image.__array_interface__["data"][0], mask_address)
        self.assertEqual(jpeg.__array_interface__["data"][0], jpeg_address)
        alpha = image[1:, :, 3]
        del image
        self.assertEqual(released, [], "released while a view was alive")
        self.assertEqual(alpha.ravel().tolist(), FIVE_BY_THREE_ALPHA[5:])
        del alpha
        self.assertEqual(released, [mask_address])
        self.assertEqual(jpeg.tobytes(), REPAIRED)
        del jpeg
        self.assertEqual(released, [mask_address, jpeg_address])

    def test_many_arrays_do_not_grow_resident_memory(self):
        payload = bytearray(FIVE_BY_THREE)

        def calls():
            self.lib.decode_mask_array(payload, 5, 3)
            self.lib.repair_jpeg_array(STORED)

        assert_resident_memory_stays_flat(self, calls)


# Run in a child: under an address-space cap, calls whose blocks cannot be
# had raise MemoryError and the others keep their errors; the same calls
# without the cap succeed. First, a refusal whose probe gets its block
# must not touch it (the peak resident memory stays put), also under
# Python's debug hooks (-X dev), which fill what PyMem_RawMalloc returns.
MEMORY_CHILD = r"""
import json, mmap, os, resource, sys
sys.path.insert(0, sys.argv[1])
import maskjpeg
lib = maskjpeg.Library(sys.argv[2])
if sys.argv[3] == "mapping":  # the probe where the C library's malloc is not found
    maskjpeg._probe.heap = None
FIVE_BY_THREE = bytes.fromhex("17 E4 03 1B 02 FF FE 11 00 00")
STORED = bytes.fromhex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9")


def outcome(call):
    try:
        return ["ok", len(call())]
    except Exception as error:
        return [type(error).__name__, str(error)]


def peak_kib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


results = {}
before = peak_kib()
results["bad payload, large mask"] = outcome(lambda: lib.decode_mask(b"\x12\x03", 8192, 8192))
results["peak growth, MiB"] = (peak_kib() - before) >> 10

# A valid stored JPEG of 96 MiB (the library ignores what follows its end).
jpeg = mmap.mmap(-1, 96 << 20, flags=mmap.MAP_PRIVATE)
jpeg[:len(STORED)] = STORED
# As large, but its first byte is 00: never a JPEG, whatever the memory.
not_jpeg = mmap.mmap(-1, 96 << 20, flags=mmap.MAP_PRIVATE)
calls = [("mask", lambda: lib.decode_mask(FIVE_BY_THREE, 8192, 8192)),
         ("JPEG", lambda: lib.repair_jpeg(jpeg)),
         ("bad mask", lambda: lib.decode_mask(b"\x12\x03", 1, 1)),
         ("bad JPEG", lambda: lib.repair_jpeg(b"\x00\x01")),
         ("large non-JPEG", lambda: lib.repair_jpeg(not_jpeg)),
         ("small mask", lambda: lib.decode_mask(FIVE_BY_THREE, 5, 3))]
# A stored JPEG of 32 MiB whose scan is all FF: the library outgrows its
# first buffer and holds it beside the 64 MiB one, so 80 MiB to spare is
# too little, though enough for the 64 MiB block alone.
all_ff = STORED[:16] + b"\xff" * ((32 << 20) - 18) + b"\xff\xd9"
with open("/proc/self/statm") as statm:
    mapped = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped + (48 << 20), hard))
results["capped"] = {name: outcome(call) for name, call in calls}
resource.setrlimit(resource.RLIMIT_AS, (mapped + (80 << 20), hard))
results["capped, all FF"] = outcome(lambda: lib.repair_jpeg(all_ff))
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
results["uncapped"] = {name: outcome(call) for name, call in calls}
results["uncapped, all FF"] = outcome(lambda: lib.repair_jpeg(all_ff))
print(json.dumps(results))
"""


@unittest.skipUnless(sys.platform.startswith("linux"), "needs RLIMIT_AS and /proc, as Linux has them")
class OutOfMemory(unittest.TestCase):
    """A call refused for want of memory raises MemoryError, not the bad
    payload's error; the block asked for to tell them apart is never
    touched."""

    def test_memory_error_only_when_the_block_cannot_be_had(self):
        capped_errors = {
            "mask": ["MemoryError", "not enough memory for a 8192x8192 mask: 268435456 bytes of "
                     "pixels and 16777216 of 2-bit codes could not be allocated"],
            "JPEG": ["MemoryError", "not enough memory to repair a JPEG stream of 100663296 "
                     "bytes: 201326592 bytes could not be allocated"],
            "bad mask": ["MaskjpegError", "not a valid 1x1 mask payload (2 bytes)"],
            "bad JPEG": ["MaskjpegError", "not a JPEG stream that can be repaired (2 bytes)"],
            "large non-JPEG": ["MaskjpegError", "not a JPEG stream that can be repaired "
                               "(100663296 bytes)"],
            "small mask": ["ok", 60],
        }
        for probe in ("malloc", "mapping"):
            with self.subTest(probe=probe):
                done = subprocess.run([sys.executable, "-X", "dev", "-c", MEMORY_CHILD, PYTHON_DIR,
                                       LIB, probe], capture_output=True, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
                results = json.loads(done.stdout)
                self.assertEqual(results["bad payload, large mask"],
                                 ["MaskjpegError", "not a valid 8192x8192 mask payload (2 bytes)"])
                self.assertLess(results["peak growth, MiB"], 64, "the probe's block was touched")
                self.assertEqual(results["capped"], capped_errors)
                self.assertEqual(results["capped, all FF"], [
                    "MemoryError", "not enough memory to repair a JPEG stream of 33554432 bytes: "
                    "67108864 bytes could not be allocated beside the 34078789-byte buffer it "
                    "outgrew"])
                self.assertEqual(results["uncapped, all FF"], ["ok", 2 * (32 << 20) - 17])
                uncapped = results["uncapped"]
                self.assertEqual(uncapped["mask"], ["ok", 8192 * 8192 * 4])
                self.assertEqual(uncapped["JPEG"][0], "ok")
                same = ("bad mask", "bad JPEG", "large non-JPEG", "small mask")
                self.assertEqual({k: uncapped[k] for k in same},
                                 {k: capped_errors[k] for k in same})


def package_frame(frame):
    """Whether frame runs the package's own Python code."""
    return os.path.dirname(os.path.abspath(frame.f_code.co_filename)) == PACKAGE_DIR


class Interrupted(Exception):
    """What the tests raise where an interrupt would land."""


def interrupt_at_line(n):
    """A trace function that raises Interrupted at the n-th line the
    package's code runs, once; .fired says whether it did."""
    state = {"seen": 0}

    def local(frame, event, arg):
        if event == "line" and state["seen"] < n:
            state["seen"] += 1
            if state["seen"] == n:
                raise Interrupted("line %d: %s:%d" % (n, frame.f_code.co_name, frame.f_lineno))
        return local

    def trace(frame, event, arg):
        return local if package_frame(frame) else None

    trace.state = state
    return trace


class NoResultLost(unittest.TestCase):
    """An exception at any point of a call (KeyboardInterrupt, one raised
    by a signal handler or a trace function) loses no result and leaves
    no buffer exported, on the extension and on ctypes, and on what the
    extension hands over to ctypes."""

    def payloads(self):
        """(name, call, make): make() gives a fresh payload and a check
        that it is no longer exported."""
        def bytearray_payload(content):
            def make():
                data = bytearray(content)
                return data, lambda: data.extend(b"x")  # BufferError while exported
            return make

        def read_only(content):
            def make():
                data = bytearray(content)
                view = memoryview(data).toreadonly()
                return view, lambda: (view.release(), data.extend(b"x"))
            return make

        def strided(content):
            def make():
                data = bytearray(2 * len(content))
                data[::2] = content
                view = memoryview(data)[::2]
                return view, lambda: (view.release(), data.extend(b"x"))
            return make

        def mapped(content):
            def make():
                mapping = mmap.mmap(-1, len(content))
                mapping.write(content)
                return mapping, mapping.close  # BufferError while exported
            return make

        def plain(content):
            return lambda: (bytes(content), lambda: None)

        lib = self.lib
        cases = []
        for kind, make in [("bytes", plain), ("bytearray", bytearray_payload),
                           ("read-only view", read_only), ("strided view", strided),
                           ("mmap", mapped)]:
            cases += [
                ("mask, " + kind, lambda p: lib.decode_mask(p, 5, 3), make(FIVE_BY_THREE)),
                ("JPEG, " + kind, lambda p: lib.repair_jpeg(p), make(STORED)),
                ("refused JPEG, " + kind, lambda p: lib.repair_jpeg(p), make(b"\xff\x00\x01")),
                ("refused mask, " + kind, lambda p: lib.decode_mask(p, 1, 1), make(b"\x12\x03")),
            ]
        cases.append(("mask, width an int subclass (handed to ctypes)",
                      lambda p: lib.decode_mask(p, IntSubclass(5), 3), plain(FIVE_BY_THREE)))
        try:
            import numpy
        except ImportError:
            numpy = None
        if numpy is not None:
            cases += [("mask array", lambda p: lib.decode_mask_array(p, 5, 3), bytearray_payload(FIVE_BY_THREE)),
                      ("JPEG array", lambda p: lib.repair_jpeg_array(p), read_only(STORED)),
                      ("mask, numpy width", lambda p: lib.decode_mask(p, numpy.int64(5), 3),
                       read_only(FIVE_BY_THREE))]
        return cases

    def setUp(self):
        self.lib = maskjpeg.Library(LIB)
        self.unraisable = []
        # Recorded by type and message alone: the exception's traceback
        # would keep the frames it went through, and their objects, alive.
        hook = sys.unraisablehook
        sys.unraisablehook = lambda args: self.unraisable.append(
            "%s: %s" % (args.exc_type.__name__, args.exc_value))
        self.addCleanup(setattr, sys, "unraisablehook", hook)

    def assert_nothing_held(self, name, check, made, released):
        gc.collect()
        check()  # raises BufferError if the payload is still exported
        self.assertEqual(sorted(released), sorted(made), "%s: a result was not released" % name)

    def test_an_exception_at_any_line_of_the_package(self):
        """A trace function raises at the first line the package runs, then
        at the second, and so on until a call runs through. (An array's
        result is released when the caller lets go of the last array, after
        the call: there, as in any finalizer, an exception is reported,
        not raised.)"""
        made, released = count_results(self.lib)
        for name, call, make in self.payloads():
            with self.subTest(name):
                for n in range(1, 1000):
                    payload, check = make()
                    trace = interrupt_at_line(n)
                    sys.settrace(trace)
                    kept = None  # the call's result, let go once the call is over
                    try:
                        kept = call(payload)
                    except (Interrupted, ValueError):
                        pass
                    finally:
                        sys.settrace(None)
                    del payload, kept
                    self.assert_nothing_held("%s, line %d" % (name, n), check, made, released)
                    if trace.state["seen"] < n:
                        break  # the call ran through before the n-th line
                else:
                    self.fail("more than 1000 lines")

    def test_a_signal_just_after_the_library_returns(self):
        """SIGINT raised in the library's calls: its handler runs at the
        first point where the interpreter looks, with the result in hand."""
        path = os.environ.get("MASKJPEG_INTERRUPTING")
        if not path:
            self.skipTest("MASKJPEG_INTERRUPTING names no library (ctest sets it)")
        interrupting = ctypes.CDLL(path)
        real = self.lib._lib
        for function, like in ((interrupting.interrupting_decode_mask, real.decode_mask),
                               (interrupting.interrupting_repair_jpeg, real.repair_jpeg),
                               (interrupting.counting_free, real.free_mask_buffer)):
            function.argtypes, function.restype = like.argtypes, like.restype
        interrupting.outstanding.restype = ctypes.c_long
        self.lib._bind(interrupting.interrupting_decode_mask, interrupting.interrupting_repair_jpeg,
                       interrupting.counting_free, interrupting.counting_free)
        for name, call, make in self.payloads():
            with self.subTest(name):
                payload, check = make()
                with self.assertRaises(KeyboardInterrupt):
                    call(payload)
                del payload
                gc.collect()
                check()
                self.assertEqual(interrupting.outstanding(), 0, "a result was not released")
        self.assertEqual(self.unraisable, [])

    def test_an_exception_from_the_buffer_export_is_the_callers(self):
        # A closed mmap refuses its buffer with ValueError: raised as it
        # is, on every path, without the extension handing the call over.
        mapping = mmap.mmap(-1, 16)
        mapping.close()
        entered = []

        def profile(frame, event, arg):
            if event == "call" and package_frame(frame):
                entered.append(frame.f_code.co_name)

        for name, call in [("mask", lambda: self.lib.decode_mask(mapping, 2, 2)),
                           ("JPEG", lambda: self.lib.repair_jpeg(mapping))]:
            with self.subTest(name):
                del entered[:]
                sys.setprofile(profile)
                try:
                    with self.assertRaisesRegex(ValueError, "^mmap closed or invalid$"):
                        call()
                finally:
                    sys.setprofile(None)
                if RUN_USES_EXTENSION:
                    self.assertEqual(entered, [], "the extension handed the call over")

    @unittest.skipIf(sys.version_info < (3, 12), "__buffer__ is Python 3.12's")
    def test_a_buffer_export_that_raises_once(self):
        content = STORED

        class Flaky:
            calls = 0

            def __buffer__(self, flags):
                Flaky.calls += 1
                if Flaky.calls == 1:
                    raise KeyboardInterrupt
                return memoryview(content)

        with self.assertRaises(KeyboardInterrupt):
            self.lib.repair_jpeg(Flaky())
        self.assertEqual(Flaky.calls, 1)
        self.assertEqual(self.lib.repair_jpeg(Flaky()), REPAIRED)


class IntSubclass(int):
    """An int that is not exactly one: the extension hands it to ctypes."""


class Calls(unittest.TestCase):
    """The calls' own objects: arity errors, the payload's handling, the
    extension's types."""

    def setUp(self):
        self.lib = maskjpeg.Library(LIB)

    def test_a_wrong_number_of_arguments_names_the_callers_method(self):
        lib = self.lib
        cases = [
            (lambda: lib.decode_mask(FIVE_BY_THREE, 5),
             "Library.decode_mask() missing 1 required positional argument: 'height'"),
            (lambda: lib.decode_mask(FIVE_BY_THREE, 5, 3, 1),
             "Library.decode_mask() takes 4 positional arguments but 5 were given"),
            (lambda: lib.repair_jpeg(),
             "Library.repair_jpeg() missing 1 required positional argument: 'data'"),
            (lambda: lib.repair_jpeg(STORED, width=1),
             "Library.repair_jpeg() got an unexpected keyword argument 'width'"),
        ]
        for call, message in cases:
            with self.subTest(message):
                with self.assertRaises(TypeError) as caught:
                    call()
                self.assertEqual(str(caught.exception), message)

    def test_one_ctypes_type_for_every_payload_length(self):
        # A writable payload is passed by the address of its first byte,
        # not as an array type of its length, which ctypes keeps forever.
        for length in range(1, 4):  # any types made on first use
            with self.assertRaises(ValueError):
                self.lib.repair_jpeg(bytearray(b"\x00" * length))
        before = len(ctypes.Array.__subclasses__())
        for length in range(1, 64):
            with self.assertRaises(ValueError):
                self.lib.repair_jpeg(bytearray(b"\x00" * length))
        self.assertEqual(len(ctypes.Array.__subclasses__()), before)


@unittest.skipUnless(RUN_USES_EXTENSION, "the extension's own types")
class ExtensionTypes(unittest.TestCase):
    def setUp(self):
        self.lib = maskjpeg.Library(LIB)
        self.core = self.lib._calls
        self.module = maskjpeg._extension.extension

    def test_core_takes_no_address_from_python(self):
        lib = self.lib._lib
        addresses = [ctypes.cast(f, ctypes.c_void_p).value for f in
                     (lib.decode_mask, lib.repair_jpeg, lib.free_mask_buffer, lib.free_jpeg_buffer)]
        cases = [
            ("Core itself", lambda: type(self.core)(*addresses, None), TypeError),
            ("Core.__new__", lambda: type(self.core).__new__(type(self.core)), TypeError),
            ("addresses", lambda: self.module.core(*addresses, None), TypeError),
            ("capsules of the right addresses, unnamed",
             lambda: self.module.core(*[maskjpeg._extension.capsule_new(a, None, None)
                                        for a in addresses], None), TypeError),
            ("negative ones", lambda: self.module.core(-1, -1, -1, -1, None), TypeError),
            ("a capsule of another name",
             lambda: self.module.core(*([maskjpeg._extension.capsule_new(addresses[0], b"other", None)]
                                        * 4), None), TypeError),
            ("four arguments", lambda: self.module.core(1, 2, 3, 4), TypeError),
            ("Result", lambda: self.module.Result(), TypeError),
        ]
        for name, call, error in cases:
            with self.subTest(name), self.assertRaises(error):
                call()

    def test_the_types_are_immutable(self):
        for kind in (self.module.Core, self.module.Result):
            with self.subTest(kind.__name__), self.assertRaises(TypeError):
                kind.decode_mask = None

    def test_a_cycle_through_core_is_collected(self):
        lib = maskjpeg.Library(LIB)
        self.assertTrue(gc.is_tracked(lib._calls))
        fallback, = [o for o in gc.get_referents(lib._calls)
                     if isinstance(o, maskjpeg._ctypes_path.CtypesCalls)]
        fallback.library = lib  # lib -> Core -> fallback -> lib
        gone = weakref.ref(lib)
        del lib, fallback
        gc.collect()
        self.assertIsNone(gone())

    def test_each_module_object_has_its_own_types(self):
        # Loaded again as a new module (as another interpreter would), the
        # extension makes its own types; a Core of either makes results of
        # its own module's type, and works once the other is gone.
        location = importlib.util.spec_from_file_location("maskjpeg._maskjpeg", self.module.__file__)
        other = importlib.util.module_from_spec(location)
        location.loader.exec_module(other)
        self.assertIsNot(other.Core, self.module.Core)
        self.assertIsNot(other.Result, self.module.Result)
        fallback = maskjpeg._ctypes_path.CtypesCalls(*self.core_functions())
        capsules = [maskjpeg._extension.capsule_new(ctypes.cast(f, ctypes.c_void_p).value, n, None)
                    for f, n in zip(fallback.functions, maskjpeg._extension.CAPSULE_NAMES)]
        core = other.core(*capsules, fallback)
        self.assertIs(type(core), other.Core)
        self.assertIs(type(core.repair_jpeg_owned(STORED)[0]), other.Result)
        self.assertIs(type(self.core.repair_jpeg_owned(STORED)[0]), self.module.Result)
        del other, location, core
        gc.collect()
        self.assertEqual(self.lib.repair_jpeg(STORED), REPAIRED)
        self.assertEqual(bytes(self.lib._calls.repair_jpeg_owned(STORED)[0]), REPAIRED)

    def core_functions(self):
        lib = self.lib._lib
        return lib.decode_mask, lib.repair_jpeg, lib.free_mask_buffer, lib.free_jpeg_buffer

    def test_a_subinterpreter_imports_and_leaves_the_main_ones_alone(self):
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            try:
                import _interpreters as interpreters
            except ImportError:
                self.skipTest("no subinterpreter module in this Python")
        kept = self.lib._calls.repair_jpeg_owned(STORED)[0]
        # From 3.12 an interpreter may have its own GIL, which the module
        # declares it supports; 3.12's ctypes does not, so there the
        # interpreter shares the main one's.
        if sys.version_info[:2] == (3, 12):
            interpreter = interpreters.create(isolated=False)
        else:
            interpreter = interpreters.create()
        try:
            # Up to 3.12 a failure raises here; from 3.13 it is returned.
            failed = interpreters.run_string(interpreter, textwrap.dedent("""
                import sys
                sys.path.insert(0, %r)
                import maskjpeg
                lib = maskjpeg.Library(%r)
                assert lib.extension
                assert lib.repair_jpeg(bytes.fromhex(%r)) == bytes.fromhex(%r)
                kept = lib._calls.repair_jpeg_owned(bytes.fromhex(%r))[0]
                """ % (PYTHON_DIR, LIB, STORED.hex(), REPAIRED.hex(), STORED.hex())))
            self.assertIsNone(failed, getattr(failed, "formatted", failed))
        finally:
            interpreters.destroy(interpreter)
        gc.collect()
        self.assertIs(type(kept), self.module.Result)
        self.assertEqual(bytes(kept), REPAIRED)
        self.assertIs(type(self.lib._calls.repair_jpeg_owned(STORED)[0]), self.module.Result)
        self.assertEqual(self.lib.repair_jpeg(STORED), REPAIRED)


class Paths(unittest.TestCase):
    """The run goes the way it says: through the extension when it has one
    (so a broken build cannot pass by falling back on ctypes), through
    ctypes when MASKJPEG_CTYPES is set or there is none."""

    def test_the_calls_go_through_the_runs_path(self):
        self.assertEqual(maskjpeg.Library(LIB).extension, RUN_USES_EXTENSION)
        self.assertEqual(maskjpeg._extension.extension is not None, EXTENSION is not None)
        if EXTENSION is not None:
            self.assertEqual(os.path.realpath(maskjpeg._extension.extension.__file__),
                             os.path.realpath(EXTENSION))
        for forced in ("1", ""):
            with self.subTest(MASKJPEG_CTYPES=forced), \
                    mock.patch.dict(os.environ, {"MASKJPEG_CTYPES": forced}):
                lib = maskjpeg.Library(LIB)
                self.assertEqual(lib.extension, EXTENSION is not None and not forced)
                self.assertEqual(lib.repair_jpeg(STORED), REPAIRED)
                self.assertEqual(list(lib.decode_mask(FIVE_BY_THREE, 5, 3)[3::4]),
                                 FIVE_BY_THREE_ALPHA)


class Limits(unittest.TestCase):
    def test_the_packages_limits_are_the_headers(self):
        header = os.path.join(SOURCE_DIR, "..", "..", "include", "maskjpeg.h")
        with open(header) as f:
            defined = dict(re.findall(r"^#define (MASKJPEG_MAX_\w+) (\d+)$", f.read(), re.M))
        self.assertEqual(int(defined["MASKJPEG_MAX_MASK_PIXELS"]), maskjpeg.MAX_MASK_PIXELS)
        self.assertEqual(int(defined["MASKJPEG_MAX_JPEG_INPUT"]), maskjpeg.MAX_JPEG_INPUT)


class Discovery(unittest.TestCase):
    """How the package finds the library when no path is given."""

    def run_python(self, code, pythonpath=PYTHON_DIR, **env):
        """Runs code in a child; an env value of None unsets the variable."""
        full_env = dict(os.environ, PYTHONPATH=pythonpath, **env)
        full_env = {name: value for name, value in full_env.items() if value is not None}
        return subprocess.run([sys.executable, "-c", code], env=full_env,
                              capture_output=True, text=True)

    def test_the_environment_variable_wins_over_the_packages_own_library(self):
        # On the run's own path: the package is copied with the extension
        # beside it when the run has one.
        with tempfile.TemporaryDirectory() as root:
            package = os.path.join(root, "maskjpeg")
            shutil.copytree(os.path.join(PYTHON_DIR, "maskjpeg"), package, symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__"))
            bundled = os.path.join(package, maskjpeg.SONAME)  # as a wheel installs it
            os.symlink(LIB, bundled)
            code = ("import maskjpeg; lib = maskjpeg._library(); print(lib.path, lib.extension, "
                    "maskjpeg.repair_jpeg(bytes.fromhex('%s')).hex())" % STORED.hex())
            extension = str(RUN_USES_EXTENSION)
            for name, env, loaded in [("unset", None, bundled), ("empty", "", bundled),
                                      ("set", LIB, LIB)]:
                with self.subTest(name):
                    done = self.run_python(code, root, MASKJPEG_LIBRARY=env)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stdout.split(), [loaded, extension, REPAIRED.hex()])
            with self.subTest("set to a missing file"):
                done = self.run_python(code, root, MASKJPEG_LIBRARY="/nonexistent/libmaskjpeg.so.1")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("/nonexistent/libmaskjpeg.so.1", done.stderr)
                self.assertNotIn(bundled, done.stderr)
            # The package's own library cannot load: only the one the
            # variable names can give these results, and it does.
            os.remove(bundled)
            with open(bundled, "w") as broken:
                broken.write("not a library\n")
            with self.subTest("set, over a package library that cannot load"):
                done = self.run_python(code, root, MASKJPEG_LIBRARY=LIB)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.split(), [LIB, extension, REPAIRED.hex()])
            with self.subTest("unset, so that library is tried"):
                done = self.run_python(code, root, MASKJPEG_LIBRARY=None)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn("cannot load the maskjpeg library", done.stderr)
                self.assertIn(bundled, done.stderr)

    def test_on_windows_each_path_folder_holding_the_dll_is_tried(self):
        # Python 3.8 and later load a bare DLL name without searching PATH,
        # so the package looks there itself. sys.platform and the
        # environment are read when the candidates are listed.
        def build_tree(name):
            return os.path.join(CHECKOUT, "build", name)

        with tempfile.TemporaryDirectory() as root:
            empty, first, second = (os.path.join(root, name) for name in ("empty", "first", "second"))
            for folder in (empty, first, second):
                os.mkdir(folder)
            for folder in (first, second):
                open(os.path.join(folder, "maskjpeg.dll"), "wb").close()
            path = os.pathsep.join([empty, first, "", '"%s"' % second, first])
            with mock.patch.dict(os.environ, {"PATH": path}):
                os.environ.pop("MASKJPEG_LIBRARY", None)
                with mock.patch.object(sys, "platform", "win32"):
                    self.assertEqual(maskjpeg._loader.candidates(None),
                                     ["maskjpeg.dll", os.path.join(first, "maskjpeg.dll"),
                                      os.path.join(second, "maskjpeg.dll"), build_tree("maskjpeg.dll")])
                    os.environ["MASKJPEG_LIBRARY"] = r"C:\libs\maskjpeg.dll"
                    self.assertEqual(maskjpeg._loader.candidates(None), [r"C:\libs\maskjpeg.dll"])
                    self.assertEqual(maskjpeg._loader.candidates("mine.dll"), ["mine.dll"])
                del os.environ["MASKJPEG_LIBRARY"]
                with mock.patch.object(sys, "platform", "linux"):
                    self.assertEqual(maskjpeg._loader.candidates(None),
                                     ["libmaskjpeg.so.1", build_tree("libmaskjpeg.so.1")])

    def test_the_checkouts_build_tree_is_the_last_place(self):
        # A copy of the checkout's package with a library in its build/
        # alone: that is the one it loads, when the loader's path has none.
        if os.path.realpath(SOURCE_DIR) == os.path.realpath(PYTHON_DIR):
            self.assertTrue(os.path.isfile(os.path.join(CHECKOUT, "include", "maskjpeg.h")), CHECKOUT)
        with tempfile.TemporaryDirectory() as root:
            shutil.copytree(PACKAGE_DIR, os.path.join(root, "bindings", "python", "maskjpeg"),
                            symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
            os.mkdir(os.path.join(root, "build"))
            built = os.path.join(root, "build", maskjpeg.SONAME)
            os.symlink(LIB, built)
            done = self.run_python("import maskjpeg; print(maskjpeg._library().path)",
                                   os.path.join(root, "bindings", "python"),
                                   MASKJPEG_LIBRARY=None, LD_LIBRARY_PATH=None)
            self.assertEqual(done.returncode, 0, done.stderr)
            loaded = done.stdout.strip()
            if loaded == maskjpeg.SONAME:
                self.skipTest("the library is installed on the loader's path, which comes first")
            self.assertEqual(loaded, built)

    def test_environment_variable(self):
        done = self.run_python("import maskjpeg; print(len(maskjpeg.decode_mask(b'\\x12\\x03\\x11"
                               "\\x00\\x00', 1, 1)), maskjpeg._library().path)",
                               MASKJPEG_LIBRARY=LIB)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.split(), ["4", LIB])

    def test_soname_on_the_loader_path(self):
        done = self.run_python("import maskjpeg; print(maskjpeg._library().path)",
                               LD_LIBRARY_PATH=os.path.dirname(LIB), MASKJPEG_LIBRARY="")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.strip(), maskjpeg.SONAME)

    def test_missing_library_is_a_clear_error(self):
        done = self.run_python("import maskjpeg; maskjpeg.repair_jpeg(b'\\xff')",
                               MASKJPEG_LIBRARY="/nonexistent/libmaskjpeg.so.1")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("cannot load the maskjpeg library", done.stderr)
        self.assertIn("MASKJPEG_LIBRARY", done.stderr)

    def test_a_library_without_the_functions_is_named(self):
        done = self.run_python("import maskjpeg; maskjpeg.repair_jpeg(b'\\xff')",
                               MASKJPEG_LIBRARY=ctypes.util.find_library("m") or "libm.so.6")
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("is not the maskjpeg library: it lacks decode_mask, repair_jpeg", done.stderr)


def read_table(path):
    """The conformance table's rows as (line number, 7 fields)."""
    rows = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 7:
                raise ValueError("%s:%d: %d fields, not 7" % (path, number, len(fields)))
            rows.append((number, fields))
    return rows


def table_payload(field):
    """The payload a table row names: hex, or zeros:N as an untouched
    anonymous mapping (N is a gigabyte for the JPEG limit's row)."""
    if field.startswith("zeros:"):
        return mmap.mmap(-1, int(field[len("zeros:"):]))
    return bytes.fromhex(field)


class Conformance(unittest.TestCase):
    """The table of cases every binding runs, written by the native build:
    each result byte for byte, each refusal with its exact message."""

    def test_every_row_of_the_table(self):
        path = os.environ.get("MASKJPEG_CONFORMANCE")
        if not path:
            self.skipTest("MASKJPEG_CONFORMANCE is not set, so there is no conformance table to run "
                          "(ctest sets it; by hand: build/tests/export_vectors > FILE.tsv)")
        rows = read_table(path)
        self.assertEqual({fields[5] for _, fields in rows}, {"ok", "rejected", "limit"},
                         "%s lacks a kind of row" % path)
        lib = maskjpeg.Library(LIB)
        called = spy_on_inputs(lib)
        try:
            import numpy
        except ImportError:
            numpy = None
        for number, (call, what, data, width, height, outcome, expected) in rows:
            with self.subTest("line %d: %s, %s" % (number, call, what)):
                payload = table_payload(data)
                if call == "decode_mask":
                    args = (payload, int(width), int(height))
                else:
                    self.assertEqual(call, "repair_jpeg")
                    args = (payload,)
                run = getattr(lib, call)
                calls_before = len(called)
                if outcome == "ok":
                    self.assertEqual(run(*args).hex(), expected)
                    if numpy is not None:
                        self.assertEqual(getattr(lib, call + "_array")(*args).tobytes().hex(), expected)
                else:
                    self.assertIn(outcome, ("rejected", "limit"))
                    with self.assertRaises(maskjpeg.MaskjpegError) as caught:
                        run(*args)
                    self.assertIsInstance(caught.exception, ValueError)
                    self.assertEqual(str(caught.exception), expected)
                    # A limit is the binding's refusal: the library is not called.
                    self.assertEqual(len(called) - calls_before, 1 if outcome == "rejected" else 0)
                if isinstance(payload, mmap.mmap):
                    payload.close()


if __name__ == "__main__":
    LIB = os.path.abspath(sys.argv.pop(1))
    print("maskjpeg through %s" % ("the extension" if maskjpeg.Library(LIB).extension
                                   else "ctypes"), file=sys.stderr)
    unittest.main()
