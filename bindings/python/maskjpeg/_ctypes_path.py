"""The library's four functions called through ctypes: every call where
the extension is not used, and what the extension hands over for anything
but the common case.

No exit from a call loses a result or leaves the caller's buffer exported,
an exception raised anywhere in it included (KeyboardInterrupt, or one
from a signal handler or a trace function): a result belongs to an object
from the instant ctypes makes it, which releases it when it goes, and
every export is recorded where release() finds it before it can escape.
"""

from __future__ import annotations

import ctypes
from typing import TYPE_CHECKING, Any, Callable, Optional, Tuple, Type, Union

from . import _checks, _copy, _probe
from ._checks import MaskjpegError
from ._loader import FUNCTYPE
from ._pybuffer import PYBUF_SIMPLE, PyBuffer, get_buffer, release_buffer

if TYPE_CHECKING:
    from ._checks import Buffer

_I32 = ctypes.c_int32
_I32P = ctypes.POINTER(_I32)
# The library's prototypes. Each Library's functions are made from these
# once, and given their own result type as restype.
DECODE = FUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, _I32, _I32, _I32, _I32P)
REPAIR = FUNCTYPE(ctypes.c_void_p, ctypes.c_void_p, _I32, _I32P)
RELEASE = FUNCTYPE(None, ctypes.c_void_p)


class Result(ctypes.c_void_p):
    """One result of the library. As restype of the library's functions,
    ctypes makes it in C as the call returns, so no Python code runs while
    the address is held by nothing; it is released by release() or, on
    any other way out, when it is garbage."""

    _free: Callable[[Optional[int]], None]  # the library's, set by each Library's subclass

    def release(self) -> None:
        # One line, so that no line event (where a trace function may raise)
        # falls between taking the address and handing it to the library;
        # a signal's handler runs only at a call's return.
        address, self.value = self.value, None; self._free(address)  # noqa: E702

    def __del__(self) -> None:
        if self.value:
            self.release()


def result_type(free: Callable[[Optional[int]], None]) -> Type[Result]:
    """A Result whose release goes through `free`."""
    return type("Result", (Result,), {"_free": free, "__slots__": ()})


class Input:
    """A buffer-protocol object as a pointer the library reads and its
    length, checked against `limit` before anything is copied.

    bytes and every C-contiguous buffer, read-only ones included (an mmap, a
    read-only numpy array, a memoryview of bytes), are passed as their own
    address: the library only reads its input. The buffer is held exported
    until release(), so its owner cannot close or resize it meanwhile.
    Only a non-contiguous buffer is copied, once.
    """

    def __init__(self, data: Buffer, limit: int) -> None:
        # Each export is stored as it is made, where release() finds it.
        self.arg: Any = None
        self._view: Optional[memoryview] = None
        self._held: Optional[PyBuffer] = None
        if isinstance(data, bytes):
            self.arg, self.length = data, len(data)
        else:
            self._view = _checks.view(data)
            self.length = self._view.nbytes
        error = None
        if self.length == 0:
            error = "empty payload"
        elif self.length > limit:
            error = ("a payload of %d bytes is larger than the library's limit of %d"
                     % (self.length, limit))
        try:
            if error is not None:
                raise MaskjpegError(error)
            if self._view is not None:
                self._address_of(self._view)
        except BaseException:
            # The caller's buffer is let go before the exception leaves: a
            # traceback that keeps this frame must not keep it exported.
            self.release()
            raise

    def _address_of(self, view: memoryview) -> None:
        if not view.c_contiguous:
            self.arg = view.tobytes()
        elif not view.readonly:
            # The buffer's first byte, by reference: it keeps its own export
            # of view, ended when arg goes. One type for every length.
            self.arg = ctypes.byref(ctypes.c_char.from_buffer(view))
        elif get_buffer is not None:
            self._held = PyBuffer()  # obj stays NULL until the export is held
            get_buffer(view, ctypes.byref(self._held), PYBUF_SIMPLE)
            self.arg = self._held.buf
        else:
            self.arg = view.tobytes()

    def count_ff(self, beyond: int) -> int:
        """The FF bytes in the payload, while it is still held, counted up to
        the first past `beyond`."""
        if isinstance(self.arg, bytes):  # bytes, or the copy of a non-contiguous buffer
            return self.arg.count(b"\xff")
        # A contiguous buffer, counted a MiB at a time: a copy of all of it
        # could itself fail where memory is short.
        step, count = 1 << 20, 0
        assert self._view is not None
        with self._view.cast("B") as flat:
            for at in range(0, len(flat), step):
                with flat[at:at + step] as part:
                    count += part.tobytes().count(b"\xff")
                if count > beyond:
                    break
        return count

    def first_byte(self) -> int:
        """The payload's first byte, while it is still held."""
        if isinstance(self.arg, bytes):
            return self.arg[0]
        assert self._view is not None
        with self._view.cast("B") as flat:
            return flat[0]

    def release(self) -> None:
        """Ends every export of the caller's buffer; harmless to repeat."""
        self.arg = None
        if self._held is not None:
            release_buffer(ctypes.byref(self._held))  # type: ignore[misc]
        if self._view is not None:
            self._view.release()

    def __enter__(self) -> "Input":
        return self

    def __exit__(self, *exc: object) -> None:
        # Every export of the caller's buffer ends with the call, before a
        # refusal raises: the caller may resize or close it at once.
        self.release()

    def __del__(self) -> None:
        # Where an exception cut the call short before __exit__ ran.
        self.release()


class Owned:
    """One result of the library, seen by numpy through the array interface.

    numpy keeps this object as the base of every array made from it, so it
    lives exactly as long as the last of them, and the result with it.
    """

    __slots__ = ("__array_interface__", "_result")

    def __init__(self, result: Result, size: int) -> None:
        self._result = result
        self.__array_interface__ = {"data": (result.value, False), "shape": (size,),
                                    "typestr": "|u1", "version": 3}


class CtypesCalls:
    """The library's four functions, called through ctypes. Its methods are
    those of the extension's Core."""

    explain_mask_refusal = staticmethod(_probe.explain_mask_refusal)
    explain_jpeg_refusal = staticmethod(_probe.explain_jpeg_refusal)

    def __init__(self, decode: Callable, repair: Callable, free_mask: Callable,
                 free_jpeg: Callable) -> None:
        self.functions = (decode, repair, free_mask, free_jpeg)  # kept alive: called by address
        address = [ctypes.cast(f, ctypes.c_void_p).value for f in self.functions]
        self.free_mask, self.free_jpeg = RELEASE(address[2]), RELEASE(address[3])
        self._decode_mask, self._repair_jpeg = DECODE(address[0]), REPAIR(address[1])
        self._decode_mask.restype = result_type(self.free_mask)
        self._repair_jpeg.restype = result_type(self.free_jpeg)

    def _decode(self, data: Buffer, width: int, height: int) -> Tuple[Result, int, int, int]:
        width, height = _checks.mask_shape(data, width, height)
        size = _I32(0)
        with Input(data, _checks.MASK_INPUT_LIMIT) as payload:
            result = self._decode_mask(payload.arg, payload.length, width, height,
                                       ctypes.byref(size))
        if not result.value:
            _probe.explain_mask_refusal(width, height, payload.length)
        return result, size.value, width, height

    def _repair(self, data: Buffer) -> Tuple[Result, int]:
        size = _I32(0)
        with Input(data, _checks.MAX_JPEG_INPUT) as payload:
            result = self._repair_jpeg(payload.arg, payload.length, ctypes.byref(size))
            n = payload.length
            if not result.value:
                # No JPEG is one byte long or starts with another byte than
                # FF, and the library refuses those before it allocates
                # anything: their refusal is never memory.
                marker = n >= 2 and payload.first_byte() == 0xFF
                threshold = _probe.ff_threshold(n)
                first = _probe.first_buffer_outgrown(n, payload.count_ff(threshold))
        if not result.value:
            _probe.explain_jpeg_refusal(n, marker, first)
        return result, size.value

    def decode_mask_owned(self, data: Buffer, width: int, height: int) -> Tuple[Owned, int, int]:
        result, size, width, height = self._decode(data, width, height)
        return Owned(result, size), width, height

    def repair_jpeg_owned(self, data: Buffer) -> Tuple[Owned]:
        result, size = self._repair(data)
        return (Owned(result, size),)

    def decode_mask(self, data: Buffer, width: int, height: int) -> bytes:
        result, size, _, _ = self._decode(data, width, height)
        try:
            return _copy.to_bytes(result.value, size)
        finally:
            result.release()

    def repair_jpeg(self, data: Buffer) -> bytes:
        result, size = self._repair(data)
        try:
            return _copy.to_bytes(result.value, size)
        finally:
            result.release()


# The methods a caller calls, under the name the caller called them by:
# a wrong number of arguments is Library.decode_mask()'s error.
for _name in ("decode_mask", "repair_jpeg"):
    getattr(CtypesCalls, _name).__qualname__ = "Library." + _name
del _name

Calls = Union[CtypesCalls, Any]
