"""Why the library returned no result: a bad payload, or no memory.

The library answers both with NULL. After a refusal the package asks the C
heap for the blocks the call needed, without touching them, and frees them
at once, to tell the two apart.
"""

from __future__ import annotations

import ctypes
import mmap
import sys
from typing import Callable, Optional, Tuple

from ._checks import MaskjpegError


def c_heap() -> Optional[Tuple[Callable[[int], Optional[int]], Callable[[Optional[int]], None]]]:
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


heap = c_heap()


def can_allocate(*sizes: int) -> bool:
    """Whether blocks of these sizes can be had now, all at once. They are
    released at once and never touched, so asking costs address space for
    a moment, not memory. Without the C library's malloc, anonymous private
    mappings stand for it: both take the same address space and commit
    charge."""
    if heap is not None:
        malloc, free = heap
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


def explain_mask_refusal(width: int, height: int, length: int) -> None:
    """Raises for a mask the library returned no result for: a bad payload,
    or no memory. The library holds the packed 2-bit codes and the RGBA
    pixels at once."""
    packed, pixels = (width + 3) // 4 * height, width * height * 4
    if not can_allocate(packed, pixels):
        raise MemoryError("not enough memory for a %dx%d mask: %d bytes of pixels and %d "
                          "of 2-bit codes could not be allocated" % (width, height, pixels, packed))
    raise MaskjpegError("not a valid %dx%d mask payload (%d bytes)" % (width, height, length))


def explain_jpeg_refusal(n: int, marker: bool, first: int) -> None:
    """Raises for a JPEG stream of n bytes the library returned no result
    for. marker: it starts as a JPEG does (two bytes or more, the first FF);
    first: the size of the library's first buffer when the scan has more FF
    bytes than that buffer has room for, else 0."""
    if marker:
        # No result: a bad stream, or no memory for the output, which
        # grows, as stuffed bytes need room, to at most twice the input.
        needed = 2 * n
        if first == 0 and not can_allocate(needed):
            raise MemoryError("not enough memory to repair a JPEG stream of %d bytes: %d "
                              "bytes could not be allocated" % (n, needed))
        if first != 0 and not can_allocate(first, needed):
            raise MemoryError("not enough memory to repair a JPEG stream of %d bytes: %d "
                              "bytes could not be allocated beside the %d-byte buffer it "
                              "outgrew" % (n, needed, first))
    raise MaskjpegError("not a JPEG stream that can be repaired (%d bytes)" % n)


def first_buffer_outgrown(n: int, ff_bytes: int) -> int:
    """The size of the library's first buffer for a JPEG stream of n bytes
    when a scan with ff_bytes FF bytes outgrows it, else 0. It has room
    for the input, a byte in 64 for stuffing and 69 bytes more; a scan with
    more FF bytes than that is moved into a larger one while the first is
    still held."""
    return n + n // 64 + 69 if ff_bytes > ff_threshold(n) else 0


def ff_threshold(n: int) -> int:
    """The most FF bytes a stream of n bytes has without outgrowing the
    library's first buffer: counting may stop past it."""
    return n // 64 + 64
