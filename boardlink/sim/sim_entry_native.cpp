// The native simulator library starts its trace (when BOARDLINK_TRACE asks for one) and its board
// when it is loaded.
#include "sim_startup.h"

namespace boardsim {
namespace {

struct simulator_at_load {
    simulator_at_load() noexcept {
        start_simulator();
    }
};

const simulator_at_load started;

}  // namespace
}  // namespace boardsim
