"""Finding and loading the library: the search order, each place proven by a real load in a
process of its own, and the refusals: a 64-bit Python on Windows (the platform checks faked), a
DLL of the wrong machine type, a name that leads nowhere, a library that is not boardlink, and a
file the loader must never be given (cut short, a FIFO, a folder, a device, no library at all)."""
import json
import os
import shutil
import struct
import subprocess
import sys

import pytest

import boardlink
from boardlink import LibraryError, WrongBitnessError, _library
from conftest import EVENT_LIMIT_S, PACKAGE_ROOT, native_library

PROBE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import boardlink
try:
    library = boardlink.load_library()
except boardlink.LibraryError as error:
    print(json.dumps({"error": str(error)}))
else:
    with open("/proc/self/maps") as maps:
        mapped = sorted({line.split()[-1] for line in maps if "libboardlink" in line})
    print(json.dumps({"found_by": library.found_by, "mapped": mapped, "version": library.version}))
"""


@pytest.fixture
def places(tmp_path):
    """A copy of the package, and folders that may each hold a copy of the library."""
    package_parent = tmp_path / "site"
    shutil.copytree(os.path.join(PACKAGE_ROOT, "boardlink"), package_parent / "boardlink",
                    ignore=shutil.ignore_patterns("__pycache__", "*.so", "*.dll"))
    folders = {
        "named": tmp_path / "named",
        "beside": package_parent / "boardlink",
        "system": tmp_path / "system",
    }
    folders["named"].mkdir()
    folders["system"].mkdir()
    return package_parent, folders


def probe(package_parent, environment):
    env = {k: v for k, v in os.environ.items()
           if k not in ("BOARDLINK_LIBRARY", "LD_LIBRARY_PATH", "BOARDLINK_TRACE", "BOARDLINK_SIM_SETTINGS")}
    env.update(environment, PYTHONDONTWRITEBYTECODE="1")
    out = subprocess.run([sys.executable, "-c", PROBE, str(package_parent)], env=env, capture_output=True,
                         text=True, timeout=60, check=True).stdout
    return json.loads(out)


@pytest.mark.parametrize(
    "present, named, found_by, loaded",
    [
        (["named", "beside", "system"], "named", "BOARDLINK_LIBRARY", "named"),
        (["beside", "system"], None, "beside the package", "beside"),
        (["system"], None, "system search path", "system"),
    ],
    ids=["variable-first", "beside-before-system", "system"],
)
def test_the_library_is_found_in_order(places, present, named, found_by, loaded):
    package_parent, folders = places
    for place in present:
        shutil.copyfile(native_library(), folders[place] / "libboardlink.so")
    environment = {"LD_LIBRARY_PATH": str(folders["system"])}
    if named:
        environment["BOARDLINK_LIBRARY"] = str(folders[named] / "libboardlink.so")
    answer = probe(package_parent, environment)
    assert answer["found_by"] == found_by
    assert answer["mapped"] == [str(folders[loaded] / "libboardlink.so")]
    assert tuple(answer["version"]) == boardlink.load_library(native_library()).version


@pytest.mark.parametrize(
    "named, message",
    [
        ("missing/libboardlink.so", "does not exist"),
        ("named", "is a folder"),
    ],
)
def test_a_variable_that_leads_nowhere_is_an_error_and_no_other_copy_is_taken(places, named, message):
    package_parent, folders = places
    shutil.copyfile(native_library(), folders["beside"] / "libboardlink.so")
    target = package_parent.parent / named
    answer = probe(package_parent, {"BOARDLINK_LIBRARY": str(target)})
    assert "BOARDLINK_LIBRARY names {}".format(target) in answer["error"]
    assert message in answer["error"]


def test_no_library_anywhere_names_where_it_looked_and_the_fix(places):
    package_parent, folders = places
    answer = probe(package_parent, {"LD_LIBRARY_PATH": str(folders["system"])})
    error = answer["error"]
    assert "cannot find the boardlink library (libboardlink.so)" in error
    assert "beside the package" in error and "system search path" in error
    assert "Set BOARDLINK_LIBRARY" in error


def test_the_search_order_on_windows_takes_only_absolute_path_folders(monkeypatch):
    monkeypatch.setattr(_library, "_platform", lambda: "win32")
    monkeypatch.delenv("BOARDLINK_LIBRARY", raising=False)
    # A relative entry, an empty one (both the current folder), a quoted one.
    monkeypatch.setenv("PATH", os.pathsep.join(["/opt/board", ".", "", "bin", '"/opt/quoted"', "/usr/bin"]))
    assert _library.search_order() == [
        ("beside the package", os.path.join(_library._PACKAGE_DIR, "boardlink.dll")),
        ("system search path", "boardlink.dll"),
        ("PATH", "/opt/board/boardlink.dll"),
        ("PATH", "/opt/quoted/boardlink.dll"),
        ("PATH", "/usr/bin/boardlink.dll"),
    ]
    monkeypatch.setenv("BOARDLINK_LIBRARY", "C.dll")
    assert _library.search_order() == [("BOARDLINK_LIBRARY", os.path.abspath("C.dll"))]


@pytest.fixture
def no_load(monkeypatch):
    """Fails the test if anything is loaded."""
    def refuse(*arguments, **keywords):
        pytest.fail("a library was loaded: {}".format(arguments))

    monkeypatch.setattr(_library.ctypes, "CDLL", refuse)
    monkeypatch.setattr(_library, "_default", None)


@pytest.mark.parametrize("how", ["search", "path", "variable", "board"])
def test_a_64_bit_python_on_windows_is_refused_before_loading_with_the_fix(monkeypatch, no_load, how):
    monkeypatch.setattr(_library, "_platform", lambda: "win32")
    monkeypatch.setattr(_library, "_pointer_bits", lambda: 64)
    monkeypatch.setenv("BOARDLINK_LIBRARY", native_library())
    load = {
        "search": boardlink.load_library,
        "path": lambda: boardlink.load_library(native_library()),
        "variable": boardlink.default_library,
        "board": boardlink.Board,
    }[how]
    with pytest.raises(WrongBitnessError) as raised:
        load()
    message = str(raised.value)
    assert "32-bit DLL" in message and "193" in message and "py -3-32" in message


@pytest.mark.parametrize("platform, bits", [("win32", 32), ("linux", 64), ("linux", 32)])
def test_other_pythons_pass_the_check(monkeypatch, platform, bits):
    monkeypatch.setattr(_library, "_platform", lambda: platform)
    monkeypatch.setattr(_library, "_pointer_bits", lambda: bits)
    _library.check_bitness()


def pe_file(machine=0x014C, characteristics=0x2102, magic=0x10B, optional_size=224):
    """A small PE file: DOS header, PE header, an optional header whose headers end at byte 512,
    and one section of 512 bytes there."""
    dos = bytearray(64)
    dos[:2] = b"MZ"
    struct.pack_into("<I", dos, 0x3C, len(dos))
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<I", optional, 60, 512)  # SizeOfHeaders
    file_header = struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, characteristics)
    section = struct.pack("<8sIIIIIIHHI", b".text", 512, 0x1000, 512, 512, 0, 0, 0, 0, 0x60000020)
    headers = bytes(dos) + b"PE\0\0" + file_header + bytes(optional) + section
    return headers.ljust(512, b"\0") + bytes(range(256)) * 2


@pytest.mark.parametrize("bits, message", [(32, "is not a 32-bit DLL"), (64, "Run the program with a 32-bit Python")])
def test_a_dll_windows_refuses_as_the_wrong_machine_type_names_the_fix(monkeypatch, tmp_path, bits, message):
    # A 32-bit Python given the 64-bit test DLL, or a 64-bit Python past the check (as the faked
    # loader shows): Windows' error 193 becomes the error that names the fix. The file is a DLL
    # whose header is right for this Python, so it is the loader that refuses it.
    def bad_format(target):
        error = OSError(22, "%1 is not a valid Win32 application")
        error.winerror = 193
        raise error

    monkeypatch.setattr(_library, "_platform", lambda: "win32")
    monkeypatch.setattr(_library, "_pointer_bits", lambda: bits)
    monkeypatch.setattr(_library, "check_bitness", lambda: None)
    monkeypatch.setattr(_library.ctypes, "CDLL", bad_format)
    dll = tmp_path / "boardlink.dll"
    dll.write_bytes(pe_file(*((0x014C, 0x2102, 0x10B, 224) if bits == 32 else (0x8664, 0x2022, 0x20B, 240))))
    with pytest.raises(WrongBitnessError, match=message):
        boardlink.load_library(dll)


def test_a_library_that_is_not_boardlink_is_refused(tmp_path):
    with open("/proc/self/maps") as maps:
        libc = next(line.split()[-1] for line in maps if "/libc.so" in line or "/libc-" in line)
    with pytest.raises(LibraryError, match="version 1.1 or later"):
        boardlink.load_library(libc)
    not_a_library = tmp_path / "libboardlink.so"
    not_a_library.write_bytes(b"not a library")
    with pytest.raises(LibraryError, match="is not a shared library"):
        boardlink.load_library(not_a_library)


# ---- Files the loader must never be given

LOAD_PROBE = """
import json, sys
sys.path.insert(0, sys.argv[1])
import boardlink
try:
    boardlink.Board().close()
except boardlink.LibraryError as error:
    print(json.dumps({"error": type(error).__name__, "message": str(error)}))
else:
    print(json.dumps({"error": None}))
"""


def elf_layout(path):
    """Where the ELF file's program header table starts and ends, and its loadable segments'
    (offset, size) in the file."""
    with open(path, "rb") as file:
        data = file.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "the tests read a 64-bit little-endian library"
    phoff, = struct.unpack_from("<Q", data, 32)
    phentsize, phnum = struct.unpack_from("<HH", data, 54)
    loads = []
    for at in range(phoff, phoff + phnum * phentsize, phentsize):
        kind, _, offset, _, _, size = struct.unpack_from("<IIQQQQ", data, at)
        if kind == 1:
            loads.append((offset, size))
    return phoff, phoff + phnum * phentsize, loads


def cut_at(where):
    """A copy of the library cut short at the place `where(file size, ELF layout)` names."""
    def make(path):
        size = os.path.getsize(native_library())
        end = where(size, elf_layout(native_library()))
        assert 0 < end < size
        with open(native_library(), "rb") as file:
            path.write_bytes(file.read(end))
    return make


def patched(offset, value):
    """A whole copy of the library with one byte of its ELF header changed."""
    def make(path):
        shutil.copyfile(native_library(), path)
        with open(path, "r+b") as file:
            file.seek(offset)
            file.write(bytes([value]))
    return make


BAD_FILES = {
    # name: (how it is made at a path, the exception, what the message says)
    "cut-in-the-identification": (cut_at(lambda size, elf: 10), LibraryError, "is cut short"),
    "cut-in-the-elf-header": (cut_at(lambda size, elf: 40), LibraryError, "is cut short"),
    "cut-in-the-program-headers": (cut_at(lambda size, elf: elf[0] + 60), LibraryError, "is cut short"),
    "cut-just-past-the-headers": (cut_at(lambda size, elf: elf[1] + 16), LibraryError, "is cut short"),
    "cut-in-the-last-segment": (cut_at(lambda size, elf: elf[2][-1][0] + elf[2][-1][1] // 2), LibraryError,
                                "is cut short"),
    "cut-in-the-section-headers": (cut_at(lambda size, elf: size - 1), LibraryError, "is cut short"),
    "fifo": (os.mkfifo, LibraryError, "is a FIFO, not a regular file"),
    "folder": (os.mkdir, LibraryError, "is a folder"),
    "device": (lambda path: os.symlink(os.devnull, path), LibraryError, "is a character device"),
    "empty": (lambda path: path.write_bytes(b""), LibraryError, "is empty"),
    "text": (lambda path: path.write_text("not a library, only its name\n"), LibraryError,
             "does not begin with an ELF header"),
    "other-machine": (patched(18, 0x34), LibraryError, "is built for machine 52"),
    "32-bit": (patched(4, 1), WrongBitnessError, "is a 32-bit shared object, and this Python is 64-bit"),
}


# The loader's search passes over these (the test after the next).
OTHER_PLATFORM = ("32-bit", "other-machine")


@pytest.mark.parametrize("place, bad", [(place, bad) for place in ("variable", "system") for bad in sorted(BAD_FILES)
                                        if place == "variable" or bad not in OTHER_PLATFORM])
def test_a_file_the_loader_cannot_take_is_refused_by_name_before_it_is_loaded(places, place, bad):
    # The loader maps the file and reads it through the mapping: a copy cut short killed Python
    # with SIGBUS, a FIFO kept it waiting in its open. Each runs in a process of its own with a
    # time limit, so that a crash or a wait fails the test rather than the suite. The file is named
    # by BOARDLINK_LIBRARY, or found by the loader's search in a folder of LD_LIBRARY_PATH.
    make, error, message = BAD_FILES[bad]
    package_parent, folders = places
    path = (folders["named"] if place == "variable" else folders["system"]) / "libboardlink.so"
    make(path)
    env = {k: v for k, v in os.environ.items()
           if k not in ("BOARDLINK_LIBRARY", "LD_LIBRARY_PATH", "BOARDLINK_TRACE", "BOARDLINK_SIM_SETTINGS")}
    env.update({"BOARDLINK_LIBRARY": str(path)} if place == "variable" else {"LD_LIBRARY_PATH": str(folders["system"])},
               PYTHONDONTWRITEBYTECODE="1")
    try:
        done = subprocess.run([sys.executable, "-c", LOAD_PROBE, str(package_parent)], env=env, capture_output=True,
                              text=True, timeout=EVENT_LIMIT_S)
    except subprocess.TimeoutExpired:
        pytest.fail("loading {} did not end within {} s".format(bad, EVENT_LIMIT_S))
    assert done.returncode == 0, "the probe ended with {}: {}".format(done.returncode, done.stderr)
    answer = json.loads(done.stdout)
    assert answer["error"] == error.__name__, answer
    assert str(path) in answer["message"] and message in answer["message"], answer["message"]


@pytest.mark.parametrize("other", OTHER_PLATFORM)
def test_the_search_passes_over_a_library_of_another_class_or_machine_as_the_loader_does(places, other):
    package_parent, folders = places
    BAD_FILES[other][0](folders["named"] / "libboardlink.so")
    shutil.copyfile(native_library(), folders["system"] / "libboardlink.so")
    answer = probe(package_parent, {"LD_LIBRARY_PATH": os.pathsep.join([str(folders["named"]), str(folders["system"])])})
    assert answer["found_by"] == "system search path"
    assert answer["mapped"] == [str(folders["system"] / "libboardlink.so")]


@pytest.mark.parametrize(
    "bits, image, error, message",
    [
        (32, pe_file(), None, None),
        (64, pe_file(0x8664, 0x2022, 0x20B, 240), None, None),
        (32, pe_file()[:40], LibraryError, "is cut short"),
        (32, pe_file()[:100], LibraryError, "is cut short"),
        (32, pe_file()[:330], LibraryError, "is cut short"),
        (32, pe_file()[:700], LibraryError, "is cut short: it has 700 bytes, and its section .text"),
        (32, b"MZ", LibraryError, "is cut short"),
        (32, b"not a DLL", LibraryError, "does not begin with a DOS header"),
        (32, pe_file()[:64] + b"NE\0\0" + pe_file()[68:], LibraryError, "has no PE header"),
        (32, pe_file(0x8664, 0x2022, 0x20B, 240), WrongBitnessError, "is not a 32-bit DLL"),
        (64, pe_file(), WrongBitnessError, "Run the program with a 32-bit Python"),
        (32, pe_file(characteristics=0x0102), LibraryError, "is a program, not a DLL"),
        (32, pe_file(magic=0x20B), LibraryError, "has a damaged PE header"),
    ],
    ids=["whole-32", "whole-64", "cut-in-the-dos-header", "cut-in-the-pe-header", "cut-in-the-section-table",
         "cut-in-a-section", "mz-alone", "text", "no-pe-signature", "64-bit-dll", "32-bit-dll-in-64-bit-python",
         "program", "wrong-optional-header"],
)
def test_on_windows_a_dll_is_checked_for_its_machine_and_its_whole_length(monkeypatch, tmp_path, bits, image,
                                                                           error, message):
    monkeypatch.setattr(_library, "_platform", lambda: "win32")
    monkeypatch.setattr(_library, "_pointer_bits", lambda: bits)
    dll = tmp_path / "boardlink.dll"
    dll.write_bytes(image)
    if error is None:
        _library.check_library_file(str(dll))
        return
    with pytest.raises(error) as raised:
        _library.check_library_file(str(dll))
    assert str(dll) in str(raised.value) and message in str(raised.value)
