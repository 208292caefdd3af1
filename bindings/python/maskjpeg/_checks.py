"""The arguments' checks, made before the library is called: every type
first (TypeError), then each value (MaskjpegError)."""

from __future__ import annotations

import operator
from typing import TYPE_CHECKING, Tuple, Union

if TYPE_CHECKING:
    import array

    import numpy

    Buffer = Union[bytes, bytearray, memoryview, array.array, numpy.ndarray]

INT32_MAX = 2**31 - 1
# The library's limits, as include/maskjpeg.h defines them (a test holds
# these copies to the header).
MAX_MASK_PIXELS = 536870911  # MASKJPEG_MAX_MASK_PIXELS
MAX_JPEG_INPUT = 1073741823  # MASKJPEG_MAX_JPEG_INPUT
MASK_INPUT_LIMIT = INT32_MAX


class MaskjpegError(ValueError):
    """A payload the library returned no result for, or a size past its
    limits (checked before the library is called)."""


MaskjpegError.__module__ = "maskjpeg"  # where users name it


def is_bool(value: object) -> bool:
    """True for bool and numpy's bool scalar (whose __index__ numpy 1.x
    still honours, with a DeprecationWarning)."""
    kind = type(value)
    return isinstance(value, bool) or (kind.__module__ == "numpy"
                                       and kind.__name__ in ("bool_", "bool"))


def integer(name: str, value: int) -> int:
    """value as an int: an int or a numpy integer, not a bool, a float or a
    string (TypeError)."""
    if not is_bool(value):
        try:
            return operator.index(value)
        except TypeError:
            pass
    raise TypeError("%s must be an integer, not %s" % (name, type(value).__name__))


def dimension(name: str, number: int) -> int:
    if not 0 < number <= INT32_MAX:
        raise MaskjpegError("%s must be a positive 32-bit integer, not %d" % (name, number))
    return number


def view(data: Buffer) -> memoryview:
    """A memoryview of data, or a TypeError that says what a payload is."""
    try:
        return memoryview(data)
    except TypeError:
        raise TypeError("a payload must be a bytes-like object (bytes, bytearray, memoryview, "
                        "array.array, mmap, a numpy array), not %s" % type(data).__name__) \
            from None


def mask_shape(data: Buffer, width: int, height: int) -> Tuple[int, int]:
    """The mask's width and height, checked: every type first (TypeError),
    then each value (MaskjpegError)."""
    if not isinstance(data, bytes):
        view(data).release()
    width, height = integer("width", width), integer("height", height)
    width, height = dimension("width", width), dimension("height", height)
    if width * height > MAX_MASK_PIXELS:
        raise MaskjpegError("a %dx%d mask has %d pixels; the library's limit is %d"
                            % (width, height, width * height, MAX_MASK_PIXELS))
    return width, height
