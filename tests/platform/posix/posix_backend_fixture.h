// What the real-device backend's tests on pseudo-terminals share: a COM folder
// whose COM1 is a fresh pseudo-terminal, watches on opens, checks run as nobody.
#pragma once

#include "com_port.h"
#include "platform/posix_backend.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posixtest {

namespace fs = std::filesystem;

using platform::PosixBackend;
using testsupport::openPort;
using win::DWORD;
using win::HANDLE;

inline constexpr const char* com1 = "\\\\.\\COM1";

// A port opened for one test, closed when the test ends however it ends, so a
// failed check never leaves the port locked for the next test.
class Port {
public:
    explicit Port(const std::string& name) : handle_(openPort(name)), error_(win::GetLastError()) {}
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port()
    {
        if (isOpen())
            win::CloseHandle(handle_);
    }

    bool isOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    // The last error right after CreateFileA.
    DWORD error() const { return error_; }

    bool close()
    {
        const bool closed = win::CloseHandle(handle_) == win::TRUE;
        handle_ = win::INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
    DWORD error_;
};

// A pseudo-terminal pair; the slave stands in for a serial port.
class Pty {
public:
    Pty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        char name[128];
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0 &&
            ::ptsname_r(master_, name, sizeof name) == 0)
            slave_ = name;
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { closeMaster(); }

    bool ok() const { return !slave_.empty(); }
    const std::string& slave() const { return slave_; }

    // What pulling out an adapter does to an open port: the slave hangs up.
    void closeMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_;
    std::string slave_;
};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "pellix-posix-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            fs::remove_all(path_, ignored);
    }

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Notices every open of one file, by anyone, from the moment it is set.
// Kernels before 6.5 report a mere lookup (O_PATH, which the backend uses to
// look at an entry without opening it) as an open as well; on those only a
// FifoWatch can tell, and notOpened() below says so instead of failing.
class OpenWatch {
public:
    explicit OpenWatch(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd_ >= 0)
            watch_ = ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    ~OpenWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool armed() const { return watch_ >= 0; }

    bool sawOpen()
    {
        alignas(inotify_event) char buffer[4096];
        bool opened = false;
        ssize_t length = 0;
        while ((length = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opened = opened || (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened;
    }

    // Whether this kernel keeps lookups (O_PATH) out of the open events.
    static bool tellsLookupsFromOpens()
    {
        static const bool tells = [] {
            TempDir probe;
            const fs::path file = probe.path() / "probe";
            std::ofstream(file) << "probe\n";
            OpenWatch watch(file);
            const int found = ::open(file.c_str(), O_PATH | O_CLOEXEC);
            if (found >= 0)
                ::close(found);
            return watch.armed() && found >= 0 && !watch.sawOpen();
        }();
        return tells;
    }

private:
    int fd_;
    int watch_ = -1;
};

inline testing::AssertionResult notOpened(OpenWatch& watch)
{
    if (!watch.sawOpen())
        return testing::AssertionSuccess();
    if (!OpenWatch::tellsLookupsFromOpens()) {
        std::cerr << "note: this kernel reports lookups as opens; only FIFOs are checked\n";
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "the file was opened";
}

// COM5 is not found, and the file behind it, where one is watched, was never
// opened.
inline void expectCom5NotFoundAndNotOpened(OpenWatch* watch)
{
    Port port("\\\\.\\COM5");

    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND);
    if (watch) {
        EXPECT_TRUE(notOpened(*watch));
    }
}

template <class Case> std::string kindName(const testing::TestParamInfo<Case>& test)
{
    return test.param.kind;
}

// What a check run in a child process gave, and what the program wrote on
// standard error there.
template <class Result> struct ChildAnswer {
    std::optional<Result> result;
    std::string said;

    int times(const std::string& line) const
    {
        int count = 0;
        for (auto at = said.find(line); at != std::string::npos; at = said.find(line, at + 1))
            ++count;
        return count;
    }
};

// Runs a check in a child process, as nobody (uid and gid 65534, no other
// groups) when dropToNobody is set: root searches every folder, so an
// operator's view of a folder is asked as nobody. The check's result is
// passed back as plain bytes.
template <class Result, class Check> ChildAnswer<Result> askInChild(bool dropToNobody, Check check)
{
    static_assert(std::is_trivially_copyable_v<Result>);
    ChildAnswer<Result> answer;
    int results[2];
    int errors[2];
    if (::pipe(results) != 0)
        return answer;
    if (::pipe(errors) != 0) {
        ::close(results[0]);
        ::close(results[1]);
        return answer;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(errors[1], STDERR_FILENO);
        if (dropToNobody &&
            (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
             ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(1);
        const Result result = check();
        ::_exit(::write(results[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    ::close(results[1]);
    ::close(errors[1]);
    // The child writes little; both pipes hold it until it has ended.
    ::waitpid(child, nullptr, 0);
    Result result;
    if (::read(results[0], &result, sizeof result) == sizeof result)
        answer.result = result;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;)
        answer.said.append(buffer, static_cast<std::size_t>(got));
    ::close(results[0]);
    ::close(errors[0]);
    return answer;
}

inline void useComDir(std::string dir)
{
    platform::installBackend(std::make_shared<PosixBackend>(PosixBackend::Config{std::move(dir)}));
}

// A COM folder in which COM1 is the slave of a fresh pseudo-terminal pair.
class PosixBackendTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(temp_.path().empty()) << "no temporary folder";
        ASSERT_TRUE(pty_.ok()) << "no pseudo-terminal";
        fs::create_directory(comDir());
        linkEntry("COM1", pty_.slave());
        useComDir(comDir().string());
    }

    fs::path comDir() const { return temp_.path() / "com"; }

    void linkEntry(const std::string& entry, const fs::path& target) const
    {
        fs::create_symlink(target, comDir() / entry);
    }

    TempDir temp_;
    Pty pty_;
};

} // namespace posixtest
