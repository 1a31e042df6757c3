"""The named values the exports take and give, as enums. Their values come from the generated
layer (_exports), which takes them from the library's header."""
import enum

from . import _exports


class MoveType(enum.IntEnum):
    """Which motor a move drives (cpu_usb_motor_move's type)."""

    VERTICAL = _exports.MOVE_VERTICAL
    HORIZONTAL = _exports.MOVE_HORIZONTAL
    VERTICAL_SELECT_1 = _exports.MOVE_VERTICAL_SELECT_1


class Direction(enum.IntEnum):
    """Which way a move goes (cpu_usb_motor_move's direction)."""

    REVERSE = _exports.DIRECTION_REVERSE
    FORWARD = _exports.DIRECTION_FORWARD


class Failure(enum.IntEnum):
    """Why an export returned 0, as boardlink_last_failure tells it."""

    NONE = _exports.FAILURE_NONE
    SLOT_CLOSED = _exports.FAILURE_SLOT_CLOSED
    DRIVER_REFUSED = _exports.FAILURE_DRIVER_REFUSED
    FIFO_TIME_LIMIT = _exports.FAILURE_FIFO_TIME_LIMIT
    FIFO_FAILED_READS = _exports.FAILURE_FIFO_FAILED_READS
    CLOSED_DURING_WAIT = _exports.FAILURE_CLOSED_DURING_WAIT
    NO_SHARED_BUFFER = _exports.FAILURE_NO_SHARED_BUFFER
    COPY_TOO_LARGE = _exports.FAILURE_COPY_TOO_LARGE
    NO_DEVICE = _exports.FAILURE_NO_DEVICE
    BAD_ARGUMENT = _exports.FAILURE_BAD_ARGUMENT
