// Motion control through the exports: move blocks and motor control bytes, the speed-up length
// from any settings, stops, counters, status and sensor bits.
#include <climits>
#include <cmath>
#include <limits>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;
using lines = std::vector<std::string>;

namespace {

// Every test starts from the default motion settings and leaves them so.
class MotionTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        restore_defaults();
    }
    void TearDown() override { restore_defaults(); }
    static void restore_defaults() {
        cpu_usb_set_step_to_mulse(nullptr, 4.0f);
        cpu_usb_set_horz_speedup_steps(nullptr, 23);
        cpu_usb_set_vert_speedup_steps(nullptr, 60);
    }

    // One move with register 0x02 reading `control`; the requests it sent.
    lines move(int32_t type, int32_t speed, uint32_t steps, int32_t dir, uint8_t control = 0) {
        boardsim::clear_calls();
        boardsim::script_read(0xB8, 0x02, {control});
        EXPECT_EQ(cpu_usb_motor_move(&slot, type, speed, steps, dir), 1);
        return traffic();
    }

    // Just the move block of a horizontal or vertical move.
    std::string block(int32_t type, int32_t speed, uint32_t steps) {
        const lines sent = move(type, speed, steps, 0);
        return sent.empty() ? std::string{} : sent.front().substr(5);
    }
};

}  // namespace

TEST_F(MotionTest, WorkedMoves) {
    struct move_case {
        int32_t type, speed;
        uint32_t steps;
        int32_t dir;
        int32_t horizontal_speedup_steps;
        uint8_t control_read;
        lines sent;
    };
    const std::vector<move_case> cases = {
        {1, 100, 10000, 1, 23, 0x00, {"W 00 17 3E 10 00 00 64 00", "R 02/1", "W 02 90"}},
        {1, 100, 3000, 0, 23, 0x19, {"W 00 0B CE 00 00 00 2F 00", "R 02/1", "W 02 89"}},
        {1, 100, 100, 1, 23, 0xFF, {"W 00 00 64 00 00 00 02 00", "R 02/1", "W 02 99"}},
        {1, 128, 100000, 1, 300, 0x66, {"W 00 2C F8 5C 00 00 80 01", "R 02/1", "W 02 90"}},
        {0, 200, 20000, 1, 23, 0x90, {"W 01 3C 98 12 00 00 C8 00", "W 16 00", "R 02/1", "W 02 99"}},
        {0, 200, 1000, 0, 23, 0xFF, {"W 01 03 EE 00 00 00 0A 00", "W 16 00", "R 02/1", "W 02 98"}},
        {2, 200, 1000, 1, 23, 0x66, {"W 01 03 EE 00 00 00 C8 00", "W 16 01", "R 02/1", "W 02 09"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ", " << c.speed << ", " << c.steps << ", " << c.dir);
        cpu_usb_set_horz_speedup_steps(&slot, c.horizontal_speedup_steps);
        EXPECT_EQ(move(c.type, c.speed, c.steps, c.dir, c.control_read), c.sent);
    }
}

TEST_F(MotionTest, MovesMeetAtTheSpeedUpSpan) {
    const std::vector<std::tuple<int32_t, uint32_t, std::string>> cases = {
        {1, 5842, "17 00 00 00 00 2C 00"},   // 23 x 254: the short rule, speed 300 x 23 / 23
        {1, 5843, "17 01 00 00 00 2C 00"},   // one step past: the long rule
        {0, 15240, "3C 00 00 00 00 2C 00"},  // 60 x 254, vertical
        {0, 15241, "3C 01 00 00 00 2C 00"},
        {2, 15240, "3C 00 00 00 00 2C 00"},
        {2, 15241, "3C 01 00 00 00 2C 00"},
    };
    for (const auto& [type, steps, expected] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << type << " steps " << steps);
        EXPECT_EQ(block(type, 300, steps), expected);
    }
}

TEST_F(MotionTest, ShortMovesScaleTheWholeSpeedPerType) {
    const std::vector<std::tuple<int32_t, int32_t, uint32_t, uint8_t>> cases = {
        {1, 300, 3000, 0x8F},  // 11 x 300 / 23 = 143: scaled before the low byte is taken
        {0, 300, 3000, 0x37},  // 11 x 300 / 60 = 55
        {2, 300, 3000, 0x2C},  // not scaled: the low byte of 300
        {2, 511, 3000, 0xFF},
        {1, 0, 3000, 0x02},    // raised to 2
        {1, 1, 3000, 0x02},
        {1, 100, 0, 0x02},     // no whole unit
        {0, 200, 253, 0x00},   // under one unit: no lower limit for vertical moves
        {2, 200, 253, 0xC8},
        {1, -100, 3000, 0x02},                  // a negative quotient is raised to 2 as well
        {1, INT_MAX, 5842, 0x15},               // 23 x INT_MAX wraps in 32 bits, then / 23
        {1, INT_MIN, 5842, 0x02},               // 23 x INT_MIN wraps to INT_MIN; / 23 is negative
        {0, INT_MAX, 15240, 0xFF},              // 60 x INT_MAX wraps to -60; / 60 = -1
        {0, INT_MIN, 15240, 0x00},
    };
    for (const auto& [type, speed, steps, speed_byte] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << type << " speed " << speed << " steps " << steps);
        const std::vector<uint8_t> sent = bytes(block(type, speed, steps));
        ASSERT_EQ(sent.size(), 7u);
        EXPECT_EQ(sent[5], speed_byte);
    }
}

TEST_F(MotionTest, LongMovesSendTheLowByteOfTheSpeedAndTheRest) {
    EXPECT_EQ(block(1, 300, 100000), "17 CE 6F 01 00 2C 00");         // 100000 - 5842
    EXPECT_EQ(block(1, 100, UINT32_MAX), "17 2D E9 FF FF 64 00");     // every step count is taken
    EXPECT_EQ(block(0, 100, UINT32_MAX), "3C 77 C4 FF FF 64 00");
}

TEST_F(MotionTest, SpeedUpLengthFollowsTheSettings) {
    struct setting_case {
        const char* name;
        float factor;
        int32_t horizontal_steps;
        int32_t speed;
        uint32_t steps;
        std::string block;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<setting_case> cases = {
        // 23 x 0.25 x 2.5 + 0.5 = 14.875: L = 14, span 3556
        {"factor 2.5", 2.5f, 23, 100, 3556, "0E 00 00 00 00 64 00"},
        {"factor 2.5, one past", 2.5f, 23, 100, 3557, "0E 01 00 00 00 64 00"},
        // exactly one half rounds up: 2 x 0.25 x 1 + 0.5 = 1.0
        {"half", 1.0f, 2, 100, 300, "01 2E 00 00 00 64 00"},
        // A length above 255 puts its high byte last: 70000 units, 100000 steps is short
        {"length above 255", 4.0f, 70000, 5, 100000, "89 B2 00 00 00 02 01"},
        // Settings that give a length below 1 move with the shortest length, 1
        {"factor 0", 0.0f, 23, 100, 300, "01 2E 00 00 00 64 00"},
        {"factor 0, no steps", 0.0f, 23, 100, 0, "00 00 00 00 00 02 00"},
        {"negative factor", -4.0f, 23, 100, 300, "01 2E 00 00 00 64 00"},
        {"negative steps", 4.0f, -23, 100, 300, "01 2E 00 00 00 64 00"},
        {"steps INT_MIN", 4.0f, INT_MIN, 100, 200, "00 C8 00 00 00 02 00"},
        {"NaN", nan, 23, 100, 300, "01 2E 00 00 00 64 00"},
        {"-infinity", -inf, 23, 100, 300, "01 2E 00 00 00 64 00"},
        {"0 x infinity", inf, 0, 100, 300, "01 2E 00 00 00 64 00"},  // NaN in double precision
        // Beyond the int range the length is INT_MAX (its span wraps to 4294967042 steps)
        {"1e30", 1e30f, 23, 100, 10000, "27 5E 00 00 00 02 00"},
        {"infinity", inf, 23, 100, 10000, "27 5E 00 00 00 02 00"},
        {"steps INT_MAX", 4.0f, INT_MAX, 100, 10000, "27 5E 00 00 00 02 00"},
        {"span wraps in 32 bits", 1.0f, INT_MAX, 100, 254, "01 00 00 00 00 02 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpu_usb_set_step_to_mulse(&slot, c.factor);
        cpu_usb_set_horz_speedup_steps(&slot, c.horizontal_steps);
        EXPECT_EQ(block(1, c.speed, c.steps), c.block);
    }
}

TEST_F(MotionTest, VerticalMovesIgnoreTheSpeedUpSettings) {
    cpu_usb_set_vert_speedup_steps(&slot, 1);
    cpu_usb_set_horz_speedup_steps(&slot, 1);
    cpu_usb_set_step_to_mulse(&slot, 0.0f);
    EXPECT_EQ(block(0, 200, 15240), "3C 00 00 00 00 C8 00");
}

TEST_F(MotionTest, SettingsSurviveClosingAndReopening) {
    cpu_usb_set_step_to_mulse(&slot, 2.5f);
    close_usb_board(&slot);
    EXPECT_EQ(cpu_usb_set_horz_speedup_steps(&slot, 23), 1);  // setters ignore the slot
    slot = handle = open_usb_board_seiko();
    EXPECT_EQ(block(1, 100, 3557), "0E 01 00 00 00 64 00");
}

TEST_F(MotionTest, MotorControlByteKeepsTheOtherMotorAndClearsTheStops) {
    const std::vector<std::tuple<int32_t, int32_t, uint8_t, std::string>> cases = {
        {1, 1, 0xFF, "W 02 99"},  // keeps 0x19, sets 0x80 and the direction
        {1, 0, 0xFF, "W 02 89"},
        {1, 5, 0x66, "W 02 90"},  // stops and speed-down stops cleared
        {0, 1, 0xFF, "W 02 99"},
        {0, 0, 0xFF, "W 02 98"},
        {2, -1, 0x66, "W 02 09"},
        {2, 0, 0x90, "W 02 98"},
    };
    for (const auto& [type, dir, read, write] : cases) {
        SCOPED_TRACE(testing::Message() << "type " << type << " direction " << dir << " read " << int(read));
        EXPECT_EQ(move(type, 100, 100, dir, read).back(), write);
    }
}

TEST_F(MotionTest, OtherTypesDoNothingEvenOnAClosedSlot) {
    intptr_t closed = 0;
    for (int32_t type : {3, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(cpu_usb_motor_move(&slot, type, 100, 1000, 1), 1);
        EXPECT_EQ(cpu_usb_motor_move(&closed, type, 100, 1000, 1), 1);
        EXPECT_EQ(cpu_usb_motor_move(nullptr, type, 100, 1000, 1), 1);
    }
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(slot, handle);
}

TEST_F(MotionTest, AVerticalMoveWhoseSelectFailsSendsNoControlByte) {
    boardsim::fail_register(0xB8, 0x16, direction::write);
    expect_failed(cpu_usb_motor_move(&slot, 0, 200, 1000, 1));
    EXPECT_EQ(traffic(), (lines{"W 01 03 EE 00 00 00 0A 00", "W 16 00 !"}));
}

TEST_F(MotionTest, StopsWriteTheirMasks) {
    EXPECT_EQ(cpu_usb_motor_stop(&slot), 1);
    for (uint8_t read : {0x90, 0x00, 0xFF}) boardsim::script_read(0xB8, 0x02, {read});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu_usb_speed_down_stop(&slot), 1);
    EXPECT_EQ(traffic(), (lines{"W 02 44", "R 02/1", "W 02 B2", "R 02/1", "W 02 22", "R 02/1", "W 02 FF"}));
}

TEST_F(MotionTest, OriginUseChangesBitTwoAndClearsTheHighBitsWhenOff) {
    const std::vector<std::tuple<int32_t, uint8_t, std::string>> cases = {
        {0, 0xFF, "W 0D 0B"},  // the mask is 0x0B, not 0xFB
        {1, 0xF0, "W 0D F4"},
        {-7, 0x00, "W 0D 04"},
        {0, 0x04, "W 0D 00"},
        {INT_MIN, 0x0B, "W 0D 0F"},
    };
    for (const auto& [use, read, write] : cases) {
        SCOPED_TRACE(use);
        boardsim::clear_calls();
        boardsim::script_read(0xB8, 0x0D, {read});
        EXPECT_EQ(cpu_usb_set_origin_use(&slot, use), 1);
        EXPECT_EQ(traffic(), (lines{"R 0D/1", write}));
    }
}

TEST_F(MotionTest, CounterResetsAndReads) {
    boardsim::script_read(0xB8, 0x06, bytes("01 00 00 80"));
    boardsim::script_read(0xB8, 0x05, bytes("FF FF FF FF"));
    boardsim::script_read(0xB8, 0x20, bytes("10 27 00 00"));
    boardsim::script_read(0xB8, 0x22, bytes("AA"));  // a short reply fills only the low byte
    int32_t pulses = 0, steps = 0, vertical = 0, z = 0x11223344;
    EXPECT_EQ(cpu_usb_mulse_reset(&slot), 1);
    EXPECT_EQ(cpu_usb_steps_reset(&slot), 1);
    EXPECT_EQ(cpu_usb_get_mulse_count(&slot, &pulses), 1);
    EXPECT_EQ(cpu_usb_get_steps_count(&slot, &steps), 1);
    EXPECT_EQ(cpu_usb_get_vert_send_mulse(&slot, &vertical), 1);
    EXPECT_EQ(cpu_usb_get_zmotor_send_mulse(&slot, &z), 1);
    EXPECT_EQ(pulses, INT32_MIN + 1);
    EXPECT_EQ(steps, -1);
    EXPECT_EQ(vertical, 10000);
    EXPECT_EQ(z, 0x112233AA);  // read straight into the caller's int
    EXPECT_EQ(traffic(), (lines{"W 04 04", "W 04 02", "R 06/4", "R 05/4", "R 20/4", "R 22/4"}));
}

TEST_F(MotionTest, FailedCounterReadLeavesTheCallersInt) {
    int32_t count = 1234;
    boardsim::fail_call(1);
    expect_failed(cpu_usb_get_steps_count(&slot, &count));
    EXPECT_EQ(count, 1234);
}

TEST_F(MotionTest, MotionStatusBits) {
    struct status_case {
        uint8_t status;
        int32_t any, x, y, slowing, right, left;
    };
    const std::vector<status_case> cases = {
        {0x0A, 1, 1, 1, 0, 0, 0}, {0x04, 0, 0, 0, 1, 0, 0}, {0x02, 1, 0, 1, 0, 0, 0},
        {0x30, 0, 0, 0, 0, 1, 1}, {0xC1, 0, 0, 0, 0, 0, 0}, {0xFF, 1, 1, 1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.status));
        boardsim::set_register(0xB8, 0x03, {c.status});
        int32_t right = -1, left = -1;
        EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), c.any);
        EXPECT_EQ(cpu_usb_adjust_x_motor_move(&slot), c.x);
        EXPECT_EQ(cpu_usb_adjust_y_motor_move(&slot), c.y);
        EXPECT_EQ(cpu_usb_adjust_speed_down_motor_move(&slot), c.slowing);
        EXPECT_EQ(cpu_usb_get_right_singal(&slot, &right), c.right);
        EXPECT_EQ(cpu_usb_get_left_singal(&slot, &left), c.left);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(left, c.left);
    }
    EXPECT_EQ(slot, handle);
}

TEST_F(MotionTest, SignalReadFailureStoresNothingAndClosesTheBoard) {
    int32_t signal = 42;
    boardsim::fail_call(1);
    expect_failed(cpu_usb_get_right_singal(&slot, &signal));
    EXPECT_EQ(signal, 42);
    EXPECT_EQ(cpu_usb_adjust_x_motor_move(&slot), 0);
    EXPECT_EQ(boardsim::calls().size(), 1u);
}

TEST_F(MotionTest, SensorBitsAreReportedInverted) {
    const std::vector<std::tuple<uint8_t, int32_t, int32_t>> cases = {
        {0x80, 0, 1}, {0x04, 1, 0}, {0x00, 1, 1}, {0x84, 0, 0},
    };
    for (const auto& [sensors, paper_down, read_steps] : cases) {
        SCOPED_TRACE(int(sensors));
        boardsim::set_register(0xB8, 0x0B, {sensors});
        int32_t state = -1;
        EXPECT_EQ(cpu_usb_adjust_paper_down(&slot, &state), 1);  // 1 whatever the sensor reads
        EXPECT_EQ(state, paper_down);
        EXPECT_EQ(cpu_usb_get_singal_read_steps(&slot), read_steps);
    }
    int32_t state = 9;
    boardsim::fail_call(1);
    expect_failed(cpu_usb_adjust_paper_down(&slot, &state));
    EXPECT_EQ(state, 9);
}
