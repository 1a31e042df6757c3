#include "request_lock.h"

#include <mutex>

namespace boardlink {
namespace {

// Constant-initialised: ready before any code of the process runs, never destroyed while the
// library is loaded.
constinit std::mutex lock;

}  // namespace

// The mutex needs no setting up or tearing down.
bool request_lock_create() { return true; }
void request_lock_destroy() {}

void request_lock_enter() { lock.lock(); }

void request_lock_leave() { lock.unlock(); }

}  // namespace boardlink
