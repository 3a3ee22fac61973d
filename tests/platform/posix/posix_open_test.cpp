// Opening a port of the real-device backend on pseudo-terminals: what opens,
// who else is kept out while it is open and after, and what is never opened.
#include "posix_backend_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace posixtest;

// Notices whether anyone opened a FIFO for writing since the watch was set:
// Linux shows a reader a hang-up once a writer has come and gone. Lookups
// (O_PATH) open nothing and do not show, on every kernel.
class FifoWatch {
public:
    explicit FifoWatch(const fs::path& fifo)
        : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    ~FifoWatch()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    bool armed() const { return fd_ >= 0; }

    bool sawWriter() const
    {
        pollfd fd{fd_, POLLIN, 0};
        return ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLIN)) != 0;
    }

private:
    int fd_;
};

// Whether a terminal keeps ordinary users out (TIOCEXCL), as an operator who
// is not root meets it: the open fails. Root is let in, and asks.
bool keepsUsersOut(const std::string& terminal)
{
    const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return asked && exclusive != 0;
}

std::ptrdiff_t openDescriptorCount()
{
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
}

// The device namespace's prefix in any case, as Windows takes it.
TEST_F(PosixBackendTest, OpensThePortOfAComEntry)
{
    for (const char* name : {"\\\\.\\COM1", "\\\\.\\com1", "\\\\.\\Com1"}) {
        OpenWatch watch(pty_.slave());
        ASSERT_TRUE(watch.armed());
        win::SetLastError(win::ERROR_GEN_FAILURE);

        Port port(name);

        ASSERT_TRUE(port.isOpen()) << name << ": error " << port.error();
        EXPECT_NE(port.handle(), nullptr);
        EXPECT_EQ(port.error(), win::ERROR_SUCCESS);
        // The pseudo-terminal behind COM1 is what was opened; this also shows
        // that the watch sees the opens the refusals below must not make.
        EXPECT_TRUE(watch.sawOpen()) << name;
    }
}

// The tests run as root, which TIOCEXCL does not keep out.
TEST_F(PosixBackendTest, SecondOpenIsDeniedEvenWithinOneProcessAndForRoot)
{
    linkEntry("COM2", pty_.slave()); // a second name for the same port
    Port first(com1);
    ASSERT_TRUE(first.isOpen()) << "error " << first.error();

    for (const char* name : {com1, "\\\\.\\COM2"}) {
        Port second(name);
        EXPECT_FALSE(second.isOpen()) << name;
        EXPECT_EQ(second.error(), win::ERROR_ACCESS_DENIED) << name;
    }

    // A terminal program that takes no lock is kept out as well, unless it
    // runs as root.
    const int other = ::open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        int exclusive = 0;
        EXPECT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
        EXPECT_NE(exclusive, 0);
        ::close(other);
    }

    EXPECT_TRUE(first.close());
    Port again("\\\\.\\COM2");
    EXPECT_TRUE(again.isOpen()) << "error " << again.error();
}

// However a port is closed, an operator who is not root can open it again,
// also while the terminal lives on: here the far end of the pseudo-terminal
// stays open, as another program may hold a real port.
TEST_F(PosixBackendTest, AClosedPortKeepsNobodyOut)
{
    for (const bool pendingRead : {false, true}) {
        SCOPED_TRACE(pendingRead ? "closed with a read pending" : "closed idle");
        Port port(com1);
        ASSERT_TRUE(port.isOpen()) << "error " << port.error();
        EXPECT_TRUE(keepsUsersOut(pty_.slave())) << "an open port is exclusive";
        win::OVERLAPPED record{};
        record.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
        char buffer[16];
        if (pendingRead) {
            EXPECT_FALSE(win::ReadFile(port.handle(), buffer, sizeof buffer, nullptr, &record));
            EXPECT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
        }

        EXPECT_TRUE(port.close());

        EXPECT_FALSE(keepsUsersOut(pty_.slave()));
        win::CloseHandle(record.hEvent);
    }
}

// A program that ends without closing its ports leaves them free as well:
// the handle table closes them as the process exits.
TEST_F(PosixBackendTest, APortLeftOpenAtExitKeepsNobodyOut)
{
    // The child must share this test's pseudo-terminal, so it is forked
    // rather than started afresh; no other thread runs here.
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            const HANDLE handle = openPort(com1);
            std::exit(handle != win::INVALID_HANDLE_VALUE && keepsUsersOut(pty_.slave()) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << "the child opens the port and finds it exclusive";

    EXPECT_FALSE(keepsUsersOut(pty_.slave()));
    Port again(com1);
    EXPECT_TRUE(again.isOpen()) << "error " << again.error();
}

// A program that holds the port with TIOCEXCL alone (no lock) keeps out
// everybody but root; the backend keeps root out of it as well, and leaves
// the other program's hold as it was.
TEST_F(PosixBackendTest, APortAnotherProgramMadeExclusiveIsHeld)
{
    const int other = ::open(pty_.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(other, 0) << std::generic_category().message(errno);
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);

    {
        Port port(com1);
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(port.error(), win::ERROR_ACCESS_DENIED);
    }
    EXPECT_TRUE(keepsUsersOut(pty_.slave())) << "the other program still holds the port";

    ::ioctl(other, TIOCNXCL);
    ::close(other);
    Port again(com1);
    EXPECT_TRUE(again.isOpen()) << "error " << again.error();
}

// Something that is not a port, for a link to be swapped to.
struct Decoy {
    const char* kind;
    fs::path (*make)(const fs::path& temp);
};

const Decoy decoys[] = {
    // Seen through its writer on every kernel.
    {"Fifo",
     [](const fs::path& temp) {
         ::mkfifo((temp / "decoy").c_str(), 0600);
         return temp / "decoy";
     }},
    {"RegularFile",
     [](const fs::path& temp) {
         std::ofstream(temp / "decoy") << "not a port\n";
         return temp / "decoy";
     }},
};

void PrintTo(const Decoy& decoy, std::ostream* out)
{
    *out << decoy.kind;
}

class SwappedLinkTest : public PosixBackendTest, public testing::WithParamInterface<Decoy> {};

// Another thread swaps the COM entry between the port and something else as
// fast as it can while the port is opened over and over: each open gets the
// port or is refused as not found, and the other file is never opened, not
// even for a moment.
TEST_P(SwappedLinkTest, NothingButThePortIsEverOpened)
{
    const fs::path decoy = GetParam().make(temp_.path());
    std::unique_ptr<FifoWatch> writer;
    if (fs::is_fifo(decoy)) {
        writer = std::make_unique<FifoWatch>(decoy);
        ASSERT_TRUE(writer->armed());
    }
    OpenWatch watch(decoy);
    ASSERT_TRUE(watch.armed());
    const fs::path entry = comDir() / "COM5";
    linkEntry("COM5", pty_.slave());

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        // A link made aside and renamed over the entry replaces it in one step.
        const fs::path aside = temp_.path() / "aside";
        for (bool toPort = false; !stop.load(); toPort = !toPort) {
            ::unlink(aside.c_str());
            if (::symlink(toPort ? pty_.slave().c_str() : decoy.c_str(), aside.c_str()) == 0)
                ::rename(aside.c_str(), entry.c_str());
        }
    });
    constexpr int attempts = 20000;
    int opened = 0;
    int refused = 0;
    std::vector<DWORD> otherErrors;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const HANDLE handle = openPort("\\\\.\\COM5");
        if (handle != win::INVALID_HANDLE_VALUE) {
            ++opened;
            win::CloseHandle(handle);
        } else if (win::GetLastError() == win::ERROR_FILE_NOT_FOUND) {
            ++refused;
        } else {
            otherErrors.push_back(win::GetLastError());
        }
    }
    stop = true;
    swapper.join();

    std::cerr << "of " << attempts << " opens " << opened << " got the port, " << refused
              << " met the decoy\n";
    EXPECT_GT(opened, 0) << "the race never met the port";
    EXPECT_GT(refused, 0) << "the race never met the decoy";
    EXPECT_TRUE(otherErrors.empty()) << otherErrors.size() << " opens failed otherwise, first "
                                     << (otherErrors.empty() ? 0 : otherErrors.front());
    if (writer) {
        EXPECT_FALSE(writer->sawWriter()) << "the FIFO was opened";
    }
    EXPECT_TRUE(notOpened(watch));
}

INSTANTIATE_TEST_SUITE_P(Decoys, SwappedLinkTest, testing::ValuesIn(decoys), kindName<Decoy>);

// COM5 entries that are not a serial port; the function makes the entry and
// gives the file to watch for opens (empty when there is none).
struct NotAPortCase {
    const char* kind;
    fs::path (*make)(const fs::path& temp, const fs::path& entry);
};

const NotAPortCase notAPortCases[] = {
    {"LinkToRegularFile",
     [](const fs::path& temp, const fs::path& entry) {
         std::ofstream(temp / "file") << "not a port\n";
         fs::create_symlink(temp / "file", entry);
         return temp / "file";
     }},
    {"RegularFile",
     [](const fs::path&, const fs::path& entry) {
         std::ofstream(entry) << "not a port\n";
         return entry;
     }},
    // Opening a FIFO for reading would wait for a writer for ever.
    {"Fifo",
     [](const fs::path&, const fs::path& entry) {
         ::mkfifo(entry.c_str(), 0600);
         return entry;
     }},
    {"LinkToFifo",
     [](const fs::path& temp, const fs::path& entry) {
         ::mkfifo((temp / "fifo").c_str(), 0600);
         fs::create_symlink(temp / "fifo", entry);
         return temp / "fifo";
     }},
    {"Directory",
     [](const fs::path&, const fs::path& entry) {
         fs::create_directory(entry);
         return entry;
     }},
    // The adapter of a hand-made link has been unplugged.
    {"DanglingLink",
     [](const fs::path& temp, const fs::path& entry) {
         fs::create_symlink(temp / "ttyUSB-unplugged", entry);
         return fs::path{};
     }},
    {"LinkLoop",
     [](const fs::path&, const fs::path& entry) {
         fs::create_symlink(entry, entry);
         return fs::path{};
     }},
};

void PrintTo(const NotAPortCase& entry, std::ostream* out)
{
    *out << entry.kind;
}

class NotAPortTest : public PosixBackendTest, public testing::WithParamInterface<NotAPortCase> {};

TEST_P(NotAPortTest, IsNotFoundAndNotOpened)
{
    const fs::path watched = GetParam().make(temp_.path(), comDir() / "COM5");
    std::unique_ptr<OpenWatch> watch;
    if (!watched.empty()) {
        watch = std::make_unique<OpenWatch>(watched);
        ASSERT_TRUE(watch->armed());
    }

    expectCom5NotFoundAndNotOpened(watch.get());
}

INSTANTIATE_TEST_SUITE_P(Entries, NotAPortTest, testing::ValuesIn(notAPortCases),
                         kindName<NotAPortCase>);

// Every way out of an open (success, refused by the lock after the open,
// refused before it) and every close, thousands of times over.
TEST_F(PosixBackendTest, OpenCloseCyclesLeaveNoDescriptorBehind)
{
    std::ofstream(temp_.path() / "file") << "not a port\n";
    linkEntry("COM2", temp_.path() / "file");
    const auto before = openDescriptorCount();

    for (int cycle = 0; cycle < 5000; ++cycle) {
        const HANDLE handle = openPort(com1);
        ASSERT_NE(handle, win::INVALID_HANDLE_VALUE)
            << "cycle " << cycle << ", error " << win::GetLastError();
        ASSERT_EQ(openPort(com1), win::INVALID_HANDLE_VALUE) << "cycle " << cycle;
        ASSERT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED) << "cycle " << cycle;
        ASSERT_EQ(openPort("\\\\.\\COM2"), win::INVALID_HANDLE_VALUE) << "cycle " << cycle;
        ASSERT_EQ(win::CloseHandle(handle), win::TRUE) << "cycle " << cycle;
    }

    EXPECT_EQ(openDescriptorCount(), before);
}

} // namespace
