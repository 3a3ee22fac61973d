// Where a program tells the operator why it cannot start, before it has a
// window of its own, or why it stops.
#pragma once

#include <string_view>

namespace startup {

// "<title>: <message>" on the standard error stream when the program has
// one (started from a terminal, a script or a test). A Windows program
// started from the Start menu or Explorer has none: it shows a message box
// instead.
void reportFailure(std::string_view title, std::string_view message);

// From now on, an error that stops the program (the log's memory gone, say)
// is reported so too, before the program stops: left to Qt, a Windows
// program without a console would say it only to a debugger.
void reportFatalErrors(std::string_view title);

} // namespace startup
