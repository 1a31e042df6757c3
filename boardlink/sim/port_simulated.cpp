// The simulated port: the library's driver operations go to the virtual board in process memory,
// under the platform's real request lock. The board notes which thread holds the lock, so the
// tests can prove that every request ran under it.
#include "board_driver.h"
#include "port.h"
#include "request_lock.h"

namespace boardlink {
namespace {

void lock() {
    request_lock_enter();
    boardsim::core::note_request_lock(true);
}

void unlock() {
    boardsim::core::note_request_lock(false);
    request_lock_leave();
}

}  // namespace

const board_port active_port = {
    .open_device = boardsim::core::open,
    .device_control = boardsim::core::control,
    .close_device = boardsim::core::close,
    .pause_ms = boardsim::core::pause,
    .now_ms = boardsim::core::now_ms,
    .lock = lock,
    .unlock = unlock,
};

}  // namespace boardlink
