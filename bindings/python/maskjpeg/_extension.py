"""Loading the package's C extension (_maskjpeg), and giving it the
library's four functions.

The extension calls the functions by address. It takes them only as
capsules named for each function, which Python code cannot make without
ctypes' own access to the C API: no call from Python alone can point it
at an address of its choosing.
"""

from __future__ import annotations

import ctypes
import sys
from typing import Any, Callable, Optional

# The names the extension checks, kept for the life of the process: a
# capsule holds its name by pointer.
CAPSULE_NAMES = (b"maskjpeg.decode_mask", b"maskjpeg.repair_jpeg",
                 b"maskjpeg.free_mask_buffer", b"maskjpeg.free_jpeg_buffer")


def load_extension() -> Optional[Any]:
    """The package's C extension, on CPython 3.11 and later where it was
    built, else None. Its build uses the limited API of 3.11, the first
    with the buffer protocol in it."""
    if sys.implementation.name != "cpython" or sys.version_info < (3, 11):
        return None
    try:
        from . import _maskjpeg
    except ImportError:
        return None
    return _maskjpeg


extension = load_extension()


def _capsule_new() -> Callable[[int, bytes, None], Any]:
    new = ctypes.pythonapi["PyCapsule_New"]
    new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    new.restype = ctypes.py_object
    return new


capsule_new = _capsule_new() if extension is not None else None


def core(functions: tuple, fallback: object) -> Any:
    """The extension's Core calling these four ctypes functions (decode_mask,
    repair_jpeg, free_mask_buffer, free_jpeg_buffer), with `fallback` for
    the calls it hands over."""
    assert extension is not None and capsule_new is not None
    capsules = [capsule_new(ctypes.cast(f, ctypes.c_void_p).value, name, None)
                for f, name in zip(functions, CAPSULE_NAMES)]
    return extension.core(*capsules, fallback)
