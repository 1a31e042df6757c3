// What the trace says about each call, on the simulated board: this program runs with
// BOARDLINK_TRACE set, so the library's start-up turned the trace on, and each test reads the lines
// its calls appended.
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "board_fixture.h"
#include "platform.h"
#include "trace.h"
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

// Every write of the trace file and every report, on whatever thread, is checked: none may happen
// while that thread holds the request lock, where a slow file would stall every thread's requests.
std::atomic<int> writes_under_lock{0};
std::atomic<int> writes{0};

void watch_write() noexcept {
    writes.fetch_add(1);
    if (boardlink::platform::request_lock_held_by_caller()) writes_under_lock.fetch_add(1);
}

class TraceLinesTest : public boardtest::BoardTest {
protected:
    void SetUp() override {
        const char* path = std::getenv("BOARDLINK_TRACE");
        ASSERT_NE(path, nullptr) << "run with BOARDLINK_TRACE set";
        ASSERT_TRUE(boardlink::trace::on());
        trace_path = path;
        boardlink::trace::write_watch = watch_write;
        BoardTest::SetUp();
        offset = read_from(trace_path, 0).size();
    }

    void TearDown() override {
        EXPECT_EQ(writes_under_lock.exchange(0), 0) << "the trace wrote while holding the request lock";
        boardlink::trace::write_watch = nullptr;
    }

    // The lines appended since the test began or the last call, without time and thread, and
    // without the durations and a run's last time, which vary from run to run (whole_lines keeps
    // them whole). A repeat line before the first call line ends a run of calls read before.
    std::vector<std::string> new_lines() {
        const std::string appended = read_from(trace_path, offset);
        offset += appended.size();
        std::istringstream text(appended);
        std::vector<std::string> result;
        whole_lines.clear();
        for (std::string line; std::getline(text, line);) {
            EXPECT_TRUE(std::regex_match(line, boardtest::trace_line_grammar())) << line;
            whole_lines.push_back(line);
            const auto parts = boardtest::split_trace_line(line);
            if (parts.kind == "repeat" && result.empty()) continue;
            result.push_back(parts.kind + "\t" + boardtest::without_times(parts.rest));
        }
        return result;
    }

    std::string h() const {
        std::ostringstream text;
        text << "0x" << std::hex << std::uppercase << handle;
        return text.str();
    }

    static std::string address(const void* pointer) {
        std::ostringstream text;
        text << "0x" << std::hex << std::uppercase << reinterpret_cast<uintptr_t>(pointer);
        return text.str();
    }

    std::string trace_path;
    std::size_t offset = 0;
    std::vector<std::string> whole_lines;  // the lines new_lines() read last, as written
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
    // The factor's setter never reads the slot, so neither does the trace: "-".
    EXPECT_EQ(lines[0], "call\tcpu_usb_set_step_to_mulse\t-, 3.0000002 (0x40400001)\t1\t-");
    EXPECT_EQ(lines[1], "call\tcpu_usb_set_step_to_mulse\t-, 4 (0x40800000)\t1\t-");
    EXPECT_EQ(lines[2].substr(0, lines[2].find('(')), "call\tcpu_usb_set_step_to_mulse\t-, nan ");
    EXPECT_EQ(lines[4], "call\tcpu_usb_set_printhead_param\t" + h() + ", [1 2 3 4 5 -6]\t1\t" + h());
    EXPECT_EQ(lines[5], "driver\t222059\tB8\t0012\tW\t18\t30 30 31 30 30 32 30 30 33 30 30 34 30 30 35 30 30 2A\tok");
    EXPECT_EQ(lines[6], "call\tcpu_usb_get_steps_count\t" + h() + ", ->10000\t1\t" + h());
    EXPECT_EQ(lines[8], "call\tcpu_usb_get_machine_mode\t" + h() + ", ->0xB5\t1\t" + h());
    EXPECT_EQ(lines[10], "call\tcpu_usb_get_port_version\t-\t20141107\t-");
    EXPECT_EQ(lines[11], "call\tcpu_usb_reset\t-\t1\t-");
}

TEST_F(TraceLinesTest, AFailureShowsTheFailedRequestAndTheClearedSlot) {
    boardsim::fail_register(boardtest::kRegisterRequest, 0x81, boardsim::direction::write);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_write_register\t" + h() + ", 129, 1\t0\t0x0\tdriver-refused 31",
                               "driver\t222059\tB8\t0081\tW\t1\t01\tfailed",
                               "call\tcpu_usb_write_register\t0x0, 129, 1\t0\t0x0\tslot-closed",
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

// The count in each repeat line of `lines` (as new_lines() gives them), summed.
long repeats_in(const std::vector<std::string>& lines) {
    long sum = 0;
    for (const std::string& line : lines)
        if (line.rfind("repeat\t", 0) == 0) sum += std::stol(line.substr(7));
    return sum;
}

// A host that polls: the first call is written whole, the rest are counted in repeat lines, which
// the next different call ends. A call between two alike ones ends the run; so does one that
// returns something else.
TEST_F(TraceLinesTest, IdenticalCallsInARowAreCountedInRepeatLines) {
    boardsim::set_register(boardtest::kRegisterRequest, 0x03, {0x0A});
    const std::string poll = "call\tcpu_usb_adjust_motor_move\t" + h() + "\t1\t" + h();
    const std::string read = "driver\t222059\tB8\t0003\tR\t1\t0A\tok";
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 1);
    ASSERT_EQ(cpu_usb_adjust_x_motor_move(&slot), 1);
    auto lines = new_lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], poll);
    EXPECT_EQ(lines[1], read);
    EXPECT_EQ(lines[lines.size() - 2], "call\tcpu_usb_adjust_x_motor_move\t" + h() + "\t1\t" + h());
    EXPECT_EQ(repeats_in(lines), 999);
    // Only repeat lines between the first call and the different one; each counts from its first
    // call's time to its own, no earlier.
    for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("repeat\t", 0), 0u) << lines[i];
        const std::string& whole = whole_lines[i];
        EXPECT_LE(whole.substr(whole.find("\trepeat\t") + 8).substr(whole.substr(whole.find("\trepeat\t") + 8).find('\t') + 1, 27),
                  whole.substr(0, 27))
            << whole;
    }

    // A, A, B, A, then A returning something else.
    new_lines();
    ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 1);
    ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 1);
    ASSERT_EQ(cpu_usb_adjust_x_motor_move(&slot), 1);
    ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 1);
    boardsim::set_register(boardtest::kRegisterRequest, 0x03, {0x00});
    ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
    ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
    ASSERT_EQ(cpu_usb_adjust_x_motor_move(&slot), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               poll, read, "repeat\t1",
                               "call\tcpu_usb_adjust_x_motor_move\t" + h() + "\t1\t" + h(), read,
                               poll, read,
                               "call\tcpu_usb_adjust_motor_move\t" + h() + "\t0\t" + h(),
                               "driver\t222059\tB8\t0003\tR\t1\t00\tok", "repeat\t1",
                               "call\tcpu_usb_adjust_x_motor_move\t" + h() + "\t0\t" + h(),
                               "driver\t222059\tB8\t0003\tR\t1\t00\tok",
                           }));
}

// A call that failed is written each time, never folded.
TEST_F(TraceLinesTest, FailedCallsAreNeverFolded) {
    intptr_t closed = 0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu_usb_adjust_motor_move(&closed), 0);
    boardsim::fail_register(boardtest::kRegisterRequest, 0x03, boardsim::direction::read);
    for (int i = 0; i < 2; ++i) {
        slot = open_usb_board_seiko();
        new_lines();
        EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
        const auto lines = new_lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].find("driver-refused"), lines[0].size() - 17) << lines[0];
    }
    const std::string closed_call = "call\tcpu_usb_adjust_motor_move\t0x0\t0\t0x0\tslot-closed";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(cpu_usb_adjust_motor_move(&closed), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{closed_call, closed_call, closed_call}));
}

// Two threads polling at once: each has its own run, counted in repeat lines of its own.
TEST_F(TraceLinesTest, EachThreadHasItsOwnRun) {
    boardsim::set_register(boardtest::kRegisterRequest, 0x03, {0x0A});
    constexpr int kPolls = 300;
    intptr_t slots[2] = {open_usb_board_seiko(), open_usb_board_seiko()};
    new_lines();
    std::vector<std::thread> threads;
    for (intptr_t& s : slots)
        threads.emplace_back([&s] {
            for (int i = 0; i < kPolls; ++i) cpu_usb_adjust_motor_move(&s);
            cpu_usb_adjust_x_motor_move(&s);  // ends the run
        });
    for (auto& t : threads) t.join();
    new_lines();
    std::map<std::string, std::pair<int, long>> by_thread;  // calls written whole, calls repeated
    for (const std::string& line : whole_lines) {
        const auto parts = boardtest::split_trace_line(line);
        if (parts.kind == "call" && parts.rest.rfind("cpu_usb_adjust_motor_move\t", 0) == 0) ++by_thread[parts.thread].first;
        if (parts.kind == "repeat") by_thread[parts.thread].second += std::stol(parts.rest);
    }
    ASSERT_EQ(by_thread.size(), 2u);
    for (const auto& [thread, counts] : by_thread) {
        EXPECT_EQ(counts.first, 1) << thread;
        EXPECT_EQ(counts.second, kPolls - 1) << thread;
    }
    for (intptr_t& s : slots) close_usb_board(&s);
}

// A run that goes on has a repeat line once a second: here the board's clock, which the board
// moves 300 ms a request, says when; the run's end then adds what is left.
TEST_F(TraceLinesTest, ALongRunHasARepeatLineEachSecond) {
    boardsim::set_register(boardtest::kRegisterRequest, 0x03, {0x0A});
    boardsim::set_request_cost_us(300'000);
    for (int i = 0; i < 11; ++i) ASSERT_EQ(cpu_usb_adjust_motor_move(&slot), 1);
    const auto during = new_lines();
    ASSERT_EQ(during.size(), 4u);
    // Calls start 0.3 s apart: the fifth (1.2 s after the first) and the ninth (2.4 s) write.
    EXPECT_EQ(during[2], "repeat\t4");
    EXPECT_EQ(during[3], "repeat\t4");
    EXPECT_EQ(boardtest::trace_duration_us(whole_lines[2]), 1'200'000);  // four calls of 300 ms each
    ASSERT_EQ(cpu_usb_adjust_x_motor_move(&slot), 1);
    const auto after = new_lines();  // the repeat line it begins with is in whole_lines only
    ASSERT_EQ(after.size(), 2u);
    ASSERT_EQ(whole_lines.size(), 3u);
    EXPECT_EQ(boardtest::split_trace_line(whole_lines[0]).kind, "repeat");
    EXPECT_EQ(boardtest::split_trace_line(whole_lines[0]).rest.substr(0, 2), "2\t");
    EXPECT_EQ(boardtest::trace_duration_us(whole_lines[0]), 600'000);
}

// How long a call took and why it returned 0. A FIFO that never prepares ends its wait at the time
// limit: the call shows that reason and the board time the wait took, and its run of reads shows
// when the last of them was, not before the first. A refused request shows the system's error code.
// A 0 that is no failure (a clear status bit) shows no reason. boardlink_last_failure() answers as
// it would with the trace off: the trace neither adds to it nor wipes it.
TEST_F(TraceLinesTest, ACallShowsHowLongItTookAndWhyItReturnedZero) {
    boardsim::set_request_cost_us(10'000);  // each read takes 10 ms of the board's clock
    boardsim::set_register(boardtest::kRegisterRequest, 0x0A, {0x00});
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 0);
    auto lines = new_lines();
    uint32_t error = 99;
    EXPECT_EQ(boardlink_last_failure(&error), BOARDLINK_FAILURE_FIFO_TIME_LIMIT);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "call\tcpu_usb_get_fifo_prepare\t" + h() + "\t0\t0x0\tfifo-time-limit");
    EXPECT_EQ(lines[1], "driver\t222059\tB8\t000A\tR\t1\t00\tok\tx2000");
    const long long waited = boardtest::trace_duration_us(whole_lines[0]);
    EXPECT_GE(waited, BOARDLINK_FIFO_WAIT_LIMIT_MS * 1000LL);
    EXPECT_LE(waited, BOARDLINK_FIFO_WAIT_LIMIT_MS * 1000LL + 20'000);
    // The run's first and last time: the line's own and its last field.
    const std::string& run = whole_lines[1];
    const std::string first = run.substr(0, run.find('\t')), last = run.substr(run.rfind('\t') + 1);
    EXPECT_EQ(first.size(), last.size());
    EXPECT_LE(first, last) << run;  // the fixed-width UTC form sorts as time does

    fresh_board();
    new_lines();
    boardsim::set_request_cost_us(10'000);
    boardsim::fail_register(boardtest::kRegisterRequest, 0x81, boardsim::direction::write);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 0);
    lines = new_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "call\tcpu_usb_write_register\t" + h() + ", 129, 1\t0\t0x0\tdriver-refused 31");
    EXPECT_EQ(boardtest::trace_duration_us(whole_lines[0]), 10'000);  // one request's cost
    // A call that succeeds after it notes nothing: the refusal is still the last failure.
    EXPECT_GT(cpu_usb_get_port_version(), 0);
    EXPECT_EQ(boardlink_last_failure(&error), BOARDLINK_FAILURE_DRIVER_REFUSED);
    EXPECT_EQ(error, 31u);

    fresh_board();
    new_lines();
    boardsim::set_register(boardtest::kRegisterRequest, 0x03, {0x00});  // nothing moves
    EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_adjust_motor_move\t" + h() + "\t0\t" + h(),
                               "driver\t222059\tB8\t0003\tR\t1\t00\tok",
                           }));
    EXPECT_GE(boardtest::trace_duration_us(whole_lines[0]), 0);
    EXPECT_EQ(boardlink_last_failure(&error), BOARDLINK_FAILURE_NONE);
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
        // The duration is on the return line, not on the call line written early.
        EXPECT_EQ(boardtest::trace_duration_us(whole_lines.front()), -1);
        EXPECT_GE(boardtest::trace_duration_us(whole_lines.back()), 0);
    }
}

// The trace reads only what the call reads. Exports that ignore the slot show "-" for it, whatever
// the host passed (here a number that is no address); an output a failed call did not write shows
// "-"; a read shows the bytes the driver returned, no more.
TEST_F(TraceLinesTest, TheTraceReadsOnlyWhatTheCallReads) {
    auto* const no_address = reinterpret_cast<intptr_t*>(0x10);
    int32_t signal = 5;
    int32_t count = 77;
    uint8_t bytes[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(cpu_usb_set_horz_speedup_steps(no_address, 23), 1);
    EXPECT_EQ(cpu_usb_get_paper_singal(no_address, &signal), 1);
    EXPECT_EQ(cpu_usb_motor_move(no_address, 5, 100, 3000, 1), 1);
    EXPECT_EQ(cpu_usb_set_cizhuangji_online(no_address, 1, 2), 1);
    boardsim::script_read(0xB9, 0x0105, {0x01, 0x02});
    EXPECT_EQ(cpu_usb_test_read_register(&slot, 0x105, 4, bytes), 1);
    boardsim::script_read(0xB9, 0x0106, {});
    EXPECT_EQ(cpu_usb_test_read_register(&slot, 0x106, 4, bytes), 1);
    boardsim::fail_register(boardtest::kRegisterRequest, 0x05, boardsim::direction::read);
    EXPECT_EQ(cpu_usb_get_steps_count(&slot, &count), 0);
    EXPECT_EQ(cpu_usb_get_steps_count(&slot, &count), 0);
    EXPECT_EQ(new_lines(), (std::vector<std::string>{
                               "call\tcpu_usb_set_horz_speedup_steps\t-, 23\t1\t-",
                               "call\tcpu_usb_get_paper_singal\t-, ->0\t1\t-",
                               "call\tcpu_usb_motor_move\t-, 5, 100, 3000, 1\t1\t-",
                               "call\tcpu_usb_set_cizhuangji_online\t-\t1\t-",
                               "call\tcpu_usb_test_read_register\t" + h() + ", 261, 4, " + address(bytes) + "\t1\t" + h(),
                               "driver\t222059\tB9\t0105\tR\t4\t01 02 (returned 2 of 4)\tok",
                               "call\tcpu_usb_test_read_register\t" + h() + ", 262, 4, " + address(bytes) + "\t1\t" + h(),
                               "driver\t222059\tB9\t0106\tR\t4\t(returned 0 of 4)\tok",
                               "call\tcpu_usb_get_steps_count\t" + h() + ", -\t0\t0x0\tdriver-refused 31",
                               "driver\t222059\tB8\t0005\tR\t4\t-\tfailed",
                               "call\tcpu_usb_get_steps_count\t0x0, -\t0\t0x0\tslot-closed",
                           }));
}

#if !defined(_WIN32)
// A write given a negative length fails, as the driver cannot take it: the trace shows the length
// and no bytes, for it must not read past what the driver was asked to send. The buffer here ends
// where an unmapped page begins.
TEST_F(TraceLinesTest, AWriteTooLongForAControlTransferShowsItsLengthAlone) {
    const long page = sysconf(_SC_PAGESIZE);
    void* pages = mmap(nullptr, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                       -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(pages) + page, static_cast<std::size_t>(page), PROT_NONE), 0);
    auto* four = static_cast<uint8_t*>(pages) + page - 4;
    std::memcpy(four, "\x01\x02\x03\x04", 4);
    const struct {
        int32_t (*write)(intptr_t*, int32_t, int32_t, const void*);
        const char* name;
        const char* code;
    } exports[] = {{cpu_usb_test_write_register, "cpu_usb_test_write_register", "B9"},
                   {cpu_usb_set_address_param, "cpu_usb_set_address_param", "B7"}};
    for (const auto& e : exports) {
        for (int32_t length : {-1, INT_MIN, 0x10000}) {
            SCOPED_TRACE(std::string(e.name) + " " + std::to_string(length));
            fresh_board();
            new_lines();
            EXPECT_EQ(e.write(&slot, 7, length, four), 0);
            const std::string size = std::to_string(static_cast<uint32_t>(length));
            EXPECT_EQ(new_lines(), (std::vector<std::string>{
                                       "call\t" + std::string(e.name) + "\t" + h() + ", 7, " + std::to_string(length) +
                                           ", " + address(four) + "\t0\t0x0\tdriver-refused 87",
                                       "driver\t222059\t" + std::string(e.code) + "\t0007\tW\t" + size + "\t-\tfailed",
                                   }));
        }
        fresh_board();
        new_lines();
        EXPECT_EQ(e.write(&slot, 7, 4, four), 1);
        EXPECT_EQ(new_lines().at(1), "driver\t222059\t" + std::string(e.code) + "\t0007\tW\t4\t01 02 03 04\tok");
    }
    munmap(pages, static_cast<std::size_t>(2 * page));
}

// More threads inside traced exports at once than the trace has buffers: the calls without one are
// written a line at a time (a call line with "...", its driver lines, a return line), every line
// whole, and none of them while the request lock is held.
// The board's clock stands still (a request costs no time), so no wait can end at the library's
// limit before 20 s of the system's clock: every thread stays in its wait until the test has seen
// a read of each, and prepares the FIFO.
TEST_F(TraceLinesTest, ThreadsBeyondTheTracesBuffersAreTracedALineAtATime) {
    constexpr int kThreads = 40;
    boardsim::set_request_cost_us(0);
    boardsim::set_register(boardtest::kRegisterRequest, 0x0A, {0x00});
    std::vector<intptr_t> slots(kThreads);
    for (intptr_t& s : slots) ASSERT_NE(s = open_usb_board_seiko(), 0);
    boardsim::clear_calls();
    new_lines();
    std::atomic<int> prepared{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { prepared.fetch_add(cpu_usb_get_fifo_prepare(&slots[static_cast<std::size_t>(i)])); });
    // Every thread is inside its wait once each has sent a read.
    const auto all_waiting = [&] {
        std::set<intptr_t> waiting;
        for (const auto& c : boardsim::requests())
            if (c.is_read() && c.value() == 0x0A) waiting.insert(c.handle);
        return waiting.size() >= static_cast<std::size_t>(kThreads);
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool waiting = false;
    while (!(waiting = all_waiting()) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waiting) << "not every thread reached its wait within a minute";
    boardsim::set_register(boardtest::kRegisterRequest, 0x0A, {0x01});
    for (auto& t : threads) t.join();
    EXPECT_EQ(prepared.load(), kThreads);
    const auto lines = new_lines();  // every line checked against the grammar
    std::size_t whole_calls = 0, early_calls = 0, returns = 0;
    for (const std::string& line : lines) {
        if (line.rfind("call\tcpu_usb_get_fifo_prepare\t", 0) != 0 && line.rfind("return\t", 0) != 0) continue;
        if (line.find("\t...\t...") != std::string::npos) ++early_calls;
        else if (line.rfind("return\t", 0) == 0) ++returns;
        else ++whole_calls;
    }
    EXPECT_EQ(whole_calls + early_calls, static_cast<std::size_t>(kThreads));
    EXPECT_EQ(returns, early_calls);
    EXPECT_GE(early_calls, static_cast<std::size_t>(kThreads - 32));
    for (intptr_t& s : slots) close_usb_board(&s);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// How deep a call goes into a thread's stack: the stack is painted first, and the paint that is
// left shows the deepest point reached.
std::size_t stack_used_by(void (*body)()) {
    constexpr std::size_t kStack = 256 * 1024;
    void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return SIZE_MAX;
    std::memset(stack, 0xA5, kStack);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, kStack);
    pthread_t thread;
    void* (*run)(void*) = [](void* b) -> void* {
        reinterpret_cast<void (*)()>(b)();
        return nullptr;
    };
    std::size_t used = SIZE_MAX;
    if (pthread_create(&thread, &attributes, run, reinterpret_cast<void*>(body)) == 0) {
        pthread_join(thread, nullptr);
        const auto* bytes = static_cast<const unsigned char*>(stack);
        std::size_t untouched = 0;
        while (untouched < kStack && bytes[untouched] == 0xA5) ++untouched;
        used = kStack - untouched;
    }
    pthread_attr_destroy(&attributes);
    munmap(stack, kStack);
    return used;
}

intptr_t stack_slot = 0;

void calls_on_a_small_stack() {
    int32_t values[24] = {};
    cpu_usb_motor_move(&stack_slot, 1, 100, 5000, 1);
    cpu_usb_get_printhead_tempreture_24(&stack_slot, values);
    cpu_usb_set_printhead_param_24(&stack_slot, values);
    cpu_usb_get_fifo_prepare(&stack_slot);
}

// A traced export needs a few hundred bytes of stack more than an untraced one: a host thread with
// a small stack can have the trace turned on.
TEST_F(TraceLinesTest, ATracedExportTakesLittleMoreStack) {
    boardsim::set_register(boardtest::kRegisterRequest, 0x0A, {0x01});
    stack_slot = slot;
    // The first call of a library function binds it in the dynamic linker, which takes a few
    // kilobytes of whatever stack it runs on, once: that is no cost of the trace, so it is paid here.
    calls_on_a_small_stack();
    const std::size_t traced = stack_used_by(calls_on_a_small_stack);
    boardlink::trace::enabled.store(false);
    const std::size_t untraced = stack_used_by(calls_on_a_small_stack);
    boardlink::trace::enabled.store(true);
    ASSERT_NE(traced, SIZE_MAX);
    ASSERT_NE(untraced, SIZE_MAX);
    EXPECT_LT(traced, untraced + 1024) << "traced " << traced << " bytes, untraced " << untraced;
    RecordProperty("stack_traced", static_cast<int>(traced));
    RecordProperty("stack_untraced", static_cast<int>(untraced));
}
#endif
#endif

}  // namespace
