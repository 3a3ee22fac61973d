// What the window benchmarks measure of their own process, and how they let
// its message loop run, alike in each of them. The measures that each system
// keeps in its own way (memory, CPU time) come from process_measures_posix.cpp
// or process_measures_win32.cpp, whichever the build is for; nothing else of
// the benchmarks differs between Linux and Windows.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

#include <cstdint>

namespace benchmarks {

// The process's resident memory in bytes, after handing freed memory back to
// the system: resident pages on Linux, the working set on Windows.
std::int64_t residentBytes();

// The CPU time the process has used so far, all its threads, in seconds.
double cpuSeconds();

// Qt's offscreen platform unless QT_QPA_PLATFORM or -platform names another:
// the benchmarks run without a display unless told. Called before the
// QApplication is made. (Wine does not hand QT_QPA_PLATFORM to a Windows
// program: there only -platform chooses.)
inline void offscreenUnlessTold()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Runs the message loop, timers and all, for a while.
inline void runLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace benchmarks
