/*
 * Writes the failure to standard error and waits for no answer.
 */
#include "report.h"

#include <iostream>

namespace startup {

void reportFailure(std::string_view title, std::string_view message)
{
    std::cerr << title << ": " << message << '\n';
}

} // namespace startup
