// The simulator build of the library, as a host program uses it: only the exports, with the
// board's settings and trace file given through the environment (tests/simulator/virtual.ini,
// virtual time of 1 ms a request). Every wait below is therefore a count of requests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "boardlink.h"
#include "trace_format.h"

namespace {

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        slot = open_usb_board_seiko();
        ASSERT_NE(slot, 0);
        ASSERT_EQ(cpu_usb_steps_reset(&slot), 1);
        ASSERT_EQ(cpu_usb_mulse_reset(&slot), 1);
    }
    void TearDown() override { close_usb_board(&slot); }

    // Polls `still` until it gives 0; returns how many polls that took (each is one request,
    // 1 ms of the board's time), or -1 when it never ended.
    template <typename Poll>
    int polls_until_clear(Poll still, int most = 100000) {
        for (int polls = 1; polls <= most; ++polls) {
            if (still() == 0) return polls;
            if (slot == 0) return -1;
        }
        return -1;
    }

    int32_t count(int32_t (*reader)(intptr_t*, int32_t*) noexcept) {
        int32_t value = 0;
        EXPECT_EQ(reader(&slot, &value), 1);
        return value;
    }

    uint8_t byte(int32_t reg) {
        uint8_t value = 0;
        EXPECT_EQ(cpu_usb_read_register(&slot, reg, &value), 1);
        return value;
    }

    intptr_t slot = 0;
};

TEST_F(SimulatorTest, AMoveIsWaitedToItsEndThroughTheStatusExports) {
    // 10000 steps at speed 100 take one second of the board's time.
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 100, 10000, 1), 1);
    EXPECT_EQ(cpu_usb_adjust_x_motor_move(&slot), 1);
    EXPECT_EQ(cpu_usb_adjust_y_motor_move(&slot), 0);
    const int32_t halfway = count(cpu_usb_get_steps_count);
    EXPECT_GT(halfway, 0);
    EXPECT_LT(halfway, 10000);
    const int polls = polls_until_clear([&] { return cpu_usb_adjust_motor_move(&slot); });
    EXPECT_GE(polls, 990);
    EXPECT_LE(polls, 1000);
    EXPECT_EQ(count(cpu_usb_get_steps_count), 10000);
    EXPECT_EQ(count(cpu_usb_get_mulse_count), 40000);
    EXPECT_EQ(byte(0x02) & 0x90, 0x10);  // the move bit is down again, the direction stays
}

TEST_F(SimulatorTest, AReverseMoveCountsDown) {
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 100, 1000, 0), 1);
    ASSERT_GT(polls_until_clear([&] { return cpu_usb_adjust_x_motor_move(&slot); }), 0);
    EXPECT_EQ(count(cpu_usb_get_steps_count), -1000);
}

TEST_F(SimulatorTest, VerticalMovesCountTheirSentPulsesBySelect) {
    const int32_t vertical = count(cpu_usb_get_vert_send_mulse);
    const int32_t z = count(cpu_usb_get_zmotor_send_mulse);
    ASSERT_EQ(cpu_usb_motor_move(&slot, 0, 200, 20000, 1), 1);
    EXPECT_EQ(cpu_usb_adjust_y_motor_move(&slot), 1);
    ASSERT_GT(polls_until_clear([&] { return cpu_usb_adjust_y_motor_move(&slot); }), 0);
    ASSERT_EQ(cpu_usb_motor_move(&slot, 2, 200, 500, 1), 1);
    ASSERT_GT(polls_until_clear([&] { return cpu_usb_adjust_motor_move(&slot); }), 0);
    EXPECT_EQ(count(cpu_usb_get_vert_send_mulse) - vertical, 20000);
    EXPECT_EQ(count(cpu_usb_get_zmotor_send_mulse) - z, 500);
}

TEST_F(SimulatorTest, StopEndsAMoveWhereItIs) {
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 100, 100000, 1), 1);
    for (int i = 0; i < 100; ++i) cpu_usb_adjust_motor_move(&slot);
    ASSERT_EQ(cpu_usb_motor_stop(&slot), 1);
    EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
    const int32_t steps = count(cpu_usb_get_steps_count);
    EXPECT_GT(steps, 500);
    EXPECT_LT(steps, 2000);
}

TEST_F(SimulatorTest, SpeedDownStopSlowsForAWhileThenEnds) {
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 100, 100000, 1), 1);
    ASSERT_EQ(cpu_usb_speed_down_stop(&slot), 1);
    EXPECT_EQ(cpu_usb_adjust_speed_down_motor_move(&slot), 1);
    const int polls = polls_until_clear([&] { return cpu_usb_adjust_motor_move(&slot); });
    EXPECT_GE(polls, 10);
    EXPECT_LE(polls, 20);
    EXPECT_EQ(cpu_usb_adjust_speed_down_motor_move(&slot), 0);
}

TEST_F(SimulatorTest, APrintPassRunsThroughTheFifoWaitDmaAndCopy) {
    int32_t pages = 0, prints = 0;
    ASSERT_EQ(cpu_usb_get_page_num(&slot, &pages), 1);
    ASSERT_EQ(cpu_usb_get_print_num(&slot, &prints), 1);
    const std::vector<uint8_t> image(4096, 0xA5);
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(cpu_usb_reset_fifo(&slot), 1);
        ASSERT_EQ(cpu_usb_set_pic_begin(&slot, 0), 1);
        ASSERT_EQ(cpu_usb_set_pic_end(&slot, 4096), 1);
        ASSERT_EQ(cpu_usb_set_pic_length(&slot, 4096), 1);
        ASSERT_EQ(cpu_usb_set_blank_on(&slot, 0), 1);
        ASSERT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);  // prepared 5 ms after the reset
        ASSERT_EQ(cpu_usb_board_dma_begin(&slot), 1);
        ASSERT_EQ(cpu_usb_copy_buf_to_board(&slot, image.data(), static_cast<int32_t>(image.size())), 1);
        ASSERT_EQ(cpu_usb_board_dma_end(&slot), 1);
    }
    const auto* buffer = reinterpret_cast<const uint8_t*>(cpu_usb_get_buf_to_board(&slot));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + image.size()), image);
    int32_t pages_after = 0, prints_after = 0;
    ASSERT_EQ(cpu_usb_get_page_num(&slot, &pages_after), 1);
    ASSERT_EQ(cpu_usb_get_print_num(&slot, &prints_after), 1);
    EXPECT_EQ(pages_after - pages, 2);
    EXPECT_EQ(prints_after - prints, 2);
}

TEST_F(SimulatorTest, TheFifoIsNotPreparedRightAfterAReset) {
    ASSERT_EQ(cpu_usb_reset_fifo(&slot), 1);
    EXPECT_EQ(byte(0x0A), 0);
    const int polls = polls_until_clear([&] { return byte(0x0A) == 0 ? 1 : 0; });
    EXPECT_GE(polls, 4);
    EXPECT_LE(polls, 6);
}

TEST_F(SimulatorTest, CleaningReportsBusyForAWhile) {
    uint8_t busy = 0;
    ASSERT_EQ(cpu_usb_hj_set_printer_clean(&slot, 1), 1);
    ASSERT_EQ(cpu_usb_hj_get_printer_clean_busy(&slot, &busy), 1);
    EXPECT_EQ(busy, 1);
    const int polls = polls_until_clear([&] {
        cpu_usb_hj_get_printer_clean_busy(&slot, &busy);
        return busy;
    });
    EXPECT_GE(polls, 8);
    EXPECT_LE(polls, 11);

    ASSERT_EQ(cpu_usb_set_cizhuangji_clean(&slot, 0), 1);
    ASSERT_EQ(cpu_usb_set_cizhuangji_clean(&slot, 1), 1);
    EXPECT_EQ(cpu_usb_get_cizhuangji_clean_busy(&slot), 1);
    EXPECT_GT(polls_until_clear([&] { return cpu_usb_get_cizhuangji_clean_busy(&slot); }), 5);
    EXPECT_EQ(byte(0x0C) & 0x01, 0x01);  // the outputs keep the cleaning bit
}

TEST_F(SimulatorTest, PrintheadBlocksReadAsPlausibleDigitTriples) {
    int32_t temperatures[6] = {}, pressures[12] = {};
    ASSERT_EQ(cpu_usb_get_printhead_tempreture(&slot, temperatures), 1);
    ASSERT_EQ(cpu_usb_get_printhead_pressure_12(&slot, pressures), 1);
    EXPECT_EQ(std::vector<int32_t>(temperatures, temperatures + 6), (std::vector<int32_t>{45, 46, 47, 45, 46, 47}));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(pressures[i], 98 + i % 2);

    int32_t setpoints[24];
    for (int i = 0; i < 24; ++i) setpoints[i] = 60 + i;
    ASSERT_EQ(cpu_usb_set_printhead_tempreture(&slot, setpoints), 1);
    int32_t reached[24] = {};
    ASSERT_EQ(cpu_usb_get_printhead_tempreture_24(&slot, reached), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(reached[i], 60 + i);
    for (int i = 16; i < 24; ++i) EXPECT_EQ(reached[i], 0);  // beyond the 48 bytes a request carries

    const int32_t params[6] = {1, 22, 333, 0, 999, 5};
    int32_t back[6] = {};
    ASSERT_EQ(cpu_usb_set_printhead_param(&slot, params), 1);
    ASSERT_EQ(cpu_usb_get_printhead_param(&slot, back), 1);
    EXPECT_EQ(std::vector<int32_t>(back, back + 6), std::vector<int32_t>(params, params + 6));
}

TEST_F(SimulatorTest, MachineModeAndKeyStateComeFromTheSettings) {
    uint8_t mode = 0, language = 0, length = 0, exchange = 0, version = 0, keys = 0, ready = 0;
    ASSERT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
    ASSERT_EQ(cpu_usb_get_language_mode(&slot, &language), 1);
    ASSERT_EQ(cpu_usb_get_board_machine_length(&slot, &length), 1);
    ASSERT_EQ(cpu_usb_get_board_picbegin_picend_change(&slot, &exchange), 1);
    ASSERT_EQ(cpu_usb_get_board_machine_version(&slot, &version), 1);
    ASSERT_EQ(cpu_usb_get_printer_ready(&slot, &ready), 1);
    EXPECT_EQ(mode, 0xB5);
    EXPECT_EQ(language, 1);
    EXPECT_EQ(length, 1);
    EXPECT_EQ(exchange, 1);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(ready, 1);
    EXPECT_NE(cpu_usb_adjust_device_in(&slot), 0);
    ASSERT_EQ(cpu_usb_set_928_print_mode(&slot, 7), 1);  // register 0x0E as written is another value
    ASSERT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
    EXPECT_EQ(mode, 0xB5);

    ASSERT_EQ(cpu_usb_get_key_state(&slot, &keys), 1);
    EXPECT_EQ(keys, 0x03);
    ASSERT_EQ(cpu_usb_set_reset_key_state(&slot), 1);
    ASSERT_EQ(cpu_usb_get_key_state(&slot, &keys), 1);
    EXPECT_EQ(keys, 0x00);
}

TEST_F(SimulatorTest, RegistersKeepWhatIsWritten) {
    EXPECT_EQ(byte(0x30), 0x5A);  // an initial register of the setting file
    ASSERT_EQ(cpu_usb_write_register(&slot, 0x31, 0x1C7), 1);
    EXPECT_EQ(byte(0x31), 0xC7);
    ASSERT_EQ(cpu_usb_set_pump3(&slot, 1), 1);
    EXPECT_EQ(byte(0x0C), 0x82);
    ASSERT_EQ(cpu_usb_set_uv_lamp_high_Left(&slot, 2), 1);
    ASSERT_EQ(cpu_usb_set_uv_lamp_high_right(&slot, 1), 1);
    EXPECT_EQ(byte(0x17), 0x60);
    ASSERT_EQ(cpu_usb_set_origin_use(&slot, 1), 1);
    EXPECT_EQ(byte(0x0D) & 0x04, 0x04);

    const uint8_t sent[5] = {1, 2, 3, 4, 5};
    uint8_t back[5] = {};
    ASSERT_EQ(cpu_usb_test_write_register(&slot, 0x105, 5, sent), 1);
    ASSERT_EQ(cpu_usb_test_read_register(&slot, 0x105, 5, back), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(sent, sent + 5));
    ASSERT_EQ(cpu_usb_set_address_param(&slot, 9, 2, sent), 1);
    ASSERT_EQ(cpu_usb_get_address_param(&slot, 9, 2, back), 1);
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[1], 2);
}

// The library's trace: a line per export call and, under it, a line per driver call it made.
TEST_F(SimulatorTest, TheTraceFileRecordsEveryExportAndDriverCall) {
    const char* path = std::getenv("BOARDLINK_TRACE");
    ASSERT_NE(path, nullptr);
    std::ifstream before(path);
    std::stringstream seen;
    seen << before.rdbuf();
    const std::size_t offset = seen.str().size();

    ASSERT_EQ(cpu_usb_write_register(&slot, 0x81, 300), 1);
    ASSERT_EQ(cpu_usb_set_pic_length(&slot, 1000), 1);
    uint8_t mode = 0;
    ASSERT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
    ASSERT_EQ(cpu_usb_board_dma_begin(&slot), 1);
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_write_register(&closed, 1, 1), 0);  // a closed slot sends nothing

    std::ifstream after(path);
    std::stringstream all;
    all << after.rdbuf();
    std::istringstream fresh(all.str().substr(offset));
    std::vector<std::string> lines;
    for (std::string line; std::getline(fresh, line);) lines.push_back(line);
    std::ostringstream handle;
    handle << "0x" << std::hex << std::uppercase << slot;
    const std::string h = handle.str();
    const std::vector<std::string> expected = {
        "call\tcpu_usb_write_register\t" + h + ", 129, 300\t1\t" + h,
        "driver\t222059\tB8\t0081\tW\t1\t2C\tok",
        "call\tcpu_usb_set_pic_length\t" + h + ", 1000\t1\t" + h,
        "driver\t222059\tB8\t0017\tW\t10\tE8 03 D0 07 B8 0B A0 0F 88 13\tok",
        "call\tcpu_usb_get_machine_mode\t" + h + ", ->0xB5\t1\t" + h,
        "driver\t222059\tB8\t000E\tR\t1\tB5\tok",
        "call\tcpu_usb_board_dma_begin\t" + h + "\t1\t" + h,
        "driver\t22208C\t-\t-\t-\t4\t00 00 00 00\tok",
        "call\tcpu_usb_write_register\t0x0, 1, 1\t0\t0x0\tslot-closed",
    };
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], boardtest::trace_line_grammar())) << lines[i];
        const boardtest::trace_line parts = boardtest::split_trace_line(lines[i]);
        EXPECT_EQ(parts.kind + "\t" + boardtest::without_times(parts.rest), expected[i]);
        if (parts.kind == "call") {
            EXPECT_GE(boardtest::trace_duration_us(lines[i]), 0) << lines[i];
        }
    }
}

// Without a setting file: the default board on the real clock. The move ends, and no sooner than
// its time: the first poll that finds it ended comes at least that long after it began (a bound
// the machine's speed cannot break); the wait gives up only after a minute.
TEST(SimulatorDefaultsTest, TheDefaultBoardMovesInRealTime) {
    intptr_t slot = open_usb_board_seiko();
    ASSERT_NE(slot, 0);
    uint8_t mode = 0xFF;
    ASSERT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
    EXPECT_EQ(mode, 0x00);
    // 2540 steps: 10 units at 10 x 255 / 23 = 110, 11000 steps a second, about 0.23 s.
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 255, 2540, 1), 1);
    const auto give_up = began + std::chrono::seconds(60);
    while (cpu_usb_adjust_motor_move(&slot) != 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0) << "the move did not end within a minute";
    EXPECT_GE(ended - began, std::chrono::milliseconds(200));
    EXPECT_NE(slot, 0);
    close_usb_board(&slot);
}

}  // namespace
