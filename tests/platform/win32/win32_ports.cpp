/*
 * Detects Wine by an export lookup and parses port pairs from the environment, afresh on each
 * call.
 */
#include "win32_ports.h"

#include <cstdlib>

#include <windows.h>

namespace win32test {

bool runningOnWine()
{
    // This lookup adds no reference to the module, so there is nothing to free.
    const HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::array<std::string, 2>> portsFrom(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr)
        return std::nullopt;
    const std::string text = value;
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    // Only the first comma splits, and nothing is trimmed: "COM5,COM6,COM7" gives "COM5" and
    // "COM6,COM7".
    std::array<std::string, 2> names{text.substr(0, comma), text.substr(comma + 1)};
    if (names[0].empty() || names[1].empty() || names[0] == names[1])
        return std::nullopt;
    return names;
}

} // namespace win32test
