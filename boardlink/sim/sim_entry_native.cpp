// The native simulator library starts its trace (when BOARDLINK_TRACE asks for one) and its board
// when it is loaded.
#include "sim_startup.h"
#include "trace.h"

namespace boardsim {
namespace {

struct simulator_at_load {
    simulator_at_load() noexcept {
        boardlink::trace::start_from_environment("simulator");
        start_simulator();
    }
};

const simulator_at_load started;

}  // namespace
}  // namespace boardsim
