// The simulator DLL's entry point: the request lock, the trace and the simulated board are set up
// when the DLL is loaded, and freed when a host frees the DLL, as the board's DLL does with its lock. At
// process exit both are left alone.
#include <windows.h>

#include "request_lock.h"
#include "sim_startup.h"
#include "trace.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (!boardlink::request_lock_create()) return FALSE;
        boardlink::trace::start_from_environment("simulator");
        boardsim::start_simulator();
        return TRUE;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) {  // FreeLibrary, not process exit
            boardsim::stop_simulator();
            boardlink::trace::stop();
            boardlink::request_lock_destroy();
        }
        return TRUE;
    default:
        return TRUE;
    }
}
