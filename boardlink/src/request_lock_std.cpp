#include "request_lock.h"

#include <mutex>

namespace boardlink {
namespace {

// Constant-initialised: ready before any code of the process runs, never destroyed while the
// library is loaded.
constinit std::mutex lock;

}  // namespace

void request_lock_enter() { lock.lock(); }

void request_lock_leave() { lock.unlock(); }

}  // namespace boardlink
