/*
 * Turns text into a 32-bit integer: leading spaces, a sign, then decimal digits or hexadecimal
 * ones after $ or 0x. TryStrToInt reports failure by its result and leaves value untouched;
 * StrToInt throws instead.
 */
#include "forms/sysutils.h"

#include <cctype>

namespace forms {

bool TryStrToInt(const std::string& text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' &&
               (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty text, a lone sign or a bare prefix such as "0x" has no digits and fails.
    if (i == text.size())
        return false;

    // Decimal: the magnitude may reach 2^31 only for a negative number.
    // Hexadecimal: any 32-bit pattern.
    const std::uint64_t limit =
        base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned digit = 0;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        else
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so magnitude stays below 2^32 before the next multiplication
        // and cannot overflow 64 bits.
        if (magnitude > limit)
            return false;
    }
    // The low 32 bits are kept as two's complement: "-5" becomes 0xFFFFFFFB, and "$FFFFFFFF" gives
    // -1.
    const auto bits = static_cast<std::uint32_t>(negative ? (~magnitude + 1) : magnitude);
    value = static_cast<std::int32_t>(bits);
    return true;
}

std::int32_t StrToInt(const std::string& text)
{
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

} // namespace forms
