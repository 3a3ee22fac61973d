// Real serial devices on Linux: how a COM name becomes an open terminal, and
// the modem-line calls on it.
#include "platform/posix_backend.h"
#include "platform/port_io.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

using win::ERROR_ACCESS_DENIED;
using win::ERROR_DEVICE_NOT_CONNECTED;
using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_GEN_FAILURE;
using win::ERROR_INVALID_PARAMETER;
using win::ERROR_NOT_ENOUGH_MEMORY;
using win::ERROR_NOT_SUPPORTED;
using win::ERROR_OPERATION_ABORTED;
using win::ERROR_SUCCESS;
using win::ERROR_TOO_MANY_OPEN_FILES;

// A row per errno value, a column per kind of call.
struct ErrnoRow {
    int err;
    DWORD open;
    DWORD lines;
    DWORD io;
};

constexpr ErrnoRow errnoTable[] = {
    // The name leads to no port.
    {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ELOOP, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    // No device behind the node when opening; on a port that was open, the
    // adapter has been unplugged (USB transfers fail with ENODEV).
    {ENODEV, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    // Another program holds the port, or the operator may not use it (not in
    // the dialout group).
    {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EWOULDBLOCK, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    // Not a terminal when opening; a driver without modem lines (a
    // pseudo-terminal) on a line call.
    {ENOTTY, ERROR_FILE_NOT_FOUND, ERROR_NOT_SUPPORTED, ERROR_GEN_FAILURE},
    {EINVAL, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    // The device has gone away: a hung-up terminal, a USB adapter pulled out.
    {EIO, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ESHUTDOWN, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ECANCELED, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
};

struct SpeedRow {
    DWORD baud;
    speed_t speed;
};

constexpr SpeedRow speedTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A descriptor that is closed when its owner goes, on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd()
    {
        // Not retried on EINTR: Linux has released the descriptor either way.
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }

    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The descriptor of an open port. Once it has made the terminal exclusive
// (TIOCEXCL) it clears that (TIOCNXCL) before it closes, however it is closed:
// the flag belongs to the terminal, not to the descriptor, and would keep
// every later open by an ordinary user out for as long as anyone else (the
// far end of a pseudo-terminal, another program) still holds the terminal.
class PortDescriptor {
public:
    explicit PortDescriptor(int fd) : fd_(fd) {}
    PortDescriptor(PortDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), exclusive_(std::exchange(other.exclusive_, false))
    {
    }
    PortDescriptor(const PortDescriptor&) = delete;
    PortDescriptor& operator=(const PortDescriptor&) = delete;
    PortDescriptor& operator=(PortDescriptor&&) = delete;
    ~PortDescriptor() { close(); }

    int get() const { return fd_; }

    // TIOCEXCL; false (errno set) when the driver refuses it.
    bool makeExclusive()
    {
        if (fd_ < 0 || ::ioctl(fd_, TIOCEXCL) != 0)
            return false;
        exclusive_ = true;
        return true;
    }

    void close()
    {
        if (fd_ < 0)
            return;
        // A terminal that has gone (a hung-up pseudo-terminal, an unplugged
        // adapter) refuses; its flag goes with it. A descriptor that never
        // took the flag leaves it alone: it may be another opener's.
        if (exclusive_)
            (void)::ioctl(fd_, TIOCNXCL);
        // Not retried on EINTR: Linux has released the descriptor either way.
        ::close(fd_);
        fd_ = -1;
        exclusive_ = false;
    }

private:
    int fd_;
    bool exclusive_ = false;
};

template <class Call> int retryInterrupted(Call call)
{
    int result = 0;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// A driver that has no such ioctl at all, as opposed to one that failed.
bool driverLacksCall(int err)
{
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

std::string baseName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One line of the kernel's list of terminal drivers.
struct TtyDriver {
    unsigned major;
    unsigned firstMinor;
    unsigned lastMinor;
    bool port; // serial, or a pseudo-terminal slave
};

// Nothing when the list cannot be read, or holds no driver at all (an empty
// /proc/tty in a container): it then tells nothing.
std::optional<std::vector<TtyDriver>> readTtyDrivers(const std::string& file)
{
    std::ifstream drivers(file);
    if (!drivers)
        return std::nullopt;
    std::vector<TtyDriver> list;
    std::string line;
    while (std::getline(drivers, line)) {
        // name, node, major, minor or first-last, type
        std::istringstream fields(line);
        std::string name;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        std::string type;
        if (!(fields >> name >> node >> driverMajor >> minors >> type))
            continue;
        const char* const end = minors.data() + minors.size();
        unsigned first = 0;
        auto [rest, ec] = std::from_chars(minors.data(), end, first);
        if (ec != std::errc{})
            continue;
        unsigned last = first;
        if (rest != end && *rest == '-' && std::from_chars(rest + 1, end, last).ec != std::errc{})
            continue;
        list.push_back({driverMajor, first, last, type == "serial" || type == "pty:slave"});
    }
    if (list.empty())
        return std::nullopt;
    return list;
}

// Unix98 pseudo-terminal slaves (/dev/pts/<n>): majors 136 to 143 on every
// Linux. devpts does not show them in sysfs.
bool isPtySlaveNode(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

// What sysfs says of a device number: a terminal (class tty) with hardware
// behind it (a "device" link to a UART, a USB adapter's interface) is a port;
// a terminal without (consoles, /dev/tty, ptmx) and a device of any other
// class are not. Nothing when sysfs has no entry for the number.
std::optional<bool> sysfsSaysPort(dev_t device)
{
    const std::string entry =
        "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    char target[4096];
    const ssize_t length = ::readlink((entry + "/subsystem").c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    struct stat hardware {};
    return baseName({target, static_cast<std::size_t>(length)}) == "tty" &&
           ::stat((entry + "/device").c_str(), &hardware) == 0;
}

// Whether a device number is a port, before anything is opened. The kernel's
// list of terminal drivers says it: serial ports and pseudo-terminal slaves
// are ports. Consoles, /dev/tty, ptmx and pty masters are terminals too, but
// a COM name must never reach them; a device no terminal driver serves (a
// disk, /dev/null, a watchdog that starts on open) is no port either.
//
// Where the list cannot be read (a container that hides /proc/tty), only what
// the kernel shows without an open counts: sysfs, else the major number of a
// pseudo-terminal slave. Everything else is refused; the ports still open
// wherever sysfs is there, and pseudo-terminals everywhere.
//
// The list is read once and again only for a device it does not hold (a
// driver loaded since, such as a USB adapter's): the start-up scan of 255
// names then reads it once, not once per port.
bool isPortDevice(dev_t device, const std::string& driverList)
{
    static std::mutex mutex;
    static std::string cachedFrom;
    static std::optional<std::vector<TtyDriver>> cached;
    const unsigned deviceMajor = major(device);
    const unsigned deviceMinor = minor(device);
    const auto find = [&]() -> std::optional<bool> {
        for (const TtyDriver& driver : *cached) {
            if (driver.major == deviceMajor && deviceMinor >= driver.firstMinor &&
                deviceMinor <= driver.lastMinor)
                return driver.port;
        }
        return std::nullopt;
    };
    std::lock_guard lock(mutex);
    if (cached && cachedFrom == driverList) {
        if (const auto port = find())
            return *port;
    }
    cached = readTtyDrivers(driverList);
    cachedFrom = driverList;
    if (!cached)
        return sysfsSaysPort(device).value_or(isPtySlaveNode(device));
    return find().value_or(false);
}

// Says something on standard error once in a process: the start-up scan asks
// for 255 ports, and the operator needs to read why only once.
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

// /dev/ttyS<n>: the UART ports, major 4 from minor 64 on every Linux. Only
// their TIOCGSERIAL type says whether a UART is there; USB adapters answer
// TIOCGSERIAL with an unknown type while being present.
bool isUartNode(dev_t device)
{
    return major(device) == 4 && minor(device) >= 64;
}

// The kernel also tells the UART type of such a node without an open: its
// sysfs "type" is 0 when no UART is there. The start-up scan then need not
// open every empty /dev/ttyS node a kernel makes (often 32 of them). False
// when sysfs does not say; TIOCGSERIAL after the open decides then.
bool sysfsSaysNoUart(dev_t device)
{
    const std::string path = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                             std::to_string(minor(device)) + "/type";
    Fd file(retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (file.get() < 0)
        return false;
    char text[16];
    const ssize_t got =
        retryInterrupted([&] { return static_cast<int>(::read(file.get(), text, sizeof text)); });
    int type = -1;
    return got > 0 && std::from_chars(text, text + got, type).ec == std::errc{} &&
           type == PORT_UNKNOWN;
}

// One open port. Transfers run on its engine's thread, which waits in ppoll
// on the port and a wake-up descriptor; everything else runs on the calling
// thread. Closing the handle ends the transfers, stops the engine and closes
// the descriptor at once, so the port is free for the next open even while
// another thread still holds the device for a moment.
class PosixSerialDevice final : public SerialDevice, private PortHooks {
public:
    explicit PosixSerialDevice(PortDescriptor fd) : fd_(std::move(fd)), engine_(*this) {}
    ~PosixSerialDevice() override { engine_.close(); }

    Status escape(DWORD function) override
    {
        unsigned long request = 0;
        int line = 0;
        switch (function) {
        case win::SETDTR:
            request = TIOCMBIS;
            line = TIOCM_DTR;
            break;
        case win::CLRDTR:
            request = TIOCMBIC;
            line = TIOCM_DTR;
            break;
        case win::SETRTS:
            request = TIOCMBIS;
            line = TIOCM_RTS;
            break;
        case win::CLRRTS:
            request = TIOCMBIC;
            line = TIOCM_RTS;
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return win::ERROR_INVALID_HANDLE;
        // One line per call: reading the lines and writing them back would
        // undo a change the other line got in between.
        if (retryInterrupted([&] { return ::ioctl(fd_.get(), request, &line); }) != 0)
            return winErrorFromErrno(errno, SysCall::Lines);
        return ERROR_SUCCESS;
    }

    ModemStatusRead modemStatus() override
    {
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return {std::nullopt, win::ERROR_INVALID_HANDLE};
        int lines = 0;
        if (retryInterrupted([&] { return ::ioctl(fd_.get(), TIOCMGET, &lines); }) != 0)
            return {std::nullopt, winErrorFromErrno(errno, SysCall::Lines)};
        return {modemStatusFromLines(lines), ERROR_SUCCESS};
    }

    // Linux sizes its queues itself.
    Status setupComm(DWORD, DWORD) override { return ERROR_SUCCESS; }

    Status getTimeouts(win::COMMTIMEOUTS& timeouts) override
    {
        timeouts = engine_.timeouts();
        return ERROR_SUCCESS;
    }

    Status setTimeouts(const win::COMMTIMEOUTS& timeouts) override
    {
        engine_.setTimeouts(timeouts);
        return ERROR_SUCCESS;
    }

    Status getState(win::DCB& dcb) override
    {
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return win::ERROR_INVALID_HANDLE;
        termios settings{};
        if (::tcgetattr(fd_.get(), &settings) != 0)
            return winErrorFromErrno(errno, SysCall::Io);
        dcb = dcbFromTermios(settings);
        return ERROR_SUCCESS;
    }

    Status setState(const win::DCB& dcb) override
    {
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return win::ERROR_INVALID_HANDLE;
        termios settings{};
        if (::tcgetattr(fd_.get(), &settings) != 0)
            return winErrorFromErrno(errno, SysCall::Io);
        if (const Status status = applyDcb(dcb, settings); status != ERROR_SUCCESS)
            return status;
        if (retryInterrupted([&] { return ::tcsetattr(fd_.get(), TCSANOW, &settings); }) != 0)
            return winErrorFromErrno(errno, SysCall::Io);
        // tcsetattr succeeds when any part of the settings took. What the
        // port does not take stays as it was; raw mode, which every device
        // takes, stays in force.
        termios got{};
        if (::tcgetattr(fd_.get(), &got) != 0)
            return winErrorFromErrno(errno, SysCall::Io);
        return sameLineFormat(settings, got) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }

    Status start(std::shared_ptr<IoRequest> request) override
    {
        return engine_.start(std::move(request));
    }

    void cancel(std::thread::id issuer) override { engine_.cancel(issuer); }

    void handleClosed() override
    {
        engine_.close();
        std::unique_lock lock(closeMutex_);
        fd_.close();
    }

private:
    // The engine's side; the descriptor stays open until the engine is closed.
    int pollDescriptor() const override { return fd_.get(); }

    // Bytes are timed as this thread reads them: the window adds nothing.
    Received receive(win::BYTE* into, DWORD room, const ReadWindow&, Readiness seen) override
    {
        const ssize_t got =
            retryInterrupted([&] { return static_cast<int>(::read(fd_.get(), into, room)); });
        if (got > 0)
            return {static_cast<DWORD>(got), ERROR_SUCCESS, Clock::now()};
        // Nothing to read from a port that said it was readable, or said it
        // hung up, means it has gone (a terminal with VMIN 0 also reads 0
        // bytes when it merely has none, so 0 alone proves nothing).
        if (got == 0)
            return {0, seen.readable || seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS};
        if (errno == EAGAIN)
            return {0, seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS};
        return {0, winErrorFromErrno(errno, SysCall::Io)};
    }

    Sent transmit(const win::BYTE* from, DWORD count, Readiness seen) override
    {
        const ssize_t put =
            retryInterrupted([&] { return static_cast<int>(::write(fd_.get(), from, count)); });
        if (put > 0)
            return {static_cast<DWORD>(put), ERROR_SUCCESS, Clock::now()};
        if (put == 0 || errno == EAGAIN)
            return {0, seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS, {}};
        return {0, winErrorFromErrno(errno, SysCall::Io), {}};
    }

    // Closing it also drops the locks that keep other openers out.
    PortDescriptor fd_;
    // Calls on the calling threads hold it shared; closing takes it alone.
    std::shared_mutex closeMutex_;
    PortEngine engine_; // last: stopped before the descriptor goes
};

} // namespace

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

// The names other programs may know a port by, for their lock files: the
// base name of every link on the way from the COM entry to the device node,
// and of the node itself. Links are read by name here, which a swapped link
// can fool; that only changes which lock files are looked at, never what is
// opened.
std::vector<std::string> deviceNames(const std::string& entry, int resolved)
{
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (!name.empty() && name != "." && name != ".." &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    };
    std::string at = entry;
    char target[4096];
    for (int hop = 0; hop < 40; ++hop) {
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0)
            break;
        std::string next(target, static_cast<std::size_t>(length));
        if (next.front() != '/') {
            const auto slash = at.rfind('/');
            next = (slash == std::string::npos ? std::string{} : at.substr(0, slash + 1)) + next;
        }
        add(baseName(next));
        at = std::move(next);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(resolved);
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target - 1);
    if (length > 0)
        add(baseName({target, static_cast<std::size_t>(length)}));
    return names;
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

DWORD winErrorFromErrno(int err, SysCall call)
{
    for (const ErrnoRow& row : errnoTable) {
        if (row.err != err)
            continue;
        switch (call) {
        case SysCall::Open:
            return row.open;
        case SysCall::Lines:
            return row.lines;
        case SysCall::Io:
            return row.io;
        }
    }
    return ERROR_GEN_FAILURE;
}

DWORD modemStatusFromLines(int lines)
{
    DWORD status = 0;
    if (lines & TIOCM_CTS)
        status |= win::MS_CTS_ON;
    if (lines & TIOCM_DSR)
        status |= win::MS_DSR_ON;
    if (lines & TIOCM_RNG)
        status |= win::MS_RING_ON;
    if (lines & TIOCM_CAR)
        status |= win::MS_RLSD_ON;
    return status;
}

win::DCB dcbFromTermios(const termios& settings)
{
    win::DCB dcb{};
    dcb.DCBlength = sizeof(win::DCB);
    const speed_t speed = ::cfgetospeed(&settings);
    for (const SpeedRow& row : speedTable) {
        if (row.speed == speed)
            dcb.BaudRate = row.baud;
    }
    switch (settings.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    const bool odd = (settings.c_cflag & PARODD) != 0;
    if ((settings.c_cflag & PARENB) == 0)
        dcb.Parity = win::NOPARITY;
    else if (settings.c_cflag & CMSPAR)
        dcb.Parity = odd ? win::MARKPARITY : win::SPACEPARITY;
    else
        dcb.Parity = odd ? win::ODDPARITY : win::EVENPARITY;
    dcb.StopBits = (settings.c_cflag & CSTOPB) ? win::TWOSTOPBITS : win::ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fDtrControl = win::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = win::RTS_CONTROL_ENABLE;
    dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
    return dcb;
}

Status applyDcb(const win::DCB& dcb, termios& settings)
{
    // The board's data cablings carry no handshake lines.
    if (dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX ||
        dcb.fDtrControl == win::DTR_CONTROL_HANDSHAKE ||
        dcb.fRtsControl == win::RTS_CONTROL_HANDSHAKE || dcb.fRtsControl == win::RTS_CONTROL_TOGGLE)
        return ERROR_NOT_SUPPORTED;
    const SpeedRow* speed = nullptr;
    for (const SpeedRow& row : speedTable) {
        if (row.baud == dcb.BaudRate)
            speed = &row;
    }
    if (speed == nullptr || validateLineFormat(dcb) != ERROR_SUCCESS)
        return ERROR_INVALID_PARAMETER;

    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    settings.c_cflag |= sizes[dcb.ByteSize - 5] | CREAD | CLOCAL;
    switch (dcb.Parity) {
    case win::ODDPARITY:
        settings.c_cflag |= PARENB | PARODD;
        break;
    case win::EVENPARITY:
        settings.c_cflag |= PARENB;
        break;
    case win::MARKPARITY:
        settings.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case win::SPACEPARITY:
        settings.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (dcb.StopBits != win::ONESTOPBIT)
        settings.c_cflag |= CSTOPB; // 1.5 stop bits (5 data bits only) are 2 here
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::cfsetispeed(&settings, speed->speed);
    ::cfsetospeed(&settings, speed->speed);
    return ERROR_SUCCESS;
}

bool sameLineFormat(const termios& asked, const termios& got)
{
    constexpr tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    return (asked.c_cflag & format) == (got.c_cflag & format) &&
           ::cfgetispeed(&asked) == ::cfgetispeed(&got) &&
           ::cfgetospeed(&asked) == ::cfgetospeed(&got);
}

PosixBackend::Config PosixBackend::Config::fromEnvironment()
{
    Config config;
    if (const char* dir = std::getenv("PELLIX_COM_DIR"))
        config.comDir = dir;
    return config;
}

PosixBackend::PosixBackend(Config config) : config_(std::move(config)) {}

std::string PosixBackend::devicePath(unsigned number) const
{
    if (number == 0)
        return {};
    if (!config_.comDir.empty()) {
        std::string entry = config_.comDir + "/COM" + std::to_string(number);
        // Only a missing entry falls through to /dev/ttyS: a link left by an
        // unplugged adapter must fail on this port rather than open another
        // one.
        struct stat info {};
        if (::lstat(entry.c_str(), &info) == 0)
            return entry;
        // A folder the operator may not search hides which names it holds:
        // they are absent, neither ports that are held nor the UART ports of
        // the same numbers.
        const int err = errno;
        if (err == EACCES) {
            reportOnce("COM folder " + config_.comDir + " cannot be read (" + std::strerror(err) +
                       "): PELLIX_COM_DIR offers no ports");
            return {};
        }
        if (err != ENOENT)
            return entry;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::unique_ptr<SerialDevice> PosixBackend::openPort(const OpenRequest& request, Status& error)
{
    const auto fail = [&error](Status code) {
        error = code;
        return nullptr;
    };

    const auto number = parseComPortPath(request.path);
    if (!number)
        return fail(ERROR_FILE_NOT_FOUND);
    const std::string path = devicePath(*number);
    if (path.empty())
        return fail(ERROR_FILE_NOT_FOUND);

    // The entry is resolved once, to a descriptor that cannot open anything
    // (O_PATH), and everything after that looks at that one file: a link
    // swapped in between cannot make a file, a FIFO or another device open,
    // not even for a moment.
    Fd found(retryInterrupted([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); }));
    if (found.get() < 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    struct stat named {};
    if (::fstat(found.get(), &named) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (!S_ISCHR(named.st_mode) || !isPortDevice(named.st_rdev, config_.ttyDrivers))
        return fail(ERROR_FILE_NOT_FOUND);
    if (isUartNode(named.st_rdev) && sysfsSaysNoUart(named.st_rdev))
        return fail(ERROR_FILE_NOT_FOUND);

    // Held by a program that announces it with a UUCP lock file.
    if (!config_.lockDirs.empty() && liveUucpLock(config_.lockDirs, deviceNames(path, found.get())))
        return fail(ERROR_ACCESS_DENIED);

    // The very file found above, through its descriptor; never by name again.
    const std::string self = "/proc/self/fd/" + std::to_string(found.get());
    PortDescriptor fd(retryInterrupted(
        [&] { return ::open(self.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (fd.get() < 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    found.reset();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev || !::isatty(fd.get()))
        return fail(ERROR_FILE_NOT_FOUND);

    // The lock keeps out every other opener of this port, root and this
    // process included (it belongs to this open, not to the process).
    if (retryInterrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    // A program that made the terminal exclusive holds it, though root (whom
    // TIOCEXCL does not keep out) got this far. Drivers without the call
    // (kernels before 3.8) leave it to the open, which fails for others.
    int alreadyExclusive = 0;
    if (::ioctl(fd.get(), TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0)
        return fail(ERROR_ACCESS_DENIED);

    // A /dev/ttyS node opens even with no UART behind it.
    serial_struct serial{};
    const bool knowsSerial =
        retryInterrupted([&] { return ::ioctl(fd.get(), TIOCGSERIAL, &serial); }) == 0;
    if (!knowsSerial && !driverLacksCall(errno))
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (knowsSerial && serial.type == PORT_UNKNOWN && isUartNode(opened.st_rdev))
        return fail(ERROR_FILE_NOT_FOUND);

    // TIOCEXCL keeps out programs that do not lock, except root's. The
    // descriptor clears it again as it closes, on every path from here on.
    if (!fd.makeExclusive())
        return fail(winErrorFromErrno(errno, SysCall::Open));

    // USB adapters otherwise hold received bytes back for up to 16 ms.
    // Drivers that refuse it still work, only slower.
    if (knowsSerial && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd.get(), TIOCSSERIAL, &serial);
    }

    // An opened port drives DTR and RTS, as it does on Windows. Ports without
    // modem lines (pseudo-terminals) refuse; that is no reason to fail here.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd.get(), TIOCMBIS, &lines);

    error = ERROR_SUCCESS;
    return std::make_unique<PosixSerialDevice>(std::move(fd));
}

} // namespace platform
