// What the core of the OS layer needs of the operating system beyond the C++
// library, one file per system (system_posix.cpp, system_win32.cpp).
#pragma once

#include <ctime>

namespace platform {

// The local calendar time of a moment, as the system's time zone has it.
std::tm localCalendarTime(std::time_t moment);

} // namespace platform
