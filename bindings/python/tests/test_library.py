"""Finding and loading the library: the search order, each place proven by a real load in a
process of its own, and the refusals: a 64-bit Python on Windows (the platform checks faked), a
DLL of the wrong machine type, a name that leads nowhere, a library that is not boardlink."""
import json
import os
import shutil
import subprocess
import sys

import pytest

import boardlink
from boardlink import LibraryError, WrongBitnessError, _library
from conftest import PACKAGE_ROOT, native_library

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


@pytest.mark.parametrize("bits, message", [(32, "is not a 32-bit DLL"), (64, "Run the program with a 32-bit Python")])
def test_a_dll_windows_refuses_as_the_wrong_machine_type_names_the_fix(monkeypatch, bits, message):
    # A 32-bit Python given the 64-bit test DLL, or a 64-bit Python past the check (as the faked
    # loader shows): Windows' error 193 becomes the error that names the fix.
    def bad_format(target):
        error = OSError(22, "%1 is not a valid Win32 application")
        error.winerror = 193
        raise error

    monkeypatch.setattr(_library, "_platform", lambda: "win32")
    monkeypatch.setattr(_library, "_pointer_bits", lambda: bits)
    monkeypatch.setattr(_library, "check_bitness", lambda: None)
    monkeypatch.setattr(_library.ctypes, "CDLL", bad_format)
    with pytest.raises(WrongBitnessError, match=message):
        boardlink.load_library(native_library())


def test_a_library_that_is_not_boardlink_is_refused(tmp_path):
    with open("/proc/self/maps") as maps:
        libc = next(line.split()[-1] for line in maps if "/libc.so" in line or "/libc-" in line)
    with pytest.raises(LibraryError, match="version 1.1 or later"):
        boardlink.load_library(libc)
    not_a_library = tmp_path / "libboardlink.so"
    not_a_library.write_bytes(b"not a library")
    with pytest.raises(LibraryError, match="cannot load"):
        boardlink.load_library(not_a_library)
