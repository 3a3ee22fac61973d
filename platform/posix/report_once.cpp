// What the real ports on Linux tell the operator on standard error.
#include "report_once.h"

#include <algorithm>
#include <iostream>
#include <mutex>
#include <vector>

namespace platform::posix {

void reportOnce(const std::string& line)
{
    static std::mutex mutex;
    static std::vector<std::string> said;
    std::lock_guard lock(mutex);
    if (std::find(said.begin(), said.end(), line) != said.end())
        return;
    said.push_back(line);
    std::cerr << line << '\n';
}

} // namespace platform::posix
