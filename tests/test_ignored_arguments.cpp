// Exports that ignore their slot, or every argument, never look at it: whatever the host passes
// (its slot, a closed one, null, a number that is no address, or nothing at all) they return 1,
// send nothing and leave every slot alone. This program also runs with the trace on, where the
// trace must not read what the export does not.
#include <climits>
#include <cmath>

#include "board_fixture.h"
#include "export_list.h"

namespace {

using nothing_export = int32_t (*)(intptr_t*, ...);

struct nothing_row {
    const char* name;
    nothing_export call;
};

#define IGNORE_EXPORT_ROW(ret, name, shape, params, args)
#define NOTHING_ROW(name) {#name, name},
constexpr nothing_row kDoNothing[] = {BOARDLINK_EXPORT_LIST(IGNORE_EXPORT_ROW, NOTHING_ROW)};
#undef IGNORE_EXPORT_ROW
#undef NOTHING_ROW

static_assert(sizeof kDoNothing / sizeof kDoNothing[0] == 17, "seventeen exports do nothing");

// An address no host variable has: a caller that passes a number where the slot goes.
intptr_t* const kNoAddress = reinterpret_cast<intptr_t*>(0x10);

class IgnoredArgumentsTest : public boardtest::BoardTest {
protected:
    void TearDown() override {
        // The motion settings are process-wide: back to their defaults for the next test.
        cpu_usb_set_step_to_mulse(&slot, 4.0f);
        cpu_usb_set_horz_speedup_steps(&slot, 23);
        cpu_usb_set_vert_speedup_steps(&slot, 60);
    }

    void expect_untouched(intptr_t closed) const {
        EXPECT_EQ(slot, handle);
        EXPECT_EQ(closed, 0);
        EXPECT_TRUE(boardsim::calls().empty()) << ::testing::PrintToString(boardtest::traffic());
    }
};

TEST_F(IgnoredArgumentsTest, ExportsThatDoNothingTakeAnyArgumentsOrNone) {
    intptr_t closed = 0;
    int32_t values[48] = {};
    for (const nothing_row& row : kDoNothing) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(&slot, 1, 2), 1);
        EXPECT_EQ(row.call(&closed, values), 1);
        EXPECT_EQ(row.call(nullptr, INT_MIN, 2.5, "x"), 1);
        EXPECT_EQ(row.call(kNoAddress, nullptr), 1);
        // A cdecl caller may push nothing at all; the caller removes what it pushed.
        EXPECT_EQ(reinterpret_cast<int32_t (*)()>(reinterpret_cast<void (*)()>(row.call))(), 1);
    }
    for (int32_t value : values) EXPECT_EQ(value, 0);
    expect_untouched(closed);
}

TEST_F(IgnoredArgumentsTest, ExportsThatOnlyStoreOrFillNeverReadTheSlot) {
    intptr_t closed = 0;
    for (intptr_t* given : {&closed, static_cast<intptr_t*>(nullptr), kNoAddress}) {
        SCOPED_TRACE(given == nullptr ? "null" : given == kNoAddress ? "no address" : "closed");
        EXPECT_EQ(cpu_usb_set_step_to_mulse(given, 1.5f), 1);
        EXPECT_EQ(cpu_usb_set_horz_speedup_steps(given, 7), 1);
        EXPECT_EQ(cpu_usb_set_vert_speedup_steps(given, 9), 1);
        int32_t signal = 5;
        EXPECT_EQ(cpu_usb_get_paper_singal(given, &signal), 1);
        EXPECT_EQ(signal, 0);
        // A move of a type the board has not (0 to 2 are) sends nothing.
        for (int32_t type : {3, -1, INT_MAX}) EXPECT_EQ(cpu_usb_motor_move(given, type, 100, 5000, 1), 1);
        // A copy of a negative length copies nothing and asks the driver for nothing.
        const unsigned char byte = 0;
        EXPECT_EQ(cpu_usb_copy_buf_to_board(given, &byte, -1), 0);
    }
    expect_untouched(closed);
}

}  // namespace
