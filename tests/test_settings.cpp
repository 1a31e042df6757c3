// Machine settings: the bytes each setter sends, the output bit mask, time speed and speed-control
// tables, the two-request exports stopping at their first failure, and time speed 0.
#include <climits>

#include "board_fixture.h"

using namespace boardtest;
using boardsim::direction;

namespace {

using setter = int32_t (*)(intptr_t*, int32_t);

// Calls `set` once per argument and gives the line each call sent.
std::vector<std::string> lines_for(intptr_t* slot, setter set, const std::vector<int32_t>& arguments) {
    std::vector<std::string> lines;
    for (int32_t argument : arguments) {
        boardsim::clear_calls();
        EXPECT_EQ(set(slot, argument), 1) << argument;
        const auto sent = traffic();
        lines.push_back(sent.size() == 1 ? sent[0] : std::to_string(sent.size()) + " calls");
    }
    return lines;
}

}  // namespace

using SettingsTest = BoardTest;

TEST_F(SettingsTest, OutputBitMaskUsesTheLowFiveBitsWithinOneByte) {
    EXPECT_EQ(lines_for(&slot, cpu_usb_set_low_bits, {0, 3, 7, 8, 31, 32, 39, -1, -25, -32, INT_MIN, INT_MAX}),
              (std::vector<std::string>{"W 0C 01", "W 0C 08", "W 0C 80", "W 0C 00", "W 0C 00", "W 0C 01", "W 0C 80",
                                        "W 0C 00", "W 0C 80", "W 0C 01", "W 0C 01", "W 0C 00"}));
}

TEST_F(SettingsTest, TimeSpeedIs406435DividedByTheArgumentTowardZero) {
    EXPECT_EQ(lines_for(&slot, cpu_usb_set_time_speed,
                        {1, 2, 3, 100, 406435, 406436, INT_MAX, -1, -3, -406435, -406436, INT_MIN}),
              (std::vector<std::string>{
                  "W 14 A3 33 06 00",  // 406435
                  "W 14 D1 19 03 00",  // 203217
                  "W 14 36 11 02 00",  // 135478
                  "W 14 E0 0F 00 00",  // 4064
                  "W 14 01 00 00 00", "W 14 00 00 00 00", "W 14 00 00 00 00",
                  "W 14 5D CC F9 FF",  // -406435
                  "W 14 CA EE FD FF",  // -135478
                  "W 14 FF FF FF FF", "W 14 00 00 00 00", "W 14 00 00 00 00"}));
}

// 0 has no quotient: the board keeps the time speed it has and the link stays open, and the 0
// tells the host that nothing was set.
TEST_F(SettingsTest, TimeSpeedZeroSendsNothingAndKeepsTheBoardOpen) {
    EXPECT_EQ(cpu_usb_set_time_speed(&slot, 0), 0);
    EXPECT_EQ(slot, handle);
    EXPECT_EQ(closes(), 0u);
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(cpu_usb_set_time_speed(&slot, 5), 1);
    EXPECT_EQ(traffic(), std::vector<std::string>{"W 14 87 3D 01 00"});  // 81287
}

TEST_F(SettingsTest, SpeedControlFlagIsTheInverseOfTheWholeArgument) {
    EXPECT_EQ(lines_for(&slot, cpu_usb_set_speed_control, {0, 1, -1, 256, INT_MIN}),
              (std::vector<std::string>{"W 13 01", "W 13 00", "W 13 00", "W 13 00", "W 13 00"}));
}

TEST_F(SettingsTest, EachSetterSendsItsRegisterAndItsPartOfTheArgument) {
    const struct {
        const char* name;
        setter set;
        int32_t argument;
        const char* line;
    } cases[] = {
        {"flash frequency", cpu_usb_set_flash_freq, 260, "W 15 04 01 00 00"},
        {"flash frequency negative", cpu_usb_set_flash_freq, -2, "W 15 FE FF FF FF"},
        {"light count", cpu_usb_set_light_num, 300, "W 18 2C"},
        {"light distance", cpu_usb_set_light_distance, 70000, "W 19 70 11"},
        {"light distance negative", cpu_usb_set_light_distance, -2, "W 19 FE FF"},
        {"print resolution", cpu_usb_set_928_print_dpi, 0x2D0, "W 0D D0"},
        {"print mode", cpu_usb_set_928_print_mode, 0x103, "W 0E 03"},
        {"machine type", cpu_usb_set_928_machine_type, -1, "W 18 FF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lines_for(&slot, c.set, {c.argument}), std::vector<std::string>{c.line});
    }
    EXPECT_EQ(slot, handle);
}

TEST_F(SettingsTest, UvDistancePairsWriteFirstThenSecond) {
    EXPECT_EQ(cpu_usb_set_UV1_distance(&slot, 1000, -1), 1);
    EXPECT_EQ(cpu_usb_set_UV2_distance(&slot, 0x01020304, INT_MIN), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 1A E8 03 00 00", "W 1B FF FF FF FF", "W 1C 04 03 02 01",
                                                   "W 1D 00 00 00 80"}));
}

TEST_F(SettingsTest, FreqNumWritesTheLowByteAndReadsItBackWithoutPassingItOn) {
    boardsim::script_read(kRegisterRequest, 0x0D, {0xEE});
    EXPECT_EQ(cpu_usb_get_freq_num(&slot, 0x1234), 1);
    EXPECT_EQ(traffic(), (std::vector<std::string>{"W 0D 34", "R 0D/1"}));
}

// The second request goes out only after the first succeeded; a failure of either closes the
// board and undoes nothing.
TEST_F(SettingsTest, TwoRequestExportsStopAtTheFirstFailure) {
    const struct {
        const char* name;
        int32_t (*call)(intptr_t*);
        uint64_t failing;  // which of the export's calls fails
        std::vector<std::string> lines;
    } cases[] = {
        {"UV1 first", [](intptr_t* s) { return cpu_usb_set_UV1_distance(s, 1, 2); }, 1, {"W 1A 01 00 00 00 !"}},
        {"UV1 second", [](intptr_t* s) { return cpu_usb_set_UV1_distance(s, 1, 2); }, 2,
         {"W 1A 01 00 00 00", "W 1B 02 00 00 00 !"}},
        {"UV2 first", [](intptr_t* s) { return cpu_usb_set_UV2_distance(s, 3, 4); }, 1, {"W 1C 03 00 00 00 !"}},
        {"UV2 second", [](intptr_t* s) { return cpu_usb_set_UV2_distance(s, 3, 4); }, 2,
         {"W 1C 03 00 00 00", "W 1D 04 00 00 00 !"}},
        {"freq write", [](intptr_t* s) { return cpu_usb_get_freq_num(s, 9); }, 1, {"W 0D 09 !"}},
        {"freq read", [](intptr_t* s) { return cpu_usb_get_freq_num(s, 9); }, 2, {"W 0D 09", "R 0D/1 !"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_board();
        boardsim::fail_call(c.failing);
        expect_failed(c.call(&slot));
        EXPECT_EQ(traffic(), c.lines);
    }
}

TEST_F(SettingsTest, SettersOnAClosedSlotSendNothing) {
    boardsim::fail_call(1);
    expect_failed(cpu_usb_set_flash_freq(&slot, 1));
    boardsim::clear_calls();
    EXPECT_EQ(cpu_usb_set_low_bits(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_set_time_speed(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_set_UV1_distance(&slot, 1, 2), 0);
    EXPECT_EQ(cpu_usb_get_freq_num(&slot, 1), 0);
    EXPECT_EQ(cpu_usb_set_928_print_mode(nullptr, 1), 0);
    EXPECT_TRUE(boardsim::calls().empty());
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(closes(), 1u);
}
