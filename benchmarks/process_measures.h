// What the window benchmarks measure of their own process, and how they let
// its message loop run, alike in each of them.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <fstream>

#include <malloc.h>
#include <unistd.h>

namespace benchmarks {

// Resident memory in bytes, after handing freed memory back.
inline long residentBytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// Runs the message loop, timers and all, for a while.
inline void runLoopFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace benchmarks
