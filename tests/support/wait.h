// Waiting for a window to get somewhere: the message loop runs, asleep until
// something happens (a timer, a posted message), as the program's own loop
// would, never spinning a core that a timing-sensitive test beside it needs.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace testsupport {

// Runs the message loop until done() holds or the time is up; returns
// done(). done() is checked after every pass of the loop and at least every
// 10 ms, for a condition that no event of this thread announces.
template <class Predicate>
[[nodiscard]] bool waitUntil(Predicate done,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const QDeadlineTimer deadline(timeout);
    QTimer wake;
    wake.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the message loop for a while, asleep between events.
inline void runFor(std::chrono::milliseconds time)
{
    (void)waitUntil([] { return false; }, time);
}

} // namespace testsupport
