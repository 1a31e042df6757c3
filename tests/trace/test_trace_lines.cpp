// What the trace says about each call, on the simulated board: this program runs with
// BOARDLINK_TRACE set, so the library's start-up turned the trace on, and each test reads the lines
// its calls appended.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "board_fixture.h"
#include "trace_format.h"

namespace {

// The file's bytes from `offset` on.
std::string read_from(const std::string& path, std::size_t offset) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class TraceLinesTest : public boardtest::BoardTest {
protected:
    void SetUp() override {
        const char* path = std::getenv("BOARDLINK_TRACE");
        ASSERT_NE(path, nullptr) << "run with BOARDLINK_TRACE set";
        trace_path = path;
        BoardTest::SetUp();
        offset = read_from(trace_path, 0).size();
    }

    // The lines appended since the test began or the last call, without time and thread.
    std::vector<std::string> new_lines() {
        const std::string appended = read_from(trace_path, offset);
        offset += appended.size();
        std::istringstream text(appended);
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);) {
            EXPECT_TRUE(std::regex_match(line, boardtest::trace_line_grammar())) << line;
            const auto parts = boardtest::split_trace_line(line);
            result.push_back(parts.kind + "\t" + parts.rest);
        }
        return result;
    }

    std::string h() const {
        std::ostringstream text;
        text << "0x" << std::hex << std::uppercase << handle;
        return text.str();
    }

    std::string trace_path;
    std::size_t offset = 0;
};

TEST_F(TraceLinesTest, AMoveShowsItsArgumentsResultSlotAndEveryRequest) {
    boardsim::script_read(boardtest::kRegisterRequest, 0x02, {0x00});
    ASSERT_EQ(cpu_usb_motor_move(&slot, 1, 100, 10000, 1), 1);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_motor_move\t" + h() + ", 1, 100, 10000, 1\t1\t" + h(),
                               "driver\t222059\tB8\t0000\tW\t7\t17 3E 10 00 00 64 00\tok",
                               "driver\t222059\tB8\t0002\tR\t1\t00\tok",
                               "driver\t222059\tB8\t0002\tW\t1\t90\tok",
                           }));
}

TEST_F(TraceLinesTest, ArgumentsAreShownByWhatTheyAre) {
    const int32_t values[6] = {1, 2, 3, 4, 5, -6};
    int32_t count = 0;
    uint8_t mode = 0;
    boardsim::set_register(boardtest::kRegisterRequest, 0x0E, {0xB5});
    boardsim::set_register(boardtest::kRegisterRequest, 0x05, {0x10, 0x27, 0, 0});
    ASSERT_EQ(cpu_usb_set_step_to_mulse(&slot, 3.0000002f), 1);
    ASSERT_EQ(cpu_usb_set_step_to_mulse(&slot, 4.0f), 1);
    ASSERT_EQ(cpu_usb_set_step_to_mulse(&slot, NAN), 1);
    ASSERT_EQ(cpu_usb_set_step_to_mulse(&slot, 4.0f), 1);
    ASSERT_EQ(cpu_usb_set_printhead_param(&slot, values), 1);
    ASSERT_EQ(cpu_usb_get_steps_count(&slot, &count), 1);
    ASSERT_EQ(cpu_usb_get_machine_mode(&slot, &mode), 1);
    EXPECT_EQ(cpu_usb_get_port_version(), 20141107);
    EXPECT_EQ(cpu_usb_reset(nullptr, 1, 2), 1);
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "call\tcpu_usb_set_step_to_mulse\t" + h() + ", 3.0000002 (0x40400001)\t1\t" + h());
    EXPECT_EQ(lines[1], "call\tcpu_usb_set_step_to_mulse\t" + h() + ", 4 (0x40800000)\t1\t" + h());
    EXPECT_EQ(lines[2].substr(0, lines[2].find('(')), "call\tcpu_usb_set_step_to_mulse\t" + h() + ", nan ");
    EXPECT_EQ(lines[4], "call\tcpu_usb_set_printhead_param\t" + h() + ", [1 2 3 4 5 -6]\t1\t" + h());
    EXPECT_EQ(lines[5], "driver\t222059\tB8\t0012\tW\t18\t30 30 31 30 30 32 30 30 33 30 30 34 30 30 35 30 30 2A\tok");
    EXPECT_EQ(lines[6], "call\tcpu_usb_get_steps_count\t" + h() + ", ->10000\t1\t" + h());
    EXPECT_EQ(lines[8], "call\tcpu_usb_get_machine_mode\t" + h() + ", ->0xB5\t1\t" + h());
    EXPECT_EQ(lines[10], "call\tcpu_usb_get_port_version\t-\t20141107\t-");
    EXPECT_EQ(lines[11], "call\tcpu_usb_reset\tnull\t1\tnull");
}

TEST_F(TraceLinesTest, AFailureShowsTheFailedRequestAndTheClearedSlot) {
    boardsim::fail_register(boardtest::kRegisterRequest, 0x81, boardsim::direction::write);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_write_register\t" + h() + ", 129, 1\t0\t0x0",
                               "driver\t222059\tB8\t0081\tW\t1\t01\tfailed",
                               "call\tcpu_usb_write_register\t0x0, 129, 1\t0\t0x0",
                           }));
}

TEST_F(TraceLinesTest, AWaitOfTheSameReadsShowsOneLineWithItsCount) {
    for (int i = 0; i < 500; ++i) boardsim::script_read(boardtest::kRegisterRequest, 0x0A, {0x00});
    boardsim::script_read(boardtest::kRegisterRequest, 0x0A, {0x01});
    ASSERT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_get_fifo_prepare\t" + h() + "\t1\t" + h(),
                               "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx500",
                               "driver\t222059\tB8\t000A\tR\t1\t01\tok",
                               "driver\t222059\tB8\t0009\tW\t1\t01\tok",
                           }));
}

// Reads that alternate between 0 and a failure do not repeat; when their lines outgrow the
// call's buffer, the call line goes out first with "..." and a return line ends the call. The
// waits' lengths span more than one buffer's worth of lines, so one of them ends with the buffer
// all but full, and its return line must still be whole.
TEST_F(TraceLinesTest, AWaitTooLongForItsBufferEndsWithAReturnLine) {
    for (int reads = 400; reads < 560; ++reads) {
        SCOPED_TRACE(reads);
        for (int i = 0; i < reads; ++i) {
            if (i % 2 == 0) boardsim::fail_call(static_cast<uint64_t>(i + 1));
            else boardsim::script_read(boardtest::kRegisterRequest, 0x0A, {0x00});
        }
        boardsim::script_read(boardtest::kRegisterRequest, 0x0A, {0x01});
        ASSERT_EQ(cpu_usb_get_fifo_prepare(&slot), 1);
        const auto lines = new_lines();
        ASSERT_EQ(lines.size(), 1u + static_cast<std::size_t>(reads) + 2u + 1u);
        EXPECT_EQ(lines.front(), "call\tcpu_usb_get_fifo_prepare\t" + h() + "\t...\t...");
        EXPECT_EQ(lines[1], "driver\t222059\tB8\t000A\tR\t1\t-\tfailed");
        EXPECT_EQ(lines[2], "driver\t222059\tB8\t000A\tR\t1\t00\tok");
        ASSERT_EQ(lines.back(), "return\tcpu_usb_get_fifo_prepare\t-\t1\t" + h());
    }
}

}  // namespace
