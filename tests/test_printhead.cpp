// Printhead parameter blocks: the digit-triple encoding and decoding, the register, length and
// element count of every block export, the 24-value transfers, short replies and failures.
#include <array>
#include <climits>
#include <cstdio>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;

namespace {

using write_export = int32_t (*)(intptr_t*, const int32_t*);
using read_export = int32_t (*)(intptr_t*, int32_t*);

// The bytes of the last request the board received.
std::vector<uint8_t> sent() {
    const auto requests = boardsim::requests();
    return requests.empty() ? std::vector<uint8_t>{} : requests.back().data;
}

// Triples "100", "101", ... so that every value of a block is told apart.
std::vector<uint8_t> numbered_triples(std::size_t count) {
    std::vector<uint8_t> block;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t value = 100 + i;
        block.push_back(static_cast<uint8_t>('0' + value / 100));
        block.push_back(static_cast<uint8_t>('0' + value / 10 % 10));
        block.push_back(static_cast<uint8_t>('0' + value % 10));
    }
    return block;
}

constexpr int32_t kUntouched = 0x5A5A5A5A;

}  // namespace

using PrintheadTest = BoardTest;

// Each value travels as element 0 of a parameter block and comes back through a read of the
// same triple; values outside -4899..20799 come back 25600 times some whole number away.
TEST_F(PrintheadTest, DigitTriplesEncodeAndDecodeThroughTheExports) {
    const struct {
        int32_t value;
        const char* triple;
        int32_t read_back;
    } cases[] = {
        {0, "30 30 30", 0},           {42, "30 34 32", 42},          {999, "39 39 39", 999},
        {1000, "3A 30 30", 1000},     {1234, "3C 33 34", 1234},      {-1, "30 30 2F", -1},
        {-5, "30 30 2B", -5},         {-123, "2F 2E 2D", -123},      {-4899, "00 27 27", -4899},
        {20799, "FF 39 39", 20799},   {20800, "00 30 30", -4800},    {-4900, "FF 30 30", 20700},
        {25605, "30 30 35", 5},       {INT_MAX, "44 34 37", 2047},   {INT_MIN, "1C 2C 28", -2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const int32_t values[6] = {c.value, 0, 0, 0, 0, 0};
        ASSERT_EQ(cpu_usb_set_printhead_param(&slot, values), 1);
        const std::vector<uint8_t> block = sent();
        ASSERT_EQ(block.size(), 18u);
        EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 3), bytes(c.triple));

        boardsim::script_read(kRegisterRequest, 0x12, block);
        int32_t read[6] = {};
        ASSERT_EQ(cpu_usb_get_printhead_param(&slot, read), 1);
        EXPECT_EQ(read[0], c.read_back);
    }
    EXPECT_EQ(slot, handle);
}

// No byte is checked for being a digit: every triple the board sends is a number.
TEST_F(PrintheadTest, AnyTripleDecodes) {
    const struct {
        const char* triple;
        int32_t value;
    } cases[] = {
        {"00 00 00", -5328}, {"20 20 20", -1776}, {"FF FF FF", 22977}, {"41 2D 7A", 1744}, {"39 30 30", 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.triple);
        std::vector<uint8_t> answer = bytes(c.triple);
        answer.resize(18, '0');
        boardsim::script_read(kRegisterRequest, 0x13, answer);
        int32_t values[6] = {1, 1, 1, 1, 1, 1};
        ASSERT_EQ(cpu_usb_get_printhead_tempreture(&slot, values), 1);
        EXPECT_EQ(values[0], c.value);
        EXPECT_EQ(values[1], 0);
    }
}

TEST_F(PrintheadTest, ParameterBlockHoldsTheArrayInItsOwnOrder) {
    const int32_t values[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(cpu_usb_set_printhead_param(&slot, values), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>{
                             "W 12 30 30 31 30 30 32 30 30 33 30 30 34 30 30 35 30 30 36"});
}

// Every block export: its direction, register and transfer length, and how many elements of the
// caller's array it reads or fills. The 24-value exports move the first 48 bytes (16 values):
// the writes encode values 17 to 24 without sending them, and the reads store 0 there.
TEST_F(PrintheadTest, EachBlockExportUsesItsRegisterLengthAndCount) {
    const struct {
        const char* name;
        write_export write;
        read_export read;
        uint8_t reg;
        std::size_t count;
        std::size_t transferred;  // values on the wire
    } cases[] = {
        {"set_printhead_param", cpu_usb_set_printhead_param, nullptr, 0x12, 6, 6},
        {"set_printhead_param_12", cpu_usb_set_printhead_param_12, nullptr, 0x12, 12, 12},
        {"set_printhead_param_24", cpu_usb_set_printhead_param_24, nullptr, 0x12, 24, 16},
        {"set_printhead_tempreture", cpu_usb_set_printhead_tempreture, nullptr, 0x21, 24, 16},
        {"get_printhead_param", nullptr, cpu_usb_get_printhead_param, 0x12, 6, 6},
        {"get_printhead_tempreture", nullptr, cpu_usb_get_printhead_tempreture, 0x13, 6, 6},
        {"get_printhead_pressure", nullptr, cpu_usb_get_printhead_pressure, 0x14, 6, 6},
        {"get_printhead_param_12", nullptr, cpu_usb_get_printhead_param_12, 0x12, 12, 12},
        {"get_printhead_tempreture_12", nullptr, cpu_usb_get_printhead_tempreture_12, 0x13, 12, 12},
        {"get_printhead_pressure_12", nullptr, cpu_usb_get_printhead_pressure_12, 0x14, 12, 12},
        {"get_printhead_param_24", nullptr, cpu_usb_get_printhead_param_24, 0x12, 24, 16},
        {"get_printhead_tempreture_24", nullptr, cpu_usb_get_printhead_tempreture_24, 0x13, 24, 16},
        {"get_printhead_pressure_24", nullptr, cpu_usb_get_printhead_pressure_24, 0x14, 24, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::clear_calls();
        char head[8];
        // One element past the block shows that nothing beyond it is read or written.
        std::array<int32_t, 25> values{};
        if (c.write) {
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(100 + i);
            ASSERT_EQ(c.write(&slot, values.data()), 1);
            std::snprintf(head, sizeof head, "W %02X", c.reg);
            EXPECT_EQ(traffic(), std::vector<std::string>{head + boardsim::hex_bytes(numbered_triples(c.transferred))});
        } else {
            values.fill(kUntouched);
            // The board offers the whole block; the request takes only its transfer length.
            boardsim::script_read(kRegisterRequest, c.reg, numbered_triples(c.count));
            ASSERT_EQ(c.read(&slot, values.data()), 1);
            std::snprintf(head, sizeof head, "R %02X/%zu", c.reg, 3 * c.transferred);
            EXPECT_EQ(traffic(), std::vector<std::string>{head});
            for (std::size_t i = 0; i < values.size(); ++i) {
                SCOPED_TRACE(i);
                const int32_t expected =
                    i < c.transferred ? static_cast<int32_t>(100 + i) : i < c.count ? 0 : kUntouched;
                EXPECT_EQ(values[i], expected);
            }
        }
    }
    EXPECT_EQ(slot, handle);
}

// A reply shorter than the block leaves the missing triples, and the missing digits of a cut
// triple, at '0'.
TEST_F(PrintheadTest, ShortReplyReadsTheMissingDigitsAsZero) {
    boardsim::script_read(kRegisterRequest, 0x14, bytes("30 31 32 33 34"));
    int32_t values[12];
    std::fill(std::begin(values), std::end(values), kUntouched);
    EXPECT_EQ(cpu_usb_get_printhead_pressure_12(&slot, values), 1);
    EXPECT_EQ(values[0], 12);
    EXPECT_EQ(values[1], 340);
    for (int i = 2; i < 12; ++i) EXPECT_EQ(values[i], 0) << i;

    boardsim::script_read(kRegisterRequest, 0x12, {});
    std::fill(std::begin(values), std::end(values), kUntouched);
    EXPECT_EQ(cpu_usb_get_printhead_param(&slot, values), 1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(values[i], 0) << i;
    EXPECT_EQ(values[6], kUntouched);
}

TEST_F(PrintheadTest, FailedReadLeavesTheArrayAndClosesTheBoard) {
    boardsim::fail_register(kRegisterRequest, 0x13, direction::read);
    boardsim::set_register(kRegisterRequest, 0x13, numbered_triples(24));
    std::array<int32_t, 24> values;
    values.fill(kUntouched);
    expect_failed(cpu_usb_get_printhead_tempreture_24(&slot, values.data()));
    for (int32_t value : values) EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(traffic(), std::vector<std::string>{"R 13/48 !"});

    boardsim::clear_calls();
    EXPECT_EQ(cpu_usb_get_printhead_param(&slot, values.data()), 0);
    EXPECT_EQ(cpu_usb_set_printhead_param_12(&slot, values.data()), 0);
    EXPECT_TRUE(boardsim::calls().empty());
    for (int32_t value : values) EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(slot, 0);
}

TEST_F(PrintheadTest, FailedWriteClosesTheBoard) {
    boardsim::fail_call(1);
    const int32_t values[24] = {};
    expect_failed(cpu_usb_set_printhead_tempreture(&slot, values));
    EXPECT_EQ(boardsim::requests().size(), 1u);
}
