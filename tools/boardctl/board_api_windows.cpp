#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <atomic>

#include "board_api.h"

namespace {

std::atomic<bool> interrupt_seen{false};

// The console calls this on a thread of its own. For Ctrl-C and Ctrl-Break, returning TRUE keeps
// the process alive to stop what it drives. When the console window closes (or the user logs off,
// or the system shuts down) the process ends as soon as this returns, so it gives the main thread
// a few seconds to stop the motors first.
BOOL WINAPI on_console_event(DWORD event) {
    interrupt_seen.store(true);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(3000);
    return TRUE;
}

}  // namespace

// boardlink.dll is looked for beside boardctl.exe first (the loader's first place), so the tool
// in the simulator's folder drives the simulator and the one in the board's folder the board.
bool load_board_api(board_api& api, std::string& error) {
    HMODULE library = LoadLibraryA("boardlink.dll");
    if (library == nullptr) {
        error = "cannot load boardlink.dll (Windows error " + std::to_string(GetLastError()) +
                "); put boardctl.exe beside the library";
        return false;
    }
#define BOARDCTL_RESOLVE(name)                                                                     \
    api.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(library, #name))); \
    if (api.name == nullptr) {                                                                     \
        error = "boardlink.dll has no export " #name "; it is not a library this tool can use";   \
        return false;                                                                              \
    }
    BOARDCTL_EXPORTS(BOARDCTL_RESOLVE)
#undef BOARDCTL_RESOLVE
    return true;
}

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

bool stdin_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

void sleep_ms(unsigned ms) { Sleep(ms); }

void watch_interrupts() { SetConsoleCtrlHandler(on_console_event, TRUE); }

bool interrupted() { return interrupt_seen.load(); }
