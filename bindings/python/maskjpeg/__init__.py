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
without touching it, and frees it at once, to tell them apart (_probe).

decode_mask and repair_jpeg copy the library's result into a new bytes
object and release the library's buffer before they return (_copy: from
128 KiB on, with glibc on Linux, the new object's pages are faulted in by
one madvise call and the copy runs without the GIL). decode_mask_array and
repair_jpeg_array (numpy needed) copy nothing: the array they return views
the library's buffer, which is released through the library when the last
array viewing it is garbage-collected. No way out of a call, an exception
from a signal handler included, loses a result or leaves the caller's
buffer exported.

The calls go one of two ways, with the same results, errors and messages:
  - the extension (maskjpeg._maskjpeg, in the glibc wheels but riscv64's), built on
    CPython's limited API of 3.11 (abi3), which calls the library's four
    functions from C by the addresses of the library this package loaded,
    as found below: a call costs about what a C-extension codec's does.
    It does the common case, a bytes object or a C-contiguous buffer with
    int sizes within the limits, and hands anything else, and the
    explanation of a refusal, to the ctypes code;
  - ctypes (_ctypes_path), on PyPy, CPython before 3.11, a wheel without
    the extension and a source checkout, or anywhere when the
    MASKJPEG_CTYPES environment variable is set (not empty) as a Library
    is made: about 2 us a call more. Library(...).extension tells which.

Calls release the GIL while the library works (through the extension, on
JPEG payloads from 16 KiB and masks from 16384 pixels, below which taking
the GIL back costs a good part of the call), so threads run them in
parallel; the library has no state, so one Library serves every thread.

The library is looked for as _loader says: Library(path), else
MASKJPEG_LIBRARY, else the package's own, else the loader's search path,
else the checkout's build/.
"""

from __future__ import annotations

import os
import re
import sys
from typing import TYPE_CHECKING, Any, Callable, Optional

from . import _extension, _loader
from ._checks import MAX_JPEG_INPUT, MAX_MASK_PIXELS, MaskjpegError
from ._ctypes_path import DECODE, RELEASE, REPAIR, CtypesCalls, Owned

if TYPE_CHECKING:
    import numpy

    from ._checks import Buffer
    from ._loader import PathLike

__all__ = ["Library", "MaskjpegError", "MAX_MASK_PIXELS", "MAX_JPEG_INPUT", "decode_mask",
           "decode_mask_array", "repair_jpeg", "repair_jpeg_array", "__version__"]


def _header_version() -> str:
    """The version written in the checkout's public header."""
    try:
        with open(os.path.join(_loader.CHECKOUT, "include", "maskjpeg.h")) as header:
            text = header.read()
        return ".".join(re.search(r"#define MASKJPEG_VERSION_%s (\d+)" % part, text).group(1)
                        for part in ("MAJOR", "MINOR", "PATCH"))
    except (OSError, AttributeError):
        return "0+unknown"


try:  # written by the package build
    from ._version import __version__
except ImportError:  # a source checkout
    __version__ = _header_version()

SONAME = _loader.soname(sys.platform)
ENV_VAR = _loader.ENV_VAR
CTYPES_VAR = "MASKJPEG_CTYPES"


def _array(numpy: Any, owner: object) -> numpy.ndarray:
    """A 1-D uint8 array viewing a result's owner: through the array
    interface for the ctypes path's Owned, through the buffer protocol (the
    shorter way in numpy) for the extension's."""
    if isinstance(owner, Owned):
        return numpy.asarray(owner)
    return numpy.frombuffer(owner, numpy.uint8)


class Library:
    """One loaded copy of the maskjpeg shared library."""

    def __init__(self, path: Optional[PathLike] = None) -> None:
        lib = _loader.load(path)
        missing = [name for name in ("decode_mask", "repair_jpeg", "free_mask_buffer",
                                     "free_jpeg_buffer") if not hasattr(lib, name)]
        if missing:
            raise OSError("%s is not the maskjpeg library: it lacks %s"
                          % (lib._name, ", ".join(missing)))
        # The library's prototypes, results as plain addresses: the ctypes
        # path calls these functions by address, with its own result type.
        for function, prototype in ((lib.decode_mask, DECODE), (lib.repair_jpeg, REPAIR),
                                    (lib.free_mask_buffer, RELEASE),
                                    (lib.free_jpeg_buffer, RELEASE)):
            function.argtypes, function.restype = prototype._argtypes_, prototype._restype_
        self._lib = lib
        self.path: str = lib._name
        self._bind(lib.decode_mask, lib.repair_jpeg, lib.free_mask_buffer, lib.free_jpeg_buffer)

    def _bind(self, decode: Callable, repair: Callable, free_mask: Callable,
              free_jpeg: Callable) -> None:
        """Calls go to these four functions (ctypes function pointers):
        through the extension unless it is missing or MASKJPEG_CTYPES is
        set; through ctypes otherwise."""
        calls: Any = CtypesCalls(decode, repair, free_mask, free_jpeg)
        if _extension.extension is not None and not os.environ.get(CTYPES_VAR):
            calls = _extension.core(calls.functions, calls)
        self._calls = calls
        # The bytes calls go straight to the calls' own methods: no Python
        # frame between the caller and the extension.
        self.decode_mask = calls.decode_mask  # type: ignore[method-assign]
        self.repair_jpeg = calls.repair_jpeg  # type: ignore[method-assign]

    @property
    def extension(self) -> bool:
        """Whether this Library's calls go through the C extension."""
        return not isinstance(self._calls, CtypesCalls)

    def decode_mask(self, data: Buffer, width: int, height: int) -> bytes:
        """RGBA pixels (width * height * 4 bytes) of an LZO1X 2-bit mask."""
        return self._calls.decode_mask(data, width, height)

    def decode_mask_array(self, data: Buffer, width: int, height: int) -> numpy.ndarray:
        """The mask's RGBA pixels as a writable uint8 numpy array of shape
        (height, width, 4) that views the library's result: no copy."""
        import numpy  # first: without numpy, nothing is decoded
        owner, width, height = self._calls.decode_mask_owned(data, width, height)
        return _array(numpy, owner).reshape(height, width, 4)

    def repair_jpeg(self, data: Buffer) -> bytes:
        """A standard JPEG stream from a stored-variant one (standard ones pass)."""
        return self._calls.repair_jpeg(data)

    def repair_jpeg_array(self, data: Buffer) -> numpy.ndarray:
        """repair_jpeg's stream as a 1-D uint8 numpy array that views the
        library's result: no copy."""
        import numpy  # first: without numpy, nothing is repaired
        owner, = self._calls.repair_jpeg_owned(data)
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
