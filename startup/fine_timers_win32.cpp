#include "startup/startup.h"

#include <windows.h>
// After windows.h, which it needs.
#include <timeapi.h>

namespace startup {

namespace {
constexpr UINT FinestMs = 1;
} // namespace

FineTimers::FineTimers()
{
    // Windows 11 keeps the finer steps for a process whose windows are hidden
    // or minimised only when told so. An older Windows, which knows no such
    // throttling, may refuse the call; nothing changes then.
    PROCESS_POWER_THROTTLING_STATE throttling{};
    throttling.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    throttling.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    throttling.StateMask = 0;
    SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &throttling,
                          sizeof throttling);
    raised_ = timeBeginPeriod(FinestMs) == TIMERR_NOERROR;
}

FineTimers::~FineTimers()
{
    if (raised_)
        timeEndPeriod(FinestMs);
}

} // namespace startup
