// The guard that every handler of the window components runs under: the
// part the application fills in, kept below both the controls and the form,
// so that a control never has to reach up to the application for it.
#pragma once

#include <exception>

namespace forms {

// Shows an exception that escaped a handler to the operator.
using HandlerErrorReport = void (*)(const std::exception& error);

// The application sets its standard error box here when the program starts.
void SetHandlerErrorReport(HandlerErrorReport report);

} // namespace forms
