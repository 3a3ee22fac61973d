// Every line of a string list at once (a memo's log, a radio group's items),
// for a test to compare with the lines it expects.
#pragma once

#include "forms/controls.h"

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> linesOf(const forms::TStrings& list)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i)
        lines.push_back(list[i]);
    return lines;
}

} // namespace testsupport
