// The request lock: requests from several threads on two slots reach the driver one at a time.
// Run under ThreadSanitizer as well, which also checks the library for data races.
#include <atomic>
#include <set>
#include <thread>

#include "board_fixture.h"

TEST(RequestLockTest, SerialisesRequestsFromSeveralThreadsAndTwoSlots) {
    boardsim::reset();
    intptr_t slots[2] = {open_usb_board_seiko(), open_usb_board_seiko()};
    ASSERT_NE(slots[0], 0);
    ASSERT_NE(slots[1], 0);
    boardsim::clear_calls();

    constexpr int kThreads = 6;
    constexpr int kRequestsEach = 300;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            intptr_t* slot = &slots[t % 2];
            for (int i = 0; i < kRequestsEach; ++i) {
                uint8_t value = 0;
                const int32_t ok = (i % 2 == 0) ? cpu_usb_write_register(slot, t, i) : cpu_usb_read_register(slot, t, &value);
                if (ok != 1) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(boardsim::max_concurrent_requests(), 1u);
    const auto calls = boardsim::calls();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(kThreads * kRequestsEach));
    std::set<intptr_t> handles;
    for (const auto& call : calls) {
        EXPECT_TRUE(call.lock_held);
        handles.insert(call.handle);
    }
    EXPECT_EQ(handles, (std::set<intptr_t>{slots[0], slots[1]}));
    close_usb_board(&slots[0]);
    close_usb_board(&slots[1]);
}
