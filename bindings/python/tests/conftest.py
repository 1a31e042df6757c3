"""Fixtures of the package's tests: the simulated board, and its driver traffic read back from
the library's trace.

The simulator reads its setting file (BOARDLINK_SIM_SETTINGS) once, and the trace file
(BOARDLINK_TRACE) when it is loaded, so every board a test makes is a fresh copy of the native
simulator library, loaded from a file of its own: a board of its own settings and a trace of its
own, in one test process.
"""
import collections
import ctypes
import os
import shutil
import sys
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_ROOT = os.path.dirname(HERE)
REPOSITORY = os.path.dirname(os.path.dirname(PACKAGE_ROOT))
sys.path.insert(0, PACKAGE_ROOT)

import boardlink  # noqa: E402  (the package under test, from the source tree)

# Virtual time: a request takes 1 ms of the board's time, so waits are counted in requests.
VIRTUAL = """
clock = virtual
request_us = 1000
fifo_prepare_ms = 5
buffer_bytes = 1048576
"""

# Real time, and a FIFO that takes an hour to prepare after a reset: a FIFO wait runs until the
# library's 20 s limit, or until the slot is closed.
NEVER_PREPARES = """
clock = real
fifo_prepare_ms = 3600000
buffer_bytes = 65536
"""

Call = collections.namedtuple("Call", "name arguments result slot requests")

# How long a test waits for an event it watches for: generous, for a loaded machine.
EVENT_LIMIT_S = 60


def wait_until(done, limit=EVENT_LIMIT_S):
    """Polls `done` every few milliseconds until it is true; False when `limit` seconds passed first."""
    give_up = time.monotonic() + limit
    while not done():
        if time.monotonic() >= give_up:
            return False
        time.sleep(0.002)
    return True


def sleeps_in_a_timed_wait(native_thread_id):
    """True while a thread of this process sleeps in nanosleep or clock_nanosleep, as
    /proc/self/task/TID/wchan names the kernel function it waits in."""
    try:
        with open("/proc/self/task/{}/wchan".format(native_thread_id)) as file:
            return "nanosleep" in file.read()
    except OSError:
        return False
Request = collections.namedtuple("Request", "code request register direction length data status")


def native_library():
    """The native simulator library the tests run on: BOARDLINK_TEST_LIBRARY (CTest sets it), or
    the native preset's build."""
    path = os.environ.get("BOARDLINK_TEST_LIBRARY") or os.path.join(
        REPOSITORY, "build", "native", "bin", "libboardlink.so"
    )
    if not os.path.isfile(path):
        pytest.fail(
            "no simulator library at {}: build it (cmake --build --preset native --target boardlink) or set "
            "BOARDLINK_TEST_LIBRARY".format(path),
            pytrace=False,
        )
    return path


# The export the helper calls to have the calling thread's run of identical calls written out
# (the library writes a run's repeat line when the thread's next call differs); read_trace leaves
# its calls out.
FLUSH_EXPORT = "boardlink_version"


def read_trace(path):
    """Every export call a trace file holds, each with the driver requests it made, as often as it
    was made: the library writes identical calls in a row once, and then a `repeat <count>` line
    that stands for its thread's previous call made again that many times; identical requests in
    a row share a driver line that ends in x<count>. A call written in pieces (its call line with
    `...`, then its driver lines, then a `return` line) is one call. The helper's own FLUSH_EXPORT
    calls are left out."""
    calls = []
    if not os.path.exists(path):
        return calls
    last = {}  # each thread's last call, by its index in `calls`
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            if line.startswith("#") or not line.strip():
                continue
            fields = line.rstrip("\n").split("\t")
            kind = fields[2] if len(fields) > 2 else None
            thread = fields[1] if len(fields) > 1 else None
            if kind == "load":
                continue
            if kind == "call":
                calls.append(Call(fields[3], fields[4], fields[5], fields[6], []))
                last[thread] = len(calls) - 1
                continue
            if kind not in ("driver", "return", "repeat") or thread not in last:
                raise ValueError("{} line {}: not a line of a call the trace holds: {!r}".format(path, number, line))
            call = calls[last[thread]]
            if kind == "driver":
                count = int(fields[10][1:]) if len(fields) > 10 and fields[10].startswith("x") else 1
                call.requests.extend([Request(*fields[3:10])] * count)
            elif kind == "return":
                calls[last[thread]] = call._replace(result=fields[5], slot=fields[6])
            else:
                calls.extend(call._replace(requests=list(call.requests)) for _ in range(int(fields[3])))
                last[thread] = len(calls) - 1
    return [call for call in calls if call.name != FLUSH_EXPORT]


class SimulatedBoard:
    """A private copy of the simulator library with its settings and its trace."""

    def __init__(self, library, trace_path):
        self.library = library
        self.trace_path = trace_path
        self._mark = 0

    def board(self):
        return boardlink.Board(self.library)

    def calls(self):
        """Every export call so far, with the requests each made. A run of identical calls this
        thread is making is written out first, so that its last calls are seen too."""
        getattr(self.library.cdll, FLUSH_EXPORT)()
        return read_trace(self.trace_path)

    def mark(self):
        """Remembers where the trace stands, for calls_since_mark()."""
        self._mark = len(self.calls())

    def calls_since_mark(self):
        return self.calls()[self._mark:]

    def names_since_mark(self):
        """The exports called since the mark, without the failure questions the package asks."""
        return [call.name for call in self.calls_since_mark() if call.name != "boardlink_last_failure"]


@pytest.fixture
def simulator(tmp_path, monkeypatch):
    """Makes simulated boards: simulator(settings_text) -> SimulatedBoard."""
    count = [0]

    def make(settings=VIRTUAL):
        count[0] += 1
        folder = tmp_path / "board{}".format(count[0])
        folder.mkdir()
        library_copy = folder / "libboardlink.so"
        shutil.copyfile(native_library(), library_copy)
        settings_file = folder / "board.ini"
        settings_file.write_text(settings)
        trace = folder / "trace.txt"
        monkeypatch.setenv("BOARDLINK_SIM_SETTINGS", str(settings_file))
        monkeypatch.setenv("BOARDLINK_TRACE", str(trace))
        board = SimulatedBoard(boardlink.load_library(library_copy), str(trace))
        # The simulator reads its setting file at its first call: make one now, while this board's
        # file is the one named.
        cdll = board.library.cdll
        slot = ctypes.c_ssize_t(cdll.open_usb_board_seiko())
        if slot.value:
            cdll.close_usb_board(ctypes.byref(slot))
        board.mark()
        return board

    return make


@pytest.fixture
def sim(simulator):
    """A simulated board on virtual time."""
    return simulator()
