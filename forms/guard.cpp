// The handlers' guard: an exception that escapes a handler ends that handler
// and goes to the report the application set; the program goes on.
#include "guard.h"

#include "forms/controls.h"

#include <QtGlobal>

namespace forms {

namespace {

constinit HandlerErrorReport errorReport = nullptr;

void report(const std::exception& error)
{
    if (errorReport)
        errorReport(error);
    else
        // No application in the program to show it (a program of controls
        // alone): the message goes to Qt's log rather than nowhere.
        qCritical("%s", error.what());
}

} // namespace

void SetHandlerErrorReport(HandlerErrorReport report)
{
    errorReport = report;
}

void InvokeHandler(const std::function<void()>& handler)
{
    if (!handler)
        return;
    try {
        handler();
    } catch (const std::exception& error) {
        report(error);
    } catch (...) {
        report(Exception("Unknown error"));
    }
}

void FireNotify(const TNotifyEvent& event, TObject* sender)
{
    if (event)
        InvokeHandler([&] { event(sender); });
}

} // namespace forms
