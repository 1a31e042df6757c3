// The extensions: what the library tells a host about itself, its version, its build and why the
// last export on the calling thread returned 0.
#include "exports.h"
#include "link.h"

namespace boardlink::ops {

int32_t boardlink_version(void) noexcept { return BOARDLINK_VERSION; }

int32_t boardlink_is_simulator(void) noexcept { return platform::driver_is_simulated() ? 1 : 0; }

int32_t boardlink_last_failure(uint32_t* system_error) noexcept {
    uint32_t error = 0;
    const uint32_t reason = platform::failure(error);
    if (system_error != nullptr) *system_error = error;
    return static_cast<int32_t>(reason);
}

}  // namespace boardlink::ops

BOARDLINK_DEFINE_EXPORTS(BOARDLINK_EXTENSION_EXPORTS)
