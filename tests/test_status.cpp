// Board status and identity: the machine mode byte and its four fields, the presence check, the
// key state, the printer-ready byte and the printer state.
#include <climits>
#include <cstring>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;

namespace {

using byte_reader = int32_t (*)(intptr_t*, uint8_t*);

}  // namespace

using StatusTest = BoardTest;

TEST_F(StatusTest, MachineModeByteAndItsFields) {
    const struct {
        uint8_t mode;
        uint8_t language, length, exchange, version;
    } cases[] = {
        {0xB5, 1, 1, 1, 5}, {0x4A, 2, 2, 0, 2}, {0xFF, 3, 3, 1, 7}, {0x00, 0, 0, 0, 0}, {0x1C, 0, 3, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.mode});
        boardsim::clear_calls();
        boardsim::set_register(kRegisterRequest, 0x0E, {c.mode});
        const std::pair<byte_reader, uint8_t> reads[] = {
            {cpu_usb_get_machine_mode, c.mode},
            {cpu_usb_get_language_mode, c.language},
            {cpu_usb_get_board_machine_length, c.length},
            {cpu_usb_get_board_picbegin_picend_change, c.exchange},
            {cpu_usb_get_board_machine_version, c.version},
        };
        for (const auto& [read, expected] : reads) {
            uint8_t value = 0xAA;
            EXPECT_EQ(read(&slot, &value), 1);
            EXPECT_EQ(value, expected);
        }
        EXPECT_EQ(traffic(), std::vector<std::string>(5, "R 0E/1"));
    }
    EXPECT_EQ(slot, handle);
}

// Each read export stores exactly one byte: a wider variable keeps its other bytes.
TEST_F(StatusTest, ReadExportsStoreExactlyOneByte) {
    const byte_reader reads[] = {cpu_usb_get_machine_mode,          cpu_usb_get_language_mode,
                                 cpu_usb_get_board_machine_length,  cpu_usb_get_board_picbegin_picend_change,
                                 cpu_usb_get_board_machine_version, cpu_usb_get_key_state,
                                 cpu_usb_get_printer_ready};
    boardsim::set_register(kRegisterRequest, 0x0E, {0xB5});
    boardsim::set_register(kRegisterRequest, 0x80, {0x01});
    boardsim::set_register(kRegisterRequest, 0x0F, {0x01});
    for (byte_reader read : reads) {
        uint8_t wide[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        EXPECT_EQ(read(&slot, wide), 1);
        EXPECT_EQ(std::vector<uint8_t>(wide + 1, wide + 4), bytes("AA AA AA"));
    }
    uint32_t variable = 0xAAAAAAAA;
    uint8_t first[4];
    EXPECT_EQ(cpu_usb_get_language_mode(&slot, reinterpret_cast<uint8_t*>(&variable)), 1);
    std::memcpy(first, &variable, 4);
    EXPECT_EQ(first[0], 0x01);
    EXPECT_EQ(std::vector<uint8_t>(first + 1, first + 4), bytes("AA AA AA"));
}

TEST_F(StatusTest, KeyStatePrinterReadyAndPrinterState) {
    boardsim::set_register(kRegisterRequest, 0x80, {0x9C});
    boardsim::set_register(kRegisterRequest, 0x0F, {0x7E});
    uint8_t key = 0;
    uint8_t ready = 0;
    EXPECT_EQ(cpu_usb_get_key_state(&slot, &key), 1);
    EXPECT_EQ(cpu_usb_set_reset_key_state(&slot), 1);
    EXPECT_EQ(cpu_usb_get_printer_ready(&slot, &ready), 1);
    EXPECT_EQ(cpu_usb_set_printer_state(&slot, 0x1FF), 1);
    EXPECT_EQ(cpu_usb_set_printer_state(&slot, 256), 1);
    EXPECT_EQ(cpu_usb_set_printer_state(&slot, INT_MIN + 7), 1);
    EXPECT_EQ(key, 0x9C);
    EXPECT_EQ(ready, 0x7E);
    EXPECT_EQ(traffic(),
              (std::vector<std::string>{"R 80/1", "W 80 00", "R 0F/1", "W 81 FF", "W 81 00", "W 81 07"}));
}

TEST_F(StatusTest, PresenceCheckReadsTheModeAndReturnsTheRequestsResult) {
    boardsim::set_register(kRegisterRequest, 0x0E, {0x00});
    EXPECT_NE(cpu_usb_adjust_device_in(&slot), 0);
    EXPECT_EQ(traffic(), std::vector<std::string>{"R 0E/1"});
    EXPECT_EQ(slot, handle);

    boardsim::fail_call(1);
    expect_failed(cpu_usb_adjust_device_in(&slot));
}

TEST_F(StatusTest, FailedReadClosesTheBoardAndEveryExportThenFailsAtOnce) {
    boardsim::fail_register(kRegisterRequest, 0x0E, direction::read);
    uint8_t value = 0x5A;
    expect_failed(cpu_usb_get_board_machine_version(&slot, &value));
    EXPECT_EQ(traffic(), std::vector<std::string>{"R 0E/1 !"});

    boardsim::clear_calls();
    const std::vector<int32_t (*)(intptr_t*)> exports = {
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_machine_mode(s, &v); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_language_mode(s, &v); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_board_machine_length(s, &v); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_board_picbegin_picend_change(s, &v); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_board_machine_version(s, &v); },
        [](intptr_t* s) { return cpu_usb_adjust_device_in(s); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_key_state(s, &v); },
        [](intptr_t* s) { return cpu_usb_set_reset_key_state(s); },
        [](intptr_t* s) { return cpu_usb_set_printer_state(s, 1); },
        [](intptr_t* s) { uint8_t v; return cpu_usb_get_printer_ready(s, &v); },
    };
    for (auto call : exports) {
        EXPECT_EQ(call(&slot), 0);
        EXPECT_EQ(call(nullptr), 0);
    }
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(closes(), 1u);
    EXPECT_TRUE(boardsim::calls().empty());
}

TEST_F(StatusTest, FailedWriteClosesTheBoard) {
    boardsim::fail_register(kRegisterRequest, 0x81, direction::write);
    expect_failed(cpu_usb_set_printer_state(&slot, 3));
}
