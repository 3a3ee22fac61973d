// Where a program tells the operator why it cannot start, before it has a
// window of its own, or why it stops.
#pragma once

#include <string_view>

namespace startup {

// "<title>: <message>" on the standard error stream when the program has
// one (started from a terminal, a script or a test). A Windows program
// started from the Start menu or Explorer has none: it shows a message box
// instead, and returns once the operator has closed it, having handled no
// message of its own thread meanwhile.
void reportFailure(std::string_view title, std::string_view message);

// From now on, an error that stops the program (the log's memory gone, say)
// is reported so too, before the program stops: left to Qt, a Windows
// program without a console would say it only to a debugger. Called on the
// GUI thread. While the report is up, the GUI thread handles no message,
// whichever thread the error came from, and a fatal error meanwhile, from
// any thread, waits for the program to end with the first one's report.
void reportFatalErrors(std::string_view title);

} // namespace startup
