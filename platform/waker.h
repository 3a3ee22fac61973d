// How the thread of a port engine sleeps: until another thread wakes it,
// until the port it watches is ready, or until a deadline, whichever comes
// first. Each operating system has its own (waker_posix.cpp,
// waker_win32.cpp); the engine itself knows none of them.
#pragma once

#include "platform/port_wait.h"

#include <memory>
#include <optional>

namespace platform {

class Waker {
public:
    virtual ~Waker() = default;

    // Any thread, any time while the waker exists: the sleep under way, or
    // else the next one, returns at once.
    virtual void wake() = 0;

    // A port to watch while asleep: the descriptor that a device's hooks
    // give (-1 for none), and whether bytes or room are awaited.
    struct Watch {
        int descriptor = -1;
        bool in = false;
        bool out = false;
    };

    // Sleeps as above, never waking early for nothing and never spinning.
    // Returns what the watched port showed.
    virtual Readiness sleep(const Watch& watch, std::optional<Clock::time_point> deadline) = 0;
};

// A waker for this system; null when the system has none left to give (out
// of descriptors).
std::unique_ptr<Waker> makeWaker();

} // namespace platform
