// The request lock: requests from several threads on two slots reach the driver one at a time; and
// the slot when a host thread closes and reopens the board under other threads.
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

// A host thread closes the slot and stores a freshly opened handle while fifteen other threads keep
// sending on it. A request that fails because its handle was closed under it must not close the
// handle that replaced it: only the host's own closes happen, and the last handle stays open.
TEST(SlotTest, ALateFailureOnAnOldHandleLeavesTheReopenedHandleOpen) {
    boardsim::reset();
    intptr_t slot = open_usb_board_seiko();
    ASSERT_NE(slot, 0);
    std::atomic_ref<intptr_t> host_slot(slot);

    constexpr int kWorkers = 15;
    constexpr int kReopens = 200;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t) {
        workers.emplace_back([&, t] {
            while (!done.load()) {
                uint8_t value = 0;
                if (t % 2 == 0) cpu_usb_read_register(&slot, 0x0E, &value);
                else cpu_usb_write_register(&slot, 0x30, t);
            }
        });
    }
    bool reopened = true;
    for (int i = 0; i < kReopens && reopened; ++i) {
        close_usb_board(&slot);
        const intptr_t fresh = open_usb_board_seiko();
        reopened = fresh != 0;
        host_slot.store(fresh);
    }
    // The workers are stopped before any assertion can end the test.
    done = true;
    for (auto& worker : workers) worker.join();
    ASSERT_TRUE(reopened) << "the board did not open again";

    const auto opens = boardsim::opens();
    ASSERT_EQ(opens.size(), static_cast<std::size_t>(kReopens + 1));
    EXPECT_EQ(host_slot.load(), opens.back().handle);
    EXPECT_FALSE(opens.back().closed) << "a late failure closed the reopened handle";
    for (std::size_t i = 0; i + 1 < opens.size(); ++i)
        EXPECT_EQ(opens[i].close_calls, 1u) << "handle " << i << " was closed by someone other than the host";
    close_usb_board(&slot);
}
