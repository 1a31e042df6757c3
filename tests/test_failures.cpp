// Why an export returned 0, as boardlink_last_failure() tells it, for every kind of failure the
// library meets on the simulated board: the reason, the system's error code, and whether the board
// stayed open.
#include <atomic>
#include <functional>
#include <thread>

#include "board_fixture.h"

namespace {

using boardtest::kRegisterRequest;

// The Windows error codes the simulated driver gives, as a real driver would.
constexpr uint32_t kNoSuchDevice = 2;
constexpr uint32_t kDeviceFailed = 31;

class FailureTest : public boardtest::BoardTest {
protected:
    static int32_t reason(uint32_t* error = nullptr) {
        uint32_t code = 0xFFFFFFFF;
        const int32_t why = boardlink_last_failure(&code);
        if (error != nullptr) *error = code;
        return why;
    }
};

TEST_F(FailureTest, EachFailureSaysWhy) {
    const struct {
        const char* what;
        std::function<void()> set_up;
        std::function<int64_t(intptr_t*)> call;
        int32_t reason;
        uint32_t error;
        bool stays_open;
    } cases[] = {
        {"a request the driver refuses", [] { boardsim::fail_call(1); },
         [](intptr_t* s) { return cpu_usb_write_register(s, 0x81, 1); }, BOARDLINK_FAILURE_DRIVER_REFUSED,
         kDeviceFailed, false},
        {"a slot that is closed", [] {}, [](intptr_t*) {
             intptr_t closed = 0;
             return cpu_usb_write_register(&closed, 0x81, 1);
         },
         BOARDLINK_FAILURE_SLOT_CLOSED, 0, true},
        {"the second request of a move", [] { boardsim::fail_call(2); },
         [](intptr_t* s) { return cpu_usb_motor_move(s, 1, 100, 5000, 1); }, BOARDLINK_FAILURE_DRIVER_REFUSED,
         kDeviceFailed, false},
        {"a FIFO that never prepares", [] { boardsim::set_request_cost_us(100'000); },
         [](intptr_t* s) { return cpu_usb_get_fifo_prepare(s); }, BOARDLINK_FAILURE_FIFO_TIME_LIMIT, 0, false},
        {"a board that stops answering in the FIFO wait", [] { boardsim::fail_from_call(1); },
         [](intptr_t* s) { return cpu_usb_get_fifo_prepare(s); }, BOARDLINK_FAILURE_FIFO_FAILED_READS, kDeviceFailed,
         false},
        {"DMA begin refused", [] { boardsim::fail_code(0x22208C); },
         [](intptr_t* s) { return cpu_usb_board_dma_begin(s); }, BOARDLINK_FAILURE_DRIVER_REFUSED, kDeviceFailed, true},
        {"DMA end refused", [] { boardsim::fail_code(0x222090); },
         [](intptr_t* s) { return cpu_usb_board_dma_end(s); }, BOARDLINK_FAILURE_DRIVER_REFUSED, kDeviceFailed, true},
        {"no shared buffer", [] { boardsim::set_buffer(4096, false); },
         [](intptr_t* s) {
             const char data[4] = {};
             return cpu_usb_copy_buf_to_board(s, data, 4);
         },
         BOARDLINK_FAILURE_NO_SHARED_BUFFER, 0, true},
        {"the buffer address refused", [] { boardsim::fail_code(0x222094); },
         [](intptr_t* s) { return cpu_usb_get_buf_to_board(s); }, BOARDLINK_FAILURE_DRIVER_REFUSED, kDeviceFailed,
         true},
        {"a negative copy length", [] {},
         [](intptr_t* s) {
             const char data[4] = {};
             return cpu_usb_copy_buf_to_board(s, data, -4);
         },
         BOARDLINK_FAILURE_BAD_ARGUMENT, 0, true},
        {"a time speed of 0", [] {}, [](intptr_t* s) { return cpu_usb_set_time_speed(s, 0); },
         BOARDLINK_FAILURE_BAD_ARGUMENT, 0, true},
        {"no board to open", [] { boardsim::refuse_open(true); },
         [](intptr_t*) { return static_cast<int64_t>(open_usb_board_seiko()); }, BOARDLINK_FAILURE_NO_DEVICE,
         kNoSuchDevice, true},
        {"the opening write refused", [] { boardsim::fail_call(1); },
         [](intptr_t*) { return static_cast<int64_t>(open_usb_board_seiko()); }, BOARDLINK_FAILURE_DRIVER_REFUSED,
         kDeviceFailed, true},
        {"closing a slot that is closed", [] {}, [](intptr_t*) {
             intptr_t closed = 0;
             return close_usb_board(&closed);
         },
         BOARDLINK_FAILURE_SLOT_CLOSED, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_board();
        c.set_up();
        boardsim::script_read(kRegisterRequest, 0x0A, {0x00});  // the FIFO never prepares
        EXPECT_EQ(c.call(&slot), 0);
        uint32_t error = 0;
        EXPECT_EQ(reason(&error), c.reason);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(slot != 0, c.stays_open);
    }
}

// A 0 that is no failure says so, whatever failed before it; a call that succeeds leaves the answer
// as it was.
TEST_F(FailureTest, AClearStatusBitIsNoFailure) {
    intptr_t closed = 0;
    EXPECT_EQ(cpu_usb_write_register(&closed, 0x81, 1), 0);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_SLOT_CLOSED);
    EXPECT_EQ(cpu_usb_write_register(&slot, 0x81, 1), 1);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_SLOT_CLOSED);
    boardsim::set_register(kRegisterRequest, 0x03, {0x00});  // nothing moves
    EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_NONE);
    int32_t signal = 1;
    EXPECT_EQ(cpu_usb_get_right_singal(&slot, &signal), 0);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_NONE);
    EXPECT_EQ(slot, handle);
}

// The wait ends when another thread closes the slot: that, and not a closed slot at the start, is
// its reason. Each thread has its own answer. The board's clock stands still (a request costs no
// time), so only the close ends the wait (the library's limit comes only after 20 s of the
// system's clock); it comes once the driver has seen 20 of the wait's reads.
TEST_F(FailureTest, AWaitEndedByAnotherThreadSaysSoOnItsOwnThread) {
    boardsim::set_request_cost_us(0);
    boardsim::set_register(kRegisterRequest, 0x0A, {0x00});
    boardsim::set_register(kRegisterRequest, 0x03, {0x00});
    EXPECT_EQ(cpu_usb_adjust_motor_move(&slot), 0);  // this thread's last 0: no failure
    std::atomic<int32_t> result{-1}, why{-1};
    std::thread waiter([&] {
        result = cpu_usb_get_fifo_prepare(&slot);
        why = boardlink_last_failure(nullptr);
    });
    while (boardsim::call_count() < 20) std::this_thread::yield();
    EXPECT_NE(close_usb_board(&slot), 0);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(why.load(), BOARDLINK_FAILURE_CLOSED_DURING_WAIT);
    // This thread's last 0 is none of the waiter's.
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_NONE);
    EXPECT_EQ(cpu_usb_get_fifo_prepare(&slot), 0);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_SLOT_CLOSED);
}

// The simulated buffer says its size: a copy larger than it is refused, and nothing is written.
TEST_F(FailureTest, ACopyLargerThanTheSimulatorsBufferIsRefused) {
    boardsim::set_buffer(64);
    const std::vector<uint8_t> data(65, 0x5A);
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data.data(), 65), 0);
    EXPECT_EQ(reason(), BOARDLINK_FAILURE_COPY_TOO_LARGE);
    EXPECT_EQ(slot, handle);
    EXPECT_EQ(boardsim::buffer_content(0, 64), std::vector<uint8_t>(64, 0));
    EXPECT_EQ(cpu_usb_copy_buf_to_board(&slot, data.data(), 64), 1);
    EXPECT_EQ(boardsim::buffer_content(0, 64), std::vector<uint8_t>(64, 0x5A));
}

TEST_F(FailureTest, TheLibrarySaysItsVersionAndBuild) {
    EXPECT_EQ(boardlink_version(), BOARDLINK_VERSION);
    EXPECT_EQ(boardlink_version(), 0x010100);
    EXPECT_EQ(boardlink_is_simulator(), 1);
}

}  // namespace
