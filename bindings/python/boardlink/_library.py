"""Finding and loading the boardlink library.

Where it is looked for, in this order:

1. the file the environment variable BOARDLINK_LIBRARY names, and then nowhere else: a name that
   leads nowhere is an error, never a quiet fall-back to another copy;
2. beside the package: boardlink.dll (libboardlink.so on Linux) in the package's own folder, where
   `pip install` puts a library that was placed there before installing;
3. the system's search path: on Windows the program's folder, System32 and the folders added with
   os.add_dll_directory, then the absolute folders of PATH (a relative entry would make the
   current folder, and whatever DLL was planted there, part of the search, so it is skipped); on
   Linux the dynamic loader's own search (LD_LIBRARY_PATH, the loader's cache, /usr/lib).

The board's DLL is 32-bit, so on Windows a 64-bit Python cannot load it: that case is refused
before anything is loaded, with the fix in the message.
"""
import ctypes
import os
import sys
import threading

from . import _exports
from .errors import LibraryError, WrongBitnessError

ENVIRONMENT_VARIABLE = "BOARDLINK_LIBRARY"

# Windows' ERROR_BAD_EXE_FORMAT: the DLL was built for another machine type.
_ERROR_BAD_EXE_FORMAT = 193

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))

_WINDOWS_64_BIT_FIX = (
    "boardlink.dll is a 32-bit Windows DLL and this Python is 64-bit: a 64-bit process cannot load a "
    "32-bit DLL (Windows error 193, ERROR_BAD_EXE_FORMAT). Run the program with a 32-bit Python: install "
    "Python's 'Windows installer (32-bit)' and start the program with `py -3-32`, or make a virtual "
    "environment from that Python (`py -3-32 -m venv .venv`) and install boardlink into it."
)


# The platform checks, one function each so that the tests can stand in for another platform.
def _platform():
    return sys.platform


def _pointer_bits():
    return 8 * ctypes.sizeof(ctypes.c_void_p)


def _is_windows():
    return _platform() == "win32"


def library_file_name():
    """The library's file name on this platform."""
    return "boardlink.dll" if _is_windows() else "libboardlink.so"


def check_bitness():
    """Raises WrongBitnessError when this Python cannot load the board's 32-bit DLL."""
    if _is_windows() and _pointer_bits() == 64:
        raise WrongBitnessError(_WINDOWS_64_BIT_FIX)


def search_order():
    """The places the library is looked for, in order, as (how, what) pairs: `what` is a file's
    path, or a bare file name for the system's own search."""
    named = os.environ.get(ENVIRONMENT_VARIABLE, "")
    if named:
        return [(ENVIRONMENT_VARIABLE, os.path.abspath(named))]
    name = library_file_name()
    order = [("beside the package", os.path.join(_PACKAGE_DIR, name)), ("system search path", name)]
    if _is_windows():
        for folder in os.environ.get("PATH", "").split(os.pathsep):
            folder = folder.strip().strip('"')
            if folder and os.path.isabs(folder):
                order.append(("PATH", os.path.join(folder, name)))
    return order


def _load_file(path):
    """The ctypes library of the file at `path`, with the failures said in the library's terms."""
    if not os.path.exists(path):
        raise LibraryError("{} does not exist".format(path))
    if os.path.isdir(path):
        raise LibraryError("{} is a folder, not the library".format(path))
    return _dlopen(path)


def _wrong_format(target):
    """The error for a DLL that Windows refused as built for another machine type."""
    if _pointer_bits() == 64:
        return WrongBitnessError(_WINDOWS_64_BIT_FIX)
    return WrongBitnessError(
        "{} is not a 32-bit DLL (Windows error 193, ERROR_BAD_EXE_FORMAT): a 32-bit Python loads the 32-bit "
        "boardlink.dll, from dist/windows-x86 or dist/windows-x86-sim".format(target)
    )


def _dlopen(target):
    try:
        return ctypes.CDLL(target)
    except OSError as error:
        if getattr(error, "winerror", None) == _ERROR_BAD_EXE_FORMAT:
            raise _wrong_format(target) from error
        raise LibraryError("cannot load {}: {}".format(target, error)) from error


class Library:
    """The loaded boardlink library: `cdll` has every export with its result and argument types;
    `path` is the file (or the bare name the system's search found), `found_by` how it was found."""

    def __init__(self, cdll, path, found_by):
        try:
            self.cdll = _exports.bind(cdll)
        except AttributeError as error:
            raise LibraryError(
                "{} is not a boardlink library of version 1.1 or later, which this package needs: {}".format(
                    path, error
                )
            ) from error
        self.path = path
        self.found_by = found_by

    @property
    def version_number(self):
        """The library's version as one int: major << 16 | minor << 8 | patch."""
        return self.cdll.boardlink_version()

    @property
    def version(self):
        """The library's version as (major, minor, patch)."""
        number = self.version_number
        return (number >> 16) & 0xFFFF, (number >> 8) & 0xFF, number & 0xFF

    @property
    def is_simulator(self):
        """True for the simulator's build (the simulated board), False for the board's DLL."""
        return self.cdll.boardlink_is_simulator() != 0

    @property
    def port_version(self):
        """The port version number the board's protocol is named by (20141107)."""
        return self.cdll.cpu_usb_get_port_version()

    def __repr__(self):
        return "<boardlink.Library {} ({})>".format(self.path, self.found_by)


def load_library(path=None):
    """Loads the library from `path`, or, without one, from the first place of search_order()
    that has it. Raises LibraryError (WrongBitnessError for a 64-bit Python on Windows)."""
    check_bitness()
    if path is not None:
        path = os.path.abspath(os.fspath(path))
        return Library(_load_file(path), path, "given")
    order = search_order()
    system_search_error = ""
    for how, what in order:
        if how == ENVIRONMENT_VARIABLE:
            try:
                return Library(_load_file(what), what, how)
            except WrongBitnessError:
                raise
            except LibraryError as error:
                raise LibraryError("{} names {}: {}".format(ENVIRONMENT_VARIABLE, what, error)) from error
        if os.path.isabs(what):
            if os.path.isfile(what):
                return Library(_load_file(what), what, how)
            continue
        try:
            cdll = ctypes.CDLL(what)
        except OSError as error:
            if getattr(error, "winerror", None) == _ERROR_BAD_EXE_FORMAT:
                raise _wrong_format(what) from error
            system_search_error = " (the system's search: {})".format(error)
            continue
        return Library(cdll, what, how)
    raise LibraryError(
        "cannot find the boardlink library ({}): looked {}{}. Set {} to the library's full path, or copy it "
        "into {} (or into the package folder before `pip install`)".format(
            library_file_name(),
            ", ".join(how if how != "PATH" else "in " + os.path.dirname(what) for how, what in order),
            system_search_error,
            ENVIRONMENT_VARIABLE,
            _PACKAGE_DIR,
        )
    )


_default = None
_default_lock = threading.Lock()


def default_library():
    """The library as load_library() finds it, loaded once per process."""
    global _default
    with _default_lock:
        if _default is None:
            _default = load_library()
        return _default
