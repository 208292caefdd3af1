"""CPython's Py_buffer mirrored in ctypes, with the C API calls that fill
and release one: the address of a read-only buffer, which ctypes itself
only gives for writable ones. None of it where ctypes has no C API (PyPy)."""

from __future__ import annotations

import ctypes
from typing import Callable, Optional


class PyBuffer(ctypes.Structure):
    """CPython's Py_buffer, as the buffer protocol fills it. obj is NULL
    until an export is held and again once it is released, so releasing
    one twice is harmless."""
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p),
                ("len", ctypes.c_ssize_t), ("itemsize", ctypes.c_ssize_t),
                ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p),
                ("strides", ctypes.c_void_p), ("suboffsets", ctypes.c_void_p),
                ("internal", ctypes.c_void_p)]


PYBUF_SIMPLE = 0
get_buffer: Optional[Callable[..., int]]
release_buffer: Optional[Callable[..., None]]
# Each function object the package's own (indexing makes a new one, where
# the attribute is one shared with the whole process), so that neither
# another library's argtypes nor ours reach the other.
try:
    get_buffer = ctypes.pythonapi["PyObject_GetBuffer"]
    get_buffer.argtypes = [ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int]
    get_buffer.restype = ctypes.c_int
    release_buffer = ctypes.pythonapi["PyBuffer_Release"]
    release_buffer.argtypes = [ctypes.POINTER(PyBuffer)]
    release_buffer.restype = None
except AttributeError:  # no C API (PyPy): read-only buffers are copied
    get_buffer = release_buffer = None
