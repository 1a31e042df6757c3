// The DLL's entry point sets up the request lock (and the trace, when BOARDLINK_TRACE asks for
// one) when the DLL is loaded, and deletes them when a host frees the DLL, so a host that loads
// and frees the library many times (to switch between the board and the simulator, say) leaves
// nothing behind. At process exit the lock is left alone:
// other threads have been stopped wherever they were, one of them perhaps inside the lock, and
// the system reclaims everything anyway. A lock that cannot be set up fails the load rather than
// an export later.
#include <windows.h>

#include "request_lock.h"
#include "trace.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!boardlink::request_lock_create()) return FALSE;
        boardlink::trace::start_from_environment("board");
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) {  // FreeLibrary, not process exit
            boardlink::trace::stop();
            boardlink::request_lock_destroy();
        }
        return TRUE;
    default:
        return TRUE;
    }
}
