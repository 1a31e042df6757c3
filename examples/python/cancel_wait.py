#!/usr/bin/env python3
"""Ends a FIFO wait from another thread: the main thread waits for a FIFO that never prepares,
and a timer thread closes the board after half a second (Board.cancel). The wait fails with the
reason CLOSED_DURING_WAIT, long before the library's own 20 s limit; a cancel that comes before
the wait has begun (threads run in any order) makes it fail at once with SLOT_CLOSED. Either way
the wait was cancelled.

    python cancel_wait.py

On the simulator, the board is the one never_prepares.ini beside this script describes, unless
BOARDLINK_SIM_SETTINGS names another file.
"""
import os
import sys
import threading
import time

import boardlink
from boardlink import Failure

# On the simulator: the board of the setting file beside this script, unless one is named.
if not os.environ.get("BOARDLINK_SIM_SETTINGS"):
    os.environ["BOARDLINK_SIM_SETTINGS"] = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "never_prepares.ini")


def main():
    with boardlink.Board() as board:
        board.reset_fifo()
        timer = threading.Timer(0.5, board.cancel)
        started = time.monotonic()
        timer.start()
        try:
            board.wait_fifo_prepared()
        except boardlink.BoardError as error:
            print("the wait ended after {:.2f} s: {}".format(time.monotonic() - started, error.reason.name))
            return 0 if error.reason in (Failure.CLOSED_DURING_WAIT, Failure.SLOT_CLOSED) else 1
        finally:
            timer.cancel()
        print("cancel_wait: the FIFO prepared before the cancel", file=sys.stderr)
        return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except boardlink.BoardlinkError as error:
        print("cancel_wait: {}".format(error), file=sys.stderr)
        sys.exit(1)
