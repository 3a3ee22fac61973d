// The start-up scan of PellixTest on its own: COM1 to COM255 opened and
// closed as the main window's creation does it (through boardio's
// OpenComPort on the real-device backend), once with the machine's own
// /dev/ttyS nodes and once with a COM folder of four pseudo-terminals in
// front of them. Not a test: it asserts nothing.
//
//   port_scan_benchmark [scans]
#include "boardio/boardio.h"
#include "platform/posix_backend.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One scan as the main window makes it; the ports it counts as present.
int scan()
{
    int present = 0;
    for (int n = 1; n <= 255; ++n) {
        const win::HANDLE handle = boardio::OpenComPort("COM" + std::to_string(n));
        if (win::GetLastError() != win::ERROR_FILE_NOT_FOUND)
            ++present;
        if (handle != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(handle);
    }
    return present;
}

void measure(const char* what, const std::string& comDir, int scans)
{
    platform::installBackend(
        std::make_shared<platform::PosixBackend>(platform::PosixBackend::Config{comDir}));
    const int present = scan(); // warm
    std::vector<double> times;
    for (int i = 0; i < scans; ++i) {
        const auto start = Clock::now();
        scan();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("  %-34s %8.3f ms  %6.2f us per name  %3d present\n", what, median,
                1000.0 * median / 255, present);
}

} // namespace

int main(int argc, char** argv)
{
    const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    std::printf("scan of COM1 to COM255 as PellixTest starts, median of %d scans\n", scans);
    measure("/dev/ttyS nodes only", "", scans);

    std::string pattern = (fs::temp_directory_path() / "pellix-scan-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    std::vector<int> masters;
    for (int n : {3, 4, 7, 8}) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            return 1;
        masters.push_back(master);
        fs::create_symlink(name, folder / ("COM" + std::to_string(n)));
    }
    measure("COM folder of 4 pseudo-terminals", folder.string(), scans);
    for (const int master : masters)
        ::close(master);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
