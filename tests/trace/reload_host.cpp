// A host program that loads the native simulator library by path, as a host that switches boards
// loads and frees it, with the environment it was started with.
//   reload_host cycles N   loads, calls and unloads the library N + 1 times; prints "fds A B", the
//                          open descriptors after the first cycle and after the last
//   reload_host first-use  loads the library, says "loaded" on stderr, then opens the board; prints
//                          "opened" or "no board"
//   reload_host polls N    loads the library, opens the board, reads its motion status N times in a
//                          row and unloads the library without closing the board
#include <dirent.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int open_descriptors() {
    DIR* fds = opendir("/proc/self/fd");
    if (fds == nullptr) return -1;
    int count = 0;
    while (readdir(fds) != nullptr) ++count;
    closedir(fds);
    return count;
}

using open_export = intptr_t (*)();
using close_export = int32_t (*)(intptr_t*);

// One load, one session, one unload; false when the library or its exports cannot be had.
bool cycle() {
    void* library = dlopen(LIBBOARDLINK_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    auto open = reinterpret_cast<open_export>(dlsym(library, "open_usb_board_seiko"));
    auto close = reinterpret_cast<close_export>(dlsym(library, "close_usb_board"));
    if (open == nullptr || close == nullptr) return false;
    intptr_t slot = open();
    close(&slot);
    return dlclose(library) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "cycles") == 0) {
        if (!cycle()) return 1;
        const int first = open_descriptors();
        for (int i = std::atoi(argv[2]); i > 0; --i)
            if (!cycle()) return 1;
        std::printf("fds %d %d\n", first, open_descriptors());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "polls") == 0) {
        void* library = dlopen(LIBBOARDLINK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 1;
        auto open = reinterpret_cast<open_export>(dlsym(library, "open_usb_board_seiko"));
        auto poll = reinterpret_cast<close_export>(dlsym(library, "cpu_usb_adjust_motor_move"));
        if (open == nullptr || poll == nullptr) return 1;
        intptr_t slot = open();
        for (int i = std::atoi(argv[2]); i > 0; --i) poll(&slot);
        return dlclose(library) == 0 ? 0 : 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "first-use") == 0) {
        void* library = dlopen(LIBBOARDLINK_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return 1;
        std::fputs("loaded\n", stderr);
        std::fflush(stderr);
        auto open = reinterpret_cast<open_export>(dlsym(library, "open_usb_board_seiko"));
        if (open == nullptr) return 1;
        std::puts(open() != 0 ? "opened" : "no board");
        return 0;
    }
    std::fprintf(stderr, "usage: reload_host cycles N | first-use\n");
    return 2;
}
