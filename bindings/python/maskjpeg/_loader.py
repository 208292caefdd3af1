"""Finding and loading the maskjpeg shared library.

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
import os
import sys
from typing import TYPE_CHECKING, List, Optional, Union

if TYPE_CHECKING:
    PathLike = Union[str, "os.PathLike[str]"]

HERE = os.path.dirname(os.path.abspath(__file__))
# The checkout this package sits in, when it is one: the package is
# bindings/python/maskjpeg/ below its root.
CHECKOUT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
ENV_VAR = "MASKJPEG_LIBRARY"
# stdcall on 32-bit Windows, the platform's C convention elsewhere.
STDCALL = sys.platform == "win32" and ctypes.sizeof(ctypes.c_void_p) == 4
LOADER = ctypes.WinDLL if STDCALL else ctypes.CDLL  # type: ignore[attr-defined]
# The prototype of a function pointer in the library's convention.
FUNCTYPE = ctypes.WINFUNCTYPE if STDCALL else ctypes.CFUNCTYPE  # type: ignore[attr-defined]


def soname(platform: str) -> str:
    """The installed library's file name on `platform` (a sys.platform)."""
    if platform == "win32":
        return "maskjpeg.dll"
    if platform == "darwin":
        return "libmaskjpeg.1.dylib"
    return "libmaskjpeg.so.1"


def on_path(name: str) -> List[str]:
    """name in each folder of PATH that holds it, in PATH's order."""
    found: List[str] = []
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        folder = folder.strip().strip('"')  # Windows allows quoted entries
        if folder:
            candidate = os.path.join(folder, name)
            if os.path.isfile(candidate) and candidate not in found:
                found.append(candidate)
    return found


def candidates(path: Optional[PathLike]) -> List[str]:
    """The libraries to try, in order (read at the call: sys.platform and
    the environment)."""
    if path is not None:
        return [os.fspath(path)]
    env = os.environ.get(ENV_VAR)
    if env:
        # A library named on purpose and not found is an error, not a
        # reason to load some other one.
        return [env]
    name = soname(sys.platform)
    bundled = os.path.join(HERE, name)
    if os.path.exists(bundled):
        return [bundled]
    installed = [name]
    if sys.platform == "win32":
        # Since Python 3.8 a bare DLL name is not looked for in PATH; an
        # installed library usually sits there, so its folders are tried
        # by full path (the DLL's own folder then serves its imports).
        installed += on_path(name)
    return installed + [os.path.join(CHECKOUT, "build", name)]


def load(path: Optional[PathLike]) -> ctypes.CDLL:
    """The first of the candidates that loads, or an OSError naming each
    one tried and the loader's reason."""
    errors = []
    for candidate in candidates(path):
        try:
            return LOADER(candidate)
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    raise OSError("cannot load the maskjpeg library (set %s to its path):\n  %s"
                  % (ENV_VAR, "\n  ".join(errors)))
