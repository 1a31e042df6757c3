"""The traps of calling the library through ctypes, each closed by the package's types: results
that are addresses, the slot by address, float arguments, fixed-size arrays, ints ctypes would
cut. Each test shows the trap with ctypes' own defaults, then the package closing it."""
import ast
import ctypes
import os
import re
import struct

import pytest

import boardlink
from boardlink import BoardError, Failure, MoveType, _exports
from conftest import REPOSITORY, VIRTUAL

EXPORTS = {name: (result, arguments, shape) for name, _, result, arguments, shape, _ in _exports.EXPORTS}


def header_prototypes():
    """Every export of the library's header: name -> (result type, [parameter declarations])."""
    with open(os.path.join(REPOSITORY, "boardlink", "include", "boardlink.h"), encoding="utf-8") as file:
        text = file.read()
    found = re.findall(r"BOARDLINK_API\s+(\w+)\s+BOARDLINK_CALL\s+(\w+)\(([^)]*)\)", text)
    return {name: (result, [p.strip() for p in params.split(",")]) for result, name, params in found}


SCALARS = {"int32_t": ctypes.c_int32, "uint32_t": ctypes.c_uint32, "uint8_t": ctypes.c_uint8, "float": ctypes.c_float}


def array_length(export):
    """How many values a printhead export's array holds: its name says 12 or 24; the setpoint
    block holds 24; the others 6."""
    suffix = re.search(r"_(12|24)$", export)
    if suffix:
        return int(suffix.group(1))
    return 24 if export == "cpu_usb_set_printhead_tempreture" else 6


def ctype_of_parameter(export, declaration):
    """The ctypes type a header parameter must be passed as; None for no parameter."""
    if declaration in ("void", "..."):
        return None
    kind, star, name = re.fullmatch(r"(?:const )?(\w+) ?(\*?)(\w+)", declaration).groups()
    if not star:
        return SCALARS[kind]
    if kind == "intptr_t":
        return _exports.SLOT
    if kind == "void":
        return ctypes.c_void_p
    if name == "values":
        return ctypes.c_int32 * array_length(export)
    return ctypes.POINTER(SCALARS[kind])


def test_every_export_has_the_ctypes_types_of_its_header_prototype():
    # The generated layer against the header itself: a pointer-sized result for the handle and the
    # buffer address (ctypes' default c_int result would cut them), the slot by address, float as
    # c_float (never c_double), each array at the length its export reads or fills.
    prototypes = header_prototypes()
    assert set(prototypes) == set(EXPORTS)
    for name, (result, parameters) in prototypes.items():
        restype, argtypes, _ = EXPORTS[name]
        expected_result = {"intptr_t": ctypes.c_ssize_t, "int32_t": ctypes.c_int32}[result]
        assert restype is expected_result, name
        if result == "intptr_t":
            assert ctypes.sizeof(restype) == ctypes.sizeof(ctypes.c_void_p), name
        expected = [ctype_of_parameter(name, p) for p in parameters]
        expected = [t for t in expected if t is not None]
        assert len(argtypes) == len(expected), name
        for got, want in zip(argtypes, expected):
            if issubclass(want, ctypes.Array):
                assert issubclass(got, ctypes.Array), name
                assert (got._type_, got._length_) == (ctypes.c_int32, want._length_), name
            else:
                assert got is want, (name, got, want)


# ctypes' names for calling a C function otherwise than as cdecl with the interpreter's lock let
# go: stdcall (the library and function types of Windows' own APIs, and the flag they set), and
# the types that keep the lock held through the call (a FIFO wait would hold every thread).
NOT_CDECL = {"WinDLL", "windll", "OleDLL", "oledll", "WINFUNCTYPE", "_FUNCFLAG_STDCALL",
             "PyDLL", "pydll", "PYFUNCTYPE", "pythonapi"}


def names_in(source):
    """(line, name) of every name, attribute, imported name and string constant of a module."""
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Name):
            yield node.lineno, node.id
        elif isinstance(node, ast.Attribute):
            yield node.lineno, node.attr
        elif isinstance(node, ast.alias):
            yield getattr(node, "lineno", 0), node.name
        elif isinstance(node, ast.Constant) and isinstance(node.value, str):
            yield node.lineno, node.value


def test_the_exports_are_declared_and_called_as_cdecl(sim):
    # The exports are cdecl. On 32-bit Windows a stdcall declaration (WinDLL, WINFUNCTYPE) would
    # let each export's arguments be popped twice, unbalancing the stack after every call; on any
    # other platform ctypes takes no notice of the convention, so no call can show it there. So
    # the package's code is read: no module names a type that calls otherwise, on whatever
    # platform it would be taken.
    package = os.path.dirname(boardlink.__file__)
    for module in sorted(f for f in os.listdir(package) if f.endswith(".py")):
        with open(os.path.join(package, module), encoding="utf-8") as file:
            found = ["line {}: {}".format(line, name) for line, name in names_in(file.read()) if name in NOT_CDECL]
        assert found == [], "{} declares exports otherwise than cdecl: {}".format(module, found)
    # And what it loaded: a CDLL (a WinDLL is one of its kind), each export a cdecl function.
    assert type(sim.library.cdll) is ctypes.CDLL
    assert sim.library.cdll._func_flags_ == ctypes._FUNCFLAG_CDECL
    for name in EXPORTS:
        assert getattr(sim.library.cdll, name)._flags_ & ctypes._FUNCFLAG_CDECL, name


def test_a_buffer_address_above_4_gb_survives(simulator):
    # A buffer larger than the C library ever takes from its heap (glibc maps anything over
    # 32 MB on its own) lies among the mappings, far above 4 GB in a 64-bit process, where a
    # 32-bit result loses its top half.
    sim = simulator(VIRTUAL + "buffer_bytes = 67108864\n")
    with sim.board() as board:
        address = board.shared_buffer_address()
        assert address > 2 ** 32, "the buffer lies below 4 GB here; the test needs one above: {:#x}".format(address)
        board.copy_to_board(b"the image bytes")
        assert ctypes.string_at(address, 15) == b"the image bytes"

        # ctypes' default result type (a C int) cuts the same address.
        plain = ctypes.CDLL(sim.library.path).cpu_usb_get_buf_to_board
        plain.argtypes = (_exports.SLOT,)
        assert plain(board.slot) != address


def test_the_slot_is_passed_by_address_and_a_failure_clears_the_callers_slot(sim):
    cdll = sim.library.cdll
    slot = ctypes.c_ssize_t(cdll.open_usb_board_seiko())
    handle = slot.value
    assert handle != 0
    # A handle passed by value is refused by the argument types, before the library sees it.
    with pytest.raises(ctypes.ArgumentError):
        cdll.cpu_usb_reset_fifo(handle)
    # The library writes 0 into the caller's own slot when a request fails.
    assert cdll.cpu_usb_test_read_register(ctypes.byref(slot), 0x105, -1, None) == 0
    assert slot.value == 0

    # The Board's slot is one the library writes to: the failure leaves the Board closed.
    with sim.board() as board:
        with pytest.raises(BoardError):
            board.call("cpu_usb_test_read_register", 0x105, -1, None)
        assert board.handle == 0 and not board.is_open
        with pytest.raises(BoardError) as closed:
            board.reset_fifo()
        assert closed.value.reason is Failure.SLOT_CLOSED


def float_bits(value):
    return "0x{:08X}".format(struct.unpack("<I", struct.pack("<f", value))[0])


def traced_factor(sim):
    """The step-to-pulse factor's bits as the library received them, from its trace line."""
    call = [c for c in sim.calls_since_mark() if c.name == "cpu_usb_set_step_to_mulse"][-1]
    return re.search(r"\((0x[0-9A-F]{8})\)", call.arguments).group(1)


@pytest.mark.parametrize("factor", [3.0, 2.9999998, 0.1, 1e30, float("inf"), -4.5])
def test_the_factor_reaches_the_library_as_a_float(sim, factor):
    with sim.board() as board:
        sim.mark()
        board.set_step_to_pulse(factor)
        assert traced_factor(sim) == float_bits(factor)


def test_a_double_would_not_reach_the_library_as_the_factor(sim):
    # The trap the c_float closes: the library reads a float where a double was passed.
    wrong = ctypes.CDLL(sim.library.path).cpu_usb_set_step_to_mulse
    wrong.argtypes = (_exports.SLOT, ctypes.c_double)
    slot = ctypes.c_ssize_t(0)
    sim.mark()
    wrong(ctypes.byref(slot), 2.9999998)
    assert traced_factor(sim) != float_bits(2.9999998)


def test_the_factor_changes_a_moves_bytes_at_a_float_boundary(sim):
    # With 2 speed-up steps the speed-up length is 2 x 0.25 x factor + 0.5, truncated: the float
    # just below 3.0 gives 1, as the factor 1.0 does; 3.0 gives 2, as 4.0 does. A move of 400 steps
    # is longer than 1 x 254 steps but shorter than 2 x 254, so its speed byte tells them apart.
    def move_block(factor):
        with sim.board() as board:
            board.set_horizontal_speedup_steps(2)
            board.set_step_to_pulse(factor)
            sim.mark()
            board.move(MoveType.HORIZONTAL, speed=100, steps=400)
            board.stop()
            return sim.calls_since_mark()[0].requests[0].data

    assert move_block(2.9999998) == move_block(1.0)
    assert move_block(3.0) == move_block(4.0)
    assert move_block(1.0) != move_block(4.0)


def test_an_array_of_another_length_is_refused_before_the_library_sees_it(sim):
    with sim.board() as board:
        sim.mark()
        with pytest.raises(ctypes.ArgumentError):
            sim.library.cdll.cpu_usb_get_printhead_param_24(board.slot, (ctypes.c_int32 * 6)())
        with pytest.raises(ctypes.ArgumentError):
            sim.library.cdll.cpu_usb_set_printhead_tempreture(board.slot, (ctypes.c_int32 * 6)())
        with pytest.raises(ValueError, match="takes 24 values, not 6"):
            board.set_temperature_setpoints([50] * 6)
        with pytest.raises(ValueError, match="6, 12 or 24 values"):
            board.set_printhead_params([300] * 7)
        with pytest.raises(ValueError, match="6, 12 or 24 values"):
            board.temperatures(16)
        assert sim.names_since_mark() == []


@pytest.mark.parametrize("count", [6, 12, 24])
def test_the_board_makes_each_array_at_its_exports_length(sim, count):
    values = [100 + i for i in range(count)]
    with sim.board() as board:
        sim.mark()
        board.set_printhead_params(values)
        read = board.printhead_params(count)
    suffix = {6: "", 12: "_12", 24: "_24"}[count]
    assert sim.names_since_mark() == [
        "cpu_usb_set_printhead_param" + suffix,
        "cpu_usb_get_printhead_param" + suffix,
        "close_usb_board",
    ]
    # The 24-value blocks carry 16 values on the wire; the rest read as 0.
    reach = min(count, 16)
    assert read == values[:reach] + [0] * (count - reach)


def test_ints_ctypes_would_cut_are_refused(sim):
    # ctypes wraps an int to its argument's width without a word: -1 steps would be a move of
    # 4294967295 steps.
    with sim.board() as board:
        sim.mark()
        sim.library.cdll.cpu_usb_motor_move(board.slot, 1, 100, -1, 1)
        assert sim.calls_since_mark()[0].arguments.split(", ")[3] == "4294967295"
        board.stop()

        sim.mark()
        for bad in (lambda: board.move(MoveType.HORIZONTAL, 100, -1),
                    lambda: board.move(MoveType.HORIZONTAL, 100, 2 ** 32),
                    lambda: board.move(MoveType.HORIZONTAL, 2 ** 31, 10),
                    lambda: board.write_register(0x0E, 2 ** 31),
                    lambda: board.set_pic_end(-(2 ** 31) - 1),
                    lambda: board.set_step_to_pulse(1e300)):
            with pytest.raises(ValueError):
                bad()
        with pytest.raises(ValueError):
            board.move(7, 100, 10)  # no such move type: the library would send nothing and return 1
        with pytest.raises(TypeError):
            board.move(MoveType.HORIZONTAL, 100.0, 10)
        assert sim.names_since_mark() == []
