// The two 32-bit DLLs as a host loads them, under 32-bit Wine (which runs under qemu's user-mode
// emulation here):
//   - the board's DLL, with its kernel32 imports (CreateFileA, DeviceIoControl, CloseHandle,
//     Sleep and the critical section calls) replaced in its import address table by a small fake
//     board that records every driver call, and its allocator imports by counters;
//   - the simulator's DLL as it ships, its board set up by the setting file that
//     BOARDLINK_SIM_SETTINGS names.
// Both run with their trace on (BOARDLINK_TRACE), as a service engineer would run them: the
// simulator's traffic is read back from the trace, and the board's DLL must give the same bytes
// with its trace on.
// Usage: boardlink_dll32_tests.exe [GoogleTest flags] BOARD_DLL SIMULATOR_DLL
//
// Everything runs on the main thread of one process (the threads of the library are the native
// and wine64 suites' business). The DLLs take turns, one loaded at a time (both are named
// boardlink.dll), and each test suite loads its DLL afresh. The run ends
// with one summary line, which the runner (cmake/wine32-run.sh) judges it by: it says the run
// passed only when GoogleTest saw no failure, in a test or outside one, and every test of the
// program ran and passed.
#include <gtest/gtest.h>
#include <windows.h>

#include <float.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "boardlink.h"
#include "import_patch.h"
#include "trace_format.h"

namespace {

std::string board_dll_path;
std::string simulator_dll_path;

// ---- The exports, called through GetProcAddress ------------------------------------------------

// One function pointer per promised export (boardlink/exports.txt), typed by its declaration in
// boardlink.h.
struct board_api {
#define BOARDLINK_EXPORT(name) decltype(&::name) name = nullptr;
#include "boardlink_exports.inc"
#undef BOARDLINK_EXPORT
};

const std::vector<std::string>& promised_exports() {
    static const std::vector<std::string> names = {
#define BOARDLINK_EXPORT(name) #name,
#include "boardlink_exports.inc"
#undef BOARDLINK_EXPORT
    };
    return names;
}

// Loads the DLL at `path` as a fresh instance (no boardlink.dll may be loaded already, or the
// loader would hand back that one) and resolves every export. Returns an error text, or "".
std::string load_dll(const std::string& path, HMODULE& module, board_api& api) {
    if (GetModuleHandleA("boardlink.dll") != nullptr) return "a boardlink.dll is still loaded: the previous one was not unloaded";
    module = LoadLibraryA(path.c_str());
    if (module == nullptr) return "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    std::string missing;
#define BOARDLINK_EXPORT(name)                                                                         \
    api.name = reinterpret_cast<decltype(api.name)>(reinterpret_cast<void*>(GetProcAddress(module, #name))); \
    if (api.name == nullptr) missing += " " #name;
#include "boardlink_exports.inc"
#undef BOARDLINK_EXPORT
    if (!missing.empty()) return path + " lacks exports:" + missing;
    return "";
}

// ---- The fake board behind the patched kernel32 imports -------------------------------------------

constexpr DWORD kRequestCode = 0x222059;
constexpr DWORD kDmaBeginCode = 0x22208C;
constexpr DWORD kDmaEndCode = 0x222090;
constexpr DWORD kBufferAddressCode = 0x222094;
constexpr uint8_t kRegisterRequest = 0xB8;
const HANDLE kBoardHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x4242));

struct driver_call {
    HANDLE handle;
    DWORD code;
    std::vector<uint8_t> input;
    DWORD out_size;
    std::vector<uint8_t> sent;  // the output buffer as the driver received it: the bytes of a write
    bool synchronous;           // a bytes-returned variable and no OVERLAPPED
    std::size_t locks_held;     // critical sections the library held during the call
};

// Register bytes by request code and register number, as the control block carries them.
using register_key = std::pair<uint8_t, uint16_t>;

struct fake_board {
    std::vector<driver_call> calls;
    std::map<std::tuple<uint8_t, uint16_t, DWORD>, std::vector<uint8_t>> stored;  // written bytes by length
    std::map<register_key, std::deque<std::vector<uint8_t>>> scripted;           // read answers, in order
    std::size_t failing_call = 0;  // the 1-based driver call that fails; 0 for none
    std::vector<std::string> opened;
    std::vector<HANDLE> closed;
    std::vector<DWORD> sleeps;
    std::vector<CRITICAL_SECTION*> held;
    std::vector<uint8_t> shared_buffer = std::vector<uint8_t>(4096);

    void script(uint16_t reg, std::vector<uint8_t> answer) { scripted[{kRegisterRequest, reg}].push_back(std::move(answer)); }
};

fake_board board;

HANDLE WINAPI fake_create_file(LPCSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    board.opened.emplace_back(path);
    return kBoardHandle;
}

// Answers like the board's driver: a request's data buffer is the output buffer in both
// directions; a read takes the next scripted answer, else the bytes last written with the same
// request, register and length, else leaves the buffer as it is.
BOOL WINAPI fake_device_io_control(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                   LPDWORD returned, LPOVERLAPPED overlapped) {
    driver_call call{handle, code, {}, out_size, {}, returned != nullptr && overlapped == nullptr, board.held.size()};
    const auto* input = static_cast<const uint8_t*>(in);
    auto* output = static_cast<uint8_t*>(out);
    if (input != nullptr) call.input.assign(input, input + in_size);
    if (output != nullptr) call.sent.assign(output, output + out_size);
    board.calls.push_back(call);
    if (returned != nullptr) *returned = out_size;
    if (board.calls.size() == board.failing_call) return FALSE;

    if (code == kRequestCode && in_size == 10 && input != nullptr) {
        const register_key key{input[4], static_cast<uint16_t>(input[6] | input[7] << 8)};
        const auto stored_key = std::make_tuple(key.first, key.second, out_size);
        if (input[0] == 0) {
            board.stored[stored_key] = call.sent;
        } else if (auto script = board.scripted.find(key); script != board.scripted.end() && !script->second.empty()) {
            const std::vector<uint8_t> answer = script->second.front();
            script->second.pop_front();
            std::memcpy(output, answer.data(), std::min<std::size_t>(answer.size(), out_size));
        } else if (auto bytes = board.stored.find(stored_key); bytes != board.stored.end()) {
            std::memcpy(output, bytes->second.data(), out_size);
        }
    } else if (code == kBufferAddressCode && output != nullptr && out_size >= sizeof(uint32_t)) {
        const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(board.shared_buffer.data()));
        std::memcpy(output, &address, sizeof address);
    }
    return TRUE;
}

BOOL WINAPI fake_close_handle(HANDLE handle) {
    board.closed.push_back(handle);
    return TRUE;
}

VOID WINAPI fake_sleep(DWORD ms) { board.sleeps.push_back(ms); }

decltype(&EnterCriticalSection) real_enter = nullptr;
decltype(&LeaveCriticalSection) real_leave = nullptr;

VOID WINAPI fake_enter(LPCRITICAL_SECTION section) {
    real_enter(section);
    board.held.push_back(section);
}

VOID WINAPI fake_leave(LPCRITICAL_SECTION section) {
    for (auto it = board.held.rbegin(); it != board.held.rend(); ++it) {
        if (*it == section) {
            board.held.erase(std::next(it).base());
            break;
        }
    }
    real_leave(section);
}

// ---- Counting the board DLL's allocator calls ------------------------------------------------------

struct allocation_counter {
    std::size_t count = 0;
    const char* export_called = "";    // the export the test is in, for the report
    std::vector<std::string> where;    // the allocator, the DLL's return address and the export
    std::vector<std::string> names;    // the allocator of each of those calls
} allocations;

HMODULE counted_module = nullptr;

void count_allocation(const char* allocator, void* return_address) {
    ++allocations.count;
    char text[160];
    std::snprintf(text, sizeof text, "%s from boardlink.dll+0x%lX in %s", allocator,
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(return_address) -
                                             reinterpret_cast<uintptr_t>(counted_module)),
                  allocations.export_called);
    if (allocations.where.size() < 32) {
        allocations.where.emplace_back(text);
        allocations.names.emplace_back(allocator);
    }
}

// A counter for one allocator a DLL may import, `import` being the name its import table gives:
// it records the call and hands it on to the function the table held.
#define ALLOCATOR_COUNTER(id, import, conv, result, params, args) \
    constexpr const char* name_##id = import;                     \
    result(conv* real_##id) params = nullptr;                     \
    result conv counting_##id params {                            \
        count_allocation(import, __builtin_return_address(0));    \
        return real_##id args;                                    \
    }

// The C runtime's.
ALLOCATOR_COUNTER(malloc, "malloc", __cdecl, void*, (size_t size), (size))
ALLOCATOR_COUNTER(calloc, "calloc", __cdecl, void*, (size_t count, size_t size), (count, size))
ALLOCATOR_COUNTER(realloc, "realloc", __cdecl, void*, (void* block, size_t size), (block, size))
ALLOCATOR_COUNTER(free, "free", __cdecl, void, (void* block), (block))
ALLOCATOR_COUNTER(strdup, "_strdup", __cdecl, char*, (const char* text), (text))
ALLOCATOR_COUNTER(wcsdup, "_wcsdup", __cdecl, wchar_t*, (const wchar_t* text), (text))
ALLOCATOR_COUNTER(aligned_malloc, "_aligned_malloc", __cdecl, void*, (size_t size, size_t alignment), (size, alignment))
ALLOCATOR_COUNTER(aligned_free, "_aligned_free", __cdecl, void, (void* block), (block))
// operator new and delete, as a GCC-built C++ runtime DLL exports them and as msvcrt.dll does.
ALLOCATOR_COUNTER(gnu_new, "_Znwj", __cdecl, void*, (size_t size), (size))
ALLOCATOR_COUNTER(gnu_new_array, "_Znaj", __cdecl, void*, (size_t size), (size))
ALLOCATOR_COUNTER(gnu_delete, "_ZdlPv", __cdecl, void, (void* block), (block))
ALLOCATOR_COUNTER(gnu_delete_array, "_ZdaPv", __cdecl, void, (void* block), (block))
ALLOCATOR_COUNTER(msvc_new, "??2@YAPAXI@Z", __cdecl, void*, (size_t size), (size))
ALLOCATOR_COUNTER(msvc_delete, "??3@YAXPAX@Z", __cdecl, void, (void* block), (block))
// kernel32's.
ALLOCATOR_COUNTER(heap_alloc, "HeapAlloc", WINAPI, LPVOID, (HANDLE heap, DWORD flags, SIZE_T size), (heap, flags, size))
ALLOCATOR_COUNTER(heap_realloc, "HeapReAlloc", WINAPI, LPVOID, (HANDLE heap, DWORD flags, LPVOID block, SIZE_T size),
                  (heap, flags, block, size))
ALLOCATOR_COUNTER(heap_free, "HeapFree", WINAPI, BOOL, (HANDLE heap, DWORD flags, LPVOID block), (heap, flags, block))
ALLOCATOR_COUNTER(local_alloc, "LocalAlloc", WINAPI, HLOCAL, (UINT flags, SIZE_T size), (flags, size))
ALLOCATOR_COUNTER(local_free, "LocalFree", WINAPI, HLOCAL, (HLOCAL block), (block))
ALLOCATOR_COUNTER(global_alloc, "GlobalAlloc", WINAPI, HGLOBAL, (UINT flags, SIZE_T size), (flags, size))
ALLOCATOR_COUNTER(global_free, "GlobalFree", WINAPI, HGLOBAL, (HGLOBAL block), (block))
ALLOCATOR_COUNTER(virtual_alloc, "VirtualAlloc", WINAPI, LPVOID, (LPVOID address, SIZE_T size, DWORD type, DWORD protect),
                  (address, size, type, protect))
ALLOCATOR_COUNTER(virtual_free, "VirtualFree", WINAPI, BOOL, (LPVOID address, SIZE_T size, DWORD type),
                  (address, size, type))
#undef ALLOCATOR_COUNTER

// Every counter, with a probe that makes one call through an import table entry holding that
// allocator and gives back what the call took. The test program's own allocator calls use the same
// msvcrt.dll heap as the DLL's; operator new takes its blocks from malloc in both runtimes.
struct counted_allocator {
    const char* name;
    void* counter;
    void** real;
    void (*probe)(void* entry);
};

#define THROUGH(id, entry) reinterpret_cast<decltype(real_##id)>(entry)
#define COUNTED(id, probe) \
    counted_allocator { name_##id, reinterpret_cast<void*>(counting_##id), reinterpret_cast<void**>(&real_##id), probe }

const counted_allocator counted_allocators_table[] = {
    COUNTED(malloc, [](void* e) { std::free(THROUGH(malloc, e)(16)); }),
    COUNTED(calloc, [](void* e) { std::free(THROUGH(calloc, e)(2, 8)); }),
    COUNTED(realloc, [](void* e) { std::free(THROUGH(realloc, e)(nullptr, 16)); }),
    COUNTED(free, [](void* e) { THROUGH(free, e)(std::malloc(16)); }),
    COUNTED(strdup, [](void* e) { std::free(THROUGH(strdup, e)("text")); }),
    COUNTED(wcsdup, [](void* e) { std::free(THROUGH(wcsdup, e)(L"text")); }),
    COUNTED(aligned_malloc, [](void* e) { _aligned_free(THROUGH(aligned_malloc, e)(16, 16)); }),
    COUNTED(aligned_free, [](void* e) { THROUGH(aligned_free, e)(_aligned_malloc(16, 16)); }),
    COUNTED(gnu_new, [](void* e) { std::free(THROUGH(gnu_new, e)(16)); }),
    COUNTED(gnu_new_array, [](void* e) { std::free(THROUGH(gnu_new_array, e)(16)); }),
    COUNTED(gnu_delete, [](void* e) { THROUGH(gnu_delete, e)(std::malloc(16)); }),
    COUNTED(gnu_delete_array, [](void* e) { THROUGH(gnu_delete_array, e)(std::malloc(16)); }),
    COUNTED(msvc_new, [](void* e) { std::free(THROUGH(msvc_new, e)(16)); }),
    COUNTED(msvc_delete, [](void* e) { THROUGH(msvc_delete, e)(std::malloc(16)); }),
    COUNTED(heap_alloc, [](void* e) { HeapFree(GetProcessHeap(), 0, THROUGH(heap_alloc, e)(GetProcessHeap(), 0, 16)); }),
    COUNTED(heap_realloc,
            [](void* e) {
                void* block = HeapAlloc(GetProcessHeap(), 0, 16);
                HeapFree(GetProcessHeap(), 0, THROUGH(heap_realloc, e)(GetProcessHeap(), 0, block, 32));
            }),
    COUNTED(heap_free, [](void* e) { THROUGH(heap_free, e)(GetProcessHeap(), 0, HeapAlloc(GetProcessHeap(), 0, 16)); }),
    COUNTED(local_alloc, [](void* e) { LocalFree(THROUGH(local_alloc, e)(LMEM_FIXED, 16)); }),
    COUNTED(local_free, [](void* e) { THROUGH(local_free, e)(LocalAlloc(LMEM_FIXED, 16)); }),
    COUNTED(global_alloc, [](void* e) { GlobalFree(THROUGH(global_alloc, e)(GMEM_FIXED, 16)); }),
    COUNTED(global_free, [](void* e) { THROUGH(global_free, e)(GlobalAlloc(GMEM_FIXED, 16)); }),
    COUNTED(virtual_alloc,
            [](void* e) {
                VirtualFree(THROUGH(virtual_alloc, e)(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0,
                            MEM_RELEASE);
            }),
    COUNTED(virtual_free,
            [](void* e) {
                THROUGH(virtual_free, e)(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0,
                                         MEM_RELEASE);
            }),
};
#undef COUNTED
#undef THROUGH

const counted_allocator* find_counter(const std::string& name) {
    for (const counted_allocator& entry : counted_allocators_table)
        if (name == entry.name) return &entry;
    return nullptr;
}

// An import the DLL has: the DLL it comes from, and the function's name ("#N" for one imported by
// ordinal, "" where the DLL's import lacks its name table).
struct import_name {
    std::string dll;
    std::string name;
    bool operator==(const import_name&) const = default;
};

// Every import of a loaded module, read from its import directory. A delay-load directory shows as
// one more import named "(delay-loaded)": its functions come into their table at their first call,
// past any counter.
std::vector<import_name> imports_of(HMODULE module) {
    std::vector<import_name> found;
    auto* base = reinterpret_cast<const uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress != 0) {
        for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             desc->Name != 0; ++desc) {
            const std::string dll = reinterpret_cast<const char*>(base + desc->Name);
            if (desc->OriginalFirstThunk == 0) {
                found.push_back({dll, ""});
                continue;
            }
            for (auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
                 names->u1.AddressOfData != 0; ++names) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                    found.push_back({dll, "#" + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal))});
                } else {
                    const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                    found.push_back({dll, reinterpret_cast<const char*>(by_name->Name)});
                }
            }
        }
    }
    if (nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress != 0)
        found.push_back({"(a delay-load directory)", "(delay-loaded)"});
    return found;
}

// Whether an import may take or give back memory on the DLL's behalf: any name with "alloc",
// "free" or "dup" in it, C++'s operator new and delete, and the C runtime's functions that return
// a block they allocated. TLS indexes and modules are no memory. An import whose name cannot be read
// counts as one: it cannot be shown not to be.
bool may_allocate(const std::string& name) {
    static const std::set<std::string> not_memory = {"FreeLibrary", "TlsAlloc", "TlsFree"};
    static const std::set<std::string> returns_a_block = {"_expand", "_tempnam", "tempnam", "_getcwd",
                                                          "getcwd",  "_fullpath", "_wgetcwd", "_wfullpath"};
    if (name.empty() || name[0] == '#' || name[0] == '(') return true;
    if (not_memory.count(name) != 0) return false;
    if (returns_a_block.count(name) != 0) return true;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* part : {"alloc", "free", "dup"})
        if (lower.find(part) != std::string::npos) return true;
    for (const char* prefix : {"_Zn", "_Zd", "??2@", "??3@", "??_U@", "??_V@"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// Replaces every allocator the module imports, and that has a counter, by its counter; returns the
// imports replaced. A name imported from a second DLL stays uncounted (each counter holds one real
// function), and so shows among the uncounted ones.
std::vector<import_name> count_allocators(HMODULE module) {
    counted_module = module;
    std::vector<import_name> replaced;
    std::set<std::string> names;
    for (const import_name& import : imports_of(module)) {
        const counted_allocator* entry = find_counter(import.name);
        if (entry == nullptr || names.count(import.name) != 0) continue;
        if (boardtest::patch_import(module, entry->name, entry->counter, entry->real, import.dll.c_str())) {
            replaced.push_back(import);
            names.insert(import.name);
        }
    }
    return replaced;
}

// ---- Driver calls as text -------------------------------------------------------------------------

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char pair[4];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, text.empty() ? "%02X" : " %02X", byte);
        text += pair;
    }
    return text;
}

// "code [input] out N", and for a control request that writes, ": the bytes it sends".
std::string describe(const driver_call& call) {
    char code[16];
    std::snprintf(code, sizeof code, "%06lX", call.code);
    std::string text = std::string(code) + " [" + hex(call.input) + "] out " + std::to_string(call.out_size);
    if (call.code == kRequestCode && call.input.size() == 10 && call.input[0] == 0) text += ": " + hex(call.sent);
    return text;
}

std::vector<std::string> sent() {
    std::vector<std::string> lines;
    for (const driver_call& call : board.calls) lines.push_back(describe(call));
    return lines;
}

std::size_t byte_count(const std::string& bytes) { return bytes.empty() ? 0 : (bytes.size() + 1) / 3; }

// The expected driver calls, written from the board's layout: the 10-byte control block is
// [direction (0 write, 1 read), 2, 0, 0, request, 0, register low, register high, 0, 0].
std::string request_block(uint8_t direction, uint8_t request, uint16_t reg) {
    return hex({direction, 2, 0, 0, request, 0, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8), 0, 0});
}
std::string write_request(uint8_t request, uint16_t reg, const std::string& bytes) {
    return "222059 [" + request_block(0, request, reg) + "] out " + std::to_string(byte_count(bytes)) + ": " + bytes;
}
std::string write(uint16_t reg, const std::string& bytes) { return write_request(kRegisterRequest, reg, bytes); }
std::string read(uint16_t reg, std::size_t length) {
    return "222059 [" + request_block(1, kRegisterRequest, reg) + "] out " + std::to_string(length);
}
std::string driver(DWORD code, const std::string& input, std::size_t out_size) {
    char text[16];
    std::snprintf(text, sizeof text, "%06lX", code);
    return std::string(text) + " [" + input + "] out " + std::to_string(out_size);
}

// ---- The board's DLL on the fake board --------------------------------------------------------------

class BoardDllTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        api = board_api{};
        const std::string error = load_dll(board_dll_path, module, api);
        ASSERT_EQ(error, "");
        const std::pair<const char*, void*> kernel32[] = {
            {"CreateFileA", reinterpret_cast<void*>(fake_create_file)},
            {"DeviceIoControl", reinterpret_cast<void*>(fake_device_io_control)},
            {"CloseHandle", reinterpret_cast<void*>(fake_close_handle)},
            {"Sleep", reinterpret_cast<void*>(fake_sleep)},
        };
        for (const auto& [name, fake] : kernel32)
            ASSERT_TRUE(boardtest::patch_import(module, name, fake)) << "the DLL does not import " << name;
        void* enter = nullptr;
        void* leave = nullptr;
        ASSERT_TRUE(boardtest::patch_import(module, "EnterCriticalSection", reinterpret_cast<void*>(fake_enter), &enter) &&
                    boardtest::patch_import(module, "LeaveCriticalSection", reinterpret_cast<void*>(fake_leave), &leave))
            << "the request lock is not a critical section";
        real_enter = reinterpret_cast<decltype(real_enter)>(enter);
        real_leave = reinterpret_cast<decltype(real_leave)>(leave);
        counted_allocators = count_allocators(module);
    }

    static void TearDownTestSuite() {
        if (module != nullptr) FreeLibrary(module);
        module = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(module, nullptr);
        board = fake_board{};
        allocations = allocation_counter{};
        slot = reinterpret_cast<intptr_t>(kBoardHandle);
    }

    // The motion settings are process-wide: every test leaves the defaults behind.
    void TearDown() override {
        if (module == nullptr) return;
        api.cpu_usb_set_step_to_mulse(nullptr, 4.0f);
        api.cpu_usb_set_horz_speedup_steps(nullptr, 23);
    }

    static HMODULE module;
    static board_api api;
    static std::vector<import_name> counted_allocators;
    intptr_t slot = 0;
};

HMODULE BoardDllTest::module = nullptr;
board_api BoardDllTest::api;
std::vector<import_name> BoardDllTest::counted_allocators;

struct wire_case {
    const char* what;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> reads;  // scripted register answers, in order
    std::function<intptr_t(const board_api&, intptr_t*)> call;
    intptr_t result;
    std::vector<std::string> calls;
};

// One export of each family, with the driver calls it makes byte for byte.
TEST_F(BoardDllTest, EachFamilySendsItsExactDriverCalls) {
    const uint8_t test_bytes[3] = {0x11, 0x22, 0x33};
    const wire_case cases[] = {
        {"the opening of the board", {},
         [](const board_api& a, intptr_t*) { return a.open_usb_board_seiko(); },
         reinterpret_cast<intptr_t>(kBoardHandle), {write(0xE0, "01")}},
        {"a horizontal move", {{0x02, {0x00}}},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_motor_move(s, 1, 100, 10000, 1)}; }, 1,
         {write(0x00, "17 3E 10 00 00 64 00"), read(0x02, 1), write(0x02, "90")}},
        {"a speed-down stop", {{0x02, {0x90}}},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_speed_down_stop(s)}; }, 1,
         {read(0x02, 1), write(0x02, "B2")}},
        {"origin use off", {{0x0D, {0xFF}}},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_set_origin_use(s, 0)}; }, 1,
         {read(0x0D, 1), write(0x0D, "0B")}},
        {"the FIFO wait", {{0x0A, {0}}, {0x0A, {0}}, {0x0A, {0}}, {0x0A, {1}}},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_get_fifo_prepare(s)}; }, 1,
         {read(0x0A, 1), read(0x0A, 1), read(0x0A, 1), read(0x0A, 1), write(0x09, "01")}},
        {"the DMA begin", {},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_board_dma_begin(s)}; }, 1,
         {driver(kDmaBeginCode, "00 00 00 00", 0)}},
        {"the DMA end", {},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_board_dma_end(s)}; }, 1,
         {driver(kDmaEndCode, "", 0), write(0x09, "00")}},
        {"the image length", {},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_set_pic_length(s, 1000)}; }, 1,
         {write(0x17, "E8 03 D0 07 B8 0B A0 0F 88 13")}},
        {"the time speed", {},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_set_time_speed(s, 3)}; }, 1,
         {write(0x14, "36 11 02 00")}},
        {"a pump", {},
         [](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_set_pump3(s, 1)}; }, 1,
         {write(0x0C, "82")}},
        {"the machine version", {{0x0E, {0xB5}}},
         [](const board_api& a, intptr_t* s) {
             uint8_t version = 0;
             return a.cpu_usb_get_board_machine_version(s, &version) == 1 ? intptr_t{version} : -1;
         },
         5, {read(0x0E, 1)}},
        {"a test register", {},
         [&](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_test_write_register(s, 0x105, 3, test_bytes)}; },
         1, {write_request(0xB9, 0x105, "11 22 33")}},
        {"an address parameter", {},
         [&](const board_api& a, intptr_t* s) { return intptr_t{a.cpu_usb_set_address_param(s, 7, 2, test_bytes)}; },
         1, {write_request(0xB7, 7, "11 22")}},
    };
    for (const wire_case& c : cases) {
        SCOPED_TRACE(c.what);
        board = fake_board{};
        for (const auto& [reg, answer] : c.reads) board.script(reg, answer);
        slot = reinterpret_cast<intptr_t>(kBoardHandle);
        EXPECT_EQ(c.call(api, &slot), c.result);
        EXPECT_EQ(sent(), c.calls);
        EXPECT_EQ(slot, reinterpret_cast<intptr_t>(kBoardHandle));
        EXPECT_TRUE(board.closed.empty());
    }
}

// Requests go to the slot's handle synchronously, each under the request lock; the driver's own
// operations (DMA, the buffer address) go without it.
TEST_F(BoardDllTest, EveryRequestHoldsTheRequestLockAndNoOtherCallDoes) {
    board.script(0x02, {0x00});
    board.script(0x0A, {1});
    ASSERT_EQ(api.cpu_usb_motor_move(&slot, 1, 100, 10000, 1), 1);
    ASSERT_EQ(api.cpu_usb_get_fifo_prepare(&slot), 1);
    ASSERT_EQ(api.cpu_usb_board_dma_begin(&slot), 1);
    ASSERT_NE(api.cpu_usb_get_buf_to_board(&slot), 0);
    ASSERT_EQ(api.cpu_usb_board_dma_end(&slot), 1);
    ASSERT_EQ(board.calls.size(), 9u);
    for (const driver_call& call : board.calls) {
        SCOPED_TRACE(describe(call));
        EXPECT_EQ(call.handle, kBoardHandle);
        EXPECT_TRUE(call.synchronous);
        EXPECT_EQ(call.locks_held, call.code == kRequestCode ? 1u : 0u);
    }
    EXPECT_TRUE(board.held.empty());
}

TEST_F(BoardDllTest, PrintheadBlockRoundTrip) {
    const int32_t values[6] = {300, 0, 999, 45, 7, 120};
    ASSERT_EQ(api.cpu_usb_set_printhead_param(&slot, values), 1);
    int32_t back[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(api.cpu_usb_get_printhead_param(&slot, back), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          write(0x12, "33 30 30 30 30 30 39 39 39 30 34 35 30 30 37 31 32 30"),
                          read(0x12, 18),
                      }));
    EXPECT_EQ(std::vector<int32_t>(back, back + 6), std::vector<int32_t>(values, values + 6));
}

TEST_F(BoardDllTest, CopyGoesStraightIntoTheDriversBuffer) {
    std::vector<uint8_t> image(1000);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(api.cpu_usb_copy_buf_to_board(&slot, image.data(), static_cast<int32_t>(image.size())), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{driver(kBufferAddressCode, "", 4)});
    EXPECT_EQ(std::vector<uint8_t>(board.shared_buffer.begin(), board.shared_buffer.begin() + 1000), image);
    EXPECT_EQ(api.cpu_usb_get_buf_to_board(&slot), reinterpret_cast<intptr_t>(board.shared_buffer.data()));
}

// A failed request closes the handle once, clears the slot and gives 0, wherever it comes in a
// multi-request export; the next export on that slot sends nothing.
TEST_F(BoardDllTest, AFailedRequestClosesTheBoardOnce) {
    struct failure_case {
        const char* what;
        std::function<int32_t(const board_api&, intptr_t*)> call;
        std::size_t failing_call;
    };
    const failure_case cases[] = {
        {"a move, its block", [](const board_api& a, intptr_t* s) { return a.cpu_usb_motor_move(s, 1, 100, 10000, 1); }, 1},
        {"a move, its read", [](const board_api& a, intptr_t* s) { return a.cpu_usb_motor_move(s, 1, 100, 10000, 1); }, 2},
        {"a move, its write", [](const board_api& a, intptr_t* s) { return a.cpu_usb_motor_move(s, 1, 100, 10000, 1); }, 3},
        {"a speed-down stop, its write", [](const board_api& a, intptr_t* s) { return a.cpu_usb_speed_down_stop(s); }, 2},
        {"a printhead block", [](const board_api& a, intptr_t* s) {
             const int32_t values[6] = {};
             return a.cpu_usb_set_printhead_param(s, values);
         }, 1},
        {"the DMA end, its write", [](const board_api& a, intptr_t* s) { return a.cpu_usb_board_dma_end(s); }, 2},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        board = fake_board{};
        board.failing_call = c.failing_call;
        slot = reinterpret_cast<intptr_t>(kBoardHandle);
        EXPECT_EQ(c.call(api, &slot), 0);
        EXPECT_EQ(slot, 0);
        EXPECT_EQ(board.calls.size(), c.failing_call);
        EXPECT_EQ(board.closed, std::vector<HANDLE>{kBoardHandle});
        EXPECT_EQ(api.cpu_usb_motor_stop(&slot), 0);
        EXPECT_EQ(board.calls.size(), c.failing_call);
        EXPECT_EQ(board.closed.size(), 1u);
    }
}

// The x87 unit's precision control, bits 8 and 9 of its control word as the processor holds it:
// 0x300 for 64-bit, 0x200 for 53-bit.
unsigned x87_precision_bits() {
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word & 0x300u;
}

// The speed-up length's sum done on the x87 unit, at the precision its control word sets (long
// double is the x87's own format; the volatile operands keep the compiler from folding the sum).
// 1447034879 x 0.25 x 3.0000002f + 0.5 is 1085276245.99999994: 1085276245 at 64-bit precision,
// 1085276246 at 53-bit, where the product rounds to 1085276245.5.
long long x87_canary() {
    volatile long double steps = 1447034879.0L;
    volatile long double quarter = 0.25L;
    volatile float factor = 3.0000002f;
    const long double sum = steps * quarter * factor + 0.5L;
    return static_cast<long long>(sum);
}

// Puts the thread's x87 precision back as it was, however the test ends.
class x87_precision_kept {
public:
    x87_precision_kept() : saved_(_controlfp(0, 0) & _MCW_PC) {}
    ~x87_precision_kept() { _controlfp(saved_, _MCW_PC); }
    x87_precision_kept(const x87_precision_kept&) = delete;
    x87_precision_kept& operator=(const x87_precision_kept&) = delete;

private:
    unsigned int saved_;
};

// A MinGW host runs its threads at the x87 unit's 64-bit precision, a Visual C++ host at 53-bit;
// the speed-up length must be the same for both. The library computes it in SSE2 arithmetic, as
// double: 1085276246. Each case first proves its precision is in force: the control word reads it
// back, and the canary, the same sum on the x87 unit, gives that precision's answer before and
// after the export.
TEST_F(BoardDllTest, SpeedUpLengthIsTheSameAtBothX87Precisions) {
    struct precision_case {
        const char* what;
        unsigned int setting;  // for _controlfp
        unsigned bits;         // as the control word holds it
        long long canary;
    };
    const precision_case cases[] = {
        {"64-bit (a MinGW host)", _PC_64, 0x300, 1085276245},
        {"53-bit (a Visual C++ host)", _PC_53, 0x200, 1085276246},
    };
    const x87_precision_kept kept;
    for (const precision_case& c : cases) {
        SCOPED_TRACE(c.what);
        board = fake_board{};
        board.script(0x02, {0x00});
        slot = reinterpret_cast<intptr_t>(kBoardHandle);
        _controlfp(c.setting, _MCW_PC);
        ASSERT_EQ(x87_precision_bits(), c.bits) << "the precision did not take";
        ASSERT_EQ(x87_canary(), c.canary) << "the x87 unit does not compute at this precision";
        api.cpu_usb_set_horz_speedup_steps(&slot, 1447034879);
        api.cpu_usb_set_step_to_mulse(&slot, 3.0000002f);
        const int32_t moved = api.cpu_usb_motor_move(&slot, 1, 100, 800000000, 1);
        EXPECT_EQ(x87_precision_bits(), c.bits) << "the exports changed the host's x87 precision";
        EXPECT_EQ(x87_canary(), c.canary);
        EXPECT_EQ(moved, 1);
        ASSERT_FALSE(board.calls.empty());
        EXPECT_EQ(describe(board.calls[0]), write(0x00, "56 AC B2 0E 01 64 00"));
    }
}

// Every export, on an open and on a closed slot, with the allocators the DLL imports replaced by
// counters. Its own test suite, so that it meets a freshly loaded DLL on a thread that has never
// called it (a per-thread allocation would happen on the first call only).
class BoardDllHeapTest : public BoardDllTest {};

#define CALL(name, ...) (allocations.export_called = #name, called.insert(#name), api.name(__VA_ARGS__))

void call_every_export(const board_api& api, intptr_t* slot, std::set<std::string>& called) {
    uint8_t byte = 0;
    int32_t value = 0;
    unsigned char buffer[64] = {};
    CALL(cpu_usb_get_port_version);
    CALL(open_usb_board);
    CALL(cpu_usb_reset, slot);
    CALL(cpu_usb_read_register, slot, 1, &byte);
    CALL(cpu_usb_write_register, slot, 1, 1);
    CALL(cpu_usb_test_read_register, slot, 1, 8, buffer);
    CALL(cpu_usb_test_write_register, slot, 1, 8, buffer);
    CALL(cpu_usb_set_address_param, slot, 1, 8, buffer);
    CALL(cpu_usb_get_address_param, slot, 1, 8, buffer);

    CALL(cpu_usb_reset_fifo, slot);
    CALL(cpu_usb_set_pic_begin, slot, 1);
    CALL(cpu_usb_set_pic_end, slot, 1);
    CALL(cpu_usb_set_pic_begin_seiko, slot, 1);
    CALL(cpu_usb_set_pic_end_seiko, slot, 1);
    CALL(cpu_usb_set_pic_length, slot, 1000);
    CALL(cpu_usb_set_blank_on, slot, 1);
    CALL(cpu_usb_get_fifo_prepare, slot);
    CALL(cpu_usb_board_dma_begin, slot);
    CALL(cpu_usb_copy_buf_to_board, slot, buffer, static_cast<int32_t>(sizeof buffer));
    CALL(cpu_usb_get_buf_to_board, slot);
    CALL(cpu_usb_board_dma_end, slot);
    CALL(cpu_usb_get_page_num, slot, &value);
    CALL(cpu_usb_get_print_num, slot, &value);
    CALL(cpu_usb_set_print_begin, slot);

    CALL(cpu_usb_set_step_to_mulse, slot, __builtin_nanf(""));
    CALL(cpu_usb_motor_move, slot, 1, 100, 3000, 1);
    CALL(cpu_usb_set_step_to_mulse, slot, 4.0f);
    CALL(cpu_usb_motor_move, slot, 1, 100, 10000, 0);
    CALL(cpu_usb_motor_move, slot, 0, 100, 3000, 1);
    CALL(cpu_usb_motor_move, slot, 2, 100, 3000, 1);
    CALL(cpu_usb_motor_stop, slot);
    CALL(cpu_usb_speed_down_stop, slot);
    CALL(cpu_usb_mulse_reset, slot);
    CALL(cpu_usb_steps_reset, slot);
    CALL(cpu_usb_get_mulse_count, slot, &value);
    CALL(cpu_usb_get_steps_count, slot, &value);
    CALL(cpu_usb_get_vert_send_mulse, slot, &value);
    CALL(cpu_usb_get_zmotor_send_mulse, slot, &value);
    CALL(cpu_usb_adjust_motor_move, slot);
    CALL(cpu_usb_adjust_x_motor_move, slot);
    CALL(cpu_usb_adjust_y_motor_move, slot);
    CALL(cpu_usb_adjust_speed_down_motor_move, slot);
    CALL(cpu_usb_get_right_singal, slot, &value);
    CALL(cpu_usb_get_left_singal, slot, &value);
    CALL(cpu_usb_adjust_paper_down, slot, &value);
    CALL(cpu_usb_get_singal_read_steps, slot);
    CALL(cpu_usb_get_paper_singal, slot, &value);
    CALL(cpu_usb_set_origin_use, slot, 1);
    CALL(cpu_usb_set_horz_speedup_steps, slot, 23);
    CALL(cpu_usb_set_vert_speedup_steps, slot, 60);
    CALL(cpu_usb_y_motor_mulse_reset, slot);
    CALL(cpu_usb_z_motor_mulse_reset, slot);
    CALL(cpu_usb_set_singal_use, slot);

    int32_t values[24] = {1, 2, 3};
    CALL(cpu_usb_set_printhead_param, slot, values);
    CALL(cpu_usb_get_printhead_param, slot, values);
    CALL(cpu_usb_get_printhead_tempreture, slot, values);
    CALL(cpu_usb_get_printhead_pressure, slot, values);
    CALL(cpu_usb_set_printhead_param_12, slot, values);
    CALL(cpu_usb_get_printhead_param_12, slot, values);
    CALL(cpu_usb_get_printhead_tempreture_12, slot, values);
    CALL(cpu_usb_get_printhead_pressure_12, slot, values);
    CALL(cpu_usb_set_printhead_param_24, slot, values);
    CALL(cpu_usb_get_printhead_param_24, slot, values);
    CALL(cpu_usb_get_printhead_tempreture_24, slot, values);
    CALL(cpu_usb_get_printhead_pressure_24, slot, values);
    CALL(cpu_usb_set_printhead_tempreture, slot, values);
    CALL(cpu_usb_get_printhead_param_48, slot, values);
    CALL(cpu_usb_get_printhead_pressure_48, slot, values);
    CALL(cpu_usb_get_printhead_tempreture_48, slot, values);
    CALL(cpu_usb_set_printhead_param_48, slot, values);
    CALL(cpu_usb_set_printhead_tempreture_48, slot, values);

    CALL(cpu_usb_set_low_bits, slot, 3);
    CALL(cpu_usb_get_freq_num, slot, 1);
    CALL(cpu_usb_set_flash_freq, slot, 260);
    CALL(cpu_usb_set_speed_control, slot, 0);
    CALL(cpu_usb_set_time_speed, slot, 3);
    CALL(cpu_usb_set_time_speed, slot, 0);
    CALL(cpu_usb_set_light_num, slot, 300);
    CALL(cpu_usb_set_light_distance, slot, 70000);
    CALL(cpu_usb_set_UV1_distance, slot, 1, 2);
    CALL(cpu_usb_set_UV2_distance, slot, 3, 4);
    CALL(cpu_usb_set_928_print_dpi, slot, 1);
    CALL(cpu_usb_set_928_print_mode, slot, 1);
    CALL(cpu_usb_set_928_machine_type, slot, 1);
    CALL(cpu_usb_get_low_bits, slot);
    CALL(cpu_usb_set_uv_1_distance, slot);
    CALL(cpu_usb_set_uv_2_distance, slot);
    CALL(cpu_usb_set_uv_command, slot);

    CALL(cpu_usb_set_pump1, slot, 1);
    CALL(cpu_usb_set_pump2, slot, 1);
    CALL(cpu_usb_set_pump3, slot, 1);
    CALL(cpu_usb_set_cut_down, slot, 0);
    CALL(cpu_usb_get_ink_state, slot, &value);
    CALL(cpu_usb_reset_ink_state, slot);
    CALL(cpu_usb_hj_set_printer_clean, slot, 1);
    CALL(cpu_usb_hj_set_printer_off, slot, 1);
    CALL(cpu_usb_hj_get_printer_clean_busy, slot, &byte);
    CALL(cpu_usb_set_cizhuangji_clean, slot, 1);
    CALL(cpu_usb_get_cizhuangji_clean_busy, slot);
    CALL(cpu_usb_set_uv_lamp_high_Left, slot, 2);
    CALL(cpu_usb_set_uv_lamp_high_right, slot, 3);
    CALL(cpu_usb_get_cizhuangji_will_print, slot);
    CALL(cpu_usb_set_cizhuangji_online, slot);
    CALL(cpu_usb_set_cizhuangji_print_flag, slot);

    CALL(cpu_usb_get_machine_mode, slot, &byte);
    CALL(cpu_usb_get_language_mode, slot, &byte);
    CALL(cpu_usb_get_board_machine_length, slot, &byte);
    CALL(cpu_usb_get_board_picbegin_picend_change, slot, &byte);
    CALL(cpu_usb_get_board_machine_version, slot, &byte);
    CALL(cpu_usb_adjust_device_in, slot);
    CALL(cpu_usb_get_key_state, slot, &byte);
    CALL(cpu_usb_set_reset_key_state, slot);
    CALL(cpu_usb_set_printer_state, slot, 0x1FF);
    CALL(cpu_usb_get_printer_ready, slot, &byte);

    uint32_t system_error = 0;
    CALL(boardlink_version);
    CALL(boardlink_is_simulator);
    CALL(boardlink_last_failure, &system_error);
}

TEST_F(BoardDllHeapTest, NoExportAllocates) {
    board.stored[{kRegisterRequest, 0x0A, 1}] = {1};  // the FIFO is prepared: its wait ends at once
    std::set<std::string> called;
    slot = CALL(open_usb_board_seiko);
    ASSERT_EQ(slot, reinterpret_cast<intptr_t>(kBoardHandle));
    call_every_export(api, &slot, called);
    EXPECT_NE(slot, 0) << "a request failed on the open slot";
    EXPECT_EQ(CALL(close_usb_board, &slot), 1);
    call_every_export(api, &slot, called);

    std::string where;
    for (const std::string& line : allocations.where) where += "\n  " + line;
    EXPECT_EQ(allocations.count, 0u) << "allocations:" << where;
    EXPECT_EQ(std::vector<std::string>(called.begin(), called.end()), promised_exports());
}

// The DLL's every allocator import is counted: one the counters do not know (or that cannot be
// named) would let an export allocate unseen.
TEST_F(BoardDllHeapTest, EveryAllocatorTheDllImportsIsCounted) {
    std::vector<std::string> uncounted;
    for (const import_name& import : imports_of(module)) {
        if (may_allocate(import.name) &&
            std::find(counted_allocators.begin(), counted_allocators.end(), import) == counted_allocators.end())
            uncounted.push_back(import.dll + " " + import.name);
    }
    EXPECT_EQ(uncounted, std::vector<std::string>{}) << "allocator imports without a counter";
}

// The counters sit where the DLL's own code calls: one call through each counted entry of its import
// table is counted once, under that allocator's name.
TEST_F(BoardDllHeapTest, TheCountersSeeEveryCallThroughTheImportTable) {
    ASSERT_FALSE(counted_allocators.empty()) << "the DLL imports none of the allocators counted";
    for (const import_name& import : counted_allocators) {
        SCOPED_TRACE(import.dll + " " + import.name);
        const counted_allocator* counter = find_counter(import.name);
        ASSERT_NE(counter, nullptr);
        void** entry = boardtest::import_entry(module, import.name.c_str(), import.dll.c_str());
        ASSERT_NE(entry, nullptr);
        allocations = allocation_counter{};
        allocations.export_called = "the test's probe";
        counter->probe(*entry);
        EXPECT_EQ(allocations.count, 1u);
        EXPECT_EQ(allocations.names, std::vector<std::string>{import.name});
    }
}

// ---- The simulator's DLL, as it ships ---------------------------------------------------------------

// The trace file that BOARDLINK_TRACE names, read back (its lines split as trace_format.h does):
// under each export's "call" line, a "driver" line per driver call: control code, request code,
// register, direction, length, bytes, result.
class trace_file {
public:
    explicit trace_file(std::string path) : path_(std::move(path)) { mark(); }

    // Later reads start after what the file holds now.
    void mark() { seen_ = contents().size(); }

    // The lines of this kind written since the mark, from the field after the kind on, without
    // the durations and a run's last time (they differ from run to run).
    std::vector<std::string> since_mark(const std::string& kind = "driver") const {
        std::vector<std::string> lines = boardtest::lines_of_kind(contents().substr(seen_), kind);
        for (std::string& line : lines) line = boardtest::without_times(line);
        return lines;
    }

    // The line of a register request (request 0xB8) as the trace writes it.
    static std::string request(char direction, uint16_t reg, std::size_t length, const std::string& bytes, bool ok = true) {
        char text[64];
        std::snprintf(text, sizeof text, "222059\tB8\t%04X\t%c\t%u\t", reg, direction, static_cast<unsigned>(length));
        return text + bytes + (ok ? "\tok" : "\tfailed");
    }

private:
    std::string contents() const {
        std::ifstream file(path_, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    std::string path_;
    std::size_t seen_ = 0;
};

class SimulatorDllTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* settings = std::getenv("BOARDLINK_SIM_SETTINGS");
        const char* trace = std::getenv("BOARDLINK_TRACE");
        ASSERT_TRUE(settings != nullptr && *settings != '\0') << "BOARDLINK_SIM_SETTINGS names no setting file";
        ASSERT_TRUE(trace != nullptr && *trace != '\0') << "BOARDLINK_TRACE names no trace file";
        trace_path = trace;
        api = board_api{};
        const std::string error = load_dll(simulator_dll_path, module, api);
        ASSERT_EQ(error, "");
    }

    static void TearDownTestSuite() {
        if (module != nullptr) FreeLibrary(module);
        module = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(module, nullptr);
        slot = api.open_usb_board_seiko();
        ASSERT_NE(slot, 0);
    }

    void TearDown() override {
        if (module != nullptr) api.close_usb_board(&slot);
    }

    uint8_t byte(uint16_t reg) {
        uint8_t value = 0;
        EXPECT_EQ(api.cpu_usb_read_register(&slot, reg, &value), 1);
        return value;
    }

    static HMODULE module;
    static board_api api;
    static std::string trace_path;
    intptr_t slot = 0;
};

HMODULE SimulatorDllTest::module = nullptr;
board_api SimulatorDllTest::api;
std::string SimulatorDllTest::trace_path;

// The board's DLL traces too: its call line and, under it, the request as the fake board got it.
TEST_F(BoardDllTest, TheTraceShowsTheCallAndItsRequest) {
    const char* path = std::getenv("BOARDLINK_TRACE");
    ASSERT_TRUE(path != nullptr && *path != '\0') << "BOARDLINK_TRACE names no trace file";
    trace_file trace(path);
    ASSERT_EQ(api.cpu_usb_write_register(&slot, 0x81, 300), 1);
    char handle[32];
    std::snprintf(handle, sizeof handle, "0x%X", static_cast<unsigned>(slot));
    EXPECT_EQ(trace.since_mark("call"),
              std::vector<std::string>{std::string("cpu_usb_write_register\t") + handle + ", 129, 300\t1\t" + handle});
    EXPECT_EQ(trace.since_mark(), std::vector<std::string>{trace_file::request('W', 0x81, 1, "2C")});
}

// The simulated board runs on virtual time (1 ms a request), so the wait is a count of polls:
// 10000 steps at speed 100 take a second of the board's time.
TEST_F(SimulatorDllTest, AMoveIsWaitedToItsEndThroughTheStatusExports) {
    ASSERT_EQ(api.cpu_usb_motor_stop(&slot), 1);
    ASSERT_EQ(api.cpu_usb_steps_reset(&slot), 1);
    trace_file trace(trace_path);
    ASSERT_EQ(api.cpu_usb_motor_move(&slot, 1, 100, 10000, 1), 1);
    EXPECT_EQ(trace.since_mark(), (std::vector<std::string>{
                                      trace_file::request('W', 0x00, 7, "17 3E 10 00 00 64 00"),
                                      trace_file::request('R', 0x02, 1, "44"),
                                      trace_file::request('W', 0x02, 1, "90"),
                                  }));
    int polls = 0;
    while (api.cpu_usb_adjust_motor_move(&slot) != 0 && slot != 0 && polls < 5000) ++polls;
    EXPECT_GE(polls, 990);
    EXPECT_LE(polls, 1000);
    int32_t steps = 0;
    ASSERT_EQ(api.cpu_usb_get_steps_count(&slot, &steps), 1);
    EXPECT_EQ(steps, 10000);
}

TEST_F(SimulatorDllTest, PrintheadBlockRoundTrip) {
    const int32_t values[6] = {300, 0, 999, 45, 7, 120};
    int32_t back[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(api.cpu_usb_set_printhead_param(&slot, values), 1);
    ASSERT_EQ(api.cpu_usb_get_printhead_param(&slot, back), 1);
    EXPECT_EQ(std::vector<int32_t>(back, back + 6), std::vector<int32_t>(values, values + 6));
}

// A print pass: the FIFO prepared a little after its reset, the image copied into the driver's
// buffer, and the DMA end counting a page.
TEST_F(SimulatorDllTest, APrintPassCountsAPage) {
    int32_t pages = 0;
    ASSERT_EQ(api.cpu_usb_get_page_num(&slot, &pages), 1);
    ASSERT_EQ(api.cpu_usb_reset_fifo(&slot), 1);
    EXPECT_EQ(byte(0x0A), 0);
    ASSERT_EQ(api.cpu_usb_get_fifo_prepare(&slot), 1);
    EXPECT_EQ(byte(0x09), 1);
    std::vector<uint8_t> image(4096);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    ASSERT_EQ(api.cpu_usb_board_dma_begin(&slot), 1);
    ASSERT_EQ(api.cpu_usb_copy_buf_to_board(&slot, image.data(), static_cast<int32_t>(image.size())), 1);
    ASSERT_EQ(api.cpu_usb_board_dma_end(&slot), 1);
    EXPECT_EQ(byte(0x09), 0);
    const auto* buffer = reinterpret_cast<const uint8_t*>(api.cpu_usb_get_buf_to_board(&slot));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + image.size()), image);
    int32_t pages_after = 0;
    ASSERT_EQ(api.cpu_usb_get_page_num(&slot, &pages_after), 1);
    EXPECT_EQ(pages_after - pages, 1);
}

// The host closes the board through a copy of its slot: the next request on the original slot
// fails at the driver, and the export closes and clears that slot; after it nothing is sent.
TEST_F(SimulatorDllTest, AFailedRequestClearsTheSlotAndTheNextSendsNothing) {
    intptr_t copy = slot;
    ASSERT_EQ(api.close_usb_board(&copy), 1);
    trace_file trace(trace_path);
    EXPECT_EQ(api.cpu_usb_motor_stop(&slot), 0);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(api.cpu_usb_set_pump3(&slot, 1), 0);
    EXPECT_EQ(trace.since_mark(), std::vector<std::string>{trace_file::request('W', 0x02, 1, "44", false)});
}

// GoogleTest's own printers hand every failure to OutputDebugStringA as well, which raises an
// exception that Wine does not survive under the emulation ("stack smashing detected"): this
// printer writes to stdout alone, and flushes each line so that a crash shows where it happened.
class stdout_printer : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& test) override {
        std::printf("[ RUN      ] %s.%s\n", test.test_suite_name(), test.name());
        std::fflush(stdout);
    }

    void OnTestPartResult(const ::testing::TestPartResult& part) override {
        if (part.type() == ::testing::TestPartResult::kSuccess) return;
        std::printf("%s:%d: %s\n%s\n", part.file_name() != nullptr ? part.file_name() : "(unknown file)",
                    part.line_number(), part.skipped() ? "Skipped" : "Failure", part.message());
        std::fflush(stdout);
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        const char* verdict = result.Failed() ? "  FAILED  " : result.Skipped() ? " SKIPPED  " : "       OK ";
        std::printf("[%s] %s.%s (%lld ms)\n", verdict, test.test_suite_name(), test.name(),
                    static_cast<long long>(result.elapsed_time()));
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3 || argv[1][0] == '\0' || argv[2][0] == '\0') {
        std::fprintf(stderr, "usage: %s [GoogleTest flags] BOARD_DLL SIMULATOR_DLL\n", argc > 0 ? argv[0] : "boardlink_dll32_tests");
        return 2;
    }
    for (int i = 1; i < 3; ++i) {
        const DWORD attributes = GetFileAttributesA(argv[i]);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            std::fprintf(stderr, "boardlink_dll32_tests: no DLL at '%s'\n", argv[i]);
            return 2;
        }
    }
    board_dll_path = argv[1];
    simulator_dll_path = argv[2];
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new stdout_printer);
    const int gtest_result = RUN_ALL_TESTS();
    // The runner judges the run by this line alone. The run passes when GoogleTest finds no failure
    // anywhere, in a test or outside one (a suite's set-up or tear-down, an environment), and every
    // test of the program ran and passed: a skipped test proves nothing, and neither does a test
    // left out by a filter.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    const int in_program = unit.total_test_count();
    const int passed = unit.successful_test_count();
    bool outside = unit.ad_hoc_test_result().Failed();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) outside = outside || unit.GetTestSuite(i)->ad_hoc_test_result().Failed();
    const bool whole = gtest_result == 0 && unit.Passed() && !outside && in_program > 0 && passed == in_program &&
                       unit.test_to_run_count() == in_program;
    const bool failed = gtest_result != 0 || !unit.Passed() || outside || unit.failed_test_count() != 0;
    std::printf("boardlink_dll32_tests: run %s: %d of %d tests ran and passed, %d failed, %d skipped, %d not run%s\n",
                whole ? "passed" : failed ? "FAILED" : "INCOMPLETE", passed, in_program, unit.failed_test_count(), unit.skipped_test_count(),
                in_program - unit.test_to_run_count(),
                outside ? "; a failure outside the tests" : "");
    std::fflush(stdout);
    return whole ? 0 : 1;
}
