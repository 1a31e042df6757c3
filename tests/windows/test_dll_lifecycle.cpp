// A host that loads and frees the library again and again (to switch between the board and the
// simulator, say): a thousand LoadLibrary/FreeLibrary cycles of each DLL, with calls in between.
// Every call works in every cycle, the DLL is really gone after each FreeLibrary, and the process
// keeps nothing of it: no heap blocks (a critical section that is never deleted leaves its debug
// block behind, a simulated board its buffers) and no handles.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "import_patch.h"

namespace {

using open_fn = intptr_t(__cdecl*)();
using close_fn = int32_t(__cdecl*)(intptr_t*);
using write_fn = int32_t(__cdecl*)(intptr_t*, int32_t, int32_t);
using read_fn = int32_t(__cdecl*)(intptr_t*, int32_t, uint8_t*);

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 20;

// The board DLL talks to a device that answers every request: register writes are kept and read
// back.
const HANDLE kDevice = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4242));
uint8_t device_registers[256];

// Only the device is faked: the trace's file is opened and closed for real.
HANDLE WINAPI fake_create_file(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD how,
                               DWORD flags, HANDLE model) {
    if (std::string(path) != "\\\\.\\EZUSB-0") return CreateFileA(path, access, share, security, how, flags, model);
    return kDevice;
}

BOOL WINAPI fake_device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                   LPDWORD returned, LPOVERLAPPED) {
    if (handle != kDevice || code != 0x222059 || in_size != 10 || out_size != 1) return FALSE;
    const auto* block = static_cast<const uint8_t*>(in);
    auto* data = static_cast<uint8_t*>(out);
    if (block[0] == 0) device_registers[block[6]] = *data;
    else *data = device_registers[block[6]];
    *returned = 1;
    return TRUE;
}

BOOL WINAPI fake_close_handle(HANDLE handle) { return handle == kDevice || CloseHandle(handle); }

struct heap_use {
    std::size_t blocks = 0;
    std::size_t bytes = 0;
};

heap_use process_heap_use() {
    heap_use use;
    const HANDLE heap = GetProcessHeap();
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) == 0) continue;
        ++use.blocks;
        use.bytes += entry.cbData;
    }
    HeapUnlock(heap);
    return use;
}

DWORD handle_count() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

std::string beside_this_program(const char* relative) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.resize(folder.find_last_of('\\') + 1);
    return folder + relative;
}

template <typename F>
F get(HMODULE library, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// One cycle: load, (patch,) open, write and read back a register, close, free. Returns an empty
// string when every step worked, else the step that did not.
std::string one_cycle(const std::string& path, bool patch_device, int cycle) {
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) return "LoadLibrary failed";
    if (patch_device && !(boardtest::patch_import(library, "CreateFileA", reinterpret_cast<void*>(fake_create_file)) &&
                          boardtest::patch_import(library, "DeviceIoControl",
                                                  reinterpret_cast<void*>(fake_device_io_control)) &&
                          boardtest::patch_import(library, "CloseHandle", reinterpret_cast<void*>(fake_close_handle))))
        return "cannot patch the imports";
    std::string failed;
    intptr_t slot = get<open_fn>(library, "open_usb_board_seiko")();
    const auto value = static_cast<uint8_t>(cycle);
    uint8_t read_back = static_cast<uint8_t>(~value);
    if (slot == 0) failed = "open_usb_board_seiko gave 0";
    else if (get<write_fn>(library, "cpu_usb_write_register")(&slot, 0x30, value) != 1) failed = "write failed";
    else if (get<read_fn>(library, "cpu_usb_read_register")(&slot, 0x30, &read_back) != 1) failed = "read failed";
    else if (read_back != value) failed = "read back another value";
    else if (get<close_fn>(library, "close_usb_board")(&slot) != 1) failed = "close failed";
    if (!FreeLibrary(library)) return "FreeLibrary failed";
    if (GetModuleHandleA(path.c_str()) != nullptr) return "the DLL is still loaded after FreeLibrary";
    return failed;
}

void cycle_and_compare(const std::string& path, bool patch_device) {
    for (int cycle = 0; cycle < kWarmUpCycles; ++cycle) ASSERT_EQ(one_cycle(path, patch_device, cycle), "");
    const heap_use before = process_heap_use();
    const DWORD handles_before = handle_count();
    for (int cycle = 0; cycle < kCycles; ++cycle) ASSERT_EQ(one_cycle(path, patch_device, cycle), "") << "cycle " << cycle;
    const heap_use after = process_heap_use();
    // Loading a DLL costs the loader a few blocks that it reuses; one block kept per cycle would
    // show as a thousand.
    EXPECT_LT(after.blocks, before.blocks + kCycles / 10) << before.blocks << " heap blocks before, " << after.blocks
                                                          << " after";
    EXPECT_LT(after.bytes, before.bytes + 64 * 1024) << before.bytes << " heap bytes before, " << after.bytes << " after";
    EXPECT_LE(handle_count(), handles_before + 2);
}

TEST(DllLifecycle, TheBoardDllLoadedAndFreedAThousandTimesLeavesNothingBehind) {
    cycle_and_compare(beside_this_program("boardlink.dll"), true);
}

TEST(DllLifecycle, TheSimulatorDllLoadedAndFreedAThousandTimesLeavesNothingBehind) {
    SetEnvironmentVariableA("BOARDLINK_SIM_SETTINGS", nullptr);
    SetEnvironmentVariableA("BOARDLINK_TRACE", nullptr);
    cycle_and_compare(beside_this_program("sim\\boardlink.dll"), false);
}

// The same with the trace on: each cycle opens the trace file and writes to it, and freeing the DLL
// closes it and gives its thread-local index back.
TEST(DllLifecycle, WithTheTraceOnBothDllsLeaveNothingBehind) {
    // A file of its own in the temporary folder: GetTempFileNameA makes one no other has the name of.
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    ASSERT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "blt", 0, name), 0u);
    const std::string trace = name;
    SetEnvironmentVariableA("BOARDLINK_SIM_SETTINGS", nullptr);
    SetEnvironmentVariableA("BOARDLINK_TRACE", trace.c_str());
    for (const auto& [dll, patch] : {std::pair{"boardlink.dll", true}, std::pair{"sim\\boardlink.dll", false}}) {
        SCOPED_TRACE(dll);
        DeleteFileA(trace.c_str());
        cycle_and_compare(beside_this_program(dll), patch);
        // Every cycle wrote its load line and its five calls, and the file is closed: it can go.
        HANDLE file = CreateFileA(trace.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const DWORD size = GetFileSize(file, nullptr);
        CloseHandle(file);
        EXPECT_GT(size, static_cast<DWORD>((kWarmUpCycles + kCycles) * 5 * 60));
        EXPECT_TRUE(DeleteFileA(trace.c_str())) << "the trace file is still open";
    }
    SetEnvironmentVariableA("BOARDLINK_TRACE", nullptr);
}

}  // namespace
