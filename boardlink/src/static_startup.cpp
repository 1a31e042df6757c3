// Start-up of programs that link the library statically (the tests): the request lock is created,
// and the trace starts when BOARDLINK_TRACE names a file, as when a host loads the
// library. Both live until the process ends; at its end the trace writes the runs of repeated
// calls it is still counting.
#include "platform.h"
#include "trace.h"

namespace boardlink {
namespace {

struct library_at_start_up {
    library_at_start_up() noexcept {
        platform::request_lock_create();
        platform::failure_store_create();
        trace::start_from_environment("test");
    }
    ~library_at_start_up() { trace::stop(); }
};

const library_at_start_up started;

}  // namespace
}  // namespace boardlink
