// The request lock of the platform: a Windows critical section on Windows, std::mutex elsewhere.
// Both ports use it, so the simulated board under wine64 runs on the same lock as the DLL.
#pragma once

namespace boardlink {

void request_lock_enter();
void request_lock_leave();

// True when the calling thread holds the request lock. The simulated board uses it to prove
// which driver calls run under the lock; it costs one thread-local flag.
bool request_lock_held();

}  // namespace boardlink
