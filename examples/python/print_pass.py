#!/usr/bin/env python3
"""Prints one pass of a raw image: resets the FIFO, sends the image settings, then a chunk at a
time waits for the FIFO, begins DMA, copies the chunk into the driver's shared buffer and ends
DMA; at the end reads the board's page and print numbers.

    python print_pass.py [IMAGE] [--chunk BYTES] [--buffer-bytes BYTES] [--length N]

Without IMAGE it prints a small made-up image of 200000 bytes. --buffer-bytes is the size of the
shared buffer the board's driver sets aside (the board cannot say it): a chunk larger than it is
refused before anything is sent. Numbers are decimal, or hexadecimal with 0x.

On the simulator, the board is the one board.ini beside this script describes, unless
BOARDLINK_SIM_SETTINGS names another file.
"""
import argparse
import os
import re
import sys

import boardlink

# On the simulator: the board of the setting file beside this script, unless one is named.
if not os.environ.get("BOARDLINK_SIM_SETTINGS"):
    os.environ["BOARDLINK_SIM_SETTINGS"] = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                        "board.ini")


def number(text):
    """A whole number written in decimal (leading zeros too) or in hexadecimal with 0x."""
    if re.fullmatch(r"0[xX][0-9a-fA-F]+", text):
        return int(text[2:], 16)
    if re.fullmatch(r"[0-9]+", text):
        return int(text, 10)
    raise argparse.ArgumentTypeError("'{}' is not a whole number (decimal, or hexadecimal with 0x)".format(text))


def made_up_image():
    # Stripes of every byte value, a pattern easy to recognise in the shared buffer.
    return bytes((i // 64) % 256 for i in range(200000))


def main():
    parser = argparse.ArgumentParser(description="Print one pass of a raw image on the board.")
    parser.add_argument("image", nargs="?", help="the raw image file (default: a made-up image)")
    parser.add_argument("--chunk", type=number, default=boardlink.DEFAULT_CHUNK_BYTES, help="bytes per DMA transfer")
    parser.add_argument("--buffer-bytes", type=number, default=boardlink.DEFAULT_BUFFER_BYTES,
                        help="size of the driver's shared buffer")
    parser.add_argument("--length", type=number, help="the image length block (0 to 13107)")
    arguments = parser.parse_args()
    image = made_up_image()
    if arguments.image is not None:
        image = arguments.image
        if not os.path.isfile(image):
            print("print_pass: '{}' is not a file that can be printed".format(image), file=sys.stderr)
            return 4

    on_terminal = sys.stdout.isatty()

    def progress(sent, total):
        # On a terminal one line that counts up; elsewhere a line per chunk.
        print("{}sent {} of {} bytes".format("\r" if on_terminal else "", sent, total),
              end="" if on_terminal and sent < total else "\n", flush=True)

    with boardlink.Board() as board:
        try:
            result = board.print_pass(image, chunk_bytes=arguments.chunk, buffer_bytes=arguments.buffer_bytes,
                                      length=arguments.length, progress=progress)
        except ValueError as error:
            parser.error(str(error))
    print("{} bytes in {} chunks; page number {}, print number {}".format(
        result.bytes, result.chunks, result.page_number, result.print_number))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except boardlink.BoardlinkError as error:
        print("print_pass: {}".format(error), file=sys.stderr)
        sys.exit(1)
    except (OSError, EOFError) as error:
        print("print_pass: cannot read the image: {}".format(error), file=sys.stderr)
        sys.exit(4)
