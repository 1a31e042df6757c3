#!/usr/bin/env python3
"""A failed request closes the board: the exception tells why (the Board asks
boardlink_last_failure right after the 0), the program opens the board again and goes on.

The failure here is a request the board refuses: a test register read of length -1, sent through
Board.call, which runs any export on the board's slot.

    python recover.py

On the simulator, the board is the one board.ini beside this script describes, unless
BOARDLINK_SIM_SETTINGS names another file.
"""
import os
import sys

import boardlink

# On the simulator: the board of the setting file beside this script, unless one is named.
if not os.environ.get("BOARDLINK_SIM_SETTINGS"):
    os.environ["BOARDLINK_SIM_SETTINGS"] = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "board.ini")


def main():
    with boardlink.Board() as board:
        print("machine mode 0x{:02X}".format(board.machine_mode()))
        try:
            board.call("cpu_usb_test_read_register", 0x105, -1, None)
        except boardlink.BoardError as error:
            print("{} failed: {}, system error {}, board closed: {}".format(
                error.export, error.reason.name, error.system_error, error.slot_closed))
            if not error.slot_closed:
                raise
        else:
            print("recover: the board took the request it should refuse", file=sys.stderr)
            return 1
        board.reopen()
        print("opened again; machine mode 0x{:02X}".format(board.machine_mode()))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except boardlink.BoardlinkError as error:
        print("recover: {}".format(error), file=sys.stderr)
        sys.exit(1)
