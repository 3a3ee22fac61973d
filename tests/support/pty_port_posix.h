// Pseudo-terminal pairs as COM ports for the tests of the data path: the
// slave is reached as \\.\COM<n> through a COM folder, the master is the
// device at the far end of the cable, driven by the test.
#pragma once

#include "platform/posix_backend.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ptytest {

namespace fs = std::filesystem;

// A folder of COM entries, served by the real-device backend while it lives.
class ComFolder {
public:
    ComFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "pellix-com-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
        platform::installBackend(
            std::make_shared<platform::PosixBackend>(platform::PosixBackend::Config{path_}));
    }
    ~ComFolder()
    {
        platform::installBackend(nullptr);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ComFolder(const ComFolder&) = delete;
    ComFolder& operator=(const ComFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The far end of one port: COM<number> of a folder is linked to the slave.
class FarEnd {
public:
    FarEnd(const ComFolder& folder, unsigned number)
        : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK))
    {
        char name[128];
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::ptsname_r(master_, name, sizeof name) != 0)
            return;
        std::error_code error;
        fs::create_symlink(name, fs::path(folder.path()) / ("COM" + std::to_string(number)), error);
        ok_ = !error;
    }
    ~FarEnd() { hangUp(); }
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    bool ok() const { return ok_; }
    int master() const { return master_; }

    // What unplugging the adapter does: the port hangs up.
    void hangUp()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    // Sends all bytes, waiting for room as long as it takes.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t put = ::write(master_, bytes.data(), bytes.size());
            if (put > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(put));
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd fd{master_, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        }
        return true;
    }

    // Reads until `count` bytes have come or nothing came for `quiet`.
    std::string receive(std::size_t count, std::chrono::milliseconds quiet)
    {
        std::string got;
        char buffer[4096];
        while (got.size() < count) {
            pollfd fd{master_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(quiet.count())) <= 0)
                break;
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int master_;
    bool ok_ = false;
};

// Entries of a /proc/self folder: descriptors or threads of this process.
inline int countEntries(const char* folder)
{
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace ptytest
