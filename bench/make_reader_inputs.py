#!/usr/bin/env python3
"""Writes a large trace file and a large USBPcap capture for measuring boardctl's trace readers.

    bench/make_reader_inputs.py OUT_DIR [MEGABYTES]

OUT_DIR/big-trace.txt is a trace as the library writes it, MEGABYTES long (100 by default): runs
of a host program in two processes, each with a load line and two threads, whose calls are moves
with their motor-control requests, printhead blocks, FIFO waits written early (a call line with
"...", driver lines of changing answers with repeat counts, interleaved with the other thread's
calls, then the return line), long test-register writes cut after 512 bytes, and status reads.

OUT_DIR/big-capture.pcapng is a USBPcap capture of about the same size: the board's vendor
control transfers (setup and completion), with a bulk transfer of another device in between.
OUT_DIR/many-runs.txt is 30000 short runs of a host, one process each: a load line and a call
left open (its process ended), as a day of scripts that each load the library leaves.

All are made from a fixed seed, so every run makes the same files.
"""

import datetime
import os
import random
import struct
import sys

START_US = 1_797_316_592_956_373  # 2026-12-15T06:36:32.956373Z


_seconds = {}


def iso(us):
    seconds = us // 1_000_000
    if seconds not in _seconds:
        _seconds.clear()
        t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
        _seconds[seconds] = t.strftime("%Y-%m-%dT%H:%M:%S")
    return _seconds[seconds] + ".%06dZ" % (us % 1_000_000)


class Trace:
    def __init__(self, out, rng):
        self.out = out
        self.rng = rng
        self.us = START_US
        self.size = 0

    def line(self, thread, body):
        self.us += self.rng.randint(1, 40)
        text = "%s\t%s\t%s\n" % (iso(self.us), thread, body)
        self.out.write(text)
        self.size += len(text)

    def call(self, thread, export, arguments, result, slot, drivers):
        self.line(thread, "call\t%s\t%s\t%s\t%s" % (export, arguments, result, slot))
        for d in drivers:
            self.line(thread, "driver\t" + d)


def hex_bytes(data, most=512):
    shown = " ".join("%02X" % b for b in data[:most])
    if len(data) > most:
        shown += " +%d more" % (len(data) - most)
    return shown


def make_trace(path, megabytes, rng):
    with open(path, "w", newline="\n") as out:
        out.write("# boardlink trace 1: time, process/thread, then\n")
        out.write("#   call <export> <arguments> <result> <slot after>\n")
        out.write("#   driver <code> <request> <register> <R|W> <length> <bytes> <ok|failed> [x<repeats>]\n")
        t = Trace(out, rng)
        process = 4120
        while t.size < megabytes * 1_000_000:
            process += 1
            main, worker = "%d/%d" % (process, process + 4), "%d/%d" % (process, process + 8)
            t.line(main, "load\tboardlink 1.0.0 board")
            t.call(main, "open_usb_board_seiko", "-", "0x1000", "-", ["222059\tB8\t00E0\tW\t1\t01\tok"])
            for _ in range(200):
                kind = rng.randrange(5)
                if kind == 0:
                    t.call(main, "cpu_usb_motor_move", "0x1000, 1, 100, 3000, 1", "1", "0x1000",
                           ["222059\tB8\t0000\tW\t7\t0B CE 00 00 00 2F 00\tok", "222059\tB8\t0002\tR\t1\t00\tok",
                            "222059\tB8\t0002\tW\t1\t90\tok"])
                elif kind == 1:
                    temps = [rng.randrange(20, 60) for _ in range(24)]
                    block = bytes(b for v in temps for b in (0x30 + v // 100, 0x30 + v // 10 % 10, 0x30 + v % 10))
                    t.call(worker, "cpu_usb_get_printhead_tempreture_24", "0x1000, ->[%s]" % " ".join(map(str, temps)),
                           "1", "0x1000", ["222059\tB8\t0014\tR\t72\t%s\tok" % hex_bytes(block)])
                elif kind == 2:
                    # A FIFO wait written early, the other thread's calls in between.
                    t.line(main, "call\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...")
                    for _ in range(rng.randrange(3, 8)):
                        t.line(main, "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx%d" % rng.randrange(2, 20))
                        t.line(main, "driver\t222059\tB8\t000A\tR\t1\t02\tok")
                        t.call(worker, "cpu_usb_get_key_state", "0x1000, ->0x02", "1", "0x1000",
                               ["222059\tB8\t000D\tR\t1\t02\tok"])
                    t.line(main, "driver\t222059\tB8\t000A\tR\t1\t01\tok")
                    t.line(main, "driver\t222059\tB8\t0009\tW\t1\t01\tok")
                    t.line(main, "return\tcpu_usb_get_fifo_prepare\t-\t1\t0x1000")
                elif kind == 3:
                    data = bytes(rng.randrange(256) for _ in range(600))
                    t.call(main, "cpu_usb_test_write_register", "0x1000, 261, 600, 0x5000", "1", "0x1000",
                           ["222059\tB9\t0105\tW\t600\t%s\tok" % hex_bytes(data)])
                else:
                    t.call(worker, "cpu_usb_get_steps_count", "0x1000, ->10000", "1", "0x1000",
                           ["222059\tB8\t0005\tR\t4\t10 27 00 00\tok"])
            t.call(main, "close_usb_board", "0x1000", "1", "0x0", ["222059\tB8\t00E0\tW\t1\t00\tok"])


def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    length = 12 + len(body)
    return struct.pack("<II", kind, length) + body + struct.pack("<I", length)


def usbpcap_packet(us, irp, status, from_device, device, endpoint, transfer, stage, data):
    header = struct.pack("<HQIHBHHBBI", 28 if transfer == 2 else 27, irp, status, 0x17 if transfer == 2 else 0x09,
                         from_device, 1, device, endpoint, transfer, len(data))
    if transfer == 2:
        header += bytes([stage])
    packet = header + data
    return block(6, struct.pack("<IIIII", 0, us >> 32, us & 0xFFFFFFFF, len(packet), len(packet)) + packet)


def make_capture(path, megabytes, rng):
    with open(path, "wb") as out:
        out.write(block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1) + struct.pack("<I", 0)))
        out.write(block(1, struct.pack("<HHI", 249, 0, 0) + struct.pack("<HHB3x", 9, 1, 6) + struct.pack("<I", 0)))
        size, us, irp = 0, START_US, 0xFFFFFA8000000000
        while size < megabytes * 1_000_000:
            kind = rng.randrange(4)
            irp += 0x10
            us += rng.randint(100, 300)
            if kind == 0:  # a write of motor control
                setup, written, answer = bytes([0x40, 0xB8, 2, 0, 0, 0, 1, 0]), bytes([0x90]), b""
            elif kind == 1:  # a printhead block read
                setup, written = bytes([0xC0, 0xB8, 0x14, 0, 0, 0, 72, 0]), b""
                answer = bytes(0x30 + rng.randrange(10) for _ in range(72))
            elif kind == 2:  # a long test-register write
                setup, written, answer = bytes([0x40, 0xB9, 0x05, 0x01, 0, 0, 0x58, 0x02]), bytes(rng.randrange(256) for _ in range(600)), b""
            else:  # another device's bulk transfer
                data = bytes(rng.randrange(256) for _ in range(512))
                for p in (usbpcap_packet(us, irp, 0, 0, 3, 0x02, 3, 0, data), usbpcap_packet(us + 5, irp, 0, 1, 3, 0x02, 3, 0, b"")):
                    out.write(p)
                    size += len(p)
                continue
            endpoint = 0x80 if setup[0] & 0x80 else 0x00
            for p in (usbpcap_packet(us, irp, 0, 0, 5, endpoint, 2, 0, setup + written),
                      usbpcap_packet(us + 125, irp, 0, 1, 5, endpoint, 2, 3, answer)):
                out.write(p)
                size += len(p)


def make_runs(path, runs):
    with open(path, "w", newline="\n") as out:
        us = START_US
        for run in range(runs):
            thread = "%d/%d" % (10000 + run, 10000 + run)
            us += 1000
            out.write("%s\t%s\tload\tboardlink 1.0.0 board\n" % (iso(us), thread))
            out.write("%s\t%s\tcall\tcpu_usb_get_fifo_prepare\t0x1000\t...\t...\n" % (iso(us + 1), thread))
            out.write("%s\t%s\tdriver\t222059\tB8\t000A\tR\t1\t00\tok\tx20\n" % (iso(us + 2), thread))


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    folder = sys.argv[1]
    megabytes = int(sys.argv[2]) if len(sys.argv) == 3 else 100
    os.makedirs(folder, exist_ok=True)
    make_trace(os.path.join(folder, "big-trace.txt"), megabytes, random.Random(1))
    make_capture(os.path.join(folder, "big-capture.pcapng"), megabytes, random.Random(2))
    make_runs(os.path.join(folder, "many-runs.txt"), 30000)


if __name__ == "__main__":
    main()
