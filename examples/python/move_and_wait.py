#!/usr/bin/env python3
"""Moves the carriage 3000 steps and waits for the move's end, polling every 10 ms for at most
10 s, then reads the step count. At the time limit the wait stops both motors and raises.

    python move_and_wait.py

On the simulator, the board is the one board.ini beside this script describes, unless
BOARDLINK_SIM_SETTINGS names another file.
"""
import os
import sys

import boardlink
from boardlink import Direction, MoveType

# On the simulator: the board of the setting file beside this script, unless one is named.
if not os.environ.get("BOARDLINK_SIM_SETTINGS"):
    os.environ["BOARDLINK_SIM_SETTINGS"] = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "board.ini")


def main():
    with boardlink.Board() as board:
        board.reset_step_count()
        board.move(MoveType.HORIZONTAL, speed=100, steps=3000, direction=Direction.FORWARD)
        try:
            waited = board.wait_for_move(timeout=10, poll_interval=0.01)
        except boardlink.MoveTimeout as timeout:
            print("move_and_wait: {}".format(timeout), file=sys.stderr)
            return 5
        print("the move ended after {:.2f} s; step count {}".format(waited, board.step_count()))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except boardlink.BoardlinkError as error:
        print("move_and_wait: {}".format(error), file=sys.stderr)
        sys.exit(1)
