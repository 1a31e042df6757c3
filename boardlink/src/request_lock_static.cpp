// Builds of the library without its DLL entry point (the static library the Windows tests link)
// create the request lock during their start-up, before any test calls an export. It lives until
// the process ends.
#include "request_lock.h"

namespace boardlink {
namespace {

struct lock_at_start_up {
    lock_at_start_up() noexcept { request_lock_create(); }
};

const lock_at_start_up created_at_start_up;

}  // namespace
}  // namespace boardlink
