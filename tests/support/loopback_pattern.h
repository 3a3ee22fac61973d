// The 128 bytes a UART sends in the loopback test: its own letter first,
// then every 7-bit code after it, round to the one before the letter, so
// that a byte lost, doubled or taken from another sender shows.
#pragma once

#include <string>

namespace testsupport {

inline std::string loopbackPattern(char start)
{
    std::string pattern;
    char c = start;
    do {
        pattern += c;
        c = static_cast<char>((c + 1) & 0x7F);
    } while (c != start);
    return pattern;
}

} // namespace testsupport
