// A Windows host program for the test of a process that ends without freeing the library, as a
// monitor program does when it is closed: it loads the simulator DLL beside it (sim\boardlink.dll)
// as a host loads the board's, opens the board and polls the motion status (BOARDLINK_TRACE comes
// from its environment).
//   exit_host returns N   polls N times on its main thread, then returns from main with the DLL
//                         loaded and the board open
//   exit_host thread N    polls N times on a thread of its own, which ends; then the process is
//                         terminated (TerminateProcess: no DLL hears of the process's end)
// The exit code is 0 when every step worked.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using open_fn = intptr_t(__cdecl*)();
using poll_fn = int32_t(__cdecl*)(intptr_t*);

poll_fn poll = nullptr;
intptr_t slot = 0;
int polls = 0;

DWORD WINAPI poller(LPVOID) {
    for (int i = 0; i < polls; ++i) poll(&slot);
    return 0;
}

std::string beside_this_program(const char* relative) {
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    folder.resize(folder.find_last_of('\\') + 1);
    return folder + relative;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    polls = std::atoi(argv[2]);
    HMODULE library = LoadLibraryA(beside_this_program("sim\\boardlink.dll").c_str());
    if (library == nullptr) return 3;
    const auto open = reinterpret_cast<open_fn>(reinterpret_cast<void*>(GetProcAddress(library, "open_usb_board_seiko")));
    poll = reinterpret_cast<poll_fn>(reinterpret_cast<void*>(GetProcAddress(library, "cpu_usb_adjust_motor_move")));
    if (open == nullptr || poll == nullptr) return 3;
    slot = open();
    if (slot == 0) return 4;
    if (std::strcmp(argv[1], "returns") == 0) {
        poller(nullptr);
        return slot != 0 ? 0 : 5;
    }
    if (std::strcmp(argv[1], "thread") == 0) {
        const HANDLE thread = CreateThread(nullptr, 0, poller, nullptr, 0, nullptr);
        if (thread == nullptr) return 6;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        TerminateProcess(GetCurrentProcess(), slot != 0 ? 0 : 5);
    }
    return 2;
}
