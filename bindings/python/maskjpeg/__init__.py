"""Python binding for the maskjpeg shared library: a small C extension on
CPython 3.11 and later where the package carries one, ctypes elsewhere.

    import maskjpeg
    rgba = maskjpeg.decode_mask(payload, width, height)        # bytes, width*height*4
    image = maskjpeg.decode_mask_array(payload, width, height) # numpy (height, width, 4)
    jpeg = maskjpeg.repair_jpeg(stored)                        # bytes, a standard JPEG

Inputs may be any object with the buffer protocol: bytes, bytearray,
memoryview, array.array, mmap, a numpy array. Every C-contiguous one,
read-only or not, is passed to the library as its own address, without a
copy (on CPython; where the C API is missing, as on PyPy, a read-only one is
copied); only a non-contiguous one is copied, once. Sizes are checked
before anything is copied: payloads of 1 to 2**31 - 1 bytes for masks and
1 to 2**30 - 1 for JPEGs, width and height positive 32-bit integers with
width * height below 2**29.

Errors:
  TypeError      a payload that is not a buffer (str, int, None, a list),
                 or a width or height that is not an integer (float, str,
                 None, bool; numpy integers are integers);
  MaskjpegError  (a ValueError) a size past a limit, checked before the
                 library is called, and a payload the library rejects; the
                 message says which;
  MemoryError    the library returned no result and the blocks the call
                 needs cannot be had from the C heap now: a mask's pixels
                 (width * height * 4 bytes) with its packed 2-bit codes, or
                 twice the payload for a JPEG (beside the first, smaller
                 buffer, for a scan so full of FF bytes that the library
                 outgrows it); the message names the sizes. A JPEG payload
                 of one byte, or whose first byte is not FF, is never
                 probed: the library refuses it before it allocates.
The library answers both a bad payload and a failed allocation with no
result; after a refusal the binding asks the C heap for such a block,
without touching it, and frees it at once, to tell them apart.

decode_mask and repair_jpeg copy the library's result into a new bytes
object and release the library's buffer before they return. The copy is the
one allocation and the one pass over the result: from 128 KiB on, the empty
bytes object is made first; with glibc on Linux, when its last page is not
resident (glibc often hands out fresh pages at that size, which the copy
would fault in one by one), its pages are faulted in by a single madvise
call, advised for huge pages first from 32 MiB; the copy runs without the
GIL. Smaller results are made in one step (on the ctypes path, and for
every result where ctypes has no C API (PyPy), by ctypes.string_at).
decode_mask_array and repair_jpeg_array (numpy needed) copy nothing: the
array they return views the library's buffer, which is released through the
library when the last array viewing it is garbage-collected.

The calls go one of two ways, with the same results, errors and messages:
  - the extension (maskjpeg._maskjpeg, in the x86-64 glibc wheel), built on
    CPython's limited API of 3.11 (abi3), which calls the library's four
    functions from C by the addresses of the library this package loaded,
    as found below: a call costs about what a C-extension codec's does.
    It does the common case, a bytes object or a C-contiguous buffer with
    int sizes within the limits, and hands anything else, and the
    explanation of a refusal, to the ctypes code;
  - ctypes, on PyPy, CPython before 3.11, a wheel without the extension and
    a source checkout, or anywhere when the MASKJPEG_CTYPES environment
    variable is set (not empty) as a Library is made: about 2 us a call
    more. Library(...).extension tells which.

Calls release the GIL while the library works (through the extension, on
JPEG payloads from 16 KiB and masks from 16384 pixels, below which taking
the GIL back costs a good part of the call), so threads run them in
parallel; the library has no state, so one Library serves every thread.

The library is looked for, in this order:
  1. the path given to Library(path);
  2. the MASKJPEG_LIBRARY environment variable, a path to the library: set
     (and not empty), it names a library on purpose, so it wins over the
     package's own and no other place is tried;
  3. the library installed inside this package (pip install puts it there);
  4. the installed library on the loader's search path: libmaskjpeg.so.1 on
     Linux, maskjpeg.dll on Windows, libmaskjpeg.1.dylib on macOS; on
     Windows also each folder of PATH that holds maskjpeg.dll, in PATH's
     order (Python 3.8 and later no longer let the loader search PATH);
  5. the build tree of the source checkout this package sits in (build/).
On 32-bit Windows the DLL's functions are stdcall and are loaded through
WinDLL; everywhere else through CDLL.
"""

from __future__ import annotations

import ctypes
import mmap
import operator
import os
import re
import sys
from typing import TYPE_CHECKING, Any, Callable, List, Optional, Tuple, Union

if TYPE_CHECKING:
    import array

    import numpy

    Buffer = Union[bytes, bytearray, memoryview, array.array, numpy.ndarray]
    PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["Library", "MaskjpegError", "MAX_MASK_PIXELS", "MAX_JPEG_INPUT", "decode_mask",
           "decode_mask_array", "repair_jpeg", "repair_jpeg_array", "__version__"]

_HERE = os.path.dirname(os.path.abspath(__file__))


def _header_version() -> str:
    """The version written in the checkout's public header."""
    try:
        with open(os.path.join(_HERE, "..", "..", "..", "include", "maskjpeg.h")) as header:
            text = header.read()
        return ".".join(re.search(r"#define MASKJPEG_VERSION_%s (\d+)" % part, text).group(1)
                        for part in ("MAJOR", "MINOR", "PATCH"))
    except (OSError, AttributeError):
        return "0+unknown"


try:  # written by the package build
    from ._version import __version__
except ImportError:  # a source checkout
    __version__ = _header_version()

def _soname(platform: str) -> str:
    """The installed library's file name on `platform` (a sys.platform)."""
    if platform == "win32":
        return "maskjpeg.dll"
    if platform == "darwin":
        return "libmaskjpeg.1.dylib"
    return "libmaskjpeg.so.1"


SONAME = _soname(sys.platform)
ENV_VAR = "MASKJPEG_LIBRARY"
_INT32_MAX = 2**31 - 1
# stdcall on 32-bit Windows, the platform's C convention elsewhere.
_LOADER = ctypes.WinDLL if sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4 \
    else ctypes.CDLL


class MaskjpegError(ValueError):
    """A payload the library returned no result for, or a size past its
    limits (checked before the library is called)."""


def _on_path(name: str) -> List[str]:
    """name in each folder of PATH that holds it, in PATH's order."""
    found: List[str] = []
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        folder = folder.strip().strip('"')  # Windows allows quoted entries
        if folder:
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate) and candidate not in found:
                found.append(candidate)
    return found


def _candidates(path: Optional[PathLike]) -> List[str]:
    """The libraries to try, in order (read at the call: sys.platform and
    the environment)."""
    if path is not None:
        return [os.fspath(path)]
    env = os.environ.get(ENV_VAR)
    if env:
        # A library named on purpose and not found is an error, not a
        # reason to load some other one.
        return [env]
    soname = _soname(sys.platform)
    bundled = os.path.join(_HERE, soname)
    if os.path.exists(bundled):
        return [bundled]
    installed = [soname]
    if sys.platform == "win32":
        # Since Python 3.8 a bare DLL name is not looked for in PATH; an
        # installed library usually sits there, so its folders are tried
        # by full path (the DLL's own folder then serves its imports).
        installed += _on_path(soname)
    return installed + [os.path.normpath(os.path.join(_HERE, "..", "..", "build", soname))]


def _load(path: Optional[PathLike]) -> ctypes.CDLL:
    errors = []
    for candidate in _candidates(path):
        try:
            return _LOADER(candidate)
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    raise OSError("cannot load the maskjpeg library (set %s to its path):\n  %s"
                  % (ENV_VAR, "\n  ".join(errors)))


# The library's limits, as include/maskjpeg.h defines them (a test holds
# these copies to the header).
MAX_MASK_PIXELS = 536870911  # MASKJPEG_MAX_MASK_PIXELS
MAX_JPEG_INPUT = 1073741823  # MASKJPEG_MAX_JPEG_INPUT
_MASK_INPUT_LIMIT = _INT32_MAX


def _is_bool(value: object) -> bool:
    """True for bool and numpy's bool scalar (whose __index__ numpy 1.x
    still honours, with a DeprecationWarning)."""
    kind = type(value)
    return isinstance(value, bool) or (kind.__module__ == "numpy"
                                       and kind.__name__ in ("bool_", "bool"))


def _integer(name: str, value: int) -> int:
    """value as an int: an int or a numpy integer, not a bool, a float or a
    string (TypeError)."""
    if not _is_bool(value):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))


def _dimension(name: str, number: int) -> int:
    if not 0 < number <= _INT32_MAX:
        raise MaskjpegError("%s must be a positive 32-bit integer, not %d" % (name, number))
    return number


def _view(data: Buffer) -> memoryview:
    """A memoryview of data, or a TypeError that says what a payload is."""
    try:
        return memoryview(data)
    except TypeError:
        raise TypeError("a payload must be a bytes-like object (bytes, bytearray, memoryview, "
                        "array.array, mmap, a numpy array), not %s" % type(data).__name__) \
            from None


def _mask_shape(data: Buffer, width: int, height: int) -> Tuple[int, int]:
    """The mask's width and height, checked: every type first (TypeError),
    then each value (MaskjpegError)."""
    if not isinstance(data, bytes):
        _view(data).release()
    width, height = _integer("width", width), _integer("height", height)
    width, height = _dimension("width", width), _dimension("height", height)
    if width * height > MAX_MASK_PIXELS:
        raise MaskjpegError("a %dx%d mask has %d pixels; the library's limit is %d"
                            % (width, height, width * height, MAX_MASK_PIXELS))
    return width, height


class _PyBuffer(ctypes.Structure):
    """CPython's Py_buffer, as the buffer protocol fills it."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p),
                ("len", ctypes.c_ssize_t), ("itemsize", ctypes.c_ssize_t),
                ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p),
                ("strides", ctypes.c_void_p), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


try:  # CPython: a read-only buffer's own address, through the C API
    _get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    _get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(_PyBuffer), ctypes.c_int]
    _get_buffer.restype = ctypes.c_int
    _release_buffer = ctypes.pythonapi.PyBuffer_Release
    _release_buffer.argtypes = [ctypes.POINTER(_PyBuffer)]
    _release_buffer.restype = None
except AttributeError:  # no C API (PyPy): read-only buffers are copied
    _get_buffer = None
_PYBUF_SIMPLE = 0


# A result of this size or more is copied into a bytes object made empty
# first, whose fresh pages are then faulted in by one madvise call before
# the copy (glibc hands out blocks this large from pages it has just mapped
# or grown, or trimmed away and grown again, so the copy would otherwise
# take one page fault per 4 KiB). Smaller results take ctypes.string_at,
# which is one call fewer.
_FRESH_PAGES_SIZE = 128 << 10
_MADV_POPULATE_WRITE = 23  # Linux 5.14 and later; older kernels refuse it, harmlessly
# From this size on glibc maps every block by itself and unmaps it when it is
# freed, so advice on the object's pages ends with the object. There, as the
# library does for its own results, they are advised for transparent huge
# pages: 2 MiB faults in place of 512 of 4 KiB.
_OWN_MAPPING_SIZE = 32 << 20
_MADV_HUGEPAGE = 14


def _bytes_api() -> Optional[Tuple[Callable[[None, int], bytes], Callable[[bytes], int]]]:
    """CPython's PyBytes_FromStringAndSize and PyBytes_AsString, or None
    where ctypes has no C API (PyPy)."""
    try:
        new, address = ctypes.pythonapi.PyBytes_FromStringAndSize, ctypes.pythonapi.PyBytes_AsString
    except AttributeError:
        return None
    new.argtypes, new.restype = [ctypes.c_void_p, ctypes.c_ssize_t], ctypes.py_object
    address.argtypes, address.restype = [ctypes.py_object], ctypes.c_void_p
    return new, address


def _populate() -> Optional[Tuple[Callable[[int, int, int], int],
                                   Callable[[int, int, ctypes.Array], int]]]:
    """glibc's madvise and mincore on Linux, or None (another C library may
    keep a large block's pages for later blocks, and its advice with them)."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        libc = ctypes.CDLL(None)
        libc.gnu_get_libc_version  # glibc's own
        madvise, mincore = libc.madvise, libc.mincore
    except (OSError, AttributeError):
        return None
    madvise.argtypes, madvise.restype = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int], \
        ctypes.c_int
    mincore.argtypes, mincore.restype = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_char_p], \
        ctypes.c_int
    return madvise, mincore


_new_bytes = _bytes_api()
_madvise = _populate()
_PAGE = mmap.PAGESIZE


def _to_bytes(address: int, size: int) -> bytes:
    """A new bytes object holding the size bytes at address: one
    allocation, one copy. The copy of a large result runs without the GIL."""
    if size < _FRESH_PAGES_SIZE or _new_bytes is None:
        return ctypes.string_at(address, size)
    new, data_of = _new_bytes
    result = new(None, size)  # not yet shared with anyone: it may be written
    data = data_of(result)
    if _madvise is not None:
        # Only the whole pages inside the object's own bytes. Faulting in
        # pages that are there already costs about as much as a fault saves,
        # so a block from warm heap (its last page resident) is left alone.
        # Both are hints that change no setting of the heap: failure is
        # ignored.
        madvise, mincore = _madvise
        start = -(-data // _PAGE) * _PAGE
        end = (data + size) // _PAGE * _PAGE
        if end > start:
            if size >= _OWN_MAPPING_SIZE:
                madvise(start, end - start, _MADV_HUGEPAGE)
                madvise(start, end - start, _MADV_POPULATE_WRITE)
            else:
                resident = ctypes.create_string_buffer(1)
                if mincore(end - _PAGE, _PAGE, resident) != 0 or not resident.raw[0] & 1:
                    madvise(start, end - start, _MADV_POPULATE_WRITE)
    ctypes.memmove(data, address, size)
    return result


def _c_heap() -> Optional[Tuple[Callable[[int], Optional[int]], Callable[[Optional[int]], None]]]:
    """The C library's malloc and free, or None where ctypes cannot find
    them. Not PyMem_RawMalloc: under Python's debug hooks (-X dev,
    PYTHONMALLOC=debug) that fills every block it returns."""
    try:
        libc = ctypes.CDLL("msvcrt") if sys.platform == "win32" else ctypes.CDLL(None)
        malloc, free = libc.malloc, libc.free
    except (OSError, AttributeError):
        return None
    malloc.argtypes, malloc.restype = [ctypes.c_size_t], ctypes.c_void_p
    free.argtypes, free.restype = [ctypes.c_void_p], None
    return malloc, free


_heap = _c_heap()


def _can_allocate(*sizes: int) -> bool:
    """Whether blocks of these sizes can be had now, all at once. They are
    released at once and never touched, so asking costs address space for
    a moment, not memory. Without the C library's malloc, anonymous private
    mappings stand for it: both take the same address space and commit
    charge."""
    if _heap is not None:
        malloc, free = _heap
        blocks = []
        try:
            for size in sizes:
                block = malloc(size)
                if not block:
                    return False
                blocks.append(block)
            return True
        finally:
            for block in blocks:
                free(block)
    mappings = []
    try:
        for size in sizes:
            if hasattr(mmap, "MAP_PRIVATE"):
                mappings.append(mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE))  # fd -1: anonymous
            else:  # Windows
                mappings.append(mmap.mmap(-1, size))
        return True
    except (OSError, MemoryError, OverflowError, ValueError):
        return False
    finally:
        for mapping in mappings:
            mapping.close()


class _Input:
    """A buffer-protocol object as a pointer the library reads and its
    length, checked against `limit` before anything is copied.

    bytes and every C-contiguous buffer, read-only ones included (an mmap, a
    read-only numpy array, a memoryview of bytes), are passed as their own
    address: the library only reads its input. The buffer is held exported
    for the whole call, so its owner cannot close or resize it meanwhile.
    Only a non-contiguous buffer is copied, once.
    """

    def __init__(self, data: Buffer, limit: int) -> None:
        self._held: Optional[_PyBuffer] = None
        self._view: Optional[memoryview] = None
        if isinstance(data, bytes):
            self.arg, self.length = data, len(data)
        else:
            view = _view(data)
            self.length = view.nbytes
        error = None
        if self.length == 0:
            error = "empty payload"
        elif self.length > limit:
            error = ("a payload of %d bytes is larger than the library's limit of %d"
                     % (self.length, limit))
        if error is not None:
            # The caller's buffer is let go before the exception exists: a
            # traceback that keeps this frame must not keep it exported.
            if not isinstance(data, bytes):
                view.release()
            raise MaskjpegError(error)
        if isinstance(data, bytes):
            return
        self._view = view
        if not view.c_contiguous:
            self.arg = view.tobytes()
        elif not view.readonly:
            # Points into the object itself; it stays alive through self.arg.
            self.arg = (ctypes.c_char * self.length).from_buffer(view)
        elif _get_buffer is not None:
            held = _PyBuffer()
            _get_buffer(view, ctypes.byref(held), _PYBUF_SIMPLE)
            self._held, self.arg = held, held.buf
        else:
            self.arg = view.tobytes()

    def count_ff(self) -> int:
        """The FF bytes in the payload, while it is still held."""
        if isinstance(self.arg, bytes):
            return self.arg.count(b"\xff")
        # A contiguous buffer, counted a MiB at a time: a copy of all of it
        # could itself fail where memory is short.
        step, count = 1 << 20, 0
        with self._view.cast("B") as flat:
            for at in range(0, len(flat), step):
                with flat[at:at + step] as part:
                    count += part.tobytes().count(b"\xff")
        return count

    def first_byte(self) -> int:
        """The payload's first byte, while it is still held."""
        if isinstance(self.arg, bytes):
            return self.arg[0]
        with self._view.cast("B") as flat:
            return flat[0]

    def __enter__(self) -> "_Input":
        return self

    def __exit__(self, *exc: object) -> None:
        # Every export of the caller's buffer ends with the call, before a
        # refusal raises: the caller may resize or close it at once.
        self.arg = None
        if self._held is not None:
            _release_buffer(ctypes.byref(self._held))
            self._held = None
        if self._view is not None:
            self._view.release()
            self._view = None


class _Owned:
    """One result of the library, seen by numpy through the array interface.

    numpy keeps this object as the base of every array made from it, so it
    lives exactly as long as the last of them and then hands the buffer back
    to the library.
    """

    __slots__ = ("__array_interface__", "_address", "_release")

    def __init__(self, address: int, shape: Tuple[int, ...],
                 release: Callable[[int], None]) -> None:
        self._address = address
        self._release = release
        self.__array_interface__ = {"data": (address, False), "shape": shape,
                                    "typestr": "|u1", "version": 3}

    def __del__(self) -> None:
        self._release(self._address)


def _array(numpy: Any, owner: object) -> numpy.ndarray:
    """A 1-D uint8 array viewing a result's owner: through the array
    interface for the ctypes path's _Owned, through the buffer protocol (the
    shorter way in numpy) for the extension's."""
    if isinstance(owner, _Owned):
        return numpy.asarray(owner)
    return numpy.frombuffer(owner, numpy.uint8)


def _mask_refused(width: int, height: int, length: int) -> None:
    """Raises for a mask the library returned no result for: a bad payload,
    or no memory. The library holds the packed 2-bit codes and the RGBA
    pixels at once."""
    packed, pixels = (width + 3) // 4 * height, width * height * 4
    if not _can_allocate(packed, pixels):
        raise MemoryError("not enough memory for a %dx%d mask: %d bytes of pixels and %d "
                          "of 2-bit codes could not be allocated" % (width, height, pixels, packed))
    raise MaskjpegError("not a valid %dx%d mask payload (%d bytes)" % (width, height, length))


def _jpeg_refused(n: int, marker: bool, first: int) -> None:
    """Raises for a JPEG stream of n bytes the library returned no result
    for. marker: it starts as a JPEG does (two bytes or more, the first FF);
    first: the size of the library's first buffer when the scan has more FF
    bytes than that buffer has room for, else 0."""
    if marker:
        # No result: a bad stream, or no memory for the output, which
        # grows, as stuffed bytes need room, to at most twice the input.
        needed = 2 * n
        if first == 0 and not _can_allocate(needed):
            raise MemoryError("not enough memory to repair a JPEG stream of %d bytes: %d "
                              "bytes could not be allocated" % (n, needed))
        if first != 0 and not _can_allocate(first, needed):
            raise MemoryError("not enough memory to repair a JPEG stream of %d bytes: %d "
                              "bytes could not be allocated beside the %d-byte buffer it "
                              "outgrew" % (n, needed, first))
    raise MaskjpegError("not a JPEG stream that can be repaired (%d bytes)" % n)


class _Ctypes:
    """The library's four functions called through ctypes: the calls where
    the extension is not used, and what it falls back on for anything but
    the common case. Its methods are the extension Core's."""

    _mask_refused = staticmethod(_mask_refused)
    _jpeg_refused = staticmethod(_jpeg_refused)

    def __init__(self, decode: Callable, repair: Callable, free_mask: Callable,
                 free_jpeg: Callable) -> None:
        self._decode_mask, self._repair_jpeg = decode, repair
        self.free_mask, self.free_jpeg = free_mask, free_jpeg

    def _decode(self, data: Buffer, width: int, height: int) -> Tuple[int, int, int, int]:
        width, height = _mask_shape(data, width, height)
        size = ctypes.c_int32(0)
        with _Input(data, _MASK_INPUT_LIMIT) as payload:
            result = self._decode_mask(payload.arg, payload.length, width, height,
                                       ctypes.byref(size))
        if not result:
            _mask_refused(width, height, payload.length)
        return result, size.value, width, height

    def _repair(self, data: Buffer) -> Tuple[int, int]:
        size = ctypes.c_int32(0)
        with _Input(data, MAX_JPEG_INPUT) as payload:
            result = self._repair_jpeg(payload.arg, payload.length, ctypes.byref(size))
            n = payload.length
            if not result:
                # The library writes into a first buffer with room for the
                # input, a byte in 64 for stuffing and 69 bytes more; a scan
                # with more FF bytes than that is moved into a larger one
                # while the first is still held. No JPEG is one byte long or
                # starts with another byte than FF, and the library refuses
                # those before it allocates anything: their refusal is never
                # memory.
                marker = n >= 2 and payload.first_byte() == 0xFF
                first = n + n // 64 + 69 if payload.count_ff() > n // 64 + 64 else 0
        if not result:
            _jpeg_refused(n, marker, first)
        return result, size.value

    def _decode_owned(self, data: Buffer, width: int, height: int) -> Tuple[_Owned, int, int]:
        result, size, width, height = self._decode(data, width, height)
        return _Owned(result, (size,), self.free_mask), width, height

    def _repair_owned(self, data: Buffer) -> Tuple[_Owned]:
        result, size = self._repair(data)
        return (_Owned(result, (size,), self.free_jpeg),)

    def decode_mask(self, data: Buffer, width: int, height: int) -> bytes:
        result, size, _, _ = self._decode(data, width, height)
        try:
            return _to_bytes(result, size)
        finally:
            self.free_mask(result)

    def repair_jpeg(self, data: Buffer) -> bytes:
        result, size = self._repair(data)
        try:
            return _to_bytes(result, size)
        finally:
            self.free_jpeg(result)


def _load_extension() -> Optional[Any]:
    """The package's C extension (_maskjpeg), on CPython 3.11 and later
    where it was built, else None. Its build uses the limited API of 3.11,
    the first with the buffer protocol in it."""
    if sys.implementation.name != "cpython" or sys.version_info < (3, 11):
        return None
    try:
        from . import _maskjpeg
    except ImportError:
        return None
    return _maskjpeg


_extension = _load_extension()
CTYPES_VAR = "MASKJPEG_CTYPES"


class Library:
    """One loaded copy of the maskjpeg shared library."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        lib = _load(path)
        missing = [name for name in ("decode_mask", "repair_jpeg", "free_mask_buffer",
                                     "free_jpeg_buffer") if not hasattr(lib, name)]
        if missing:
            raise OSError("%s is not the maskjpeg library: it lacks %s"
                          % (lib._name, ", ".join(missing)))
        i32 = ctypes.c_int32
        i32p = ctypes.POINTER(i32)
        # Results come back as plain addresses (int, or None for NULL).
        lib.decode_mask.argtypes = [ctypes.c_void_p, i32, i32, i32, i32p]
        lib.decode_mask.restype = ctypes.c_void_p
        lib.repair_jpeg.argtypes = [ctypes.c_void_p, i32, i32p]
        lib.repair_jpeg.restype = ctypes.c_void_p
        for release in (lib.free_mask_buffer, lib.free_jpeg_buffer):
            release.argtypes = [ctypes.c_void_p]
            release.restype = None
        self._lib = lib
        self.path: str = lib._name
        self._bind(lib.decode_mask, lib.repair_jpeg, lib.free_mask_buffer, lib.free_jpeg_buffer)

    def _bind(self, decode: Callable, repair: Callable, free_mask: Callable,
              free_jpeg: Callable) -> None:
        """Calls go to these four functions (ctypes function pointers with
        the library's prototypes): through the extension, given their
        addresses, unless it is missing or MASKJPEG_CTYPES is set; through
        ctypes otherwise."""
        calls = _Ctypes(decode, repair, free_mask, free_jpeg)
        if _extension is not None and not os.environ.get(CTYPES_VAR):
            addresses = [ctypes.cast(f, ctypes.c_void_p).value
                         for f in (decode, repair, free_mask, free_jpeg)]
            calls = _extension.Core(*addresses, calls)
        self._calls = calls
        # The bytes calls go straight to the calls' own methods: no Python
        # frame between the caller and the extension.
        self.decode_mask = calls.decode_mask  # type: ignore[method-assign]
        self.repair_jpeg = calls.repair_jpeg  # type: ignore[method-assign]

    @property
    def extension(self) -> bool:
        """Whether this Library's calls go through the C extension."""
        return not isinstance(self._calls, _Ctypes)

    def decode_mask(self, data: Buffer, width: int, height: int) -> bytes:
        """RGBA pixels (width * height * 4 bytes) of an LZO1X 2-bit mask."""
        return self._calls.decode_mask(data, width, height)

    def decode_mask_array(self, data: Buffer, width: int, height: int) -> numpy.ndarray:
        """The mask's RGBA pixels as a writable uint8 numpy array of shape
        (height, width, 4) that views the library's result: no copy."""
        import numpy  # first: without numpy, nothing is decoded
        owner, width, height = self._calls._decode_owned(data, width, height)
        return _array(numpy, owner).reshape(height, width, 4)

    def repair_jpeg(self, data: Buffer) -> bytes:
        """A standard JPEG stream from a stored-variant one (standard ones pass)."""
        return self._calls.repair_jpeg(data)

    def repair_jpeg_array(self, data: Buffer) -> numpy.ndarray:
        """repair_jpeg's stream as a 1-D uint8 numpy array that views the
        library's result: no copy."""
        import numpy  # first: without numpy, nothing is repaired
        owner, = self._calls._repair_owned(data)
        return _array(numpy, owner)


_default: Optional[Library] = None


def _library() -> Library:
    global _default
    if _default is None:
        _default = Library()
    return _default


def decode_mask(data: Buffer, width: int, height: int) -> bytes:
    """RGBA pixels of a mask payload, through the library found by default."""
    return (_default or _library()).decode_mask(data, width, height)


def decode_mask_array(data: Buffer, width: int, height: int) -> numpy.ndarray:
    """RGBA pixels of a mask payload as a (height, width, 4) numpy array that
    views the library's result, through the library found by default."""
    return _library().decode_mask_array(data, width, height)


def repair_jpeg(data: Buffer) -> bytes:
    """A standard JPEG from a stored one, through the library found by default."""
    return (_default or _library()).repair_jpeg(data)


def repair_jpeg_array(data: Buffer) -> numpy.ndarray:
    """A standard JPEG from a stored one as a 1-D numpy array that views the
    library's result, through the library found by default."""
    return _library().repair_jpeg_array(data)
