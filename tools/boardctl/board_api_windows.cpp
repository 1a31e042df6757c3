#include <io.h>
#include <stdio.h>
#include <windows.h>

#include "board_api.h"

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

void sleep_ms(unsigned ms) { Sleep(ms); }
