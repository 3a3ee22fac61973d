// What the thread of a port engine waits with: the clock of its deadlines,
// and what a wait saw on the port it watched.
#pragma once

#include <chrono>

namespace platform {

using Clock = std::chrono::steady_clock;

struct Readiness {
    bool readable = false;
    bool writable = false;
    bool hangUp = false; // POLLHUP or POLLERR
};

} // namespace platform
