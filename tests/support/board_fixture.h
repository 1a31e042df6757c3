// Test support: a board opened on the simulated driver, and the driver traffic in a readable
// form, so a failing test shows the requests that went out.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "board_watch.h"
#include "boardlink.h"

namespace boardtest {

inline constexpr uint8_t kRegisterRequest = 0xB8;

// The traffic recorded since the last clear, one boardsim::describe() line per driver call.
std::vector<std::string> traffic();

// Hex bytes "E8 03" -> {0xE8, 0x03}.
std::vector<uint8_t> bytes(const std::string& hex);

// A fresh simulated board with one open slot and an empty traffic record.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_board(); }

    // Starts over: a reset board, a newly opened slot, an empty traffic record. Tables of cases
    // call it for each case.
    void fresh_board() {
        boardsim::reset();
        slot = handle = open_usb_board_seiko();
        ASSERT_NE(slot, 0);
        boardsim::clear_calls();
    }

    // The number of times the slot's handle has been closed.
    unsigned closes() const {
        for (const auto& record : boardsim::opens())
            if (record.handle == handle) return record.close_calls;
        return 0;
    }

    // Checks the failure convention: 0 came back, the slot is cleared and its handle was closed
    // exactly once.
    void expect_failed(int32_t result) const {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(closes(), 1u);
    }

    intptr_t slot = 0;
    intptr_t handle = 0;
};

}  // namespace boardtest
