#include "process_measures.h"

#include <cstdio>
#include <cstdlib>

#include <malloc.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace benchmarks {

namespace {
// A measure that cannot be taken ends the benchmark: a zero would pass for one.
[[noreturn]] void failed(const char* call)
{
    std::fprintf(stderr, "%s failed: error %lu\n", call, GetLastError());
    std::exit(1);
}

// FILETIME counts in 100 ns.
double seconds(const FILETIME& time)
{
    const auto ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return static_cast<double>(ticks) * 1e-7;
}
} // namespace

std::int64_t residentBytes()
{
    _heapmin(); // the C runtime's heap gives back what it can
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        failed("GetProcessMemoryInfo");
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

double cpuSeconds()
{
    FILETIME creation{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exited, &kernel, &user))
        failed("GetProcessTimes");
    return seconds(kernel) + seconds(user);
}

} // namespace benchmarks
