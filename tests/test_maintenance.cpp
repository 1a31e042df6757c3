// Maintenance and peripherals: the whole bytes written to register 0x0C, the ink state reset with
// its pause, the read-modify-write of the cleaning bit and of the lamp levels, the busy readings,
// and the failure rules of the exports with two requests.
#include <climits>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;

namespace {

using setter = int32_t (*)(intptr_t*, int32_t);

}  // namespace

using MaintenanceTest = BoardTest;

TEST_F(MaintenanceTest, SwitchedOutputsWriteTheirWholeByteToRegister0C) {
    const struct {
        const char* name;
        setter set;
        int32_t argument;
        const char* line;
    } cases[] = {
        // Pumps 1 and 2 look at the low byte only; pump 3 and the cutter at the whole int.
        {"pump1 on", cpu_usb_set_pump1, 1, "W 0C 01"},        {"pump1 off", cpu_usb_set_pump1, 0, "W 0C 00"},
        {"pump1 256", cpu_usb_set_pump1, 256, "W 0C 00"},     {"pump1 -1", cpu_usb_set_pump1, -1, "W 0C 01"},
        {"pump1 0x101", cpu_usb_set_pump1, 0x101, "W 0C 01"}, {"pump2 on", cpu_usb_set_pump2, 7, "W 0C 01"},
        {"pump2 off", cpu_usb_set_pump2, 0, "W 0C 00"},       {"pump2 256", cpu_usb_set_pump2, 256, "W 0C 00"},
        {"pump3 on", cpu_usb_set_pump3, 1, "W 0C 82"},        {"pump3 off", cpu_usb_set_pump3, 0, "W 0C 80"},
        {"pump3 256", cpu_usb_set_pump3, 256, "W 0C 82"},     {"cutter 0", cpu_usb_set_cut_down, 0, "W 0C 80"},
        {"cutter 1", cpu_usb_set_cut_down, 1, "W 0C 00"},     {"cutter -1", cpu_usb_set_cut_down, -1, "W 0C 00"},
        {"cutter 256", cpu_usb_set_cut_down, 256, "W 0C 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardsim::clear_calls();
        EXPECT_EQ(c.set(&slot, c.argument), 1);
        EXPECT_EQ(traffic(), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(slot, handle);
}

// Each write replaces the whole register: pump 3 after pump 1 leaves 0x82, not 0x83.
TEST_F(MaintenanceTest, AWriteReplacesWhatAnotherExportSet) {
    EXPECT_EQ(cpu_usb_set_pump1(&slot, 1), 1);
    EXPECT_EQ(cpu_usb_set_pump3(&slot, 1), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 0C 01", "W 0C 82"}));
    EXPECT_EQ(boardsim::register_content(kRegisterRequest, 0x0C), bytes("82"));
}

TEST_F(MaintenanceTest, InkStateResetPausesASecondWithoutTheLockBetweenItsWrites) {
    EXPECT_EQ(cpu_usb_reset_ink_state(&slot), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 0C 80", "W 0C 00"}));
    const auto pauses = boardsim::pauses();
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].ms, 1000u);
    EXPECT_FALSE(pauses[0].lock_held);
    const auto calls = boardsim::calls();
    EXPECT_GE(calls[1].time_us - calls[0].time_us, 1000000u);
    EXPECT_TRUE(calls[0].lock_held && calls[1].lock_held);
}

TEST_F(MaintenanceTest, InkStateReadsBitSevenOfRegister0B) {
    const struct {
        uint8_t sensors;
        int32_t state;
    } cases[] = {{0x80, 1}, {0x7F, 0}, {0xFF, 1}, {0x00, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sensors);
        boardsim::script_read(kRegisterRequest, 0x0B, {c.sensors});
        int32_t state = -1;
        EXPECT_EQ(cpu_usb_get_ink_state(&slot, &state), 1);
        EXPECT_EQ(state, c.state);
    }
    EXPECT_EQ(traffic(), std::vector<std::string>(4, "R 0B/1"));
}

TEST_F(MaintenanceTest, FailedInkStateReadLeavesZero) {
    boardsim::set_register(kRegisterRequest, 0x0B, {0x80});
    boardsim::fail_call(1);
    int32_t state = 7;
    expect_failed(cpu_usb_get_ink_state(&slot, &state));
    EXPECT_EQ(state, 0);
}

// A command argument of 0 means no command: nothing is sent and the slot is not looked at.
TEST_F(MaintenanceTest, CleaningCommandsSendTheirCodeUnlessTheArgumentIsZero) {
    EXPECT_EQ(cpu_usb_hj_set_printer_clean(&slot, 5), 1);
    EXPECT_EQ(cpu_usb_hj_set_printer_off(&slot, -1), 1);
    EXPECT_EQ(cpu_usb_hj_set_printer_clean(&slot, 0), 1);
    EXPECT_EQ(cpu_usb_hj_set_printer_off(&slot, 0), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 10 01", "W 10 02"}));

    intptr_t closed = 0;
    boardsim::clear_calls();
    EXPECT_EQ(cpu_usb_hj_set_printer_clean(&closed, 0), 1);
    EXPECT_EQ(cpu_usb_hj_set_printer_off(nullptr, 0), 1);
    EXPECT_EQ(cpu_usb_hj_set_printer_clean(&closed, 1), 0);
    EXPECT_TRUE(boardsim::calls().empty());
}

TEST_F(MaintenanceTest, CleaningBusyByteIsPassedOnWhole) {
    boardsim::script_read(kRegisterRequest, 0x11, {0xA5});
    uint8_t busy = 0;
    EXPECT_EQ(cpu_usb_hj_get_printer_clean_busy(&slot, &busy), 1);
    EXPECT_EQ(busy, 0xA5);
    EXPECT_EQ(traffic(), std::vector<std::string>{"R 11/1"});
}

TEST_F(MaintenanceTest, CleaningBitChangesOnlyBitZeroOfWhatRegister0CHolds) {
    const struct {
        uint8_t read;
        int32_t on;
        const char* written;
    } cases[] = {{0x82, 1, "W 0C 83"}, {0x83, 0, "W 0C 82"}, {0xFE, INT_MIN, "W 0C FF"},
                 {0x01, 0, "W 0C 00"}, {0x01, 1, "W 0C 01"}, {0x00, 256, "W 0C 01"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        boardsim::clear_calls();
        boardsim::script_read(kRegisterRequest, 0x0C, {c.read});
        EXPECT_EQ(cpu_usb_set_cizhuangji_clean(&slot, c.on), 1);
        EXPECT_EQ(traffic(), (std::vector<std::string>{"R 0C/1", c.written}));
    }
}

// The result is the busy state itself: 1 while bit 0 of register 0x0B is clear.
TEST_F(MaintenanceTest, CleaningBusyBitIsTheResult) {
    boardsim::script_read(kRegisterRequest, 0x0B, {0xFE});
    EXPECT_EQ(cpu_usb_get_cizhuangji_clean_busy(&slot), 1);
    boardsim::script_read(kRegisterRequest, 0x0B, {0x01});
    EXPECT_EQ(cpu_usb_get_cizhuangji_clean_busy(&slot), 0);
    EXPECT_EQ(slot, handle);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"R 0B/1", "R 0B/1"}));

    boardsim::script_read(kRegisterRequest, 0x0B, {0x00});
    boardsim::fail_call(1);
    expect_failed(cpu_usb_get_cizhuangji_clean_busy(&slot));
}

TEST_F(MaintenanceTest, LampLevelsGoIntoTheirTwoBitsOfTheByteRead) {
    const struct {
        setter set;
        int32_t level;
        uint8_t read;
        uint8_t written;
    } cases[] = {
        {cpu_usb_set_uv_lamp_high_Left, 2, 0x1F, 0x2F},   {cpu_usb_set_uv_lamp_high_Left, 3, 0x00, 0x30},
        {cpu_usb_set_uv_lamp_high_Left, 0, 0xFF, 0xCF},   {cpu_usb_set_uv_lamp_high_Left, 1, 0xEF, 0xDF},
        {cpu_usb_set_uv_lamp_high_right, 1, 0xB5, 0x75}, {cpu_usb_set_uv_lamp_high_right, 2, 0x75, 0xB5},
        {cpu_usb_set_uv_lamp_high_right, 3, 0x0F, 0xCF}, {cpu_usb_set_uv_lamp_high_right, 0, 0xFF, 0x3F},
        // Any other level writes back the byte as read.
        {cpu_usb_set_uv_lamp_high_Left, 4, 0x5A, 0x5A},   {cpu_usb_set_uv_lamp_high_Left, -1, 0x5A, 0x5A},
        {cpu_usb_set_uv_lamp_high_right, 4, 0xC3, 0xC3},  {cpu_usb_set_uv_lamp_high_right, INT_MIN, 0xC3, 0xC3},
        {cpu_usb_set_uv_lamp_high_right, INT_MAX, 0x81, 0x81},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " read " << int{c.read});
        boardsim::clear_calls();
        boardsim::script_read(kRegisterRequest, 0x17, {c.read});
        EXPECT_EQ(c.set(&slot, c.level), 1);
        const auto calls = boardsim::calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(traffic()[0], "R 17/1");
        EXPECT_EQ(calls[1].data, std::vector<uint8_t>{c.written});
        EXPECT_FALSE(calls[1].is_read());
        EXPECT_EQ(calls[1].value(), 0x17);
    }
}

// The second request goes out only after the first succeeded; a failure of either closes the
// board, and a failed read writes nothing.
TEST_F(MaintenanceTest, TwoRequestExportsStopAtTheFirstFailure) {
    const struct {
        const char* name;
        int32_t (*call)(intptr_t*);
        uint64_t failing;  // which of the export's calls fails
        std::vector<std::string> lines;
        std::size_t pauses;
    } cases[] = {
        {"ink reset first", cpu_usb_reset_ink_state, 1, {"W 0C 80 !"}, 0},
        {"ink reset second", cpu_usb_reset_ink_state, 2, {"W 0C 80", "W 0C 00 !"}, 1},
        {"cleaning bit read", [](intptr_t* s) { return cpu_usb_set_cizhuangji_clean(s, 1); }, 1, {"R 0C/1 !"}, 0},
        {"cleaning bit write", [](intptr_t* s) { return cpu_usb_set_cizhuangji_clean(s, 1); }, 2,
         {"R 0C/1", "W 0C 01 !"}, 0},
        {"left lamp read", [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_Left(s, 1); }, 1, {"R 17/1 !"}, 0},
        {"left lamp write", [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_Left(s, 1); }, 2,
         {"R 17/1", "W 17 10 !"}, 0},
        {"right lamp read", [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_right(s, 9); }, 1, {"R 17/1 !"}, 0},
        {"right lamp write", [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_right(s, 9); }, 2,
         {"R 17/1", "W 17 00 !"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_board();
        boardsim::fail_call(c.failing);
        expect_failed(c.call(&slot));
        EXPECT_EQ(traffic(), c.lines);
        EXPECT_EQ(boardsim::pauses().size(), c.pauses);
    }
}

TEST_F(MaintenanceTest, ExportsOnAClosedSlotSendNothing) {
    close_usb_board(&slot);
    int32_t state = 5;
    uint8_t busy = 0x33;
    EXPECT_EQ(cpu_usb_set_pump1(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_set_pump3(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_set_cut_down(&slot, 0), 0);
    EXPECT_EQ(cpu_usb_reset_ink_state(&slot), 0);
    EXPECT_EQ(cpu_usb_get_ink_state(&slot, &state), 0);
    EXPECT_EQ(cpu_usb_hj_get_printer_clean_busy(&slot, &busy), 0);
    EXPECT_EQ(cpu_usb_set_cizhuangji_clean(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_get_cizhuangji_clean_busy(&slot), 0);
    EXPECT_EQ(cpu_usb_set_uv_lamp_high_Left(nullptr, 1), 0);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(busy, 0x33);
    EXPECT_EQ(slot, 0);
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_TRUE(boardsim::pauses().empty());
}
