#include "request_lock.h"

#include <windows.h>

namespace boardlink {
namespace {

thread_local bool held = false;

// The critical section is set up by the library's static initialisation, which runs when the
// DLL is loaded and before any export can be called, and it is never deleted: it lives until
// the process unmaps the library, and no unload ordering can leave an export on a dead lock.
struct critical_section {
    CRITICAL_SECTION section;
    critical_section() noexcept { InitializeCriticalSection(&section); }
};

critical_section& request_lock() {
    static critical_section lock;
    return lock;
}

// Touch the lock during loading, so the one-time set-up never races with a first request.
[[maybe_unused]] const bool lock_ready = (request_lock(), true);

}  // namespace

void request_lock_enter() {
    EnterCriticalSection(&request_lock().section);
    held = true;
}

void request_lock_leave() {
    held = false;
    LeaveCriticalSection(&request_lock().section);
}

bool request_lock_held() { return held; }

}  // namespace boardlink
