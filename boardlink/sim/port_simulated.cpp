// The simulated port: the library's driver operations go to the virtual board in process memory,
// under the platform's real request lock.
#include "board_sim_driver.h"
#include "port.h"
#include "request_lock.h"

namespace boardlink {

const board_port active_port = {
    .open_device = boardsim::driver::open,
    .device_control = boardsim::driver::control,
    .close_device = boardsim::driver::close,
    .pause_ms = boardsim::driver::pause,
    .now_ms = boardsim::driver::now_ms,
    .lock = request_lock_enter,
    .unlock = request_lock_leave,
};

}  // namespace boardlink
