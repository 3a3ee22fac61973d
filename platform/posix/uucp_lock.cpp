// The UUCP lock files that other programs leave for the ports they hold.
#include "uucp_lock.h"

#include "descriptor.h"
#include "report_once.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::posix {

namespace {

// How much of a lock file is read. The FHS form takes eleven bytes; no
// program writes its id further in, and what lies beyond never changes the
// verdict.
constexpr std::size_t lockFileReadSize = 128;

bool isLockBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isLockDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The process id a lock file names, from the first lockFileReadSize bytes of
// it. Text as the long-standing lock libraries read it: white space (newlines
// too), decimal digits, then anything (a newline, a NUL, a second line with
// the program's name). Digits that run to the end of a full read may go on
// beyond it and name no process. A file of exactly four bytes that is not
// such text (white space and digits only) is a binary integer, as older
// programs write it; four bytes of text read as an integer would name no
// process the kernel hands out, so text never passes for binary.
std::optional<pid_t> lockFileProcess(std::string_view text)
{
    if (text.size() == sizeof(std::int32_t) && !std::all_of(text.begin(), text.end(), [](char c) {
            return isLockBlank(c) || isLockDigit(c);
        })) {
        std::int32_t binary = 0;
        std::memcpy(&binary, text.data(), sizeof binary);
        if (binary > 0)
            return static_cast<pid_t>(binary);
        return std::nullopt;
    }
    std::size_t first = 0;
    while (first < text.size() && isLockBlank(text[first]))
        ++first;
    std::size_t last = first;
    while (last < text.size() && isLockDigit(text[last]))
        ++last;
    if (last == first || (last == text.size() && text.size() >= lockFileReadSize))
        return std::nullopt;
    pid_t pid = 0;
    if (std::from_chars(text.data() + first, text.data() + last, pid).ec != std::errc{} || pid <= 0)
        return std::nullopt;
    return pid;
}

bool processIsAlive(pid_t pid)
{
    // EPERM: the process is there, it only belongs to another user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

enum class LockFile { None, Held, Stale };

// Says on standard error, once per folder in a process, that a lock folder
// hides its lock files from this user, so that the operator learns why its
// ports are held.
void reportHiddenLockFolder(const std::string& folder, int err)
{
    reportOnce("lock folder " + folder + " cannot be read (" + std::strerror(err) +
               "): its ports count as held");
}

// Reads one lock file without following a link and without opening anything
// but a regular file: a lock folder anyone may write to could hold a FIFO
// (an open would wait) or a device node (an open would reach its driver).
LockFile readLockFile(const std::string& folder, const std::string& path, pid_t& holder)
{
    Fd found(
        retryInterrupted([&] { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }));
    if (found.get() < 0) {
        // A folder this user may not search hides its lock files: one of them
        // may name a live process.
        if (errno == EACCES) {
            reportHiddenLockFolder(folder, errno);
            return LockFile::Held;
        }
        return LockFile::None;
    }
    struct stat info {};
    if (::fstat(found.get(), &info) != 0)
        return LockFile::Held;
    if (!S_ISREG(info.st_mode))
        return LockFile::Stale;
    const std::string self = "/proc/self/fd/" + std::to_string(found.get());
    Fd file(retryInterrupted(
        [&] { return ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    if (file.get() < 0)
        return LockFile::Held;
    char text[lockFileReadSize];
    std::size_t got = 0;
    while (got < sizeof text) {
        const ssize_t more = retryInterrupted(
            [&] { return static_cast<int>(::read(file.get(), text + got, sizeof text - got)); });
        if (more < 0)
            return LockFile::Held;
        if (more == 0)
            break;
        got += static_cast<std::size_t>(more);
    }
    const auto pid = lockFileProcess({text, got});
    if (!pid || !processIsAlive(*pid))
        return LockFile::Stale;
    holder = *pid;
    return LockFile::Held;
}

} // namespace

std::optional<pid_t> liveUucpLock(const std::vector<std::string>& folders,
                                  const std::vector<std::string>& names)
{
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            if (name.empty() || name.find('/') != std::string::npos)
                continue;
            pid_t holder = 0;
            if (readLockFile(folder, folder + "/LCK.." + name, holder) == LockFile::Held)
                return holder;
        }
    }
    return std::nullopt;
}

} // namespace platform::posix
