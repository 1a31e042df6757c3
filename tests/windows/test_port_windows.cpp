// The Windows port of the DLL, under wine64: the library is loaded as a host loads it, and its
// kernel32 imports (CreateFileA, DeviceIoControl, CloseHandle, Sleep) are replaced in its import
// address table by recorders, so the exact arguments of every platform call can be checked
// without a device.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "import_patch.h"

namespace {

using boardtest::patch_import;

using open_fn = intptr_t(__cdecl*)();
using close_fn = int32_t(__cdecl*)(intptr_t*);
using write_fn = int32_t(__cdecl*)(intptr_t*, int32_t, int32_t);
using read_fn = int32_t(__cdecl*)(intptr_t*, int32_t, uint8_t*);
using slot_fn = int32_t(__cdecl*)(intptr_t*);
using address_fn = intptr_t(__cdecl*)(intptr_t*);
using last_failure_fn = int32_t(__cdecl*)(uint32_t*);

// One DeviceIoControl call as the fake saw it: input and output are copies taken on entry, while
// out keeps the caller's pointer so a test can check which buffer was passed.
struct device_call {
    HANDLE handle;
    DWORD code;
    std::vector<uint8_t> input;
    void* out;
    DWORD out_size;
    bool has_bytes_returned;
    bool has_overlapped;
    std::vector<uint8_t> output;  // the output buffer as the driver received it
    std::size_t sleeps_before;    // Sleep calls made before this call
};

// All state the fakes share, in the single global rec that SetUp replaces before each test; the
// first four fields steer the fakes, the rest record what they saw.
struct recorder {
    // True hands the open to the real CreateFileA, which fails when no device exists; false
    // returns fake_handle instead.
    bool pass_through_open = true;
    HANDLE fake_handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4242));
    // What the fake DeviceIoControl returns for every call; FALSE makes the library see a refused
    // request.
    BOOL device_result = TRUE;
    DWORD device_error = 0;  // the last error a refused call leaves, when not 0
    std::vector<std::string> open_paths;
    DWORD open_access = 0, open_share = 0, open_disposition = 0, open_flags = 0;
    bool open_security = false, open_template = false;
    // The handle fake_create_file last returned, real or fake.
    HANDLE open_result = nullptr;
    std::vector<device_call> device_calls;
    std::vector<HANDLE> closed;
    std::vector<DWORD> sleeps;
} rec;

// Filled by patch_import in SetUpTestSuite, so the fakes can forward to kernel32.
decltype(&CreateFileA) real_create_file = nullptr;
decltype(&CloseHandle) real_close_handle = nullptr;

HANDLE WINAPI fake_create_file(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE templ) {
    rec.open_paths.emplace_back(path);
    rec.open_access = access;
    rec.open_share = share;
    rec.open_security = security != nullptr;
    rec.open_disposition = disposition;
    rec.open_flags = flags;
    rec.open_template = templ != nullptr;
    // In pass-through the real result, INVALID_HANDLE_VALUE included, reaches the library
    // unchanged.
    rec.open_result = rec.pass_through_open ? real_create_file(path, access, share, security, disposition, flags, templ)
                                            : rec.fake_handle;
    return rec.open_result;
}

BOOL WINAPI fake_device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                   LPDWORD returned, LPOVERLAPPED overlapped) {
    // The braces follow device_call's field order; the buffers are filled below, and sleeps_before
    // snapshots how many Sleep calls came first, so a test can place each request among the
    // sleeps.
    device_call call{handle, code, {}, out, out_size, returned != nullptr, overlapped != nullptr,
                     {}, rec.sleeps.size()};
    if (in != nullptr) call.input.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + in_size);
    // Copied on entry, so this shows what the library put in the buffer before the call, not what
    // a driver would write.
    if (out != nullptr) call.output.assign(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + out_size);
    rec.device_calls.push_back(call);
    // Claims the whole output size was transferred, even on a refused call.
    if (returned != nullptr) *returned = out_size;
    // The last error is only set for a refusal with device_error given; otherwise it is left as it
    // was.
    if (!rec.device_result && rec.device_error != 0) SetLastError(rec.device_error);
    return rec.device_result;
}

BOOL WINAPI fake_close_handle(HANDLE handle) {
    rec.closed.push_back(handle);
    // The fake handle was never a kernel handle, so it is absorbed here; any other handle is
    // really closed.
    if (handle == rec.fake_handle) return TRUE;
    return real_close_handle(handle);
}

// Returns at once, so a one-second wait costs nothing; only the duration is kept.
VOID WINAPI fake_sleep(DWORD ms) { rec.sleeps.push_back(ms); }

class WindowsPortTest : public ::testing::Test {
protected:
    // Runs once for the suite: the library stays loaded and patched for every test, and only rec
    // is reset between them.
    static void SetUpTestSuite() {
        SetEnvironmentVariableA("BOARDLINK_TRACE", nullptr);  // the trace would make platform calls of its own
        library = LoadLibraryA("boardlink.dll");
        ASSERT_NE(library, nullptr) << "boardlink.dll not found beside the test";
        // The real CreateFileA and CloseHandle are kept for forwarding; DeviceIoControl and Sleep
        // are never forwarded, so their originals are dropped.
        ASSERT_TRUE(patch_import(library, "CreateFileA", reinterpret_cast<void*>(fake_create_file),
                                 reinterpret_cast<void**>(&real_create_file)));
        ASSERT_TRUE(patch_import(library, "DeviceIoControl", reinterpret_cast<void*>(fake_device_io_control), nullptr));
        ASSERT_TRUE(patch_import(library, "CloseHandle", reinterpret_cast<void*>(fake_close_handle),
                                 reinterpret_cast<void**>(&real_close_handle)));
        ASSERT_TRUE(patch_import(library, "Sleep", reinterpret_cast<void*>(fake_sleep), nullptr));
    }

    // A fresh recorder per test also restores the defaults: pass-through on, every request
    // accepted, the fake handle value.
    void SetUp() override { rec = recorder{}; }

    template <typename F>
    static F get(const char* name) {
        return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    }

    // Shared by the static get and every test; set in SetUpTestSuite.
    static HMODULE library;
};

HMODULE WindowsPortTest::library = nullptr;

// With pass-through on, the real open fails for lack of a device; the library must then give 0
// without any request or close.
TEST_F(WindowsPortTest, WithNoDeviceOpenGivesZeroAndLeavesNothingOpen) {
    const intptr_t handle = get<open_fn>("open_usb_board_seiko")();
    EXPECT_EQ(handle, 0);
    ASSERT_EQ(rec.open_paths, std::vector<std::string>{"\\\\.\\EZUSB-0"});
    // Confirms the failure seen by the library came from the real CreateFileA.
    EXPECT_EQ(rec.open_result, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(rec.device_calls.empty());
    EXPECT_TRUE(rec.closed.empty());
}

TEST_F(WindowsPortTest, OpensForSynchronousWritingAndSendsTheOpeningWrite) {
    // The library gets the fake handle as if a device existed, and must answer with that handle
    // value and one request on it.
    rec.pass_through_open = false;
    const intptr_t handle = get<open_fn>("open_usb_board_seiko")();
    EXPECT_EQ(handle, reinterpret_cast<intptr_t>(rec.fake_handle));
    EXPECT_EQ(rec.open_access, static_cast<DWORD>(GENERIC_WRITE));
    EXPECT_EQ(rec.open_share, static_cast<DWORD>(FILE_SHARE_WRITE));
    EXPECT_EQ(rec.open_disposition, static_cast<DWORD>(OPEN_EXISTING));
    EXPECT_EQ(rec.open_flags, 0u);
    EXPECT_FALSE(rec.open_security);
    EXPECT_FALSE(rec.open_template);

    ASSERT_EQ(rec.device_calls.size(), 1u);
    const device_call& call = rec.device_calls[0];
    EXPECT_EQ(call.handle, rec.fake_handle);
    EXPECT_EQ(call.code, 0x222059u);
    EXPECT_EQ(call.input, (std::vector<uint8_t>{0, 2, 0, 0, 0xB8, 0, 0xE0, 0, 0, 0}));
    EXPECT_EQ(call.out_size, 1u);
    EXPECT_TRUE(call.has_bytes_returned);
    EXPECT_FALSE(call.has_overlapped);
    EXPECT_TRUE(rec.closed.empty());
}

// The slot is set straight to the handle value, as open would leave it, so no open call is needed.
TEST_F(WindowsPortTest, ARequestPassesTheCallersBufferAsTheOutputBuffer) {
    intptr_t slot = reinterpret_cast<intptr_t>(rec.fake_handle);
    uint8_t value = 0;
    EXPECT_EQ(get<read_fn>("cpu_usb_read_register")(&slot, 0x0E, &value), 1);
    ASSERT_EQ(rec.device_calls.size(), 1u);
    EXPECT_EQ(rec.device_calls[0].input, (std::vector<uint8_t>{1, 2, 0, 0, 0xB8, 0, 0x0E, 0, 0, 0}));
    // The caller's own byte is passed as the output buffer, with no copy in between.
    EXPECT_EQ(rec.device_calls[0].out, &value);
    EXPECT_EQ(rec.device_calls[0].out_size, 1u);
    EXPECT_TRUE(rec.device_calls[0].has_bytes_returned);
    EXPECT_FALSE(rec.device_calls[0].has_overlapped);
}

// After one refused request the slot reads 0 and the handle is closed once; the second write then
// fails without reaching the device, so only one request is recorded.
TEST_F(WindowsPortTest, AFailedRequestClosesTheHandleOnceAndClearsTheSlot) {
    rec.device_result = FALSE;
    intptr_t slot = reinterpret_cast<intptr_t>(rec.fake_handle);
    EXPECT_EQ(get<write_fn>("cpu_usb_write_register")(&slot, 0x81, 1), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(rec.closed, std::vector<HANDLE>{rec.fake_handle});
    EXPECT_EQ(get<write_fn>("cpu_usb_write_register")(&slot, 0x81, 1), 0);
    EXPECT_EQ(rec.device_calls.size(), 1u);
}

// The handle opened a moment before must not be left open when its first request is refused.
TEST_F(WindowsPortTest, RefusedOpeningWriteClosesTheNewHandle) {
    rec.pass_through_open = false;
    rec.device_result = FALSE;
    EXPECT_EQ(get<open_fn>("open_usb_board_seiko")(), 0);
    EXPECT_EQ(rec.closed, std::vector<HANDLE>{rec.fake_handle});
}

TEST_F(WindowsPortTest, DriverCodesOfTheImagePathGoStraightToTheHandle) {
    intptr_t slot = reinterpret_cast<intptr_t>(rec.fake_handle);
    EXPECT_EQ(get<slot_fn>("cpu_usb_board_dma_begin")(&slot), 1);
    EXPECT_EQ(get<slot_fn>("cpu_usb_board_dma_end")(&slot), 1);
    get<address_fn>("cpu_usb_get_buf_to_board")(&slot);
    // Begin and end each account for one request; the last two, a ten-byte request and a
    // pointer-sized read, come from cpu_usb_get_buf_to_board.
    ASSERT_EQ(rec.device_calls.size(), 4u);
    const device_call& begin = rec.device_calls[0];
    EXPECT_EQ(begin.code, 0x22208Cu);
    EXPECT_EQ(begin.input, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(begin.out_size, 0u);
    EXPECT_EQ(rec.device_calls[1].code, 0x222090u);
    EXPECT_TRUE(rec.device_calls[1].input.empty());
    EXPECT_EQ(rec.device_calls[1].out_size, 0u);
    EXPECT_EQ(rec.device_calls[2].input, (std::vector<uint8_t>{0, 2, 0, 0, 0xB8, 0, 0x09, 0, 0, 0}));
    EXPECT_EQ(rec.device_calls[3].code, 0x222094u);
    EXPECT_EQ(rec.device_calls[3].out_size, sizeof(void*));
    for (const device_call& call : rec.device_calls) {
        EXPECT_EQ(call.handle, rec.fake_handle);
        EXPECT_TRUE(call.has_bytes_returned);
        EXPECT_FALSE(call.has_overlapped);
    }
}

TEST_F(WindowsPortTest, InkStateResetSleepsASecondBetweenItsTwoRequests) {
    intptr_t slot = reinterpret_cast<intptr_t>(rec.fake_handle);
    EXPECT_EQ(get<slot_fn>("cpu_usb_reset_ink_state")(&slot), 1);
    // One Sleep of 1000 ms; sleeps_before 0 and then 1 below proves it falls between the two
    // writes.
    EXPECT_EQ(rec.sleeps, std::vector<DWORD>{1000});
    ASSERT_EQ(rec.device_calls.size(), 2u);
    const std::vector<uint8_t> write_0c{0, 2, 0, 0, 0xB8, 0, 0x0C, 0, 0, 0};
    EXPECT_EQ(rec.device_calls[0].input, write_0c);
    EXPECT_EQ(rec.device_calls[0].output, std::vector<uint8_t>{0x80});
    EXPECT_EQ(rec.device_calls[0].sleeps_before, 0u);
    EXPECT_EQ(rec.device_calls[1].input, write_0c);
    EXPECT_EQ(rec.device_calls[1].output, std::vector<uint8_t>{0x00});
    EXPECT_EQ(rec.device_calls[1].sleeps_before, 1u);
}

// The thread's failure store (two thread-local indexes) is written on the way out of a failure, and
// by a 0 that is no failure (a clear status bit) only while it holds a failure's reason, which the
// clear bit then clears alone: a success, and a clear bit after another, make no TlsSetValue. The
// answer belongs to the last 0 all the same, with no system error for a clear bit.
int failure_store_writes = 0;
// Filled when the test patches TlsSetValue, so the counter can forward.
decltype(&TlsSetValue) real_tls_set_value = nullptr;

BOOL WINAPI counting_tls_set_value(DWORD index, LPVOID value) {
    ++failure_store_writes;
    return real_tls_set_value(index, value);
}

// TlsSetValue is patched here rather than for the suite, so no other test is counted.
TEST_F(WindowsPortTest, OnlyAFailureAndTheClearBitAfterItWriteTheFailureStore) {
    ASSERT_TRUE(patch_import(library, "TlsSetValue", reinterpret_cast<void*>(counting_tls_set_value),
                             reinterpret_cast<void**>(&real_tls_set_value)));
    // The refused write below should leave this error for boardlink_last_failure to report, as the
    // first step's 31 expects.
    rec.device_error = 31;
    const auto write = get<write_fn>("cpu_usb_write_register");
    const auto moving = get<slot_fn>("cpu_usb_adjust_motor_move");  // the board's bits read 0: clear
    const auto last_failure = get<last_failure_fn>("boardlink_last_failure");
    const struct {
        const char* what;
        bool clear_bit;  // cpu_usb_adjust_motor_move, else cpu_usb_write_register
        bool open;       // on an open slot, else on a closed one
        BOOL device_result;
        int32_t result;
        int32_t reason;
        uint32_t error;
        int writes;
    } steps[] = {
        {"a refused write", false, true, FALSE, 0, 2, 31, 2},
        {"a write", false, true, TRUE, 1, 2, 31, 0},
        {"a clear bit after the failure", true, true, TRUE, 0, 0, 0, 1},
        {"a clear bit after a clear bit", true, true, TRUE, 0, 0, 0, 0},
        {"a write after the clear bit", false, true, TRUE, 1, 0, 0, 0},
        {"a write on a closed slot", false, false, TRUE, 0, 1, 0, 2},
        {"a clear bit after the closed slot", true, true, TRUE, 0, 0, 0, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // A closed slot is 0, as a failed request or close leaves it.
        intptr_t slot = step.open ? reinterpret_cast<intptr_t>(rec.fake_handle) : 0;
        rec.device_result = step.device_result;
        failure_store_writes = 0;
        // Traced: the refused write gives 0 with two writes, reason 2 and error 31; the next
        // successful write gives 1 with no writes and leaves reason 2 and 31 in place.
        EXPECT_EQ(step.clear_bit ? moving(&slot) : write(&slot, 0x81, 1), step.result);
        EXPECT_EQ(failure_store_writes, step.writes);
        // A value the library would not write, so a call that leaves error untouched fails the
        // check.
        uint32_t error = 12345;
        EXPECT_EQ(last_failure(&error), step.reason);
        EXPECT_EQ(error, step.error);
    }
    // The patch outlives this test on the shared library, so the real function is put back;
    // original is not asked for, since it would be the counter.
    EXPECT_TRUE(patch_import(library, "TlsSetValue", reinterpret_cast<void*>(real_tls_set_value)));
}

TEST_F(WindowsPortTest, CloseReturnsCloseHandlesResult) {
    intptr_t slot = reinterpret_cast<intptr_t>(rec.fake_handle);
    EXPECT_EQ(get<close_fn>("close_usb_board")(&slot), 1);
    EXPECT_EQ(slot, 0);
    // A second close finds the slot at 0 and fails without calling CloseHandle again, so only one
    // close is recorded.
    EXPECT_EQ(get<close_fn>("close_usb_board")(&slot), 0);
    EXPECT_EQ(rec.closed.size(), 1u);
}

}  // namespace
