// The entry point of both DLLs, the board's and the simulator's. When the DLL is loaded it sets up
// the request lock, the thread-local store of failure reasons and the trace (when BOARDLINK_TRACE
// asks for one); the simulator sets its board up later, at the first export call, never under the
// loader lock. When a host frees the DLL they are freed, so a host that loads and frees
// the library many times (to switch between the board and the simulator, say) leaves nothing
// behind. At process exit they are left alone: other threads have been stopped wherever they were,
// one of them perhaps inside the lock, and the system reclaims everything anyway; only the trace
// writes the calls its threads' runs have counted, waiting for nothing a stopped thread may hold
// (a host that returns from main without freeing the library keeps its polls in the trace). A
// thread that ends has its run written then, so its count does not wait for the process's end. A
// lock or a thread-local index that cannot be set up fails the load rather than an export later.
#include <windows.h>

#include "platform.h"
#include "trace.h"
#if defined(BOARDLINK_SIMULATOR)
#include "sim_startup.h"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!boardlink::platform::request_lock_create()) return FALSE;
        if (!boardlink::platform::failure_store_create()) {
            boardlink::platform::request_lock_destroy();
            return FALSE;
        }
#if defined(BOARDLINK_SIMULATOR)
        boardsim::start_simulator();
#else
        boardlink::trace::start_from_environment("board");
#endif
        return TRUE;
    case DLL_THREAD_DETACH:
        boardlink::trace::thread_ends();
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved != nullptr) {  // process exit, not FreeLibrary
            boardlink::trace::process_ends();
            return TRUE;
        }
#if defined(BOARDLINK_SIMULATOR)
        boardsim::stop_simulator();
#endif
        boardlink::trace::stop();
        boardlink::platform::failure_store_destroy();
        boardlink::platform::request_lock_destroy();
        return TRUE;
    default:
        return TRUE;
    }
}
