#include "request_lock.h"

#include <windows.h>

namespace boardlink {
namespace {

CRITICAL_SECTION section;
bool created = false;

}  // namespace

// The spin count is 0: a request holds the lock only for one driver call, which waits on the
// device, so spinning would only burn the waiting thread's time.
bool request_lock_create() {
    created = InitializeCriticalSectionAndSpinCount(&section, 0) != FALSE;
    return created;
}

void request_lock_destroy() {
    if (created) DeleteCriticalSection(&section);
    created = false;
}

void request_lock_enter() { EnterCriticalSection(&section); }

void request_lock_leave() { LeaveCriticalSection(&section); }

}  // namespace boardlink
