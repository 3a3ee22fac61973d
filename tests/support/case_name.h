// Readable names for the cases of a parameterised test, so that each case is
// a CTest entry that says what it runs: "input 2 stuck off" becomes
// "Input2StuckOff".
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string caseName(const std::string& text)
{
    std::string name;
    bool upper = true;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

// A case with a name prints as its name in test listings and failures. A
// test file's namespace takes it in with `using testsupport::operator<<;`.
template <class Case>
requires requires(const Case& c)
{
    std::string_view(c.name);
}
std::ostream& operator<<(std::ostream& out, const Case& c)
{
    return out << c.name;
}

// For INSTANTIATE_TEST_SUITE_P over cases that have a member `name`.
struct NameOfCase {
    template <class Case> std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return caseName(info.param.name);
    }
};

} // namespace testsupport
