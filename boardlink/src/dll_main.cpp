// The entry point of both DLLs, the board's and the simulator's. It sets up the request lock and
// the trace (when BOARDLINK_TRACE asks for one), and in the simulator the simulated board, when the
// DLL is loaded, and frees them when a host frees the DLL, so a host that loads and frees the
// library many times (to switch between the board and the simulator, say) leaves nothing behind.
// At process exit they are left alone: other threads have been stopped wherever they were, one
// of them perhaps inside the lock, and the system reclaims everything anyway. A lock that cannot
// be set up fails the load rather than an export later.
#include <windows.h>

#include "request_lock.h"
#include "trace.h"
#if defined(BOARDLINK_SIMULATOR)
#include "sim_startup.h"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!boardlink::request_lock_create()) return FALSE;
#if defined(BOARDLINK_SIMULATOR)
        boardsim::start_simulator();
#else
        boardlink::trace::start_from_environment("board");
#endif
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) {  // FreeLibrary, not process exit
#if defined(BOARDLINK_SIMULATOR)
            boardsim::stop_simulator();
#endif
            boardlink::trace::stop();
            boardlink::request_lock_destroy();
        }
        return TRUE;
    default:
        return TRUE;
    }
}
