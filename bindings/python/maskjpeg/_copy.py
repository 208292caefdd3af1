"""A library result copied into a new bytes object: one allocation, one
pass, without the GIL for a large one.

A result of FRESH_PAGES_SIZE or more is copied into a bytes object made
empty first, whose fresh pages are then faulted in by one madvise call
before the copy (glibc hands out blocks this large from pages it has just
mapped or grown, or trimmed away and grown again, so the copy would
otherwise take one page fault per 4 KiB). Smaller results take
ctypes.string_at, which is one call fewer.
"""

from __future__ import annotations

import ctypes
import mmap
import sys
from typing import Callable, Optional, Tuple

FRESH_PAGES_SIZE = 128 << 10
MADV_POPULATE_WRITE = 23  # Linux 5.14 and later; older kernels refuse it, harmlessly
# From this size on glibc maps every block by itself and unmaps it when it is
# freed, so advice on the object's pages ends with the object. There, as the
# library does for its own results, they are advised for transparent huge
# pages: 2 MiB faults in place of 512 of 4 KiB.
OWN_MAPPING_SIZE = 32 << 20
MADV_HUGEPAGE = 14
PAGE = mmap.PAGESIZE


def bytes_api() -> Optional[Tuple[Callable[[None, int], bytes], Callable[[bytes], int]]]:
    """CPython's PyBytes_FromStringAndSize and PyBytes_AsString, or None
    where ctypes has no C API (PyPy)."""
    try:
        # Function objects of the package's own: the attributes are shared
        # with the whole process, and so would be their argtypes.
        new = ctypes.pythonapi["PyBytes_FromStringAndSize"]
        address = ctypes.pythonapi["PyBytes_AsString"]
    except AttributeError:
        return None
    new.argtypes, new.restype = [ctypes.c_void_p, ctypes.c_ssize_t], ctypes.py_object
    address.argtypes, address.restype = [ctypes.py_object], ctypes.c_void_p
    return new, address


def populate() -> Optional[Tuple[Callable[[int, int, int], int],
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


new_bytes = bytes_api()
madvise_calls = populate()


def to_bytes(address: int, size: int) -> bytes:
    """A new bytes object holding the size bytes at address: one
    allocation, one copy. The copy of a large result runs without the GIL."""
    if size < FRESH_PAGES_SIZE or new_bytes is None:
        return ctypes.string_at(address, size)
    new, data_of = new_bytes
    result = new(None, size)  # not yet shared with anyone: it may be written
    data = data_of(result)
    if madvise_calls is not None:
        # Only the whole pages inside the object's own bytes. Faulting in
        # pages that are there already costs about as much as a fault saves,
        # so a block from warm heap (its last page resident) is left alone.
        # Both are hints that change no setting of the heap: failure is
        # ignored.
        madvise, mincore = madvise_calls
        start = -(-data // PAGE) * PAGE
        end = (data + size) // PAGE * PAGE
        if end > start:
            if size >= OWN_MAPPING_SIZE:
                madvise(start, end - start, MADV_HUGEPAGE)
                madvise(start, end - start, MADV_POPULATE_WRITE)
            else:
                resident = ctypes.create_string_buffer(1)
                if mincore(end - PAGE, PAGE, resident) != 0 or not resident.raw[0] & 1:
                    madvise(start, end - start, MADV_POPULATE_WRITE)
    ctypes.memmove(data, address, size)
    return result
