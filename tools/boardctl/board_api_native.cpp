#include <chrono>
#include <thread>
#include <unistd.h>

#include "board_api.h"

bool load_board_api(board_api& api, std::string&) {
#define BOARDCTL_LINK(name) api.name = &::name;
    BOARDCTL_EXPORTS(BOARDCTL_LINK)
#undef BOARDCTL_LINK
    return true;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) != 0; }

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
