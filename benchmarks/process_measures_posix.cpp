/*
 * Takes resident memory from /proc and CPU time from the process clock, for the benchmarks'
 * tables.
 */
#include "process_measures.h"

#include <ctime>
#include <fstream>

#include <malloc.h>
#include <unistd.h>

namespace benchmarks {

std::int64_t residentBytes()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    // statm counts in pages, total size first; size is read only to reach the resident count.
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace benchmarks
