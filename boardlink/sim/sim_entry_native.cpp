// The native simulator library starts its trace (when BOARDLINK_TRACE asks for one) when it is
// loaded, and its board at the first export call, as the DLL does. When a host unloads it (dlclose,
// or the program's exit), the host checks end (their last line in the trace says the session's
// trace is whole) and the trace's file is closed, so loading and unloading it again and again
// leaves no descriptor behind. A program that leaves by _exit or a signal unloads nothing.
#include "board_driver.h"
#include "sim_startup.h"
#include "trace.h"

namespace boardsim {
namespace {

struct simulator_at_load {
    simulator_at_load() noexcept { start_simulator(); }
    ~simulator_at_load() {
        core::end_host_checks();
        boardlink::trace::stop();
    }
};

const simulator_at_load started;

}  // namespace
}  // namespace boardsim
