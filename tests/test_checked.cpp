// boardlink_checked.h through the exports against the simulated board: a refused value sends
// nothing, an accepted one sends its bytes; the move wait's time limit and cancel stop the motors;
// the print pass carries its image in exact chunks, refuses a chunk larger than the stated buffer
// and ends on a cancel, also one that arrives during its FIFO wait.
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "board_fixture.h"
#include "boardlink_checked.h"
#include "checked_from_c.h"

using namespace boardtest;
using boardsim::direction;
using lines = std::vector<std::string>;

namespace {

using CheckedTest = BoardTest;

// Pairs a trace label with a call on the fixture's slot, so one loop can run a whole table and
// check the return value, the traffic and the slot after each entry.
struct call_case {
    const char* name;
    std::function<int(intptr_t*)> call;
};

// Gives count copies of value; the callers then overwrite single elements to put an out-of-range
// or an unsent value at a chosen index.
std::vector<int32_t> values_of(std::size_t count, int32_t value) { return std::vector<int32_t>(count, value); }

}  // namespace

// ---- Range-checked calls -------------------------------------------------------------------

TEST_F(CheckedTest, AValueTheBoardWouldReceiveCutIsRefusedAndNothingIsSent) {
    // The lambdas below capture these destinations by reference, so they must outlive the cases
    // vector.
    uint8_t register_byte = 0;
    uint8_t buffer[8] = {};
    // Six values for the six-value printhead call: the first has 1000 last, the second has -1
    // fourth, each one step past what the accepted-value test sends.
    const std::vector<int32_t> six_over = {0, 1, 2, 3, 4, 1000};
    const std::vector<int32_t> six_negative = {0, 1, 2, -1, 4, 5};
    // Index 11 is the last of the twelve values, so the refusal must come from checking the whole
    // array and not only its start.
    std::vector<int32_t> twelve_over = values_of(12, 5);
    twelve_over[11] = 1000;
    std::vector<int32_t> twenty_four_unsent = values_of(24, 0);
    twenty_four_unsent[16] = 7;  // values 17 to 24 never reach the board
    // Index 15 is the sixteenth setpoint, the case named "setpoint 16 is 1000"; the "setpoint 17
    // unsent" case reuses twenty_four_unsent, whose 7 sits at index 16.
    std::vector<int32_t> setpoints_over = values_of(24, 0);
    setpoints_over[15] = 1000;
    // Most entries lie just outside a value the accepted-value test sends, for example register
    // 256 against 255, image length 13108 against 13107 and time speed 406436 against 406435, so
    // the two tables together fix each boundary from both sides.
    const std::vector<call_case> cases = {
        {"read register 256", [&](intptr_t* s) { return boardlink_checked_read_register(s, 256, &register_byte); }},
        {"read register -1", [&](intptr_t* s) { return boardlink_checked_read_register(s, -1, &register_byte); }},
        {"read register into null", [](intptr_t* s) { return boardlink_checked_read_register(s, 0x0E, nullptr); }},
        {"write register 0x100", [](intptr_t* s) { return boardlink_checked_write_register(s, 0x100, 1); }},
        {"write value 300", [](intptr_t* s) { return boardlink_checked_write_register(s, 0x81, 300); }},
        {"write value -1", [](intptr_t* s) { return boardlink_checked_write_register(s, 0x81, -1); }},
        {"test read length -1", [&](intptr_t* s) { return boardlink_checked_test_read_register(s, 5, -1, buffer); }},
        {"test read length 65536", [&](intptr_t* s) { return boardlink_checked_test_read_register(s, 5, 65536, buffer); }},
        {"test read number 65536", [&](intptr_t* s) { return boardlink_checked_test_read_register(s, 65536, 1, buffer); }},
        {"test read into null", [](intptr_t* s) { return boardlink_checked_test_read_register(s, 5, 1, nullptr); }},
        {"test write number -1", [&](intptr_t* s) { return boardlink_checked_test_write_register(s, -1, 1, buffer); }},
        {"address param length -2", [&](intptr_t* s) { return boardlink_checked_set_address_param(s, 7, -2, buffer); }},
        {"address param number 0x10000", [&](intptr_t* s) { return boardlink_checked_get_address_param(s, 0x10000, 1, buffer); }},
        {"image length 13108", [](intptr_t* s) { return boardlink_checked_set_pic_length(s, 13108); }},
        {"image length -1", [](intptr_t* s) { return boardlink_checked_set_pic_length(s, -1); }},
        {"copy length -1", [&](intptr_t* s) { return boardlink_checked_copy_buf_to_board(s, buffer, -1, 8); }},
        {"copy from null", [](intptr_t* s) { return boardlink_checked_copy_buf_to_board(s, nullptr, 4, 8); }},
        {"move type 3", [](intptr_t* s) { return boardlink_checked_motor_move(s, 3, 100, 1000, 1); }},
        {"move type -1", [](intptr_t* s) { return boardlink_checked_motor_move(s, -1, 100, 1000, 1); }},
        {"move speed 256", [](intptr_t* s) { return boardlink_checked_motor_move(s, 1, 256, 10000, 1); }},
        {"move speed -1", [](intptr_t* s) { return boardlink_checked_motor_move(s, 0, -1, 10000, 1); }},
        {"printhead value 1000", [&](intptr_t* s) { return boardlink_checked_set_printhead_param(s, six_over.data()); }},
        {"printhead value -1", [&](intptr_t* s) { return boardlink_checked_set_printhead_param(s, six_negative.data()); }},
        {"printhead null", [](intptr_t* s) { return boardlink_checked_set_printhead_param(s, nullptr); }},
        {"printhead 12 value 1000", [&](intptr_t* s) { return boardlink_checked_set_printhead_param_12(s, twelve_over.data()); }},
        {"printhead 24 value 17 unsent", [&](intptr_t* s) { return boardlink_checked_set_printhead_param_24(s, twenty_four_unsent.data()); }},
        {"setpoint 16 is 1000", [&](intptr_t* s) { return boardlink_checked_set_printhead_tempreture(s, setpoints_over.data()); }},
        {"setpoint 17 unsent", [&](intptr_t* s) { return boardlink_checked_set_printhead_tempreture(s, twenty_four_unsent.data()); }},
        {"output bit 8", [](intptr_t* s) { return boardlink_checked_set_low_bits(s, 8); }},
        {"output bit 32", [](intptr_t* s) { return boardlink_checked_set_low_bits(s, 32); }},
        {"output bit -1", [](intptr_t* s) { return boardlink_checked_set_low_bits(s, -1); }},
        {"frequency byte 256", [](intptr_t* s) { return boardlink_checked_get_freq_num(s, 256); }},
        {"time speed 0", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, 0); }},
        {"time speed 406436", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, 406436); }},
        {"time speed -406436", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, -406436); }},
        {"time speed INT_MIN", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, INT32_MIN); }},
        {"light count 300", [](intptr_t* s) { return boardlink_checked_set_light_num(s, 300); }},
        {"light distance 70000", [](intptr_t* s) { return boardlink_checked_set_light_distance(s, 70000); }},
        {"light distance -1", [](intptr_t* s) { return boardlink_checked_set_light_distance(s, -1); }},
        {"print resolution 256", [](intptr_t* s) { return boardlink_checked_set_928_print_dpi(s, 256); }},
        {"print mode -1", [](intptr_t* s) { return boardlink_checked_set_928_print_mode(s, -1); }},
        {"machine type 0x1FF", [](intptr_t* s) { return boardlink_checked_set_928_machine_type(s, 0x1FF); }},
        {"pump 1 with 256", [](intptr_t* s) { return boardlink_checked_set_pump1(s, 256); }},
        {"pump 2 with 0x7FFFFF00", [](intptr_t* s) { return boardlink_checked_set_pump2(s, 0x7FFFFF00); }},
        {"left lamp level 4", [](intptr_t* s) { return boardlink_checked_set_uv_lamp_high_Left(s, 4); }},
        {"right lamp level -1", [](intptr_t* s) { return boardlink_checked_set_uv_lamp_high_right(s, -1); }},
        {"printer state 256", [](intptr_t* s) { return boardlink_checked_set_printer_state(s, 256); }},
        {"pass image length 13108", [](intptr_t* s) { return boardlink_checked_begin_pass(s, 0, 100, 13108, 0); }},
    };
    // The board is not refreshed between cases; only the call log is cleared, because a refused
    // call is expected to leave the board untouched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing here makes the emptiness check below cover this case's call alone.
        boardsim::clear_calls();
        // Every entry must be refused by the range check, before any request reaches the simulated
        // board.
        EXPECT_EQ(c.call(&slot), BOARDLINK_CHECKED_OUT_OF_RANGE);
        EXPECT_TRUE(boardsim::calls().empty());
        // A refusal neither closes nor replaces the handle the fixture opened.
        EXPECT_EQ(slot, handle);
    }
    // Across all the refusals above, no close reached the board.
    EXPECT_EQ(closes(), 0u);
}

// Each case runs on a fresh board and compares the whole traffic log with the exact lines
// expected, so an extra or a reordered request fails the case.
TEST_F(CheckedTest, AnAcceptedValueIsSentAsTheExportSendsIt) {
    uint8_t register_byte = 0;
    const uint8_t two[2] = {0x01, 0x02};
    uint8_t into[3] = {};
    const std::vector<int32_t> six = {0, 1, 99, 100, 998, 999};
    std::vector<int32_t> twenty_four = values_of(24, 0);
    // The first 16 of the 24 values are set to 999 and the rest stay 0; the 24-value and setpoint
    // exports send only these 16.
    for (std::size_t i = 0; i < 16; ++i) twenty_four[i] = 999;
    // In the six-value case each value travels as three digit characters (0 as 30 30 30, 999 as 39
    // 39 39), so 16 values of 999 give 48 bytes of 39.
    const std::string nines_16 = [] {
        std::string text;
        for (int i = 0; i < 48; ++i) text += i == 0 ? "39" : " 39";
        return text;
    }();
    // Some exports send several requests: the moves write a parameter register and then read
    // register 02 before writing it, and the lamp levels read register 17 before writing it.
    const std::vector<std::pair<call_case, lines>> cases = {
        {{"read register 255", [&](intptr_t* s) { return boardlink_checked_read_register(s, 255, &register_byte); }}, {"R FF/1"}},
        {{"write register 0xFF := 255", [](intptr_t* s) { return boardlink_checked_write_register(s, 0xFF, 255); }},
         {"W FF FF"}},
        {{"test write 0xFFFF", [&](intptr_t* s) { return boardlink_checked_test_write_register(s, 0xFFFF, 2, two); }},
         {"B9 W FFFF 01 02"}},
        {{"test read of 0 bytes", [](intptr_t* s) { return boardlink_checked_test_read_register(s, 5, 0, nullptr); }},
         {"B9 R 0005/0"}},
        {{"address param 3 bytes", [&](intptr_t* s) { return boardlink_checked_get_address_param(s, 7, 3, into); }},
         {"B7 R 0007/3"}},
        {{"image length 13107", [](intptr_t* s) { return boardlink_checked_set_pic_length(s, 13107); }},
         {"W 17 33 33 66 66 99 99 CC CC FF FF"}},
        {{"horizontal move at speed 255", [](intptr_t* s) { return boardlink_checked_motor_move(s, 1, 255, 10000, 1); }},
         {"W 00 17 3E 10 00 00 FF 00", "R 02/1", "W 02 90"}},
        {{"vertical move at speed 0", [](intptr_t* s) { return boardlink_checked_motor_move(s, 2, 0, 1000, 0); }},
         {"W 01 03 EE 00 00 00 00 00", "W 16 01", "R 02/1", "W 02 08"}},
        {{"printhead 0 to 999", [&](intptr_t* s) { return boardlink_checked_set_printhead_param(s, six.data()); }},
         {"W 12 30 30 30 30 30 31 30 39 39 31 30 30 39 39 38 39 39 39"}},
        {{"printhead 24 with 16 values", [&](intptr_t* s) { return boardlink_checked_set_printhead_param_24(s, twenty_four.data()); }},
         {"W 12 " + nines_16}},
        {{"setpoints with 16 values", [&](intptr_t* s) { return boardlink_checked_set_printhead_tempreture(s, twenty_four.data()); }},
         {"W 21 " + nines_16}},
        {{"output bit 7", [](intptr_t* s) { return boardlink_checked_set_low_bits(s, 7); }}, {"W 0C 80"}},
        {{"frequency byte 255", [](intptr_t* s) { return boardlink_checked_get_freq_num(s, 255); }}, {"W 0D FF", "R 0D/1"}},
        {{"time speed 406435", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, 406435); }}, {"W 14 01 00 00 00"}},
        {{"time speed -406435", [](intptr_t* s) { return boardlink_checked_set_time_speed(s, -406435); }},
         {"W 14 FF FF FF FF"}},
        {{"light count 255", [](intptr_t* s) { return boardlink_checked_set_light_num(s, 255); }}, {"W 18 FF"}},
        {{"light distance 65535", [](intptr_t* s) { return boardlink_checked_set_light_distance(s, 65535); }}, {"W 19 FF FF"}},
        {{"print resolution 255", [](intptr_t* s) { return boardlink_checked_set_928_print_dpi(s, 255); }}, {"W 0D FF"}},
        {{"print mode 0", [](intptr_t* s) { return boardlink_checked_set_928_print_mode(s, 0); }}, {"W 0E 00"}},
        {{"machine type 255", [](intptr_t* s) { return boardlink_checked_set_928_machine_type(s, 255); }}, {"W 18 FF"}},
        {{"pump 1 with -1", [](intptr_t* s) { return boardlink_checked_set_pump1(s, -1); }}, {"W 0C 01"}},
        {{"pump 2 with 0x101", [](intptr_t* s) { return boardlink_checked_set_pump2(s, 0x101); }}, {"W 0C 01"}},
        {{"pump 1 off", [](intptr_t* s) { return boardlink_checked_set_pump1(s, 0); }}, {"W 0C 00"}},
        {{"left lamp level 3", [](intptr_t* s) { return boardlink_checked_set_uv_lamp_high_Left(s, 3); }},
         {"R 17/1", "W 17 30"}},
        {{"right lamp level 2", [](intptr_t* s) { return boardlink_checked_set_uv_lamp_high_right(s, 2); }},
         {"R 17/1", "W 17 80"}},
        {{"printer state 255", [](intptr_t* s) { return boardlink_checked_set_printer_state(s, 255); }}, {"W 81 FF"}},
        {{"pass settings", [](intptr_t* s) { return boardlink_checked_begin_pass(s, 16, -2, 13107, 5); }},
         {"W 04 01", "W 07 10 00 00 00", "W 08 FE FF FF FF", "W 17 33 33 66 66 99 99 CC CC FF FF", "W 12 01"}},
    };
    // The pump cases accept -1 and 0x101 and send 01, while the refused table turns down 256 and
    // 0x7FFFFF00: the refused values are nonzero but have 0 in their low byte.
    for (const auto& [c, sent] : cases) {
        SCOPED_TRACE(c.name);
        // Accepted calls change the simulated registers and the log, so each case starts from a
        // new board.
        fresh_board();
        // DONE is the only success result; a failed request would give FAILED even when the value
        // is in range.
        EXPECT_EQ(c.call(&slot), BOARDLINK_CHECKED_DONE);
        EXPECT_EQ(traffic(), sent);
        // The call leaves the fixture's handle in the slot.
        EXPECT_EQ(slot, handle);
    }
}

// The last argument is the buffer size the caller states; a copy longer than it is refused before
// any request.
TEST_F(CheckedTest, ACopyUpToTheStatedBufferIsMadeAndALargerOneIsNot) {
    const std::vector<uint8_t> data = bytes("0A 0B 0C 0D 0E");
    // A length of 5 against a stated buffer of 4 gives CHUNK_TOO_LARGE, not OUT_OF_RANGE, and
    // sends nothing.
    EXPECT_EQ(boardlink_checked_copy_buf_to_board(&slot, data.data(), 5, 4), BOARDLINK_CHECKED_CHUNK_TOO_LARGE);
    EXPECT_TRUE(boardsim::calls().empty());
    // A length equal to the stated buffer is allowed.
    EXPECT_EQ(boardlink_checked_copy_buf_to_board(&slot, data.data(), 5, 5), BOARDLINK_CHECKED_DONE);
    // The copy shows up in the log as a single BUF line.
    EXPECT_EQ(traffic(), lines{"BUF"});
    // The five bytes land at the start of the simulated buffer.
    EXPECT_EQ(boardsim::buffer_content(0, 5), data);
}

// fail_call(1) makes the first request after it fail, here the register write itself.
TEST_F(CheckedTest, AFailedExportGivesFailedWithTheLibrarysReason) {
    boardsim::fail_call(1);
    expect_failed(boardlink_checked_write_register(&slot, 0x81, 1));
    uint32_t system_error = 0;
    // The reason and the system error come from the library's own record of the last failure, read
    // right after the failing call.
    EXPECT_EQ(boardlink_last_failure(&system_error), BOARDLINK_FAILURE_DRIVER_REFUSED);
    // The simulated driver reports a nonzero system error code for a refused request.
    EXPECT_NE(system_error, 0u);
    // On the closed slot the export refuses at once; an out-of-range value is still refused first.
    EXPECT_EQ(boardlink_checked_set_printer_state(&slot, 1), BOARDLINK_CHECKED_FAILED);
    EXPECT_EQ(boardlink_last_failure(nullptr), BOARDLINK_FAILURE_SLOT_CLOSED);
    // The range check comes before the slot check, so 256 is still OUT_OF_RANGE on the closed
    // slot.
    EXPECT_EQ(boardlink_checked_set_printer_state(&slot, 256), BOARDLINK_CHECKED_OUT_OF_RANGE);
}

// Refused speed-up pairs must leave the previous steps and factor in force, which the default move
// below then shows.
TEST_F(CheckedTest, ASpeedUpLengthOutOfRangeLeavesTheMotionSettingsAsTheyWere) {
    // Each refused pair would give a length below 1 or above 65535 (NaN, infinity included).
    const std::vector<std::pair<int32_t, float>> refused = {
        {0, 4.0f}, {-23, 4.0f}, {23, 0.0f}, {1, 1.0f}, {262142, 1.0f}, {23, std::numeric_limits<float>::quiet_NaN()},
        {23, std::numeric_limits<float>::infinity()}, {INT32_MAX, 4.0f}};
    // Each pair must be refused on its own; the trace prints the steps and the factor.
    for (const auto& [steps, factor] : refused) {
        SCOPED_TRACE(testing::Message() << steps << " x " << factor);
        EXPECT_EQ(boardlink_checked_set_horizontal_speedup(&slot, steps, factor), BOARDLINK_CHECKED_OUT_OF_RANGE);
    }
    // Still the defaults (23 steps, factor 4: length 23): a move of 5843 steps is 23 units and 1.
    boardsim::clear_calls();
    // The plain export, not the checked one, returns 1 on success.
    EXPECT_EQ(cpu_usb_motor_move(&slot, 1, 100, 5843, 1), 1);
    // Only the first request of the move is compared; it carries the length computed from the
    // default settings.
    EXPECT_EQ(traffic().front(), "W 00 17 01 00 00 00 64 00");

    // The longest length that travels whole, 65535 units: 262140 x 0.25 x 1 + 0.5 = 65535.5.
    EXPECT_EQ(boardlink_checked_set_horizontal_speedup(&slot, 262140, 1.0f), BOARDLINK_CHECKED_DONE);
    boardsim::clear_calls();
    // The largest unsigned step count gives a length that needs the whole 65535 units plus a
    // remainder.
    EXPECT_EQ(cpu_usb_motor_move(&slot, 1, 100, 0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(traffic().front(), "W 00 FF FD 00 02 FF 64 FF");  // 65535 units, the rest as remainder
    // Puts back the default pair of 23 steps and factor 4.
    EXPECT_EQ(boardlink_checked_set_horizontal_speedup(&slot, 23, 4.0f), BOARDLINK_CHECKED_DONE);
}

// ---- The move wait ----------------------------------------------------------------------------

TEST_F(CheckedTest, MoveWaitEndsWhenNoMotorMoves) {
    // Three answers are queued for register 03: two with a motor bit set and then 0, so the wait
    // must poll exactly three times.
    for (const uint8_t status : {uint8_t{0x08}, uint8_t{0x02}, uint8_t{0x00}})
        boardsim::script_read(kRegisterRequest, 0x03, {status});
    // The limit of 60000 is far above what three polls take, so only the clear status ends the
    // wait.
    EXPECT_EQ(boardlink_checked_wait_move(&slot, 60000, 1, nullptr), BOARDLINK_CHECKED_DONE);
    // The wait reads only; once no motor moves it sends no stop.
    EXPECT_EQ(traffic(), (lines{"R 03/1", "R 03/1", "R 03/1"}));
    EXPECT_EQ(slot, handle);
}

TEST_F(CheckedTest, MoveWaitAtItsTimeLimitStopsBothMotors) {
    // set_register, unlike script_read, keeps giving the same answer on every read.
    boardsim::set_register(kRegisterRequest, 0x03, {0x08});  // the horizontal motor never stops
    // With a limit of 30 the wait must give up and report TIMED_OUT instead of DONE.
    EXPECT_EQ(boardlink_checked_wait_move(&slot, 30, 5, nullptr), BOARDLINK_CHECKED_TIMED_OUT);
    const lines sent = traffic();
    // At least one poll and the stop must have been sent.
    ASSERT_GE(sent.size(), 2u);
    // Writing 44 to register 02 is the stop that follows the last poll.
    EXPECT_EQ(sent.back(), "W 02 44");
    // Every request before the stop is a status poll.
    for (std::size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i], "R 03/1");
    EXPECT_EQ(slot, handle);
}

// With a limit of 0 the wait still polls once before timing out.
TEST_F(CheckedTest, MoveWaitWithNoTimeLeftPollsOnceThenStops) {
    boardsim::set_register(kRegisterRequest, 0x03, {0x02});
    EXPECT_EQ(boardlink_checked_wait_move(&slot, 0, 0, nullptr), BOARDLINK_CHECKED_TIMED_OUT);
    // One poll, then the stop: no second poll.
    EXPECT_EQ(traffic(), (lines{"R 03/1", "W 02 44"}));
}

// Two ways the wait fails: a poll refused by the driver, or the stop itself refused.
TEST_F(CheckedTest, MoveWaitFailsWhenAPollOrTheStopFails) {
    boardsim::set_register(kRegisterRequest, 0x03, {0x08});
    // The second request fails, which is the second poll; a trailing "!" in the log marks a failed
    // request.
    boardsim::fail_call(2);
    expect_failed(boardlink_checked_wait_move(&slot, 60000, 0, nullptr));
    EXPECT_EQ(boardlink_last_failure(nullptr), BOARDLINK_FAILURE_DRIVER_REFUSED);
    // After a failed poll the wait returns at once, with no stop.
    EXPECT_EQ(traffic(), (lines{"R 03/1", "R 03/1 !"}));

    // The second scenario starts on a new board so the earlier failure leaves no trace in its log.
    fresh_board();
    boardsim::set_register(kRegisterRequest, 0x03, {0x08});
    // Only writes to register 02 fail, so the poll succeeds and the stop fails.
    boardsim::fail_register(kRegisterRequest, 0x02, direction::write);
    // A limit of 0 makes the wait go straight from its single poll to the stop.
    expect_failed(boardlink_checked_wait_move(&slot, 0, 0, nullptr));
    EXPECT_EQ(traffic(), (lines{"R 03/1", "W 02 44 !"}));
}

// The cancel arrives from another thread while the wait is polling.
TEST_F(CheckedTest, MoveWaitCancelledFromAnotherThreadStopsBothMotors) {
    boardsim::set_register(kRegisterRequest, 0x03, {0x08});
    // The cancel object starts from its initializer macro and is shared with the canceller thread.
    boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
    // The canceller waits until three requests have reached the driver, so the wait is already
    // polling when the cancel comes.
    std::thread canceller([&] {
        while (boardsim::call_count() < 3) std::this_thread::yield();
        boardlink_checked_cancel_request(&cancel);
    });
    // A cancelled wait reports CANCELLED, not TIMED_OUT.
    EXPECT_EQ(boardlink_checked_wait_move(&slot, 60000, 1, &cancel), BOARDLINK_CHECKED_CANCELLED);
    canceller.join();
    // The stop is still sent after a cancel.
    EXPECT_EQ(traffic().back(), "W 02 44");
    EXPECT_EQ(slot, handle);  // a move wait's cancel never closes the board
}

// ---- The print pass -------------------------------------------------------------------------

namespace {

// An image whose every byte tells its offset apart from its neighbours'.
std::vector<uint8_t> test_image(std::size_t size) {
    // Multiplying by 7 alone would repeat every 256 bytes, so slices 4096 apart would be
    // identical; the i / 251 term shifts the values, for example byte 0 is 0 but byte 4096 is 16.
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
    return image;
}

std::vector<uint8_t> part(const std::vector<uint8_t>& image, std::size_t offset, std::size_t length) {
    // Copies the range from offset to offset + length; the caller must keep this within the image.
    return {image.begin() + static_cast<long>(offset), image.begin() + static_cast<long>(offset + length)};
}

// One chunk's six requests in order: the read of register 0A, the write of 01 to register 09, DMA
// begin, the buffer copy, DMA end and the write of 00 to register 09. The tests count calls in
// units of this size.
const lines kChunkTraffic = {"R 0A/1", "W 09 01", "DMA begin", "BUF", "DMA end", "W 09 00"};

}  // namespace

// 10000 bytes in chunks of 4096 give three chunks of 4096, 4096 and 1808 bytes.
TEST_F(CheckedTest, PrintPassCarriesTheImageInExactChunks) {
    const std::vector<uint8_t> image = test_image(10000);
    // The simulated buffer (8192) is larger than the stated 4096, so a copy past 4096 would not be
    // refused and would show up in the buffer.
    boardsim::set_buffer(8192);
    // Register 0A answers 1 on every read, so each chunk's FIFO wait ends at its first poll.
    boardsim::set_register(kRegisterRequest, 0x0A, {1});  // the FIFO is prepared
    boardlink_checked_pass_report report{};
    // The chunk size and the stated buffer size are both 4096.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 4096, 4096, nullptr, &report),
              BOARDLINK_CHECKED_DONE);
    lines expected;
    // The expected log is the six chunk lines three times.
    for (int chunk = 0; chunk < 3; ++chunk) expected.insert(expected.end(), kChunkTraffic.begin(), kChunkTraffic.end());
    EXPECT_EQ(traffic(), expected);
    EXPECT_EQ(report.chunks, 3u);
    EXPECT_EQ(report.bytes, 10000u);
    // failed_call stays null when nothing failed.
    EXPECT_EQ(report.failed_call, nullptr);
    // The last chunk, 1808 bytes, lies over the second one's tail; nothing went past 4096.
    EXPECT_EQ(boardsim::buffer_content(0, 1808), part(image, 8192, 1808));
    // Bytes 1808 to 4095 still hold the second chunk's tail, image bytes 5904 to 8191.
    EXPECT_EQ(boardsim::buffer_content(1808, 4096 - 1808), part(image, 4096 + 1808, 4096 - 1808));
    // The first byte past 4096 is still 0, so no copy went past the chunk size.
    EXPECT_EQ(boardsim::buffer_content(4096, 1), std::vector<uint8_t>{0});
}

TEST_F(CheckedTest, EachChunkOfAPassIsItsOwnSliceOfTheImage) {
    // A pass stopped by a failed DMA end after chunk k leaves chunk k in the buffer, whole.
    const std::vector<uint8_t> image = test_image(10000);
    // The offset and length of each chunk of a 10000-byte image cut at 4096.
    const std::vector<std::pair<std::size_t, std::size_t>> chunks = {{0, 4096}, {4096, 4096}, {8192, 1808}};
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        SCOPED_TRACE(k + 1);
        // Each k runs on a new board so the buffer holds only what this run copied.
        fresh_board();
        boardsim::set_buffer(8192);
        boardsim::set_register(kRegisterRequest, 0x0A, {1});
        // Each chunk takes six calls and DMA end is the fifth of them, so chunk 0 fails at call 5,
        // chunk 1 at 11 and chunk 2 at 17.
        boardsim::fail_call(6 * k + 5);  // chunk k's DMA end
        boardlink_checked_pass_report report{};
        // The stated buffer (8192) is larger than the chunk (4096), so the chunk size alone sets
        // each copy's length.
        EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 4096, 8192, nullptr, &report),
                  BOARDLINK_CHECKED_FAILED);
        // report.chunks counts only whole chunks: the chunk whose DMA end failed is not included.
        EXPECT_EQ(report.chunks, k);
        // For k = 2 this is 8192, not 10000.
        EXPECT_EQ(report.bytes, 4096 * k);
        // failed_call names the export that failed.
        EXPECT_STREQ(report.failed_call, "cpu_usb_board_dma_end");
        EXPECT_EQ(report.failure, BOARDLINK_FAILURE_DRIVER_REFUSED);
        const auto [offset, length] = chunks[k];
        // The failed chunk's own slice is in the buffer whole, starting at offset 0.
        EXPECT_EQ(boardsim::buffer_content(0, length), part(image, offset, length));
        if (k == 0) {
            // After the first chunk the byte past its end is still 0: the copy took 4096 bytes,
            // not the stated 8192.
            EXPECT_EQ(boardsim::buffer_content(length, 1), std::vector<uint8_t>{0});
        }
        // A refused DMA end leaves the slot open.
        EXPECT_EQ(slot, handle);  // a refused DMA end leaves the board open
    }
}

// All these checks run before the first request; they differ in the result they give.
TEST_F(CheckedTest, PrintPassRefusesAChunkLargerThanTheStatedBufferBeforeSendingAnything) {
    const std::vector<uint8_t> image = test_image(100);
    boardlink_checked_pass_report report{};
    // A chunk of 65 over a stated buffer of 64 is too large.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 65, 64, nullptr, &report),
              BOARDLINK_CHECKED_CHUNK_TOO_LARGE);
    // A stated buffer of 0 refuses even a chunk of one byte.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 1, 0, nullptr, nullptr),
              BOARDLINK_CHECKED_CHUNK_TOO_LARGE);
    // A chunk size of 0 is out of range, not too large.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 0, 64, nullptr, nullptr),
              BOARDLINK_CHECKED_OUT_OF_RANGE);
    // A null image with a nonzero length is out of range.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, nullptr, 10, 64, 64, nullptr, nullptr), BOARDLINK_CHECKED_OUT_OF_RANGE);
    // The case is compiled only where size_t is wider than 32 bits, where INT32_MAX + 1 can be
    // passed at all.
    if constexpr (sizeof(std::size_t) > 4) {
        const std::size_t over = static_cast<std::size_t>(INT32_MAX) + 1;
        // A chunk just past INT32_MAX is out of range even though it does not exceed the stated
        // buffer.
        EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), over, over, nullptr, nullptr),
                  BOARDLINK_CHECKED_OUT_OF_RANGE);
    }
    // None of the refused passes sent anything.
    EXPECT_TRUE(boardsim::calls().empty());
    // The report filled by the first refused pass shows no chunk carried.
    EXPECT_EQ(report.chunks, 0u);
    EXPECT_EQ(slot, handle);
    // A pass of no bytes has nothing to carry.
    EXPECT_EQ(boardlink_checked_print_pass(&slot, nullptr, 0, 64, 64, nullptr, nullptr), BOARDLINK_CHECKED_DONE);
    EXPECT_TRUE(boardsim::calls().empty());
}

// Each case breaks one step of the first chunk and states which export the report names and what
// the log holds.
TEST_F(CheckedTest, PrintPassReportsTheExportThatFailedAndEndsTheTransferItBegan) {
    struct failure_case {
        const char* name;
        std::function<void()> fault;
        const char* failed_call;
        int32_t failure;
        bool board_open;
        lines sent;
    };
    // Only the refused FIFO start write closes the board. In the shared-buffer and copy-size
    // cases, DMA end and the write of 00 to register 09 still follow the failed copy.
    const std::vector<failure_case> cases = {
        {"DMA begin refused", [] { boardsim::fail_code(0x22208C); }, "cpu_usb_board_dma_begin",
         BOARDLINK_FAILURE_DRIVER_REFUSED, true, {"R 0A/1", "W 09 01", "DMA begin !"}},
        {"no shared buffer", [] { boardsim::set_buffer(4096, false); }, "cpu_usb_copy_buf_to_board",
         BOARDLINK_FAILURE_NO_SHARED_BUFFER, true, {"R 0A/1", "W 09 01", "DMA begin", "BUF", "DMA end", "W 09 00"}},
        {"copy larger than the simulated buffer", [] { boardsim::set_buffer(16); }, "cpu_usb_copy_buf_to_board",
         BOARDLINK_FAILURE_COPY_TOO_LARGE, true, {"R 0A/1", "W 09 01", "DMA begin", "BUF", "DMA end", "W 09 00"}},
        {"FIFO start write fails", [] { boardsim::fail_register(kRegisterRequest, 0x09, direction::write); },
         "cpu_usb_get_fifo_prepare", BOARDLINK_FAILURE_DRIVER_REFUSED, false, {"R 0A/1", "W 09 01 !"}},
    };
    const std::vector<uint8_t> image = test_image(100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new board, then register 0A is set to 1 so the FIFO wait ends at once
        // before the fault is applied.
        fresh_board();
        boardsim::set_register(kRegisterRequest, 0x0A, {1});
        c.fault();
        boardlink_checked_pass_report report{};
        EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 64, 64, nullptr, &report),
                  BOARDLINK_CHECKED_FAILED);
        EXPECT_STREQ(report.failed_call, c.failed_call);
        EXPECT_EQ(report.failure, c.failure);
        // board_open tells whether the pass left the handle in the slot.
        EXPECT_EQ(slot != 0, c.board_open);
        // None of these passes finished a chunk.
        EXPECT_EQ(report.chunks, 0u);
        EXPECT_EQ(traffic(), c.sent);
    }
}

// The cancel is requested before the call, on the same thread.
TEST_F(CheckedTest, ACancelRequestedBeforeThePassSendsNothing) {
    const std::vector<uint8_t> image = test_image(100);
    boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
    boardlink_checked_cancel_request(&cancel);
    // The query gives 1 once a cancel has been requested.
    EXPECT_EQ(boardlink_checked_cancel_requested(&cancel), 1);
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 64, 64, &cancel, nullptr),
              BOARDLINK_CHECKED_CANCELLED);
    // A cancel already set before the pass sends no request at all.
    EXPECT_TRUE(boardsim::calls().empty());
    // Since nothing was sent, the slot keeps its handle.
    EXPECT_EQ(slot, handle);
}

TEST_F(CheckedTest, ACancelDuringTheFifoWaitEndsItByClosingTheSlot) {
    // The board never prepares its FIFO and its clock stands still (a request costs no time): only
    // the cancel ends the wait, never the library's own limit, which then comes only after 20 s of
    // the system's clock. It comes once the driver has seen 20 of the wait's reads.
    boardsim::set_request_cost_us(0);
    // A 100-byte image with chunks of 64 would need two chunks, but none is carried.
    const std::vector<uint8_t> image = test_image(100);
    boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
    std::thread canceller([&] {
        while (boardsim::call_count() < 20) std::this_thread::yield();
        boardlink_checked_cancel_request(&cancel);
    });
    boardlink_checked_pass_report report{};
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 64, 64, &cancel, &report),
              BOARDLINK_CHECKED_CANCELLED);
    canceller.join();
    // A cancel during the FIFO wait closes the slot and sets it to 0, unlike the move wait's
    // cancel.
    EXPECT_EQ(slot, 0);
    // The board saw exactly one close.
    EXPECT_EQ(closes(), 1u);
    EXPECT_EQ(report.chunks, 0u);
    // Reads only (the one under way as the slot closed may have failed): no FIFO start, no DMA.
    for (const auto& line : traffic()) EXPECT_TRUE(line == "R 0A/1" || line == "R 0A/1 !") << line;
}

TEST_F(CheckedTest, ACancelBetweenChunksEndsThePassBeforeTheNextTransfer) {
    // The FIFO is prepared once, for the first chunk; the second waits until the cancel comes,
    // which the pass sees before that wait or in it. The board's clock stands still, so that wait
    // reaches the library's limit only after 20 s of the system's clock; the cancel comes once the
    // first chunk's requests are done.
    boardsim::set_request_cost_us(0);
    // 200 bytes in chunks of 100 give two chunks.
    const std::vector<uint8_t> image = test_image(200);
    // Only one answer of 1 is queued, so only the first chunk's FIFO wait ends.
    boardsim::script_read(kRegisterRequest, 0x0A, {1});
    boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
    // The count at which the first chunk's six requests are done.
    const uint64_t first_chunk_done = boardsim::call_count() + kChunkTraffic.size();
    std::thread canceller([&] {
        while (boardsim::call_count() < first_chunk_done) std::this_thread::yield();
        boardlink_checked_cancel_request(&cancel);
    });
    boardlink_checked_pass_report report{};
    EXPECT_EQ(boardlink_checked_print_pass(&slot, image.data(), image.size(), 100, 100, &cancel, &report),
              BOARDLINK_CHECKED_CANCELLED);
    canceller.join();
    EXPECT_EQ(report.chunks, 1u);
    EXPECT_EQ(report.bytes, 100u);
    const lines sent = traffic();
    // Only one DMA begin and one FIFO start: the second chunk never started its transfer.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "DMA begin"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "W 09 01"), 1);
    // Whether the slot was closed depends on where the pass met the cancel: a cancel seen inside
    // the FIFO wait closes it once, one seen before that wait does not.
    EXPECT_EQ(closes(), slot == 0 ? 1u : 0u);
}

TEST_F(CheckedTest, AHandleOpenedAfterACancelledPassIsNeverClosedByThatCancel) {
    // The pass returns only once the cancel's close is done: a host that opens the board again
    // at once keeps its new handle, however the cancel and the FIFO wait interleave.
    const std::vector<uint8_t> image = test_image(100);
    // Forty rounds vary the interleaving of the cancel with the pass.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        fresh_board();
        boardsim::set_request_cost_us(0);  // the board's clock stands still: only the cancel ends the wait
        boardlink_checked_cancel cancel = BOARDLINK_CHECKED_CANCEL_INIT;
        // round % 4 makes the canceller wait for 0 to 3 requests before cancelling.
        const uint64_t cancel_after = static_cast<uint64_t>(round % 4);  // before, at and during the wait
        std::thread canceller([&] {
            while (boardsim::call_count() < cancel_after) std::this_thread::yield();
            boardlink_checked_cancel_request(&cancel);
        });
        // Every round must end cancelled, wherever the cancel lands.
        const int result = boardlink_checked_print_pass(&slot, image.data(), image.size(), 64, 64, &cancel, nullptr);
        EXPECT_EQ(result, BOARDLINK_CHECKED_CANCELLED);
        // If the pass closed the slot, the board is opened again at once, before the canceller is
        // joined.
        if (slot == 0) slot = open_usb_board_seiko();
        const intptr_t reopened = slot;
        canceller.join();
        // After the join, the canceller and the pass have done nothing more to the slot.
        EXPECT_EQ(slot, reopened);
        EXPECT_NE(slot, 0);
        uint8_t mode = 0;
        // The new handle works: a plain export call on it returns 1.
        EXPECT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
        // The round's handle is closed before the next round starts.
        close_usb_board(&slot);
    }
}

// ---- The header in C ----------------------------------------------------------------------------

TEST_F(CheckedTest, TheHeaderWorksFromC) {
    // checked_from_c.c is compiled as C99: it refuses an out-of-range register write and makes an
    // in-range one, through the same inline functions.
    EXPECT_EQ(checked_from_c_write(&slot, 0x81, 300), BOARDLINK_CHECKED_OUT_OF_RANGE);
    // The refused C call sends nothing.
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(checked_from_c_write(&slot, 0x81, 0x2C), BOARDLINK_CHECKED_DONE);
    // The accepted value goes to the board as one register write.
    EXPECT_EQ(traffic(), lines{"W 81 2C"});
    // The horizontal motor bit stays set, so the wait cannot end on a clear status.
    boardsim::set_register(kRegisterRequest, 0x03, {0x08});
    // With a limit of 0 the wait called from C times out.
    EXPECT_EQ(checked_from_c_wait_move(&slot, 0), BOARDLINK_CHECKED_TIMED_OUT);
    // The stop is the last request, as in the wait tests called from C++.
    EXPECT_EQ(traffic().back(), "W 02 44");
}
