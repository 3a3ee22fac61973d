// Waiting for a window to get somewhere: the message loop runs, asleep until
// something happens (a timer, a posted message), as the program's own loop
// would, never spinning a core that a timing-sensitive test beside it needs.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <thread>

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

// Waits for a condition that another thread brings about (a reader thread
// collecting bytes) without handling a single message of this one: the test
// holds the GUI thread back on purpose. Looks every millisecond.
template <class Predicate>
[[nodiscard]] bool waitOffTheLoop(Predicate done,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the message loop for a while, asleep between events.
inline void runFor(std::chrono::milliseconds time)
{
    (void)waitUntil([] { return false; }, time);
}

} // namespace testsupport
