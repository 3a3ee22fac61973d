#include "report.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace startup {

namespace {

std::string fatalTitle;
QtMessageHandler qtHandler = nullptr;
std::thread::id guiThread;
std::atomic_flag reporting = ATOMIC_FLAG_INIT; // set by the first fatal error

// Qt ends the program once the first fatal error's report returns.
[[noreturn]] void waitForTheEnd()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// An error from another thread: the GUI thread stops at its next message
// instead of driving the board (a burn-in's timer) under the report.
void holdTheGuiThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || std::this_thread::get_id() == guiThread)
        return;
    try {
        QMetaObject::invokeMethod(
            application, [] { waitForTheEnd(); }, Qt::QueuedConnection);
    } catch (...) { // out of memory, say: the report comes first
    }
}

// Qt stops the program once the handler returns from a fatal message.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        qtHandler(type, context, message);
        return;
    }
    // The operator reads the first fatal error, and the program ends when
    // they have. Another one meanwhile, from any thread, most often follows
    // from the first: it waits for that end rather than show itself over the
    // first or end the program under it.
    if (reporting.test_and_set())
        waitForTheEnd();
    holdTheGuiThread();
    reportFailure(fatalTitle, message.toStdString());
}

} // namespace

void reportFatalErrors(std::string_view title)
{
    fatalTitle = title;
    guiThread = std::this_thread::get_id();
    const QtMessageHandler previous = qInstallMessageHandler(onMessage);
    if (previous != onMessage)
        qtHandler = previous;
}

} // namespace startup
