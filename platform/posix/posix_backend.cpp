// Real serial devices on Linux: how a COM name becomes an open terminal, and
// the modem-line calls on it.
#include "platform/posix_backend.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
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

private:
    int fd_;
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

enum class TtyKind { Port, NotAPort, Unknown };

// What the kernel's list of terminal drivers says about a device number,
// before anything is opened. Serial ports and pseudo-terminal slaves are
// ports. Consoles, /dev/tty, ptmx and pty masters are terminals too, but a
// COM name must never reach them; a device no terminal driver serves (a disk,
// /dev/null, a watchdog that starts on open) is no port either. Unknown when
// the list cannot be read; the checks after the open still apply then.
TtyKind ttyKind(dev_t device)
{
    std::ifstream drivers("/proc/tty/drivers");
    if (!drivers)
        return TtyKind::Unknown;
    const unsigned deviceMajor = major(device);
    const unsigned deviceMinor = minor(device);
    std::string line;
    while (std::getline(drivers, line)) {
        // name, node, major, minor or first-last, type
        std::istringstream fields(line);
        std::string name;
        std::string node;
        unsigned driverMajor = 0;
        std::string minors;
        std::string type;
        if (!(fields >> name >> node >> driverMajor >> minors >> type) ||
            driverMajor != deviceMajor)
            continue;
        const char* const end = minors.data() + minors.size();
        unsigned first = 0;
        auto [rest, ec] = std::from_chars(minors.data(), end, first);
        if (ec != std::errc{})
            continue;
        unsigned last = first;
        if (rest != end && *rest == '-' && std::from_chars(rest + 1, end, last).ec != std::errc{})
            continue;
        if (deviceMinor >= first && deviceMinor <= last)
            return type == "serial" || type == "pty:slave" ? TtyKind::Port : TtyKind::NotAPort;
    }
    return TtyKind::NotAPort;
}

// /dev/ttyS<n>: the UART ports, major 4 from minor 64 on every Linux. Only
// their TIOCGSERIAL type says whether a UART is there; USB adapters answer
// TIOCGSERIAL with an unknown type while being present.
bool isUartNode(dev_t device)
{
    return major(device) == 4 && minor(device) >= 64;
}

// One open port. Nothing is ever pending on it yet, so closing the handle has
// nothing to end; the reads that come with the data path will be ended in
// handleClosed(). Used by one thread at a time.
class PosixSerialDevice final : public SerialDevice {
public:
    explicit PosixSerialDevice(Fd fd) : fd_(std::move(fd)) {}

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
        // One line per call: reading the lines and writing them back would
        // undo a change the other line got in between.
        if (retryInterrupted([&] { return ::ioctl(fd_.get(), request, &line); }) != 0)
            return winErrorFromErrno(errno, SysCall::Lines);
        return ERROR_SUCCESS;
    }

    ModemStatusRead modemStatus() override
    {
        int lines = 0;
        if (retryInterrupted([&] { return ::ioctl(fd_.get(), TIOCMGET, &lines); }) != 0)
            return {std::nullopt, winErrorFromErrno(errno, SysCall::Lines)};
        return {modemStatusFromLines(lines), ERROR_SUCCESS};
    }

private:
    // Closing it also drops the lock that keeps other openers out.
    Fd fd_;
};

} // namespace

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
        // unplugged adapter, or a folder the operator may not read, must fail
        // on this port rather than open another one.
        struct stat info {};
        if (::lstat(entry.c_str(), &info) == 0 || errno != ENOENT)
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

    // Whatever the entry names is looked at before it is opened: a file, a
    // FIFO or another device must not be opened at all.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (!S_ISCHR(named.st_mode) || ttyKind(named.st_rdev) == TtyKind::NotAPort)
        return fail(ERROR_FILE_NOT_FOUND);

    Fd fd(retryInterrupted(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); }));
    if (fd.get() < 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));

    // The entry may have been swapped between the look and the open.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev || !::isatty(fd.get()))
        return fail(ERROR_FILE_NOT_FOUND);

    // The lock keeps out every other opener of this port, root and this
    // process included (it belongs to this open, not to the process).
    // TIOCEXCL then keeps out programs that do not lock, except root's.
    if (retryInterrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));
    if (::ioctl(fd.get(), TIOCEXCL) != 0)
        return fail(winErrorFromErrno(errno, SysCall::Open));

    // A /dev/ttyS node opens even with no UART behind it.
    serial_struct serial{};
    if (retryInterrupted([&] { return ::ioctl(fd.get(), TIOCGSERIAL, &serial); }) == 0) {
        if (serial.type == PORT_UNKNOWN && isUartNode(opened.st_rdev))
            return fail(ERROR_FILE_NOT_FOUND);
        // USB adapters otherwise hold received bytes back for up to 16 ms.
        // Drivers that refuse it still work, only slower.
        if ((serial.flags & ASYNC_LOW_LATENCY) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            (void)::ioctl(fd.get(), TIOCSSERIAL, &serial);
        }
    } else if (!driverLacksCall(errno)) {
        return fail(winErrorFromErrno(errno, SysCall::Open));
    }

    // An opened port drives DTR and RTS, as it does on Windows. Ports without
    // modem lines (pseudo-terminals) refuse; that is no reason to fail here.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd.get(), TIOCMBIS, &lines);

    error = ERROR_SUCCESS;
    return std::make_unique<PosixSerialDevice>(std::move(fd));
}

} // namespace platform
