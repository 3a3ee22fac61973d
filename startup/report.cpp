#include "report.h"

#include <QString>
#include <QtGlobal>

#include <string>

namespace startup {

namespace {

std::string fatalTitle;
QtMessageHandler qtHandler = nullptr;

// Qt stops the program once the handler returns from a fatal message.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg)
        reportFailure(fatalTitle, message.toStdString());
    else
        qtHandler(type, context, message);
}

} // namespace

void reportFatalErrors(std::string_view title)
{
    fatalTitle = title;
    const QtMessageHandler previous = qInstallMessageHandler(onMessage);
    if (previous != onMessage)
        qtHandler = previous;
}

} // namespace startup
