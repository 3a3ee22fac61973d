// What the real ports on Linux tell the operator on standard error.
#pragma once

#include <string>

namespace platform::posix {

// Says something on standard error once in a process: the start-up scan asks
// for 255 ports, and the operator needs to read why only once.
void reportOnce(const std::string& line);

} // namespace platform::posix
