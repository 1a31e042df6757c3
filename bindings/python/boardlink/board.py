"""The Board: one open board, its slot, and every export as a method.

Every call follows the library's failure convention for the caller: an export that returns 0
(or a handle or address of 0) is asked about at once, on the same thread, with
boardlink_last_failure; a failure raises BoardError with the export's name, the reason, the
system error code and whether the slot is now closed, and no failure means the 0 was the answer
(a clear status bit), which the method returns as False or 0.
"""
import collections
import ctypes
import math
import operator
import os
import stat
import threading
import time

from . import _exports
from ._library import Library, default_library, load_library
from .enums import Direction, Failure, MoveType
from .errors import BoardError, MoveCancelled, MoveTimeout, MoveWaitError

_INT32_MIN, _INT32_MAX = -(2 ** 31), 2 ** 31 - 1
_FLOAT_MAX = 3.4028234663852886e38

# The largest image length the length block carries faithfully: it holds the low 16 bits of the
# length times 1 to 5.
MOST_IMAGE_LENGTH = 0xFFFF // 5

# The smallest shared transfer buffer a board driver sets aside; print_pass assumes it unless told.
DEFAULT_BUFFER_BYTES = 65536
DEFAULT_CHUNK_BYTES = 65536

# The exports that take a slot first, for Board.call.
_SLOT_EXPORTS = frozenset(name for name, _, _, _, shape, _ in _exports.EXPORTS if shape.startswith("s"))

PassResult = collections.namedtuple("PassResult", "bytes chunks page_number print_number")
PassResult.__doc__ = "What a print pass sent (bytes, in chunks) and the board's page and print numbers after it."


def _int32(value, what):
    """`value` as an int the export's int32_t argument holds; ctypes would cut a larger one silently."""
    value = operator.index(value)
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise ValueError("{} must be from {} to {}, not {}".format(what, _INT32_MIN, _INT32_MAX, value))
    return value


def _float32(value, what):
    """`value` as the export's float argument: a finite number beyond a float's range is refused
    (converting it to float has no defined result); infinities and NaN pass as they are."""
    value = float(value)
    if math.isfinite(value) and abs(value) > _FLOAT_MAX:
        raise ValueError("{} {} is beyond the range of a float".format(what, value))
    return value


def _bytes_pointer(data):
    """A pointer ctypes can pass for the bytes of `data` (any contiguous bytes-like object), and
    their count."""
    if isinstance(data, bytes):
        return data, len(data)
    view = memoryview(data).cast("B")
    if view.readonly:
        return bytes(view), view.nbytes
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


def _cancel_check(cancel):
    """A function telling whether `cancel` (None, a threading.Event, or a callable) asks to stop."""
    if cancel is None:
        return lambda: False
    if isinstance(cancel, threading.Event):
        return cancel.is_set
    if callable(cancel):
        return lambda: bool(cancel())
    raise TypeError("cancel must be a threading.Event or a callable, not {}".format(type(cancel).__name__))


class Board:
    """An open board: opens it when made, closes it on close() or at the end of a `with` block.

    The board's handle lives in a slot of this object's own (a ctypes.c_ssize_t): the library
    writes 0 there when a request fails, so a failed call leaves the Board closed until reopen().
    cancel() may be called from any other thread to end a wait running on this board.

        with boardlink.Board() as board:
            board.move(MoveType.HORIZONTAL, speed=100, steps=10000)
            board.wait_for_move(timeout=30)
    """

    def __init__(self, library=None):
        """Opens the board through `library`: a Library, a path to the library file, or None for
        the library that load_library() finds. Raises BoardError (reason NO_DEVICE, with the
        system error) when no board can be opened."""
        if library is None:
            library = default_library()
        elif not isinstance(library, Library):
            library = load_library(library)
        self._library = library
        self._lib = library.cdll
        self._slot = ctypes.c_ssize_t(0)
        self._slot_pointer = ctypes.pointer(self._slot)
        self._open()

    # ---- the slot ---------------------------------------------------------------------------

    def _open(self):
        handle = self._lib.open_usb_board_seiko()
        if handle == 0:
            error = ctypes.c_uint32()
            code = self._lib.boardlink_last_failure(ctypes.byref(error))
            raise BoardError("open_usb_board_seiko", code, error.value, True)
        self._slot.value = handle

    def reopen(self):
        """Closes the board if it is open and opens it again: after a failure closed it, say.
        Call it only when no other thread is in a call on this board."""
        self.close()
        self._open()

    def close(self):
        """Closes the board. Never raises: a board already closed stays closed."""
        slot = getattr(self, "_slot", None)
        if slot is not None and slot.value != 0:
            self._lib.close_usb_board(self._slot_pointer)

    def cancel(self):
        """Closes the board from any thread, so that a wait running on it (the FIFO wait, a move
        wait) ends: that call raises BoardError, reason CLOSED_DURING_WAIT or SLOT_CLOSED."""
        self._lib.close_usb_board(self._slot_pointer)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # the interpreter may be shutting down
            pass

    @property
    def is_open(self):
        """True while the slot holds a handle."""
        return self._slot.value != 0

    @property
    def handle(self):
        """The handle in the slot; 0 when closed."""
        return self._slot.value

    @property
    def slot(self):
        """The slot's address, as the exports take it (for calls through `library.cdll`)."""
        return self._slot_pointer

    @property
    def library(self):
        return self._library

    @property
    def version(self):
        """The library's version as (major, minor, patch)."""
        return self._library.version

    @property
    def is_simulator(self):
        """True on the simulated board."""
        return self._library.is_simulator

    # ---- calls --------------------------------------------------------------------------------

    def _check(self, export, result):
        if result == 0:
            error = ctypes.c_uint32()
            code = self._lib.boardlink_last_failure(ctypes.byref(error))
            if code != Failure.NONE:
                raise BoardError(export, code, error.value, self._slot.value == 0)
        return result

    def call(self, export, *arguments):
        """Calls any export that takes the slot, by name, with the slot and `arguments` (as its
        ctypes argument types take them), under the failure convention. Returns its result."""
        if export not in _SLOT_EXPORTS:
            raise ValueError("{} is not an export that takes the board's slot".format(export))
        return self._check(export, getattr(self._lib, export)(self._slot_pointer, *arguments))

    def _int_out(self, export):
        value = ctypes.c_int32()
        self._check(export, getattr(self._lib, export)(self._slot_pointer, ctypes.byref(value)))
        return value.value

    def _byte_out(self, export):
        value = ctypes.c_uint8()
        self._check(export, getattr(self._lib, export)(self._slot_pointer, ctypes.byref(value)))
        return value.value

    def _bit(self, export):
        return self.call(export) != 0

    def _set(self, export, *values):
        self.call(export, *(_int32(value, "the value") for value in values))

    # ---- raw registers ------------------------------------------------------------------------

    def read_register(self, register):
        """One byte of a board register."""
        return self._byte_out_arg("cpu_usb_read_register", _int32(register, "the register"))

    def _byte_out_arg(self, export, argument):
        value = ctypes.c_uint8()
        self._check(export, getattr(self._lib, export)(self._slot_pointer, argument, ctypes.byref(value)))
        return value.value

    def write_register(self, register, value):
        """Writes the low byte of `value` to a board register."""
        self._set("cpu_usb_write_register", register, value)

    def _read_block(self, export, number, length):
        length = _int32(length, "the length")
        if length < 0:
            raise ValueError("the length must not be negative, not {}".format(length))
        buffer = ctypes.create_string_buffer(max(length, 1))
        self.call(export, _int32(number, "the register"), length, buffer)
        return buffer.raw[:length]

    def _write_block(self, export, number, data):
        pointer, length = _bytes_pointer(data)
        self.call(export, _int32(number, "the register"), _int32(length, "the length"), pointer)

    def read_test_register(self, register, length):
        """`length` bytes of a test register, as bytes."""
        return self._read_block("cpu_usb_test_read_register", register, length)

    def write_test_register(self, register, data):
        """Writes the bytes of `data` to a test register."""
        self._write_block("cpu_usb_test_write_register", register, data)

    def read_address_param(self, param, length):
        """`length` bytes of an address parameter, as bytes."""
        return self._read_block("cpu_usb_get_address_param", param, length)

    def write_address_param(self, param, data):
        """Writes the bytes of `data` to an address parameter."""
        self._write_block("cpu_usb_set_address_param", param, data)

    # ---- image data path ----------------------------------------------------------------------

    def reset_fifo(self):
        self.call("cpu_usb_reset_fifo")

    def set_pic_begin(self, value):
        self._set("cpu_usb_set_pic_begin", value)

    def set_pic_end(self, value):
        self._set("cpu_usb_set_pic_end", value)

    def set_pic_begin_seiko(self, value):
        """The exchanged naming: writes the image end register."""
        self._set("cpu_usb_set_pic_begin_seiko", value)

    def set_pic_end_seiko(self, value):
        """The exchanged naming: writes the image begin register."""
        self._set("cpu_usb_set_pic_end_seiko", value)

    def set_pic_length(self, length):
        """Sends the image length block (faithful for 0 to MOST_IMAGE_LENGTH)."""
        self._set("cpu_usb_set_pic_length", length)

    def set_blank_on(self, on):
        self._set("cpu_usb_set_blank_on", 1 if on else 0)

    def wait_fifo_prepared(self):
        """Waits until the board's FIFO is prepared and starts it. Fails (closing the board) after
        the library's 20 s, after 20 failed reads in a row, or when cancel() closes the board."""
        self.call("cpu_usb_get_fifo_prepare")

    def dma_begin(self):
        self.call("cpu_usb_board_dma_begin")

    def dma_end(self):
        self.call("cpu_usb_board_dma_end")

    def copy_to_board(self, data):
        """Copies the bytes of `data` into the driver's shared transfer buffer, which must hold them."""
        pointer, length = _bytes_pointer(data)
        self.call("cpu_usb_copy_buf_to_board", pointer, _int32(length, "the copy's length"))

    def shared_buffer_address(self):
        """The address of the driver's shared transfer buffer in this process."""
        return self.call("cpu_usb_get_buf_to_board")

    def page_number(self):
        return self._int_out("cpu_usb_get_page_num")

    def print_number(self):
        return self._int_out("cpu_usb_get_print_num")

    def print_pass(self, image, chunk_bytes=DEFAULT_CHUNK_BYTES, buffer_bytes=DEFAULT_BUFFER_BYTES,
                   begin=0, end=None, length=None, progress=None):
        """Runs one print pass of a raw image: resets the FIFO, sends the image settings, then for
        each chunk waits for the FIFO, begins DMA, copies the chunk into the shared transfer buffer
        and ends DMA; returns a PassResult with the board's page and print numbers.

        image         bytes-like, the path of a regular file, or a seekable binary file open for
                      reading (a file is read a chunk at a time, so one of any size takes the
                      memory of one chunk)
        chunk_bytes   bytes per DMA transfer
        buffer_bytes  the size of the shared transfer buffer the board's driver sets aside: the
                      board cannot tell it, and a chunk larger than it would overrun it, so such a
                      chunk is refused before anything is sent
        begin, end    the image begin and end values (end: the image's size unless given)
        length        the image length block, 0 to MOST_IMAGE_LENGTH; None sends none
        progress      called as progress(bytes_sent, total) after each chunk
        """
        chunk_bytes = _int32(chunk_bytes, "the chunk size")
        buffer_bytes = _int32(buffer_bytes, "the buffer size")
        if buffer_bytes < 1:
            raise ValueError("the buffer size must be at least 1 byte, not {}".format(buffer_bytes))
        if chunk_bytes < 1:
            raise ValueError("the chunk size must be at least 1 byte, not {}".format(chunk_bytes))
        if chunk_bytes > buffer_bytes:
            raise ValueError(
                "a chunk of {} bytes does not fit the shared buffer of {} bytes; give a smaller chunk, or the "
                "buffer size the board's driver sets aside".format(chunk_bytes, buffer_bytes)
            )
        begin = _int32(begin, "the image begin")
        if length is not None:
            length = operator.index(length)
            if not 0 <= length <= MOST_IMAGE_LENGTH:
                raise ValueError(
                    "the image length must be from 0 to {}, not {}: the length block holds the low 16 bits of "
                    "the length times 1 to 5".format(MOST_IMAGE_LENGTH, length)
                )
        if isinstance(image, (str, os.PathLike)):
            # Only a regular file has a size to send; opening a FIFO would wait for a writer.
            if not stat.S_ISREG(os.stat(image).st_mode):
                raise ValueError("{} is not a regular file".format(os.fspath(image)))
            with open(image, "rb") as file:
                return self.print_pass(file, chunk_bytes, buffer_bytes, begin, end, length, progress)
        source = _ImageSource(image)
        if source.size == 0:
            raise ValueError("the image is empty; there is nothing to print")
        if end is None:
            if source.size > _INT32_MAX:
                raise ValueError(
                    "the image is larger than an image end can say ({} bytes); give end".format(_INT32_MAX))
            end = source.size
        end = _int32(end, "the image end")

        buffer = bytearray(min(chunk_bytes, source.size))
        self.reset_fifo()
        self.set_pic_begin(begin)
        self.set_pic_end(end)
        if length is not None:
            self.set_pic_length(length)
        self.set_blank_on(False)
        sent = chunks = 0
        while sent < source.size:
            part = min(len(buffer), source.size - sent)
            view = memoryview(buffer)[:part]
            source.read_into(view, sent)
            self.wait_fifo_prepared()
            self.dma_begin()
            self.copy_to_board(view)
            self.dma_end()
            sent += part
            chunks += 1
            if progress is not None:
                progress(sent, source.size)
        return PassResult(sent, chunks, self.page_number(), self.print_number())

    # ---- motion and media sensors ----------------------------------------------------------

    def move(self, move_type, speed, steps, direction=Direction.FORWARD):
        """Starts a move of `steps` (0 to 4294967295) at `speed`; returns at once (see wait_for_move)."""
        move_type = MoveType(move_type)
        direction = Direction(direction)
        steps = operator.index(steps)
        if not 0 <= steps <= 0xFFFFFFFF:
            raise ValueError("the steps must be from 0 to 4294967295, not {}".format(steps))
        self.call("cpu_usb_motor_move", move_type, _int32(speed, "the speed"), steps, direction)

    def wait_for_move(self, timeout, poll_interval=0.01, cancel=None):
        """Polls until no motor moves; returns the seconds waited.

        At `timeout` seconds, or when `cancel` (a threading.Event, or a callable returning True)
        asks, stops both motors and raises MoveTimeout or MoveCancelled; any other exception that
        ends the wait (KeyboardInterrupt) stops them too. A failed poll raises BoardError
        (cancel() from another thread closes the board, and so ends the wait)."""
        timeout = float(timeout)
        poll_interval = float(poll_interval)
        if not timeout >= 0:
            raise ValueError("the timeout must be 0 or more seconds, not {}".format(timeout))
        if not (0 < poll_interval and math.isfinite(poll_interval)):
            raise ValueError("the poll interval must be a positive number of seconds, not {}".format(poll_interval))
        cancelled = _cancel_check(cancel)
        sleep = cancel.wait if isinstance(cancel, threading.Event) else time.sleep
        started = time.monotonic()
        deadline = started + timeout
        try:
            while self.is_moving():
                if cancelled():
                    self._stop_and_raise(MoveCancelled, "the move wait was cancelled")
                now = time.monotonic()
                if now >= deadline:
                    self._stop_and_raise(MoveTimeout, "the move did not end within {:g} s".format(timeout))
                sleep(min(poll_interval, deadline - now))
        except (BoardError, MoveWaitError):
            raise
        except BaseException:
            # Anything else that ends the wait (Ctrl-C, a failing cancel callable) leaves no motor
            # running either.
            try:
                self.stop()
            except BoardError:
                pass
            raise
        return time.monotonic() - started

    def _stop_and_raise(self, kind, message):
        try:
            self.stop()
        except BoardError as error:
            raise kind(message + "; stopping the motors failed: {}".format(error), False) from error
        raise kind(message + "; both motors were stopped", True)

    def stop(self):
        """Stops both motors at once."""
        self.call("cpu_usb_motor_stop")

    def speed_down_stop(self):
        """Slows both motors to a stop."""
        self.call("cpu_usb_speed_down_stop")

    def reset_pulse_count(self):
        self.call("cpu_usb_mulse_reset")

    def reset_step_count(self):
        self.call("cpu_usb_steps_reset")

    def pulse_count(self):
        return self._int_out("cpu_usb_get_mulse_count")

    def step_count(self):
        return self._int_out("cpu_usb_get_steps_count")

    def vertical_sent_pulses(self):
        return self._int_out("cpu_usb_get_vert_send_mulse")

    def z_sent_pulses(self):
        return self._int_out("cpu_usb_get_zmotor_send_mulse")

    def is_moving(self):
        """True while either motor moves."""
        return self._bit("cpu_usb_adjust_motor_move")

    def is_horizontal_moving(self):
        return self._bit("cpu_usb_adjust_x_motor_move")

    def is_vertical_moving(self):
        return self._bit("cpu_usb_adjust_y_motor_move")

    def is_slowing_down(self):
        return self._bit("cpu_usb_adjust_speed_down_motor_move")

    def right_signal(self):
        return self._int_out("cpu_usb_get_right_singal") != 0

    def left_signal(self):
        return self._int_out("cpu_usb_get_left_singal") != 0

    def paper_down(self):
        return self._int_out("cpu_usb_adjust_paper_down") != 0

    def read_steps_signal(self):
        """True when the read-steps signal (sensor bit 2) is clear."""
        return self._bit("cpu_usb_get_singal_read_steps")

    def set_origin_use(self, use):
        self._set("cpu_usb_set_origin_use", 1 if use else 0)

    def set_step_to_pulse(self, factor):
        """The step-to-pulse factor of later horizontal moves (default 4.0), passed as a float."""
        self.call("cpu_usb_set_step_to_mulse", _float32(factor, "the step-to-pulse factor"))

    def set_horizontal_speedup_steps(self, steps):
        self._set("cpu_usb_set_horz_speedup_steps", steps)

    def set_vertical_speedup_steps(self, steps):
        self._set("cpu_usb_set_vert_speedup_steps", steps)

    # ---- printhead blocks --------------------------------------------------------------------

    _BLOCK_SUFFIX = {6: "", 12: "_12", 24: "_24"}

    def _block_export(self, stem, count):
        try:
            suffix = self._BLOCK_SUFFIX[count]
        except (KeyError, TypeError):
            raise ValueError("a printhead block has 6, 12 or 24 values, not {!r}".format(count)) from None
        return stem + suffix

    def _read_heads(self, stem, count):
        export = self._block_export(stem, count)
        values = (ctypes.c_int32 * count)()
        self.call(export, values)
        return list(values)

    def _write_heads(self, export, values, count):
        values = [_int32(value, "a printhead value") for value in values]
        if len(values) != count:
            raise ValueError("{} takes {} values, not {}".format(export, count, len(values)))
        self.call(export, (ctypes.c_int32 * count)(*values))

    def printhead_params(self, count=6):
        """The printhead parameters: a list of 6, 12 or 24 values."""
        return self._read_heads("cpu_usb_get_printhead_param", count)

    def temperatures(self, count=6):
        """The printhead temperatures: a list of 6, 12 or 24 values."""
        return self._read_heads("cpu_usb_get_printhead_tempreture", count)

    def pressures(self, count=6):
        """The printhead pressures: a list of 6, 12 or 24 values."""
        return self._read_heads("cpu_usb_get_printhead_pressure", count)

    def set_printhead_params(self, values):
        """Writes 6, 12 or 24 printhead parameters (the count chooses the export)."""
        values = list(values)
        self._write_heads(self._block_export("cpu_usb_set_printhead_param", len(values)), values, len(values))

    def set_temperature_setpoints(self, values):
        """Writes the 24 temperature setpoints (the first 16 reach the board)."""
        self._write_heads("cpu_usb_set_printhead_tempreture", list(values), 24)

    # ---- machine settings ----------------------------------------------------------------

    def set_low_bits(self, bit):
        self._set("cpu_usb_set_low_bits", bit)

    def set_freq_num(self, value):
        self._set("cpu_usb_get_freq_num", value)

    def set_flash_freq(self, frequency):
        self._set("cpu_usb_set_flash_freq", frequency)

    def set_speed_control(self, flag):
        self._set("cpu_usb_set_speed_control", flag)

    def set_time_speed(self, divisor):
        """Sends 406435 / divisor; a divisor of 0 raises BoardError (BAD_ARGUMENT), the board stays open."""
        self._set("cpu_usb_set_time_speed", divisor)

    def set_light_num(self, count):
        self._set("cpu_usb_set_light_num", count)

    def set_light_distance(self, distance):
        self._set("cpu_usb_set_light_distance", distance)

    def set_uv1_distance(self, first, second):
        self._set("cpu_usb_set_UV1_distance", first, second)

    def set_uv2_distance(self, first, second):
        self._set("cpu_usb_set_UV2_distance", first, second)

    def set_print_dpi(self, dpi):
        self._set("cpu_usb_set_928_print_dpi", dpi)

    def set_print_mode(self, mode):
        self._set("cpu_usb_set_928_print_mode", mode)

    def set_machine_type(self, machine_type):
        self._set("cpu_usb_set_928_machine_type", machine_type)

    # ---- maintenance and peripherals -------------------------------------------------------

    def set_pump1(self, on):
        self._set("cpu_usb_set_pump1", on)

    def set_pump2(self, on):
        self._set("cpu_usb_set_pump2", on)

    def set_pump3(self, on):
        self._set("cpu_usb_set_pump3", on)

    def set_cut_down(self, value):
        self._set("cpu_usb_set_cut_down", value)

    def ink_state(self):
        return self._int_out("cpu_usb_get_ink_state")

    def reset_ink_state(self):
        """Pulses the ink state output; takes a second."""
        self.call("cpu_usb_reset_ink_state")

    def set_printer_clean(self, value=1):
        """Starts cleaning (a value of 0 sends nothing)."""
        self._set("cpu_usb_hj_set_printer_clean", value)

    def set_printer_off(self, value=1):
        """Sends the cleaning unit's off command (a value of 0 sends nothing)."""
        self._set("cpu_usb_hj_set_printer_off", value)

    def printer_clean_busy(self):
        """The cleaning busy byte."""
        return self._byte_out("cpu_usb_hj_get_printer_clean_busy")

    def set_cizhuangji_clean(self, on):
        self._set("cpu_usb_set_cizhuangji_clean", 1 if on else 0)

    def cizhuangji_clean_busy(self):
        """True while cleaning is busy."""
        return self._bit("cpu_usb_get_cizhuangji_clean_busy")

    def set_uv_lamp_left(self, level):
        self._set("cpu_usb_set_uv_lamp_high_Left", level)

    def set_uv_lamp_right(self, level):
        self._set("cpu_usb_set_uv_lamp_high_right", level)

    # ---- board status and identity ---------------------------------------------------------

    def machine_mode(self):
        """The whole machine mode byte."""
        return self._byte_out("cpu_usb_get_machine_mode")

    def language_mode(self):
        return self._byte_out("cpu_usb_get_language_mode")

    def machine_length(self):
        return self._byte_out("cpu_usb_get_board_machine_length")

    def begin_end_exchanged(self):
        """The machine mode's picture begin/end exchange flag."""
        return self._byte_out("cpu_usb_get_board_picbegin_picend_change") != 0

    def machine_version(self):
        return self._byte_out("cpu_usb_get_board_machine_version")

    def device_present(self):
        """True when the board answers the presence check."""
        return self._bit("cpu_usb_adjust_device_in")

    def key_state(self):
        return self._byte_out("cpu_usb_get_key_state")

    def reset_key_state(self):
        self.call("cpu_usb_set_reset_key_state")

    def set_printer_state(self, state):
        self._set("cpu_usb_set_printer_state", state)

    def printer_ready(self):
        """The printer-ready byte."""
        return self._byte_out("cpu_usb_get_printer_ready")


class _ImageSource:
    """The image of a print pass: a bytes-like object, or a binary file read a chunk at a time."""

    def __init__(self, image):
        if hasattr(image, "readinto"):
            self._file = image
            self._start = image.tell()
            self.size = image.seek(0, os.SEEK_END) - self._start
            image.seek(self._start)
        else:
            self._file = None
            self._data = memoryview(image).cast("B")
            self.size = self._data.nbytes

    def read_into(self, view, at):
        if self._file is None:
            view[:] = self._data[at:at + len(view)]
            return
        got = 0
        while got < len(view):
            count = self._file.readinto(view[got:])
            if not count:
                raise EOFError("the image ended after {} bytes; it became shorter during the pass".format(at + got))
            got += count
