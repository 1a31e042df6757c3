// The print group: a whole print pass of a raw image file through the board's shared transfer
// buffer, streamed from the file a chunk at a time.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <CLI/CLI.hpp>

#include "command_line.h"
#include "commands.h"
#include "numbers.h"

namespace {

constexpr long long kDefaultChunk = 65536;
// The shared transfer buffer is the board driver's; nothing tells the host its size, and a copy
// larger than the buffer overruns it. Unless told the size, the tool assumes the smallest buffer
// a driver sets aside: the default chunk fits it.
constexpr long long kDefaultBufferBytes = 65536;
constexpr long long kMostChunk = 16 << 20;
// The length block holds the low 16 bits of the length times 1 to 5: above 65535 / 5 the last
// of them wraps, and the board would get other lengths than the host meant.
constexpr long long kMostImageLength = 0xFFFF / 5;

struct print_args {
    std::string file;
    std::string chunk = std::to_string(kDefaultChunk);
    std::string buffer_bytes = std::to_string(kDefaultBufferBytes);
    std::string begin = "0", end, length;
    CLI::Option* end_option = nullptr;
    CLI::Option* length_option = nullptr;
};

// Opens the image for reading, with its size; exit 4 with the reason when it cannot be printed:
// missing, unreadable, a directory or another kind of file that has no fixed size, or empty.
input_file open_image(const std::string& path) {
    input_file file = open_input(path, "an image file", "the image file");
    if (file.size() == 0) fail(kFileError, quoted(path) + " is empty; there is nothing to print");
    return file;
}

std::string interrupted_pass(uintmax_t sent, uintmax_t size) {
    return "interrupted after " + std::to_string(sent) + " of " + std::to_string(size) +
           " bytes; the print pass was not finished";
}

// Fills `into` with the next `count` bytes of the image; exit 4 when the file fails or ends early
// (it was changed during the pass), exit 6 when an interrupt ends the read.
void read_chunk(const input_file& file, const std::string& path, uint8_t* into, std::size_t count, uintmax_t at) {
    std::size_t got = 0;
    while (got < count) {
        const long part = read_input(file.fd(), reinterpret_cast<char*>(into) + got, count - got);
        if (part < 0 && errno == EINTR) fail(kInterrupted, interrupted_pass(at, file.size()));
        if (part < 0) fail(kFileError, "cannot read " + quoted(path) + ": " + std::strerror(errno));
        if (part == 0)
            fail(kFileError, quoted(path) + " ended after " + std::to_string(at + got) +
                                 " bytes; it became shorter during the pass");
        got += static_cast<std::size_t>(part);
    }
}

void progress_bar(uintmax_t done, uintmax_t total) {
    constexpr int kWidth = 30;
    const double share = static_cast<double>(done) / static_cast<double>(total);
    const int filled = static_cast<int>(share * kWidth);
    std::fprintf(stderr, "\rprinting [%s%s] %3d%%  %llu/%llu bytes",
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(kWidth - filled), '.').c_str(), static_cast<int>(share * 100),
                 static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

// The image settings, then per chunk: read it from the file, the FIFO wait, DMA begin, the copy
// into the shared transfer buffer and DMA end. Everything the command line says is checked
// before the file is opened, and the file before the board is.
void print(session& s, const print_args& a) {
    const long long chunk = parse_number(a.chunk, 1, kMostChunk, "the chunk size");
    const long long buffer_bytes = parse_number(a.buffer_bytes, 1, INT32_MAX, "the buffer size");
    if (chunk > buffer_bytes)
        usage_error("a chunk of " + std::to_string(chunk) + " bytes does not fit the shared buffer of " +
                    std::to_string(buffer_bytes) +
                    " bytes; give a smaller --chunk, or --buffer-bytes with the size the "
                    "board's driver sets aside");
    const auto begin = static_cast<int32_t>(parse_number(a.begin, INT32_MIN, INT32_MAX, "the image begin"));
    const bool send_length = a.length_option->count() > 0;
    int32_t length = 0;
    if (send_length) {
        long long value = 0;
        if (!read_number(a.length, 0, kMostImageLength, value))
            usage_error("the image length must be from 0 to " + std::to_string(kMostImageLength) + ", not " +
                        quoted(a.length) + ": the length block holds the low 16 bits of the length times 1 to 5");
        length = static_cast<int32_t>(value);
    }
    const bool end_given = a.end_option->count() > 0;
    const int32_t given_end =
        end_given ? static_cast<int32_t>(parse_number(a.end, INT32_MIN, INT32_MAX, "the image end")) : 0;

    const input_file file = open_image(a.file);
    const uintmax_t size = file.size();
    if (!end_given && size > static_cast<uintmax_t>(INT32_MAX))
        usage_error(quoted(a.file) + " is larger than an image end can say (2147483647 bytes); give --end");
    const int32_t end = end_given ? given_end : static_cast<int32_t>(size);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(std::min<uintmax_t>(static_cast<uintmax_t>(chunk), size)));

    const board_api& api = s.api();
    intptr_t* slot = s.slot();
    const bool bar = !s.json() && stderr_is_terminal();
    const auto started = std::chrono::steady_clock::now();
    s.check(api.cpu_usb_reset_fifo(slot), "resetting the FIFO");
    s.check(api.cpu_usb_set_pic_begin(slot, begin), "setting the image begin");
    s.check(api.cpu_usb_set_pic_end(slot, end), "setting the image end");
    if (send_length) s.check(api.cpu_usb_set_pic_length(slot, length), "setting the image length");
    s.check(api.cpu_usb_set_blank_on(slot, 0), "switching blank output off");
    uintmax_t sent = 0, chunks = 0;
    // An interrupt ends the pass between two chunks, and during the FIFO wait, which may last the
    // library's 20 s, at once: the watch's thread closes the board's link, which the wait takes
    // as the slot cleared. The link is closed only while the wait runs; a chunk's transfer, once
    // begun, is ended before the pass stops.
    std::mutex wait_lock;
    bool in_wait = false;
    const interrupt_watch watch([&] {
        const std::lock_guard<std::mutex> hold(wait_lock);
        if (in_wait) api.close_usb_board(slot);
    });
    const auto set_in_wait = [&](bool now) {
        const std::lock_guard<std::mutex> hold(wait_lock);
        in_wait = now;
    };
    // A failure that an interrupt's close may have caused (the watch closes the link just as the
    // wait ends, say) is the interrupt's.
    const auto check = [&](int32_t result, const std::string& what) {
        if (result == 0 && interrupted()) fail(kInterrupted, interrupted_pass(sent, size));
        s.check(result, what);
    };
    const auto failed = [&](const std::string& message) {
        if (interrupted()) fail(kInterrupted, interrupted_pass(sent, size));
        fail(kBoardFailed, message);
    };
    while (sent < size) {
        if (interrupted()) fail(kInterrupted, interrupted_pass(sent, size));
        const auto part = static_cast<std::size_t>(std::min<uintmax_t>(buffer.size(), size - sent));
        read_chunk(file, a.file, buffer.data(), part, sent);
        set_in_wait(true);
        const int32_t prepared = api.cpu_usb_get_fifo_prepare(slot);
        set_in_wait(false);
        check(prepared, "to prepare its FIFO");
        if (api.cpu_usb_board_dma_begin(slot) == 0) failed("the driver refused to begin a DMA transfer");
        if (api.cpu_usb_copy_buf_to_board(slot, buffer.data(), static_cast<int32_t>(part)) == 0)
            failed("the driver gave no shared transfer buffer");
        const int32_t ended = api.cpu_usb_board_dma_end(slot);
        check(*slot != 0, "resetting the FIFO start after DMA");
        if (ended == 0) failed("the driver failed to end the DMA transfer");
        sent += part;
        ++chunks;
        if (bar) progress_bar(sent, size);
    }

    int32_t page = 0, prints = 0;
    s.check(api.cpu_usb_get_page_num(slot, &page), "reading the page number");
    s.check(api.cpu_usb_get_print_num(slot, &prints), "reading the print number");
    report& out = s.out();
    out.text("file", "file", a.file);
    if (send_length) out.number("image length", "length", length);
    out.number("bytes", "bytes", static_cast<long long>(size));
    out.number("chunks", "chunks", static_cast<long long>(chunks));
    out.seconds("time", "seconds", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    out.number("page number", "page_number", page);
    out.number("print number", "print_number", prints);
}

}  // namespace

void add_print_commands(CLI::App& app, session& s) {
    CLI::App* command = add_command(
        app, "print", "print FILE [--length=N] [--chunk=BYTES] [--buffer-bytes=BYTES] [--begin=N] [--end=N]",
        "Run a print pass of a raw image file through the shared transfer buffer, CHUNK bytes (default 65536) per "
        "DMA transfer, read from the file one chunk at a time. A chunk must fit the board driver's shared buffer: "
        "give its size with --buffer-bytes (default 65536, the smallest a driver sets aside). --length sends the "
        "image length block (0 to 13107); without it the board keeps the length it has. The image begin and end "
        "default to 0 and the file size.");
    auto a = std::make_shared<print_args>();
    command->add_option("FILE", a->file, "the raw image")->required()->type_name("");
    a->length_option =
        command->add_option("--length", a->length, "image length, 0 to 13107 (default: none sent)")->type_name("N");
    command->add_option("--chunk", a->chunk, "bytes per DMA transfer, 1 to 16777216 (default 65536)")
        ->type_name("BYTES");
    command->add_option("--buffer-bytes", a->buffer_bytes, "size of the driver's shared buffer (default 65536)")
        ->type_name("BYTES");
    command->add_option("--begin", a->begin, "image begin value (default 0)")->type_name("N");
    a->end_option = command->add_option("--end", a->end, "image end value (default: the file size)")->type_name("N");
    command->callback([&s, a] { print(s, *a); });
}
