"""boardlink for Python: the host library of the USB inkjet printer controller board.

    import boardlink
    with boardlink.Board() as board:
        board.move(boardlink.MoveType.HORIZONTAL, speed=100, steps=10000)
        board.wait_for_move(timeout=30)
        print(board.step_count())

The library (boardlink.dll, the 32-bit DLL, so a 32-bit Python on Windows; libboardlink.so, the
simulator, on Linux) is found where BOARDLINK_LIBRARY names it, beside this package, or on the
system's search path. The raw exports, with their ctypes types, are in boardlink._exports.
"""
from ._library import ENVIRONMENT_VARIABLE, Library, default_library, load_library, search_order
from .board import DEFAULT_BUFFER_BYTES, DEFAULT_CHUNK_BYTES, MOST_IMAGE_LENGTH, Board, PassResult
from .enums import Direction, Failure, MoveType
from .errors import (
    BoardError,
    BoardlinkError,
    LibraryError,
    MoveCancelled,
    MoveTimeout,
    MoveWaitError,
    WrongBitnessError,
)

__version__ = "1.1.0"

__all__ = [
    "Board",
    "BoardError",
    "BoardlinkError",
    "DEFAULT_BUFFER_BYTES",
    "DEFAULT_CHUNK_BYTES",
    "Direction",
    "ENVIRONMENT_VARIABLE",
    "Failure",
    "Library",
    "LibraryError",
    "MOST_IMAGE_LENGTH",
    "MoveCancelled",
    "MoveTimeout",
    "MoveType",
    "MoveWaitError",
    "PassResult",
    "WrongBitnessError",
    "default_library",
    "load_library",
    "search_order",
]
