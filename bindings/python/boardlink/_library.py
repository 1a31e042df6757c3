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

Every file is checked before the loader is given it (check_library_file): the loader maps a
shared object and reads its headers and segments through the mapping, so on Linux a file cut short
kills the process with SIGBUS once the loader touches a page past the file's end, and a FIFO makes
its open wait for a writer for ever. On Linux the folders of LD_LIBRARY_PATH are looked through
here, as the loader would, so that the file it would take there is checked too; the loader's
cache and its default folders, which only the system's installs write to, are left to it.
"""
import ctypes
import os
import stat
import struct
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


# ---- The file handed to the loader

_FILE_KINDS = (
    (stat.S_ISFIFO, "a FIFO"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISSOCK, "a socket"),
)


def _kind_of(mode):
    """What a file that is neither a regular file nor a folder is, in words."""
    for test, kind in _FILE_KINDS:
        if test(mode):
            return kind
    return "a special file"


class _Reader:
    """Reads the parts of an open file that its headers say are there: a part past the end means
    the file is cut short, and the error says which part."""

    def __init__(self, path, fd, size):
        self.path = path
        self.fd = fd
        self.size = size

    def need(self, end, what):
        if end > self.size:
            raise LibraryError("{} is cut short: it has {} bytes, and {} reaches to byte {}".format(
                self.path, self.size, what, end))

    def read(self, offset, count, what):
        self.need(offset + count, what)
        os.lseek(self.fd, offset, os.SEEK_SET)
        data = b""
        while len(data) < count:
            part = os.read(self.fd, count - len(data))
            if not part:
                raise LibraryError("{} is cut short: it ended at byte {} while {} was read".format(
                    self.path, offset + len(data), what))
            data += part
        return data


def check_library_file(path):
    """Raises LibraryError unless `path` is a regular file holding a whole shared library of this
    platform that this Python can load. Nothing is opened that could block: the kind of file is
    asked first, and the open asks not to wait."""
    try:
        status = os.stat(path)
    except FileNotFoundError:
        raise LibraryError("{} does not exist".format(path)) from None
    except (OSError, ValueError) as error:
        raise LibraryError("{} cannot be read: {}".format(path, error)) from error
    if stat.S_ISDIR(status.st_mode):
        raise LibraryError("{} is a folder, not the library".format(path))
    if not stat.S_ISREG(status.st_mode):
        raise LibraryError("{} is {}, not a regular file".format(path, _kind_of(status.st_mode)))
    flags = os.O_RDONLY | getattr(os, "O_NONBLOCK", 0) | getattr(os, "O_BINARY", 0) | getattr(os, "O_CLOEXEC", 0)
    try:
        fd = os.open(path, flags)
    except OSError as error:
        raise LibraryError("{} cannot be read: {}".format(path, error)) from error
    try:
        status = os.fstat(fd)  # the file opened, in case another took the name since
        if not stat.S_ISREG(status.st_mode):
            raise LibraryError("{} is {}, not a regular file".format(path, _kind_of(status.st_mode)))
        if status.st_size == 0:
            raise LibraryError("{} is empty".format(path))
        reader = _Reader(path, fd, status.st_size)
        if _is_windows():
            _check_pe(reader)
        elif _platform() != "darwin":
            _check_elf(reader)
    except OSError as error:
        raise LibraryError("{} cannot be read: {}".format(path, error)) from error
    finally:
        os.close(fd)


# ELF: the header's identification bytes, types and the program header type the loader maps.
_ELF_MAGIC = b"\x7fELF"
_ELF_CLASS_BITS = {1: 32, 2: 64}
_ELF_ORDER = {1: ("<", "little"), 2: (">", "big")}
_ET_DYN = 3
_PT_LOAD = 1
_PN_XNUM = 0xFFFF
_ELF_MACHINES = {3: "x86 (i386)", 40: "ARM", 62: "x86-64", 183: "AArch64", 243: "RISC-V"}


def _machine_name(machine):
    return _ELF_MACHINES.get(machine, "machine {}".format(machine))


def _own_elf_identity():
    """The ELF class, byte order and machine of this Python's own program, which the library must
    share; None when the program cannot be read."""
    for program in ("/proc/self/exe", sys.executable):
        try:
            with open(program, "rb") as file:
                header = file.read(20)
        except (OSError, TypeError, ValueError):
            continue
        if len(header) == 20 and header[:4] == _ELF_MAGIC and header[5] in _ELF_ORDER:
            return header[4], header[5], struct.unpack_from(_ELF_ORDER[header[5]][0] + "H", header, 18)[0]
    return None


def _check_elf(reader):
    path = reader.path
    ident = reader.read(0, min(reader.size, 16), "the ELF identification")
    if ident[:4] != _ELF_MAGIC[: len(ident)]:
        raise LibraryError("{} is not a shared library: it does not begin with an ELF header".format(path))
    reader.need(16, "the ELF identification")
    elf_class, data = ident[4], ident[5]
    if elf_class not in _ELF_CLASS_BITS or data not in _ELF_ORDER:
        raise LibraryError("{} has a damaged ELF header: class {}, byte order {}".format(path, elf_class, data))
    own = _own_elf_identity()
    own_class = own[0] if own else (2 if _pointer_bits() == 64 else 1)
    own_data = own[1] if own else (1 if sys.byteorder == "little" else 2)
    if elf_class != own_class:
        raise WrongBitnessError("{} is a {}-bit shared object, and this Python is {}-bit: it loads only a {}-bit "
                                "library".format(path, _ELF_CLASS_BITS[elf_class], _ELF_CLASS_BITS[own_class],
                                                 _ELF_CLASS_BITS[own_class]))
    order, order_name = _ELF_ORDER[data]
    if data != own_data:
        raise LibraryError("{} is a {}-endian shared object, and this Python runs {}-endian".format(
            path, order_name, _ELF_ORDER[own_data][1]))
    wide = elf_class == 2
    header_size, program_entry, section_entry = (64, 56, 64) if wide else (52, 32, 40)
    header = reader.read(0, header_size, "the ELF header")
    fields = struct.unpack(order + ("16xHHIQQQIHHHHHH" if wide else "16xHHIIIIIHHHHHH"), header)
    elf_type, machine, _, _, phoff, shoff, _, _, phentsize, phnum, shentsize, shnum, _ = fields
    if own and machine != own[2]:
        raise LibraryError("{} is built for {}, and this Python runs on {}".format(
            path, _machine_name(machine), _machine_name(own[2])))
    if elf_type != _ET_DYN:
        raise LibraryError("{} is an ELF file but not a shared object (its type is {})".format(path, elf_type))
    if phentsize != program_entry or (shoff and shentsize != section_entry):
        raise LibraryError("{} has a damaged ELF header: header table entries of {} and {} bytes".format(
            path, phentsize, shentsize))
    # More entries than the header's fields hold are counted in the first section header.
    if shoff and (phnum == _PN_XNUM or shnum == 0):
        first = reader.read(shoff, section_entry, "the first section header")
        size_field, info_field = struct.unpack_from(order + ("Q4xI" if wide else "I4xI"), first, 32 if wide else 20)
        shnum = size_field if shnum == 0 else shnum
        phnum = info_field if phnum == _PN_XNUM else phnum
    if phnum == 0:
        raise LibraryError("{} has no program headers, so nothing to load".format(path))
    table = reader.read(phoff, phnum * program_entry, "its program header table")
    entry = struct.Struct(order + ("IIQQQQQQ" if wide else "IIIIIIII"))
    loads = 0
    for at in range(0, len(table), program_entry):
        values = entry.unpack_from(table, at)
        # 64-bit: type, flags, offset, ..., file size; 32-bit: type, offset, ..., file size.
        kind, offset, file_size = (values[0], values[2], values[5]) if wide else (values[0], values[1], values[4])
        loads += kind == _PT_LOAD
        reader.need(offset + file_size, "a segment of {} bytes at offset {}".format(file_size, offset))
    if not loads:
        raise LibraryError("{} has no loadable segment".format(path))
    if shoff:
        reader.need(shoff + shnum * section_entry, "its section header table")


# PE: the machine types of the DLLs each Python loads, the optional header's magic numbers.
_PE_MACHINES = {32: (0x014C,), 64: (0x8664, 0xAA64)}
_PE_MAGIC = {32: 0x10B, 64: 0x20B}
_IMAGE_FILE_DLL = 0x2000


def _check_pe(reader):
    path = reader.path
    dos = reader.read(0, min(reader.size, 64), "the DOS header")
    if dos[:2] != b"MZ"[: len(dos)]:
        raise LibraryError("{} is not a DLL: it does not begin with a DOS header (MZ)".format(path))
    reader.need(64, "the DOS header")
    pe_at = struct.unpack_from("<I", dos, 0x3C)[0]
    if reader.read(pe_at, 4, "the PE signature") != b"PE\0\0":
        raise LibraryError("{} is not a DLL: it has no PE header".format(path))
    machine, sections, _, _, _, optional_size, characteristics = struct.unpack(
        "<HHIIIHH", reader.read(pe_at + 4, 20, "the file header"))
    bits = _pointer_bits()
    if machine not in _PE_MACHINES.get(bits, ()):
        raise _wrong_format(path)
    if not characteristics & _IMAGE_FILE_DLL:
        raise LibraryError("{} is a program, not a DLL".format(path))
    optional_at = pe_at + 24
    optional = reader.read(optional_at, optional_size, "the optional header")
    if optional_size < 64 or struct.unpack_from("<H", optional)[0] != _PE_MAGIC.get(bits):
        raise LibraryError("{} has a damaged PE header: an optional header of {} bytes, magic {:#x}".format(
            path, optional_size, struct.unpack_from("<H", optional)[0] if optional_size >= 2 else 0))
    reader.need(struct.unpack_from("<I", optional, 60)[0], "its headers")
    table = reader.read(optional_at + optional_size, sections * 40, "its section table")
    for at in range(0, len(table), 40):
        raw_size, raw_at = struct.unpack_from("<II", table, at + 16)
        if raw_size:
            name = table[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            reader.need(raw_at + raw_size, "its section {}".format(name))


def _load_file(path):
    """The ctypes library of the file at `path`, with the failures said in the library's terms."""
    check_library_file(path)
    return _dlopen(path)


def _loader_path_file(name):
    """On Linux, the file the loader would take for a bare `name` from the folders of
    LD_LIBRARY_PATH, which it looks through first: the first folder holding anything of that
    name, passing over only a shared object of another class or machine as the loader does (it
    goes no further than a folder, a FIFO or a file that is no library). None when no folder holds
    one, or when a folder's name holds a dynamic string token ($ORIGIN...), whose meaning is the
    loader's: the loader's own search is left to it."""
    if _is_windows() or _platform() == "darwin":
        return None
    folders = _loader_library_path()
    if not folders:
        return None
    for folder in folders.replace(";", ":").split(":"):
        if "$" in folder:
            return None
        candidate = os.path.abspath(os.path.join(folder, name))  # an empty entry is the current folder
        if os.path.exists(candidate) and not _for_another_platform(candidate):
            return candidate
    return None


def _for_another_platform(path):
    """True for a regular file whose ELF identification names another class, byte order or
    machine than this Python's."""
    own = _own_elf_identity()
    try:
        if own is None or not stat.S_ISREG(os.stat(path).st_mode):
            return False
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        try:
            header = os.read(fd, 20)
        finally:
            os.close(fd)
    except OSError:
        return False
    if len(header) < 20 or header[:4] != _ELF_MAGIC or header[5] not in _ELF_ORDER:
        return False
    machine = struct.unpack_from(_ELF_ORDER[header[5]][0] + "H", header, 18)[0]
    return (header[4], header[5], machine) != own


def _loader_library_path():
    """LD_LIBRARY_PATH as the loader read it: from the environment the process started with (the
    loader ignores later changes), or this one's when that cannot be read."""
    try:
        with open("/proc/self/environ", "rb") as file:
            start = file.read()
    except OSError:
        return os.environ.get("LD_LIBRARY_PATH", "")
    for entry in start.split(b"\0"):
        if entry.startswith(b"LD_LIBRARY_PATH="):
            return os.fsdecode(entry[len(b"LD_LIBRARY_PATH="):])
    return ""


def _wrong_format(target):
    """The error for a DLL that Windows refused as built for another machine type."""
    if _pointer_bits() == 64:
        return WrongBitnessError("{}: {}".format(target, _WINDOWS_64_BIT_FIX))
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
        found = _loader_path_file(what)
        if found is not None:
            return Library(_load_file(found), found, how)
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
