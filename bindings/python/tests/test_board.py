"""The Board under the library's failure convention: what a refused request raises, what a 0
that is an answer returns, closing and reopening, and what the Board tells about the library."""
import os
import re

import pytest

import boardlink
from boardlink import Board, BoardError, Direction, Failure, MoveType, _exports
from conftest import PACKAGE_ROOT, REPOSITORY, VIRTUAL


def refuse_test_read(board):
    board.call("cpu_usb_test_read_register", 0x105, -1, None)


def time_speed_zero(board):
    board.set_time_speed(0)


def call_after_close(board):
    board.close()
    board.read_register(0x0E)


def copy_beyond_buffer(board):
    board.copy_to_board(bytes(4097))


@pytest.mark.parametrize(
    "settings, action, export, reason, system_error, slot_closed",
    [
        # The board refuses the request: the library closes the board.
        (VIRTUAL, refuse_test_read, "cpu_usb_test_read_register", Failure.DRIVER_REFUSED, 87, True),
        # An argument the library does not send: nothing sent, the board stays open.
        (VIRTUAL, time_speed_zero, "cpu_usb_set_time_speed", Failure.BAD_ARGUMENT, 0, False),
        (VIRTUAL, call_after_close, "cpu_usb_read_register", Failure.SLOT_CLOSED, 0, True),
        (VIRTUAL + "buffer_bytes = 4096\n", copy_beyond_buffer, "cpu_usb_copy_buf_to_board",
         Failure.COPY_TOO_LARGE, 0, False),
    ],
    ids=["refused", "bad-argument", "closed-slot", "copy-too-large"],
)
def test_a_failed_call_raises_with_its_reason_code_and_slot(simulator, settings, action, export, reason,
                                                           system_error, slot_closed):
    sim = simulator(settings)
    with sim.board() as board:
        with pytest.raises(BoardError) as raised:
            action(board)
        error = raised.value
        assert (error.export, error.reason, error.system_error, error.slot_closed) == (
            export, reason, system_error, slot_closed)
        assert board.is_open is not slot_closed
        assert export in str(error) and reason.name in str(error)
        assert ("system error {}".format(system_error) in str(error)) is (system_error != 0)
        assert ("reopen" in str(error)) is slot_closed
        if not slot_closed:
            assert board.machine_mode() == 0  # the board goes on


def test_no_board_raises_no_device_with_the_system_error(simulator):
    sim = simulator("present = no\n")
    with pytest.raises(BoardError) as raised:
        sim.board()
    assert raised.value.export == "open_usb_board_seiko"
    assert raised.value.reason is Failure.NO_DEVICE
    assert raised.value.system_error != 0
    assert raised.value.slot_closed


def test_a_reason_this_package_does_not_know_is_kept_as_its_number():
    error = BoardError("cpu_usb_reset_fifo", 42, 0, False)
    assert error.reason == 42 and "failure 42" in str(error)


@pytest.mark.parametrize(
    "query",
    [Board.is_moving, Board.is_horizontal_moving, Board.is_vertical_moving, Board.is_slowing_down,
     Board.cizhuangji_clean_busy, Board.read_steps_signal, Board.right_signal, Board.left_signal],
    ids=lambda query: query.__name__,
)
def test_a_clear_status_bit_is_false_and_no_failure(simulator, query):
    # Idle motors, cleaning idle (sensor bit 0 set), read-steps signal set (sensor bit 2): each of
    # these exports returns 0, which boardlink_last_failure calls no failure.
    sim = simulator(VIRTUAL + "sensors = 0x05\n")
    with sim.board() as board:
        sim.mark()
        assert query(board) is False
        assert board.is_open
        calls = sim.calls_since_mark()
        assert calls[0].result == "0" and calls[0].requests[0].status == "ok"
        assert [c.name for c in calls[1:]] == ["boardlink_last_failure"]


def test_a_set_status_bit_is_true(simulator):
    sim = simulator(VIRTUAL + "sensors = 0x00\nsignals = 0x30\n")
    with sim.board() as board:
        assert board.cizhuangji_clean_busy() is True
        assert board.read_steps_signal() is True
        assert board.right_signal() is True and board.left_signal() is True


def test_reopen_after_a_failure_opens_a_new_handle(sim):
    with sim.board() as board:
        first = board.handle
        with pytest.raises(BoardError):
            refuse_test_read(board)
        assert not board.is_open
        board.reopen()
        assert board.is_open and board.handle != first
        assert board.read_register(0x0E) == 0


def test_reopen_of_an_open_board_closes_the_old_handle_first(sim):
    with sim.board() as board:
        old = board.handle
        sim.mark()
        board.reopen()
        closed, opened = sim.calls_since_mark()
        assert (closed.name, closed.arguments) == ("close_usb_board", "{:#x}".format(old))
        assert opened.name == "open_usb_board_seiko" and board.handle != old


def test_close_and_cancel_of_a_closed_board_never_raise(sim):
    with sim.board() as board:
        handle = board.handle
        sim.mark()
    assert not board.is_open
    assert [(c.name, c.arguments) for c in sim.calls_since_mark()] == [("close_usb_board", "{:#x}".format(handle))]
    board.close()
    board.cancel()
    with board:
        pass


def test_the_board_names_the_library_it_runs_on(sim):
    with open(os.path.join(REPOSITORY, "boardlink", "include", "boardlink_version.h"), encoding="utf-8") as file:
        header = dict(re.findall(r"#define BOARDLINK_VERSION_(MAJOR|MINOR|PATCH) (\d+)", file.read()))
    version = tuple(int(header[part]) for part in ("MAJOR", "MINOR", "PATCH"))
    with sim.board() as board:
        assert board.version == version
        assert board.is_simulator is True
        assert board.library.port_version == _exports.PORT_VERSION
    # The package's version is the library's it was made with.
    assert boardlink.__version__ == "{}.{}.{}".format(*version)
    with open(os.path.join(PACKAGE_ROOT, "pyproject.toml"), encoding="utf-8") as file:
        assert 'version = "{}"'.format(boardlink.__version__) in file.read()


@pytest.mark.parametrize("enum, prefix", [(Failure, "FAILURE_"), (MoveType, "MOVE_"), (Direction, "DIRECTION_")])
def test_every_named_value_of_the_header_has_its_enum_member(enum, prefix):
    named = {name[len(prefix):]: value for name, value in vars(_exports).items() if name.startswith(prefix)}
    assert {member.name: member.value for member in enum} == named


def test_call_runs_only_exports_that_take_the_slot(sim):
    with sim.board() as board:
        assert board.call("cpu_usb_get_buf_to_board") == board.shared_buffer_address()
        with pytest.raises(ValueError):
            board.call("open_usb_board_seiko")
        with pytest.raises(ValueError):
            board.call("no_such_export")


def test_registers_and_blocks_round_trip(sim):
    with sim.board() as board:
        board.write_register(0x0C, 0x1FF)  # the low byte is written
        assert board.read_register(0x0C) == 0xFF
        board.write_test_register(0x105, b"\x01\x02\x03\x04")
        assert board.read_test_register(0x105, 4) == b"\x01\x02\x03\x04"
        board.write_address_param(7, bytearray(b"\xaa\x55"))
        assert board.read_address_param(7, 2) == b"\xaa\x55"
        with pytest.raises(ValueError):
            board.read_test_register(0x105, -1)


def test_the_tests_see_each_call_of_a_run_and_each_request_of_a_wait(simulator):
    # The library writes identical calls in a row once and then a repeat line, and identical
    # requests in a row as one driver line with their count: the tests' reader counts every call
    # and every request, the run's last calls too while the board is still open.
    sim = simulator(VIRTUAL.replace("fifo_prepare_ms = 5", "fifo_prepare_ms = 20"))
    with sim.board() as board:
        sim.mark()
        for _ in range(3):
            board.reset_fifo()
        board.wait_fifo_prepared()
        board.stop()
        board.stop()
        calls = sim.calls_since_mark()
    assert [c.name for c in calls] == ["cpu_usb_reset_fifo"] * 3 + ["cpu_usb_get_fifo_prepare"] + ["cpu_usb_motor_stop"] * 2
    assert calls[0].requests == calls[1].requests == calls[2].requests
    with open(sim.trace_path, encoding="utf-8") as trace:
        run = [int(count) for count in re.findall(r"\tB8\t000A\tR\t1\t00\tok\tx(\d+)\t", trace.read())]
    assert len(run) == 1 and run[0] > 1, "the wait's reads of a FIFO not yet prepared share one line"
    assert [r.data for r in calls[3].requests if r.register == "000A"] == ["00"] * run[0] + ["01"]
