// The framework's exceptions and conversions that the programs rely on.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace forms {

// Base of every error that a handler may let escape; the application shows
// its message in the standard error box and the program goes on.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A text that is not a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list, such as the selected item of a group without a
// selection.
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// The framework's standard conversion of a text to a signed 32-bit integer:
// leading blanks, an optional sign, then decimal digits, or hexadecimal
// digits after "$" or "0x"; nothing after the digits. Decimal values must fit
// the signed range; hexadecimal ones may use all 32 bits (so "$FFFFFFFF" is
// -1). Throws EConvertError "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// The same rules without the exception.
bool TryStrToInt(const std::string& text, std::int32_t& value);

} // namespace forms
