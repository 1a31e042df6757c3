// The request lock of the platform: a Windows critical section on Windows, std::mutex elsewhere.
// Both ports use it, so the simulated board under wine64 runs on the same lock as the DLL.
#pragma once

namespace boardlink {

void request_lock_enter();
void request_lock_leave();

// A Windows critical section needs setting up before the first request and, when a host frees the
// DLL, deleting: the DLL's entry point calls these when it is loaded and freed, and programs that
// link the library statically create it during start-up. request_lock_create returns false when
// the system cannot set the lock up. (std::mutex needs neither.)
bool request_lock_create();
void request_lock_destroy();

}  // namespace boardlink
