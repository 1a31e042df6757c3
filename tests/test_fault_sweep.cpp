// A fault sweep over every export that makes more than one driver call: each call position fails
// in turn, and what follows must match the export's failure rule. Under the convention nothing
// is sent after the failed call, the handle is closed once, the slot is cleared and 0 comes back.
#include <functional>

#include "board_fixture.h"

using namespace boardtest;
using lines = std::vector<std::string>;

namespace {

enum class rule {
    convention,  // the first failed call ends the export under the failure convention
    fifo_wait,   // a failed read of the FIFO state is retried; a failed start is the convention
    dma_end,     // a failed DMA end still resets the FIFO start and leaves the board open
};

struct sweep_case {
    const char* name;
    std::function<void()> prepare;  // scripts the board so that the clean run succeeds
    std::function<int32_t(intptr_t*)> call;
    rule failure_rule = rule::convention;
};

void script(uint8_t reg, std::vector<uint8_t> answer) { boardsim::script_read(0xB8, reg, std::move(answer)); }

const std::vector<sweep_case>& cases() {
    static const std::vector<sweep_case> all = {
        {"horizontal move", [] { script(0x02, {0x19}); },
         [](intptr_t* s) { return cpu_usb_motor_move(s, 1, 100, 10000, 1); }},
        {"vertical move", [] { script(0x02, {0x90}); },
         [](intptr_t* s) { return cpu_usb_motor_move(s, 0, 200, 1000, 0); }},
        {"vertical move, select 1", [] { script(0x02, {0x66}); },
         [](intptr_t* s) { return cpu_usb_motor_move(s, 2, 200, 1000, 1); }},
        {"speed-down stop", [] { script(0x02, {0x90}); }, [](intptr_t* s) { return cpu_usb_speed_down_stop(s); }},
        {"origin use", [] { script(0x0D, {0xF0}); }, [](intptr_t* s) { return cpu_usb_set_origin_use(s, 1); }},
        {"FIFO wait", [] { script(0x0A, {0}); script(0x0A, {1}); },
         [](intptr_t* s) { return cpu_usb_get_fifo_prepare(s); }, rule::fifo_wait},
        {"DMA end", [] {}, [](intptr_t* s) { return cpu_usb_board_dma_end(s); }, rule::dma_end},
        {"write and read back", [] {}, [](intptr_t* s) { return cpu_usb_get_freq_num(s, 0x1234); }},
        {"UV1 distances", [] {}, [](intptr_t* s) { return cpu_usb_set_UV1_distance(s, 1, 2); }},
        {"UV2 distances", [] {}, [](intptr_t* s) { return cpu_usb_set_UV2_distance(s, -1, 70000); }},
        {"ink state reset", [] {}, [](intptr_t* s) { return cpu_usb_reset_ink_state(s); }},
        {"cleaning bit", [] { script(0x0C, {0x82}); }, [](intptr_t* s) { return cpu_usb_set_cizhuangji_clean(s, 1); }},
        {"left lamp", [] { script(0x17, {0x1F}); }, [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_Left(s, 2); }},
        {"right lamp", [] { script(0x17, {0xB5}); }, [](intptr_t* s) { return cpu_usb_set_uv_lamp_high_right(s, 1); }},
    };
    return all;
}

class FaultSweepTest : public ::testing::TestWithParam<std::size_t> {
protected:
    const sweep_case& c() const { return cases()[GetParam()]; }

    // Opens a fresh board, prepares it, injects the fault (0: none) and runs the export.
    int32_t run(uint64_t failing_call) {
        boardsim::reset();
        slot = handle = open_usb_board_seiko();
        boardsim::clear_calls();
        c().prepare();
        if (failing_call != 0) boardsim::fail_call(failing_call);
        return c().call(&slot);
    }

    unsigned closes() const {
        for (const auto& record : boardsim::opens())
            if (record.handle == handle) return record.close_calls;
        return 0;
    }

    intptr_t slot = 0;
    intptr_t handle = 0;
};

TEST_P(FaultSweepTest, EveryFailingPositionFollowsTheExportsRule) {
    ASSERT_EQ(run(0), 1);
    const lines clean = traffic();
    ASSERT_GE(clean.size(), 2u);

    for (std::size_t k = 1; k <= clean.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "call " << k << " of " << clean.size() << " fails");
        const int32_t result = run(k);
        const lines sent = traffic();
        lines expected(clean.begin(), clean.begin() + static_cast<long>(k));
        expected.back() += " !";
        const bool last = k == clean.size();

        if (c().failure_rule == rule::fifo_wait && !last) {
            // The failed read is retried and the wait goes on to its end.
            expected.insert(expected.end(), clean.begin() + static_cast<long>(k) - 1, clean.end());
            EXPECT_EQ(result, 1);
            EXPECT_EQ(slot, handle);
        } else if (c().failure_rule == rule::dma_end && !last) {
            expected.insert(expected.end(), clean.begin() + static_cast<long>(k), clean.end());
            EXPECT_EQ(result, 0);
            EXPECT_EQ(slot, handle);
            EXPECT_EQ(closes(), 0u);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(slot, 0);
            EXPECT_EQ(closes(), 1u);
        }
        EXPECT_EQ(sent, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(MultiRequestExports, FaultSweepTest, ::testing::Range<std::size_t>(0, cases().size()),
                         [](const auto& info) {
                             std::string name = cases()[info.param].name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
