// The native simulator library starts its trace (when BOARDLINK_TRACE asks for one) when it is
// loaded, and its board at the first export call, as the DLL does. When a host unloads it
// (dlclose), the trace's file is closed, after what the host checks found and have not said yet,
// so loading and unloading it again and again leaves no descriptor behind.
#include "board_driver.h"
#include "sim_startup.h"
#include "trace.h"

namespace boardsim {
namespace {

struct simulator_at_load {
    simulator_at_load() noexcept { start_simulator(); }
    ~simulator_at_load() {
        core::say_host_checks();  // what the host checks found since the last driver call
        boardlink::trace::stop();
    }
};

const simulator_at_load started;

}  // namespace
}  // namespace boardsim
