// Where a program tells the operator why it cannot start, before it has a
// window of its own.
#pragma once

#include <string_view>

namespace startup {

// "<title>: <message>" on the standard error stream when the program has
// one (started from a terminal, a script or a test). A Windows program
// started from the Start menu or Explorer has none: it shows a message box
// instead.
void reportStartFailure(std::string_view title, std::string_view message);

} // namespace startup
