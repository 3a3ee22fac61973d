// Where the tests of the Windows backend find their ports, and whether they
// run under Wine, whose ports differ from Windows's in ways the tests name.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace win32test {

// Wine, not Windows: Wine's ntdll has wine_get_version, Windows's has not.
bool runningOnWine();

// Two different COM names from an environment variable, e.g. "COM5,COM6";
// nothing when it is not set or names no two ports.
std::optional<std::array<std::string, 2>> portsFrom(const char* variable);

} // namespace win32test
