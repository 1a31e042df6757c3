"""Waits: the move wait's end, timeout and cancel (the motors stopped before it raises), and
cancel() from another thread ending the library's FIFO wait."""
import threading

import pytest

from boardlink import BoardError, Failure, MoveCancelled, MoveTimeout, MoveType
from conftest import NEVER_PREPARES, sleeps_in_a_timed_wait, wait_until

# Far longer than any test runs: 4e9 steps at 10000 steps a second.
ENDLESS = 4000000000

MOTOR_STOP = ("B8", "0002", "W", "44")


def motor_control_writes(calls):
    return [(r.request, r.register, r.direction, r.data) for c in calls for r in c.requests
            if (r.request, r.register, r.direction) == ("B8", "0002", "W")]


def test_the_wait_returns_when_the_move_ends(sim):
    with sim.board() as board:
        board.reset_step_count()
        board.move(MoveType.HORIZONTAL, speed=100, steps=3000)
        assert board.is_moving()
        board.wait_for_move(timeout=60, poll_interval=0.001)
        assert not board.is_moving()
        assert board.step_count() == 3000


def test_at_the_timeout_the_motors_are_stopped_then_it_raises(sim):
    with sim.board() as board:
        board.move(MoveType.HORIZONTAL, speed=100, steps=ENDLESS)
        sim.mark()
        with pytest.raises(MoveTimeout) as raised:
            board.wait_for_move(timeout=0.2, poll_interval=0.01)
        assert raised.value.stopped and "stopped" in str(raised.value)
        calls = sim.calls_since_mark()
        assert [c.name for c in calls[-2:]] == ["cpu_usb_adjust_motor_move", "cpu_usb_motor_stop"]
        assert motor_control_writes(calls) == [MOTOR_STOP]
        assert not board.is_moving()


def cancel_event():
    event = threading.Event()
    return event, event.set


def cancel_callable():
    asked = threading.Event()
    return asked.is_set, asked.set


def start_thread(target):
    thread = threading.Thread(target=target, daemon=True)
    thread.start()
    return thread


@pytest.mark.parametrize("make_cancel", [cancel_event, cancel_callable], ids=["event", "callable"])
def test_a_cancel_from_another_thread_stops_the_motors_then_raises(sim, make_cancel):
    # The cancel comes once the trace shows the wait's first poll: the wait has begun, and its move
    # never ends.
    cancel, ask = make_cancel()
    seen = []

    def cancel_once_polled():
        seen.append(wait_until(lambda: "cpu_usb_adjust_motor_move" in sim.names_since_mark()))
        ask()

    with sim.board() as board:
        board.move(MoveType.VERTICAL, speed=100, steps=ENDLESS)
        sim.mark()
        canceller = start_thread(cancel_once_polled)
        try:
            with pytest.raises(MoveCancelled) as raised:
                board.wait_for_move(timeout=600, poll_interval=0.01, cancel=cancel)
        finally:
            ask()
            canceller.join()
        assert seen == [True], "the wait never polled"
        assert raised.value.stopped
        assert motor_control_writes(sim.calls_since_mark()) == [MOTOR_STOP]
        assert not board.is_moving()


def test_a_stop_that_fails_is_told_with_the_cancel(sim):
    # The cancel closes the board first, so the motors cannot be stopped: the exception says so
    # and carries the stop's failure.
    with sim.board() as board:
        board.move(MoveType.HORIZONTAL, speed=100, steps=ENDLESS)

        def close_and_cancel():
            board.cancel()
            return True

        with pytest.raises(MoveCancelled) as raised:
            board.wait_for_move(timeout=60, cancel=close_and_cancel)
        assert not raised.value.stopped and "failed" in str(raised.value)
        assert isinstance(raised.value.__cause__, BoardError)
        assert raised.value.__cause__.reason is Failure.SLOT_CLOSED


def test_an_interrupt_during_the_wait_stops_the_motors(sim):
    def interrupted():
        raise KeyboardInterrupt

    with sim.board() as board:
        board.move(MoveType.HORIZONTAL, speed=100, steps=ENDLESS)
        sim.mark()
        with pytest.raises(KeyboardInterrupt):
            board.wait_for_move(timeout=60, cancel=interrupted)
        assert motor_control_writes(sim.calls_since_mark()) == [MOTOR_STOP]
        assert not board.is_moving()


@pytest.mark.parametrize("timeout, poll_interval", [(-1, 0.01), (float("nan"), 0.01), (1, 0), (1, -0.5),
                                                    (1, float("inf")), (1, float("nan"))])
def test_a_wait_without_a_sound_timeout_or_interval_is_refused(sim, timeout, poll_interval):
    with sim.board() as board:
        with pytest.raises(ValueError):
            board.wait_for_move(timeout=timeout, poll_interval=poll_interval)
    with pytest.raises(TypeError):
        board.wait_for_move(timeout=1, cancel="soon")


def test_cancel_from_another_thread_ends_the_fifo_wait(simulator):
    # The board's clock is real: each of the wait's reads takes the board 125 us, which the library
    # sleeps off a millisecond at a time. After the FIFO reset, this thread sleeps only in the wait,
    # so the cancel comes once /proc shows it sleeping there.
    sim = simulator(NEVER_PREPARES)
    waiter = threading.get_native_id()
    seen = []
    with sim.board() as board:
        board.reset_fifo()

        def cancel_in_the_wait():
            seen.append(wait_until(lambda: sleeps_in_a_timed_wait(waiter)))
            board.cancel()

        canceller = start_thread(cancel_in_the_wait)
        try:
            with pytest.raises(BoardError) as raised:
                board.wait_fifo_prepared()
        finally:
            canceller.join()
        assert seen == [True], "the FIFO wait never slept in its requests"
        error = raised.value
        assert (error.export, error.reason, error.slot_closed) == (
            "cpu_usb_get_fifo_prepare", Failure.CLOSED_DURING_WAIT, True)
        assert not board.is_open
        board.reopen()
        assert board.machine_mode() == 0
