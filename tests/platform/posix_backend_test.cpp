// The real-device backend on pseudo-terminals: which names open a port, what
// is refused without ever being opened, and what the modem-line calls report.
#include "com_port.h"
#include "platform/posix_backend.h"
#include "termios_dcb.h"
#include "uucp_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using platform::PosixBackend;
using win::DWORD;
using win::HANDLE;

constexpr const char* com1 = "\\\\.\\COM1";
using testsupport::openPort;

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

testing::AssertionResult notOpened(OpenWatch& watch)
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
void expectCom5NotFoundAndNotOpened(OpenWatch* watch)
{
    Port port("\\\\.\\COM5");

    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND);
    if (watch) {
        EXPECT_TRUE(notOpened(*watch));
    }
}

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

void useComDir(std::string dir)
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

// Names that are not \\.\COM<n>, run in a COM folder holding an entry for
// every way of misreading them; all of them are the port, which must not be
// opened. {slave} stands for the pseudo-terminal's path, {entry} for the
// path of the COM1 entry.
class RefusedNameTest : public PosixBackendTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PosixBackendTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* decoy :
             {"COM0", "COM01", "COM3", "COM3x", "COM", "COM-1", "COM+1", "COM1 ", "x"})
            linkEntry(decoy, pty_.slave());
        fs::create_symlink(pty_.slave(), temp_.path() / "x");
    }

    std::string name() const
    {
        std::string text = GetParam();
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"{slave}", pty_.slave()},
              std::pair<std::string, std::string>{"{entry}", (comDir() / "COM1").string()}}) {
            if (const auto at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        }
        return text;
    }
};

TEST_P(RefusedNameTest, IsNotFoundAndOpensNothing)
{
    const std::string portName = name();
    OpenWatch watch(pty_.slave());
    ASSERT_TRUE(watch.armed());

    Port port(portName);

    EXPECT_FALSE(port.isOpen()) << "'" << portName << "'";
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND) << "'" << portName << "'";
    EXPECT_FALSE(watch.sawOpen()) << "'" << portName << "' opened the port";
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedNameTest,
                         testing::Values("\\\\.\\COM0", "\\\\.\\COM01", "\\\\.\\COM-1",
                                         "\\\\.\\COM+1", "\\\\.\\COM3x", "\\\\.\\COM",
                                         "\\\\.\\COM1 ", "\\\\.\\COM4294967297", "COM1", "x",
                                         "../x", "\\\\.\\..\\x", "/dev/ttyS0", "{slave}", "{entry}",
                                         ""));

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

// Device nodes that are not serial ports, made in the temporary folder so that
// nobody else's opens of the real ones show in the watch. Opening some of them
// does something of its own (/dev/tty is the caller's own terminal, a watchdog
// starts counting), so they must be refused before any open.
struct DeviceNodeCase {
    const char* kind;
    mode_t type;
    unsigned major;
    unsigned minor;
};

const DeviceNodeCase deviceNodeCases[] = {
    {"NullDevice", S_IFCHR, 1, 3},
    {"ControllingTerminal", S_IFCHR, 5, 0},
    {"VirtualConsole", S_IFCHR, 4, 1},
    {"BlockDevice", S_IFBLK, 7, 0},
};

void PrintTo(const DeviceNodeCase& node, std::ostream* out)
{
    *out << node.kind << " (" << node.major << ", " << node.minor << ")";
}

class DeviceNodeTest : public PosixBackendTest,
                       public testing::WithParamInterface<DeviceNodeCase> {};

TEST_P(DeviceNodeTest, IsNotFoundAndNotOpened)
{
    const DeviceNodeCase& node = GetParam();
    const fs::path path = temp_.path() / node.kind;
    if (::mknod(path.c_str(), node.type | 0600, makedev(node.major, node.minor)) != 0)
        GTEST_SKIP() << "cannot make device nodes here (needs CAP_MKNOD): "
                     << std::generic_category().message(errno);
    linkEntry("COM5", path);
    OpenWatch watch(path);
    ASSERT_TRUE(watch.armed());

    expectCom5NotFoundAndNotOpened(&watch);
}

INSTANTIATE_TEST_SUITE_P(Nodes, DeviceNodeTest, testing::ValuesIn(deviceNodeCases),
                         kindName<DeviceNodeCase>);

// A machine whose kernel list of terminal drivers cannot be read (a container
// that hides /proc/tty) or is empty. The pseudo-terminal behind COM1 still
// opens; devices that are no port are refused without being opened.
class NoDriverListTest : public PosixBackendTest, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        PosixBackendTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string list = GetParam();
        const fs::path file = temp_.path() / "drivers";
        if (list == "empty")
            writeList(file, "");
        PosixBackend::Config config{comDir().string()};
        config.ttyDrivers = file.string();
        platform::installBackend(std::make_shared<PosixBackend>(config));
    }

    static void writeList(const fs::path& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }
};

TEST_P(NoDriverListTest, APseudoTerminalStillOpens)
{
    Port port(com1);
    EXPECT_TRUE(port.isOpen()) << "error " << port.error();
}

// Made as nodes of their own where this user may (root), so that nobody
// else's opens of the real ones show in the watch; elsewhere the real node
// is linked and only the error is checked. Opening /dev/ptmx read-write makes
// a fresh pseudo-terminal, which an open that goes ahead takes for a port.
TEST_P(NoDriverListTest, DevicesThatAreNoPortAreRefusedUnopened)
{
    const struct {
        const char* kind;
        unsigned major;
        unsigned minor;
        const char* real;
    } devices[] = {
        {"NullDevice", 1, 3, "/dev/null"},     {"ZeroDevice", 1, 5, "/dev/zero"},
        {"PtyMultiplexer", 5, 2, "/dev/ptmx"}, {"ControllingTerminal", 5, 0, "/dev/tty"},
        {"VirtualConsole", 4, 1, "/dev/tty1"}, {"PtyMaster", 128, 0, nullptr},
    };
    for (const auto& device : devices) {
        SCOPED_TRACE(device.kind);
        const fs::path node = temp_.path() / device.kind;
        const bool own =
            ::mknod(node.c_str(), S_IFCHR | 0666, makedev(device.major, device.minor)) == 0;
        if (!own && (device.real == nullptr || !fs::exists(device.real))) {
            std::cerr << "note: " << device.kind << " not tried (no device nodes here)\n";
            continue;
        }
        fs::remove(comDir() / "COM5");
        linkEntry("COM5", own ? node : fs::path(device.real));
        std::unique_ptr<OpenWatch> watch;
        if (own) {
            watch = std::make_unique<OpenWatch>(node);
            ASSERT_TRUE(watch->armed());
        }

        expectCom5NotFoundAndNotOpened(watch.get());
    }
}

INSTANTIATE_TEST_SUITE_P(DriverLists, NoDriverListTest, testing::Values("missing", "empty"),
                         [](const testing::TestParamInfo<const char*>& test) {
                             return std::string(test.param) == "empty" ? "Empty" : "Missing";
                         });

// The list the backend is given is the one it goes by: a kernel without the
// pseudo-terminal driver serves no pseudo-terminals as ports.
TEST_F(PosixBackendTest, AListWithoutPseudoTerminalsRefusesThem)
{
    const fs::path file = temp_.path() / "drivers";
    std::ofstream(file) << "serial               /dev/ttyS       4 64-111 serial\n";
    PosixBackend::Config config{comDir().string()};
    config.ttyDrivers = file.string();
    platform::installBackend(std::make_shared<PosixBackend>(config));
    OpenWatch watch(pty_.slave());
    ASSERT_TRUE(watch.armed());

    Port port(com1);

    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(notOpened(watch));
}

TEST_F(PosixBackendTest, PortWithNoEntryAndNoTtySNodeIsNotFound)
{
    ASSERT_FALSE(fs::exists("/dev/ttyS3999"));
    for (const std::string& dir :
         {comDir().string(), (temp_.path() / "missing").string(), std::string{}}) {
        useComDir(dir);
        Port port("\\\\.\\COM4000");
        EXPECT_FALSE(port.isOpen()) << "COM folder '" << dir << "'";
        EXPECT_EQ(port.error(), win::ERROR_FILE_NOT_FOUND) << "COM folder '" << dir << "'";
    }
}

TEST_F(PosixBackendTest, ResolvesComEntriesBeforeTtySNodes)
{
    // An adapter that was unplugged leaves its link behind; that name must
    // still mean that adapter and not the UART port of the same number.
    linkEntry("COM7", temp_.path() / "ttyUSB-unplugged");
    const PosixBackend withFolder({comDir().string()});
    EXPECT_EQ(withFolder.devicePath(1), (comDir() / "COM1").string());
    EXPECT_EQ(withFolder.devicePath(7), (comDir() / "COM7").string());
    EXPECT_EQ(withFolder.devicePath(2), "/dev/ttyS1");
    EXPECT_EQ(PosixBackend({(temp_.path() / "missing").string()}).devicePath(3), "/dev/ttyS2");
    EXPECT_EQ(PosixBackend({""}).devicePath(12), "/dev/ttyS11");
}

// What an operator meets in a COM folder that cannot be searched.
struct ComFolderAnswer {
    bool reached = false;  // whether the user may reach the folder at all
    bool pathless = false; // COM1 resolves to no device at all
    int notFound = 0;      // names that answered 2
    int firstOther = 0;    // the first COM number that answered otherwise
    DWORD itsAnswer = 0;
};

// PellixTest offers every name whose open does not answer 2. A COM folder the
// operator may not search hides which names it holds: they count as absent,
// not as ports that cannot be opened, and not as the UART ports of the same
// numbers either. Root searches every folder and opens COM1; an operator (run
// as root, the test asks as nobody too) finds no port, and is told why once.
TEST_F(PosixBackendTest, AComFolderThatCannotBeSearchedHasNoPorts)
{
    ASSERT_EQ(::chmod(comDir().c_str(), 0), 0);
    struct View {
        const char* who;
        bool dropToNobody;
    };
    std::vector<View> views;
    if (::geteuid() == 0) {
        Port port(com1);
        EXPECT_TRUE(port.isOpen()) << "root: error " << port.error();
        // nobody must reach the folder to meet its mode.
        ::chmod(temp_.path().c_str(), 0711);
        views.push_back({"nobody", true});
    } else {
        views.push_back({"its owner", false});
    }

    for (const View& view : views) {
        SCOPED_TRACE(view.who);
        const auto answer = askInChild<ComFolderAnswer>(view.dropToNobody, [&] {
            ComFolderAnswer got;
            got.reached = ::access(temp_.path().c_str(), X_OK) == 0;
            got.pathless = PosixBackend({comDir().string()}).devicePath(1).empty();
            for (int number = 1; number <= 255; ++number) {
                const Port port("\\\\.\\COM" + std::to_string(number));
                if (port.error() == win::ERROR_FILE_NOT_FOUND) {
                    ++got.notFound;
                } else if (got.firstOther == 0) {
                    got.firstOther = number;
                    got.itsAnswer = port.error();
                }
            }
            return got;
        });
        ASSERT_TRUE(answer.result);
        if (!answer.result->reached) {
            std::cerr << "note: " << view.who << " cannot reach " << temp_.path()
                      << "; not asked\n";
            continue;
        }
        EXPECT_TRUE(answer.result->pathless) << "no fall back to /dev/ttyS0";
        EXPECT_EQ(answer.result->notFound, 255)
            << "COM" << answer.result->firstOther << " answered " << answer.result->itsAnswer;
        EXPECT_EQ(answer.times("COM folder " + comDir().string() + " cannot be read"), 1)
            << answer.said;
    }
    ::chmod(comDir().c_str(), 0700); // for the clean-up
}

TEST(PosixBackendConfig, ComFolderComesFromTheEnvironment)
{
    const char* const saved = std::getenv("PELLIX_COM_DIR");
    const std::string previous = saved != nullptr ? saved : "";

    ::setenv("PELLIX_COM_DIR", "/srv/bench/ports", 1);
    EXPECT_EQ(PosixBackend::Config::fromEnvironment().comDir, "/srv/bench/ports");
    ::unsetenv("PELLIX_COM_DIR");
    EXPECT_EQ(PosixBackend::Config::fromEnvironment().comDir, "");

    if (saved != nullptr)
        ::setenv("PELLIX_COM_DIR", previous.c_str(), 1);
}

TEST_F(PosixBackendTest, ModemLinesOfAPseudoTerminalAreNotSupported)
{
    Port port(com1);
    ASSERT_TRUE(port.isOpen()) << "error " << port.error();

    for (const DWORD function : {win::SETDTR, win::CLRDTR, win::SETRTS, win::CLRRTS}) {
        EXPECT_EQ(win::EscapeCommFunction(port.handle(), function), win::FALSE) << function;
        EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED) << function;
    }
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(port.handle(), &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
}

TEST_F(PosixBackendTest, ModemLinesOfAPortThatWentAwayReportItGone)
{
    Port port(com1);
    ASSERT_TRUE(port.isOpen()) << "error " << port.error();
    pty_.closeMaster();

    for (const DWORD function : {win::SETDTR, win::CLRRTS}) {
        EXPECT_EQ(win::EscapeCommFunction(port.handle(), function), win::FALSE) << function;
        EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED) << function;
    }
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(port.handle(), &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(port.close());
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
}

TEST_F(PosixBackendTest, ClosedHandleIsInvalidAndThePortIsFreeAgain)
{
    const HANDLE handle = openPort(com1);
    ASSERT_NE(handle, win::INVALID_HANDLE_VALUE) << "error " << win::GetLastError();
    ASSERT_EQ(win::CloseHandle(handle), win::TRUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);

    EXPECT_EQ(win::EscapeCommFunction(handle, win::SETDTR), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(handle, &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::CloseHandle(handle), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

    Port again(com1);
    EXPECT_TRUE(again.isOpen()) << "error " << again.error();
}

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

// Only machines with a /dev/ttyS node that has no UART behind it can show
// this; the kernel reports such ports with UART type 0.
TEST(PosixBackendUart, TtySNodeWithoutAUartIsNotFound)
{
    std::error_code error;
    for (const auto& tty : fs::directory_iterator("/sys/class/tty", error)) {
        const std::string name = tty.path().filename().string();
        if (!name.starts_with("ttyS") || !fs::exists("/dev/" + name))
            continue;
        int type = -1;
        if (!(std::ifstream(tty.path() / "type") >> type) || type != 0)
            continue;

        useComDir("");
        const std::string port = "\\\\.\\COM" + std::to_string(std::stoul(name.substr(4)) + 1);
        Port opened(port);
        EXPECT_FALSE(opened.isOpen()) << port << " (/dev/" << name << ")";
        EXPECT_EQ(opened.error(), win::ERROR_FILE_NOT_FOUND) << port << " (/dev/" << name << ")";
        return;
    }
    GTEST_SKIP() << "no /dev/ttyS port without a UART on this machine";
}

// UUCP lock files --------------------------------------------------------------

// The id of a process that has ended (free until the kernel hands it out
// again, far later).
pid_t endedProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// As the FHS asks: ten characters, padded, and a newline.
std::string asciiLock(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// As older programs write it.
std::string binaryLock(pid_t pid)
{
    const std::int32_t value = pid;
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

struct LockCase {
    const char* kind;
    // Makes LCK..ttyUSB7 in a folder; gives the process that holds the port,
    // or 0 for a lock that does not count.
    pid_t (*make)(const fs::path& folder, const fs::path& lock);
};

const LockCase lockCases[] = {
    {"AsciiOfALiveProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()));
         return ::getpid();
     }},
    // Someone else's process: kill() may not signal it, it is alive all the same.
    {"AsciiOfAnotherUsersProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(1));
         return pid_t{1};
     }},
    {"AsciiUnpadded",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::to_string(::getpid()));
         return ::getpid();
     }},
    {"BinaryOfALiveProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, binaryLock(::getpid()));
         return ::getpid();
     }},
    {"AsciiOfAnEndedProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(endedProcess()));
         return pid_t{0};
     }},
    {"BinaryOfAnEndedProcess",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, binaryLock(endedProcess()));
         return pid_t{0};
     }},
    {"Empty",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "");
         return pid_t{0};
     }},
    {"NotAProcessId",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "ttyUSB7 in use\n");
         return pid_t{0};
     }},
    // As other tools write them: the id is read as the lock libraries read
    // it, white space, digits, then anything.
    {"LeadingNewline",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "\n" + asciiLock(::getpid()));
         return ::getpid();
     }},
    {"TrailingNul",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + std::string(1, '\0'));
         return ::getpid();
     }},
    {"SecondLine",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + "minicom\n");
         return ::getpid();
     }},
    {"NumberAndMore",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::to_string(::getpid()) + "x\n");
         return ::getpid();
     }},
    // Whatever lies past the part that is read changes nothing.
    {"AMegabyteOfBlanksAfter",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()) + std::string(1 << 20, ' '));
         return ::getpid();
     }},
    {"AHundredMegabytesOfZerosAfter",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, asciiLock(::getpid()));
         fs::resize_file(lock, 100 << 20); // sparse: no room taken
         return ::getpid();
     }},
    // An id that does not end within the first 128 bytes names no process.
    {"BeyondTheFirst128Bytes",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, std::string(126, ' ') + std::to_string(::getpid()) + "\n");
         return pid_t{0};
     }},
    // kill(-1, 0) would ask about every process there is.
    {"Negative",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "-1\n");
         return pid_t{0};
     }},
    // Four bytes of text are text: as a binary integer they would name no
    // process the kernel can hand out.
    {"FourBytesOfText",
     [](const fs::path&, const fs::path& lock) {
         writeFile(lock, "  1\n");
         return pid_t{1};
     }},
    // Opening it to read would wait for a writer for ever.
    {"Fifo",
     [](const fs::path&, const fs::path& lock) {
         ::mkfifo(lock.c_str(), 0600);
         return pid_t{0};
     }},
    // Whoever may write to the folder could point a link anywhere.
    {"LinkToALiveLock",
     [](const fs::path& folder, const fs::path& lock) {
         writeFile(folder / "elsewhere", asciiLock(::getpid()));
         fs::create_symlink(folder / "elsewhere", lock);
         return pid_t{0};
     }},
    {"Directory",
     [](const fs::path&, const fs::path& lock) {
         fs::create_directory(lock);
         return pid_t{0};
     }},
};

void PrintTo(const LockCase& lock, std::ostream* out)
{
    *out << lock.kind;
}

class UucpLockTest : public testing::TestWithParam<LockCase> {
protected:
    TempDir temp_;
};

TEST_P(UucpLockTest, OnlyALiveProcessHoldsThePort)
{
    ASSERT_FALSE(temp_.path().empty());
    const fs::path empty = temp_.path() / "empty";
    const fs::path folder = temp_.path() / "lock";
    fs::create_directory(empty);
    fs::create_directory(folder);
    const pid_t holder = GetParam().make(folder, folder / "LCK..ttyUSB7");

    // Every folder and every name of the device is looked at.
    const auto found =
        platform::posix::liveUucpLock({empty.string(), folder.string()}, {"by-id-name", "ttyUSB7"});

    if (holder != 0) {
        EXPECT_EQ(found, std::optional<pid_t>(holder));
    } else {
        EXPECT_EQ(found, std::nullopt);
    }
    EXPECT_EQ(platform::posix::liveUucpLock({folder.string()}, {"ttyUSB8"}), std::nullopt)
        << "another device's lock";
}

INSTANTIATE_TEST_SUITE_P(LockFiles, UucpLockTest, testing::ValuesIn(lockCases), kindName<LockCase>);

// What a lock folder of a given mode tells each kind of user. A folder the
// user may not search hides its lock files: its ports count as held, with no
// process to name (0), and the program says so once. Root searches every
// folder. Run as root, the test also asks as nobody, in a child process, of a
// folder that belongs to root (as /var/lock does where a distribution sets it
// 0700 or 0750); run as an ordinary user, it asks of the user's own folder.
constexpr pid_t freePort = -1;
constexpr pid_t cannotTell = 0;

struct LockFolderCase {
    const char* kind;
    mode_t mode;
    bool liveLock; // LCK..ttyUSB7 names process 1
    pid_t asRoot;
    pid_t asAnotherUser; // the folder is root's
    pid_t asItsOwner;    // the folder is the user's own
};

const LockFolderCase lockFolderCases[] = {
    {"Open", 0755, false, freePort, freePort, freePort},
    {"OpenWithALiveLock", 0755, true, 1, 1, 1},
    {"OwnerOnly", 0700, false, freePort, cannotTell, freePort},
    {"OwnerOnlyWithALiveLock", 0700, true, 1, cannotTell, 1},
    {"OwnerAndGroup", 0750, false, freePort, cannotTell, freePort},
    // Searching is all it takes; listing the folder is not needed.
    {"SearchOnly", 0711, true, 1, 1, 1},
    {"ListOnly", 0644, false, freePort, cannotTell, cannotTell},
    {"NoAccess", 0000, true, 1, cannotTell, cannotTell},
};

void PrintTo(const LockFolderCase& folder, std::ostream* out)
{
    *out << folder.kind;
}

// What liveUucpLock gave, twice in a row.
struct LockAnswer {
    bool reached = false; // whether the user may reach the folder at all
    pid_t first = freePort;
    pid_t second = freePort;
};

class LockFolderTest : public testing::TestWithParam<LockFolderCase> {
protected:
    TempDir temp_;
};

TEST_P(LockFolderTest, AFolderThatCannotBeSearchedHoldsItsPorts)
{
    const LockFolderCase& row = GetParam();
    ASSERT_FALSE(temp_.path().empty());
    const fs::path folder = temp_.path() / "lock";
    fs::create_directory(folder);
    if (row.liveLock)
        writeFile(folder / "LCK..ttyUSB7", asciiLock(1));
    ASSERT_EQ(::chmod(folder.c_str(), row.mode), 0);

    struct View {
        const char* who;
        bool dropToNobody;
        pid_t expected;
    };
    std::vector<View> views;
    if (::geteuid() == 0) {
        views.push_back({"root", false, row.asRoot});
        // nobody must reach the folder to meet its mode.
        ::chmod(temp_.path().c_str(), 0711);
        views.push_back({"nobody, in root's folder", true, row.asAnotherUser});
    } else {
        views.push_back({"its owner", false, row.asItsOwner});
    }

    for (const View& view : views) {
        SCOPED_TRACE(view.who);
        const auto answer = askInChild<LockAnswer>(view.dropToNobody, [&] {
            LockAnswer got;
            got.reached = ::access(temp_.path().c_str(), X_OK) == 0;
            for (pid_t* into : {&got.first, &got.second})
                *into = platform::posix::liveUucpLock({folder.string()}, {"ttyUSB7"})
                            .value_or(freePort);
            return got;
        });
        ASSERT_TRUE(answer.result);
        if (!answer.result->reached) {
            std::cerr << "note: " << view.who << " cannot reach " << temp_.path()
                      << "; not asked\n";
            continue;
        }
        EXPECT_EQ(answer.result->first, view.expected);
        EXPECT_EQ(answer.result->second, view.expected);
        EXPECT_EQ(answer.times("lock folder " + folder.string() + " cannot be read"),
                  view.expected == cannotTell ? 1 : 0)
            << "reported once";
    }
    ::chmod(folder.c_str(), 0700); // for the clean-up
}

INSTANTIATE_TEST_SUITE_P(Modes, LockFolderTest, testing::ValuesIn(lockFolderCases),
                         kindName<LockFolderCase>);

// Through CreateFileA: a port whose lock file names a live process is held
// and is not opened; a stale lock is ignored and left where it is.
TEST_F(PosixBackendTest, APortWithALiveUucpLockIsHeldAndNotOpened)
{
    const fs::path locks = temp_.path() / "locks";
    fs::create_directory(locks);
    platform::installBackend(
        std::make_shared<PosixBackend>(PosixBackend::Config{comDir().string(), {locks.string()}}));
    // COM2 reaches the port through a link of the kind /dev/serial/by-id has;
    // another program may have locked it by that name.
    fs::create_directory(temp_.path() / "by-id");
    fs::create_symlink(pty_.slave(), temp_.path() / "by-id" / "usb-Adapter-port0");
    linkEntry("COM2", temp_.path() / "by-id" / "usb-Adapter-port0");
    const std::string device = fs::path(pty_.slave()).filename().string();

    const struct {
        const char* name;
        std::string lock;
    } cases[] = {{com1, "LCK.." + device},
                 {"\\\\.\\COM2", "LCK.." + device},
                 {"\\\\.\\COM2", "LCK..usb-Adapter-port0"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " with " + k.lock);
        writeFile(locks / k.lock, asciiLock(1));
        {
            OpenWatch watch(pty_.slave());
            ASSERT_TRUE(watch.armed());
            Port port(k.name);
            EXPECT_FALSE(port.isOpen());
            EXPECT_EQ(port.error(), win::ERROR_ACCESS_DENIED);
            EXPECT_TRUE(notOpened(watch));
        }

        writeFile(locks / k.lock, asciiLock(endedProcess()));
        Port port(k.name);
        EXPECT_TRUE(port.isOpen()) << "a stale lock: error " << port.error();
        EXPECT_TRUE(fs::exists(locks / k.lock)) << "another program's file is left alone";
        fs::remove(locks / k.lock);
    }
}

TEST(ModemStatusFromLines, MapsEachInputLineAndNothingElse)
{
    const struct {
        int lines;
        DWORD status;
    } cases[] = {
        {0, 0},
        {TIOCM_CAR, win::MS_RLSD_ON},
        {TIOCM_DSR, win::MS_DSR_ON},
        {TIOCM_CTS, win::MS_CTS_ON},
        {TIOCM_RNG, win::MS_RING_ON},
        {TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG,
         win::MS_RLSD_ON | win::MS_DSR_ON | win::MS_CTS_ON | win::MS_RING_ON},
        // The lines the port drives itself are no part of its status.
        {TIOCM_DTR | TIOCM_RTS | TIOCM_LE | TIOCM_ST | TIOCM_SR, 0},
        {TIOCM_DTR | TIOCM_CTS, win::MS_CTS_ON},
    };
    for (const auto& row : cases)
        EXPECT_EQ(platform::posix::modemStatusFromLines(row.lines), row.status)
            << "lines " << row.lines;
}

} // namespace
