/*
 * Turns a moment into local calendar fields through localtime_r, which fills the caller's own tm.
 */
#include "system.h"

namespace platform {

std::tm localCalendarTime(std::time_t moment)
{
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

} // namespace platform
