"""The print pass helper: the steps of a pass in the board's order, a chunk at a time, from bytes
or a file; and what it refuses before anything is sent."""
import ctypes
import io
import os

import pytest

IMAGE = bytes((i * 7) % 251 for i in range(10000))

PASS_START = ["cpu_usb_reset_fifo", "cpu_usb_set_pic_begin", "cpu_usb_set_pic_end"]
CHUNK = ["cpu_usb_get_fifo_prepare", "cpu_usb_board_dma_begin", "cpu_usb_copy_buf_to_board", "cpu_usb_board_dma_end"]
PASS_END = ["cpu_usb_get_page_num", "cpu_usb_get_print_num"]


def from_bytes(tmp_path):
    return IMAGE


def from_bytearray_view(tmp_path):
    return memoryview(bytearray(IMAGE))


def from_path(tmp_path):
    path = tmp_path / "image.raw"
    path.write_bytes(IMAGE)
    return str(path)


def from_file(tmp_path):
    return io.BytesIO(IMAGE)


@pytest.mark.parametrize("source", [from_bytes, from_bytearray_view, from_path, from_file],
                         ids=lambda source: source.__name__)
def test_a_pass_sends_its_steps_a_chunk_at_a_time(sim, tmp_path, source):
    progress = []
    with sim.board() as board:
        pages_before = board.page_number()
        sim.mark()
        result = board.print_pass(source(tmp_path), chunk_bytes=4096, buffer_bytes=8192, begin=3, length=1000,
                                  progress=lambda sent, total: progress.append((sent, total)))
        calls = sim.calls_since_mark()
        address = board.shared_buffer_address()
        # The last chunk is in the shared buffer, whole.
        assert ctypes.string_at(address, 10000 - 8192) == IMAGE[8192:]

    names = [c.name for c in calls]
    assert names == PASS_START + ["cpu_usb_set_pic_length", "cpu_usb_set_blank_on"] + CHUNK * 3 + PASS_END
    assert [c.arguments.split(", ")[1] for c in calls[1:5]] == ["3", "10000", "1000", "0"]
    copies = [c for c in calls if c.name == "cpu_usb_copy_buf_to_board"]
    assert [c.arguments.split(", ")[2] for c in copies] == ["4096", "4096", "1808"]
    assert result == (10000, 3, pages_before + 3, result.print_number)
    assert progress == [(4096, 10000), (8192, 10000), (10000, 10000)]


def test_a_pass_without_a_length_sends_no_length_block_and_a_small_image_takes_one_chunk(sim):
    with sim.board() as board:
        sim.mark()
        result = board.print_pass(IMAGE[:100])
    assert sim.names_since_mark() == PASS_START + ["cpu_usb_set_blank_on"] + CHUNK + PASS_END + ["close_usb_board"]
    assert (result.bytes, result.chunks) == (100, 1)


def test_a_file_read_from_where_it_stands(sim):
    file = io.BytesIO(b"header" + IMAGE[:50])
    file.seek(6)
    with sim.board() as board:
        assert board.print_pass(file).bytes == 50
        assert ctypes.string_at(board.shared_buffer_address(), 50) == IMAGE[:50]


@pytest.mark.parametrize(
    "image, options, message",
    [
        (IMAGE, {"chunk_bytes": 65537}, "does not fit the shared buffer of 65536 bytes"),
        (IMAGE, {"chunk_bytes": 8192, "buffer_bytes": 4096}, "does not fit the shared buffer of 4096 bytes"),
        (IMAGE, {"chunk_bytes": 0}, "at least 1 byte"),
        (IMAGE, {"buffer_bytes": 0}, "at least 1 byte"),
        (IMAGE, {"length": 13108}, "from 0 to 13107"),
        (IMAGE, {"length": -1}, "from 0 to 13107"),
        (IMAGE, {"begin": 2 ** 31}, "the image begin"),
        (IMAGE, {"end": -(2 ** 31) - 1}, "the image end"),
        (b"", {}, "empty"),
    ],
    ids=["default-buffer", "stated-buffer", "no-chunk", "no-buffer", "length-high", "length-negative",
         "begin", "end", "empty"],
)
def test_a_pass_the_board_cannot_take_is_refused_before_anything_is_sent(sim, image, options, message):
    with sim.board() as board:
        sim.mark()
        with pytest.raises(ValueError, match=message):
            board.print_pass(image, **options)
    assert sim.names_since_mark() == ["close_usb_board"]


def test_a_path_that_is_not_a_regular_file_is_refused_without_opening_it(sim, tmp_path):
    fifo = tmp_path / "image.pipe"
    os.mkfifo(fifo)  # opening it for reading would wait for a writer
    with sim.board() as board:
        sim.mark()
        for path in (fifo, tmp_path):
            with pytest.raises(ValueError, match="is not a regular file"):
                board.print_pass(path)
        with pytest.raises(FileNotFoundError):
            board.print_pass(tmp_path / "missing.raw")
    assert sim.names_since_mark() == ["close_usb_board"]


def test_a_file_that_ends_early_stops_the_pass(sim):
    class Shrinking(io.BytesIO):
        # Says it holds 10000 bytes, then ends after 5000, like a file cut during the pass.
        def readinto(self, view):
            return 0 if self.tell() >= 5000 else super().readinto(view[: 5000 - self.tell()])

    with sim.board() as board:
        with pytest.raises(EOFError, match="after 5000 bytes"):
            board.print_pass(Shrinking(IMAGE), chunk_bytes=4096, buffer_bytes=4096)
