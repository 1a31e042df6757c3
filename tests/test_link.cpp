// The device link: the control request block, the request codes, the opening write, closing and
// the failure convention, through the exports against the simulated board.
#include <array>
#include <functional>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;

namespace {

std::vector<uint8_t> block(uint8_t dir, uint8_t request, uint16_t value) {
    return {dir, 2, 0, 0, request, 0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), 0, 0};
}

}  // namespace

using LinkTest = BoardTest;

TEST_F(LinkTest, ReadSendsTheReadBlockAndFillsTheCallersByte) {
    boardsim::script_read(0xB8, 0x0E, {0xB5});
    uint8_t value = 0;
    EXPECT_EQ(cpu_usb_read_register(&slot, 0x0E, &value), 1);
    EXPECT_EQ(value, 0xB5);
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, 0x222059u);
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_EQ(calls[0].input, block(1, 0xB8, 0x0E));
    EXPECT_EQ(calls[0].output_size, 1u);
    EXPECT_TRUE(calls[0].lock_held);
}

TEST_F(LinkTest, WriteSendsTheWriteBlockAndOnlyTheLowByte) {
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 300), 1);
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, block(0, 0xB8, 0x81));
    EXPECT_EQ(calls[0].data, bytes("2C"));
    EXPECT_TRUE(calls[0].lock_held);
}

TEST_F(LinkTest, RegisterNumberIsCutToSixteenBits) {
    uint8_t value = 0;
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x12345, 7), 1);
    EXPECT_EQ(cpu_usb_read_register(&slot, -1, &value), 1);
    EXPECT_EQ(cpu_usb_write_register(&slot, INT32_MIN, 7), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 2345 07", "R FFFF/1", "W 00 07"}));
}

TEST_F(LinkTest, EachRawExportUsesItsRequestCodeDirectionAndLength) {
    struct raw_case {
        const char* name;
        std::function<int32_t(intptr_t*, std::array<uint8_t, 8>&)> call;
        std::string expected;
    };
    const std::vector<raw_case> cases = {
        {"test read", [](intptr_t* s, auto& b) { return cpu_usb_test_read_register(s, 0x0105, 5, b.data()); },
         "B9 R 0105/5"},
        {"test write", [](intptr_t* s, auto& b) { return cpu_usb_test_write_register(s, 3, 2, b.data()); },
         "B9 W 0003 11 22"},
        {"address param set", [](intptr_t* s, auto& b) { return cpu_usb_set_address_param(s, 0x40, 3, b.data()); },
         "B7 W 0040 11 22 33"},
        {"address param get", [](intptr_t* s, auto& b) { return cpu_usb_get_address_param(s, 0x41, 8, b.data()); },
         "B7 R 0041/8"},
        {"zero length", [](intptr_t* s, auto& b) { return cpu_usb_test_write_register(s, 9, 0, b.data()); },
         "B9 W 0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::clear_calls();
        std::array<uint8_t, 8> buffer{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
        EXPECT_EQ(c.call(&slot, buffer), 1);
        EXPECT_EQ(traffic(), std::vector<std::string>{c.expected});
    }
}

TEST_F(LinkTest, ReadsDeliverIntoTheCallersBufferAndShortRepliesLeaveTheRest) {
    boardsim::script_read(0xB9, 0x20, bytes("01 02 03 04 05"));
    boardsim::script_read(0xB7, 0x21, bytes("AA BB"));
    std::array<uint8_t, 5> test{};
    std::array<uint8_t, 4> param{0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(cpu_usb_test_read_register(&slot, 0x20, 5, test.data()), 1);
    EXPECT_EQ(cpu_usb_get_address_param(&slot, 0x21, 4, param.data()), 1);
    EXPECT_EQ(test, (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
    EXPECT_EQ(param, (std::array<uint8_t, 4>{0xAA, 0xBB, 0xEE, 0xEE}));
}

TEST_F(LinkTest, FailedRequestClosesTheBoardOnceAndLaterExportsSendNothing) {
    boardsim::fail_call(1);
    uint8_t value = 0x5A;
    expect_failed(cpu_usb_read_register(&slot, 0x0E, &value));
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(traffic(), std::vector<std::string>{"R 0E/1 !"});

    boardsim::clear_calls();
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    EXPECT_EQ(cpu_usb_test_read_register(&slot, 1, 1, &value), 0);
    EXPECT_EQ(close_usb_board(&slot), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(closes(), 1u);
}

TEST_F(LinkTest, RawExportsFollowTheFailureConventionOnEveryPath) {
    const std::vector<std::function<int32_t(intptr_t*)>> exports = {
        [](intptr_t* s) { uint8_t v; return cpu_usb_read_register(s, 1, &v); },
        [](intptr_t* s) { return cpu_usb_write_register(s, 1, 1); },
        [](intptr_t* s) { uint8_t b[2]; return cpu_usb_test_read_register(s, 1, 2, b); },
        [](intptr_t* s) { const uint8_t b[2] = {}; return cpu_usb_test_write_register(s, 1, 2, b); },
        [](intptr_t* s) { const uint8_t b[2] = {}; return cpu_usb_set_address_param(s, 1, 2, b); },
        [](intptr_t* s) { uint8_t b[2]; return cpu_usb_get_address_param(s, 1, 2, b); },
    };
    for (std::size_t i = 0; i < exports.size(); ++i) {
        SCOPED_TRACE(i);
        boardsim::reset();
        slot = handle = open_usb_board_seiko();
        boardsim::fail_call(1);
        expect_failed(exports[i](&slot));
        EXPECT_EQ(boardsim::call_count(), 2u);  // the opening write and the failed request
    }
}

TEST_F(LinkTest, ANegativeLengthIsRefusedByTheDriverAndFailsTheRequest) {
    uint8_t buffer[4] = {};
    expect_failed(cpu_usb_test_read_register(&slot, 1, -1, buffer));
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].output_size, 0xFFFFFFFFu);
}

TEST_F(LinkTest, ClosedOrNullSlotSendsNothingAndStaysClosed) {
    intptr_t closed = 0;
    uint8_t value = 0x77;
    EXPECT_EQ(cpu_usb_read_register(&closed, 1, &value), 0);
    EXPECT_EQ(cpu_usb_write_register(nullptr, 1, 1), 0);
    EXPECT_EQ(close_usb_board(nullptr), 0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(value, 0x77);
    EXPECT_EQ(boardsim::call_count(), 1u);  // only the fixture's opening write
}

TEST_F(LinkTest, CloseReportsTheCloseAndAlwaysClearsTheSlot) {
    EXPECT_NE(close_usb_board(&slot), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(close_usb_board(&slot), 0);
    EXPECT_EQ(closes(), 1u);
    EXPECT_TRUE(boardsim::calls().empty());
}

TEST_F(LinkTest, ConstantExportsTouchNothing) {
    EXPECT_EQ(open_usb_board(), -1);
    EXPECT_EQ(cpu_usb_get_port_version(), 20141107);
    EXPECT_EQ(cpu_usb_get_port_version(), BOARDLINK_PORT_VERSION);
    EXPECT_EQ(slot, handle);
    EXPECT_EQ(boardsim::call_count(), 1u);
    EXPECT_EQ(boardsim::opens().size(), 1u);
}

// ---- Opening ---------------------------------------------------------------------------------

TEST(OpenTest, OpensTheEzUsbDeviceAndSendsTheOpeningWrite) {
    boardsim::reset();
    const intptr_t handle = open_usb_board_seiko();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(boardsim::open_paths(), std::vector<std::string>{"\\\\.\\EZUSB-0"});
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].handle, handle);
    EXPECT_EQ(calls[0].input, block(0, 0xB8, 0xE0));
    EXPECT_EQ(calls[0].data, bytes("01"));
    EXPECT_EQ(boardsim::open_handle_count(), 1u);
}

TEST(OpenTest, AbsentDeviceGivesZeroAndSendsNothing) {
    boardsim::reset();
    boardsim::refuse_open(true);
    EXPECT_EQ(open_usb_board_seiko(), 0);
    EXPECT_EQ(boardsim::call_count(), 0u);
    EXPECT_EQ(boardsim::open_handle_count(), 0u);
}

TEST(OpenTest, RefusedOpeningWriteClosesTheHandleAndGivesZero) {
    boardsim::reset();
    boardsim::fail_register(0xB8, 0xE0, direction::write);
    EXPECT_EQ(open_usb_board_seiko(), 0);
    const auto opens = boardsim::opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_TRUE(opens[0].closed);
    EXPECT_EQ(opens[0].close_calls, 1u);
    EXPECT_EQ(traffic(), std::vector<std::string>{"W E0 01 !"});
}

TEST(OpenTest, SecondOpenGivesASecondHandleAndLeavesTheFirstOpen) {
    boardsim::reset();
    intptr_t first = open_usb_board_seiko();
    intptr_t second = open_usb_board_seiko();
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(boardsim::open_handle_count(), 2u);
    boardsim::clear_calls();
    EXPECT_EQ(cpu_usb_write_register(&first, 1, 1), 1);
    EXPECT_EQ(cpu_usb_write_register(&second, 2, 2), 1);
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].handle, first);
    EXPECT_EQ(calls[1].handle, second);
    EXPECT_TRUE(calls[0].lock_held && calls[1].lock_held);
    close_usb_board(&first);
    close_usb_board(&second);
    EXPECT_EQ(boardsim::open_handle_count(), 0u);
}
