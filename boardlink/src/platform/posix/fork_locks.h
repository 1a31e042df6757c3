// Between the two POSIX parts of the platform: the locks a fork() waits for. system.cpp takes the
// request lock before every fork and gives it back on both sides of it; the simulated board's part
// (simulator.cpp) names its state lock here at start-up, and that is taken after the request lock,
// in the order every request takes the two.
#pragma once

namespace boardlink::platform::posix {

void take_across_fork(void (*enter)() noexcept, void (*leave)() noexcept) noexcept;

}  // namespace boardlink::platform::posix
