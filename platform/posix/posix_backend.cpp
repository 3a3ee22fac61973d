// Real serial devices on Linux: how a COM name becomes an open terminal.
#include "platform/posix_backend.h"

#include "descriptor.h"
#include "platform/real_ports.h"
#include "report_once.h"
#include "serial_device.h"
#include "terminal_driver.h"
#include "tty_probe.h"
#include "uucp_lock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using posix::deviceNames;
using posix::Fd;
using posix::isPortDevice;
using posix::isUartNode;
using posix::liveUucpLock;
using posix::makeSerialDevice;
using posix::PortDescriptor;
using posix::reportOnce;
using posix::retryInterrupted;
using posix::sysfsSaysNoUart;
using posix::terminalDriver;
using win::ERROR_ACCESS_DENIED;
using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_SUCCESS;

// A driver that has no such ioctl at all, as opposed to one that failed.
bool driverLacksCall(int err)
{
    return err == ENOTTY || err == EINVAL || err == EOPNOTSUPP;
}

} // namespace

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
        return fail(systemError(errno, CallKind::Open));
    struct stat named {};
    if (::fstat(found.get(), &named) != 0)
        return fail(systemError(errno, CallKind::Open));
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
        return fail(systemError(errno, CallKind::Open));
    found.reset();
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return fail(systemError(errno, CallKind::Open));
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev || !::isatty(fd.get()))
        return fail(ERROR_FILE_NOT_FOUND);

    // The lock keeps out every other opener of this port, root and this
    // process included (it belongs to this open, not to the process).
    if (retryInterrupted([&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0)
        return fail(systemError(errno, CallKind::Open));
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
        return fail(systemError(errno, CallKind::Open));
    if (knowsSerial && serial.type == PORT_UNKNOWN && isUartNode(opened.st_rdev))
        return fail(ERROR_FILE_NOT_FOUND);

    // TIOCEXCL keeps out programs that do not lock, except root's. The
    // descriptor clears it again as it closes, on every path from here on.
    if (!fd.makeExclusive())
        return fail(systemError(errno, CallKind::Open));

    // USB adapters otherwise hold received bytes back for up to 16 ms.
    // Drivers that refuse it still work, only slower.
    if (knowsSerial && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd.get(), TIOCSSERIAL, &serial);
    }

    // An opened port drives DTR and RTS, as it does on Windows. Ports without
    // modem lines (pseudo-terminals) refuse; that is no reason to fail here.
    (void)terminalDriver().setLines(fd.get(), TIOCM_DTR | TIOCM_RTS);

    error = ERROR_SUCCESS;
    return makeSerialDevice(std::move(fd));
}

std::unique_ptr<Backend> makeRealPortsBackend()
{
    return std::make_unique<PosixBackend>(PosixBackend::Config::fromEnvironment());
}

} // namespace platform
