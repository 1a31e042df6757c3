"""The exceptions the package raises."""
import ctypes

from .enums import Failure


class BoardlinkError(Exception):
    """Base of every exception this package raises about the board or the library."""


class LibraryError(BoardlinkError):
    """The library cannot be found or loaded."""


class WrongBitnessError(LibraryError):
    """The library is built for another pointer size than this Python's."""


def _failure_reason(code):
    """The Failure member for a code; a code this package does not know (a newer library's) stays
    an int so that it is never lost."""
    try:
        return Failure(code)
    except ValueError:
        return code


def _system_error_text(code):
    # Windows names its error codes; elsewhere the number is all there is.
    format_error = getattr(ctypes, "FormatError", None)
    if code == 0 or format_error is None:
        return ""
    try:
        return ": " + format_error(code).strip()
    except (OSError, ValueError):
        return ""


class BoardError(BoardlinkError):
    """An export returned 0 and the library said why.

    export        the export's name
    reason        a Failure (or the int a newer library gave)
    system_error  the Windows system error code, 0 when there is none
    slot_closed   whether the board's slot was 0 after the call: the board is closed and every
                  later call fails until Board.reopen()
    """

    def __init__(self, export, code, system_error, slot_closed):
        self.export = export
        self.reason = _failure_reason(code)
        self.system_error = system_error
        self.slot_closed = slot_closed
        name = self.reason.name if isinstance(self.reason, Failure) else "failure {}".format(code)
        message = "{} failed: {}".format(export, name)
        if system_error:
            message += " (system error {}{})".format(system_error, _system_error_text(system_error))
        if slot_closed:
            message += "; the board is closed, reopen it to go on"
        super().__init__(message)


class MoveWaitError(BoardlinkError):
    """A move wait ended before the move did; `stopped` tells whether both motors were stopped
    (a failed stop is this exception's __cause__)."""

    def __init__(self, message, stopped):
        self.stopped = stopped
        super().__init__(message)


class MoveTimeout(MoveWaitError):
    """A move did not end within the wait's timeout."""


class MoveCancelled(MoveWaitError):
    """A move wait was cancelled."""
