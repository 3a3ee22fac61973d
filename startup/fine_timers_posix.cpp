#include "startup/startup.h"

#include <sys/prctl.h>

namespace startup {

namespace {
// Linux lets a sleep of this thread end up to its timer slack late, 50 us
// unless told otherwise: each tick of a 17 ms burn-in would come that much
// later than due, and the period runs long by as much. A nanosecond keeps
// the wake-ups as close to their time as the machine allows.
constexpr unsigned long FinestSlackNs = 1;
} // namespace

FineTimers::FineTimers()
{
    const int previous = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (previous > 0 && ::prctl(PR_SET_TIMERSLACK, FinestSlackNs, 0, 0, 0) == 0) {
        previousSlackNs_ = static_cast<unsigned long>(previous);
        raised_ = true;
    }
}

FineTimers::~FineTimers()
{
    if (raised_)
        ::prctl(PR_SET_TIMERSLACK, previousSlackNs_, 0, 0, 0);
}

} // namespace startup
