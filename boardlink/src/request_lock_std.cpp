#include "request_lock.h"

#include <mutex>

namespace boardlink {
namespace {

// Constant-initialised: ready before any code of the process runs, never destroyed while the
// library is loaded.
constinit std::mutex lock;
thread_local bool held = false;

}  // namespace

void request_lock_enter() {
    lock.lock();
    held = true;
}

void request_lock_leave() {
    held = false;
    lock.unlock();
}

bool request_lock_held() { return held; }

}  // namespace boardlink
