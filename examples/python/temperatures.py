#!/usr/bin/env python3
"""Reads the printhead temperatures of a 6-head and of a 12-head machine; the Board makes each
array at the length its export fills.

    python temperatures.py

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
        for heads in (6, 12):
            temperatures = board.temperatures(heads)
            print("{:2} heads: {}".format(heads, " ".join("{:3}".format(t) for t in temperatures)))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except boardlink.BoardlinkError as error:
        print("temperatures: {}".format(error), file=sys.stderr)
        sys.exit(1)
