/*
 * Turns a moment into local calendar fields through localtime_s, which takes the result first
 * here.
 */
#include "system.h"

namespace platform {

std::tm localCalendarTime(std::time_t moment)
{
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

} // namespace platform
