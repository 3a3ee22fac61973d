// The C library's edge of the suite linked with --wrap: each __wrap_<call>
// stands where the backend calls <call>, and __real_<call> is the C
// library's own.
#include "system_calls.h"

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

extern "C" {
int __real_ioctl(int fd, unsigned long request, ...);
int __real_tcgetattr(int fd, termios* settings);
int __real_tcsetattr(int fd, int when, const termios* settings);
int __real_flock(int fd, int operation);
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
int __real_fstat(int fd, struct stat* info);
}

namespace systemcalls {

namespace {

// Guards watched and written, which calls from different threads may reach together. It is not
// recursive: code that holds it must use the __real_ calls, as a plain close or fstat from here
// would come back through its wrapper and lock again.
std::mutex mutex;
// Empty while no UartAtTheEdge lives; every wrapper then records nothing and passes its call on.
std::optional<Uart> watched;
std::vector<Call> written;

// Whether a descriptor is the watched device's (under the mutex).
bool isWatched(int fd)
{
    struct stat info {};
    // The device number decides, not the descriptor, so each open of the slave counts, however
    // many there are. The real fstat is needed because the wrapped one gives the shown number.
    return watched && __real_fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
           info.st_rdev == watched->device;
}

std::string sysfsTypePath(dev_t device)
{
    return "/sys/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device)) +
           "/type";
}

// A descriptor that reads the text and then its end, as a sysfs file reads.
int readableText(const std::string& text)
{
    // The text is written before anyone reads, so it has to fit in the pipe's buffer or the write
    // would block with the mutex held; a type such as "4\n" is two bytes.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    const bool whole =
        ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // With the only write end closed, a reader gets the end of file after the text instead of
    // waiting for more.
    __real_close(ends[1]);
    if (!whole) {
        __real_close(ends[0]);
        // Set after the close, which could otherwise overwrite errno.
        errno = EIO;
        return -1;
    }
    return ends[0];
}

// The lines TIOCMBIS and TIOCMBIC may change; the other bits of Uart::lines are inputs, which only
// setInputs changes after construction.
constexpr int outputLines = TIOCM_DTR | TIOCM_RTS;

} // namespace

UartAtTheEdge::UartAtTheEdge(Uart uart)
{
    std::lock_guard lock(mutex);
    watched = std::move(uart);
    written.clear();
}

UartAtTheEdge::~UartAtTheEdge()
{
    std::lock_guard lock(mutex);
    watched.reset();
    written.clear();
}

// Returns a copy, so calls made later do not show in it.
std::vector<Call> UartAtTheEdge::calls() const
{
    std::lock_guard lock(mutex);
    return written;
}

void UartAtTheEdge::forgetCalls()
{
    std::lock_guard lock(mutex);
    written.clear();
}

Uart UartAtTheEdge::uart() const
{
    std::lock_guard lock(mutex);
    return *watched;
}

void UartAtTheEdge::setInputs(int lines)
{
    std::lock_guard lock(mutex);
    // Replaces all inputs and keeps the outputs: with DTR and RTS set, TIOCM_CAR | TIOCM_RNG gives
    // all four lines, and a later 0 leaves DTR and RTS.
    watched->lines = (watched->lines & outputLines) | (lines & ~outputLines);
}

} // namespace systemcalls

using systemcalls::Call;
using systemcalls::isWatched;
using systemcalls::mutex;
using systemcalls::outputLines;
using systemcalls::watched;
using systemcalls::written;

extern "C" {

// ioctl takes one argument after the request, or none (TIOCEXCL). It is read
// as a pointer either way, as the C library's own ioctl reads it, and handed
// on as it came.
int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list rest;
    va_start(rest, request);
    void* const argument = va_arg(rest, void*);
    va_end(rest);
    {
        // The lock ends with this block, so a real ioctl that waits does not hold up other
        // threads' calls.
        std::lock_guard lock(mutex);
        if (isWatched(fd)) {
            // Two views of one argument; each is dereferenced only under requests that pass that
            // type, since for TIOCEXCL the pointer means nothing.
            auto* const bits = static_cast<int*>(argument);
            auto* const serial = static_cast<serial_struct*>(argument);
            Call call{Call::Kind::Ioctl, fd, request};
            if (request == TIOCMBIS || request == TIOCMBIC)
                call.value = *bits;
            if (request == TIOCSSERIAL)
                call.value = serial->flags;
            // Recorded before the answer is chosen, so a refused TIOCSSERIAL and requests that go
            // on to the driver are listed too.
            written.push_back(call);
            switch (request) {
            case TIOCMBIS:
                watched->lines |= *bits & outputLines;
                return 0;
            case TIOCMBIC:
                // Clearing RTS while DTR and RTS are set leaves DTR; input bits in the argument
                // are masked out and stay as they were.
                watched->lines &= ~(*bits & outputLines);
                return 0;
            case TIOCMGET:
                *bits = watched->lines;
                return 0;
            case TIOCGSERIAL:
                if (!watched->serialType)
                    break;
                *serial = serial_struct{};
                serial->type = *watched->serialType;
                serial->flags = watched->serialFlags;
                return 0;
            case TIOCSSERIAL:
                if (!watched->serialType)
                    break;
                // A refusal leaves serialFlags unchanged.
                if (watched->serialRefused != 0) {
                    errno = watched->serialRefused;
                    return -1;
                }
                watched->serialFlags = serial->flags;
                return 0;
            case TIOCGEXCL:
                if (!watched->exclusiveElsewhere)
                    break;
                *bits = 1;
                return 0;
            // TIOCEXCL and TIOCNXCL come this way: recorded here, carried out by the
            // pseudo-terminal's driver.
            default:
                break;
            }
        }
    }
    return __real_ioctl(fd, request, argument);
}

int __wrap_tcgetattr(int fd, termios* settings)
{
    {
        std::lock_guard lock(mutex);
        if (isWatched(fd)) {
            written.push_back({Call::Kind::Tcgetattr, fd});
            // Until a format is given by the test or by tcsetattr, the pseudo-terminal's own
            // settings are the answer.
            if (watched->settings) {
                *settings = *watched->settings;
                return 0;
            }
        }
    }
    return __real_tcgetattr(fd, settings);
}

// A UART takes the format it is given, which a pseudo-terminal would not.
int __wrap_tcsetattr(int fd, int when, const termios* settings)
{
    {
        std::lock_guard lock(mutex);
        if (isWatched(fd)) {
            Call call{Call::Kind::Tcsetattr, fd, static_cast<unsigned long>(when)};
            call.settings = *settings;
            written.push_back(call);
            // Kept here and not passed to the slave, so the next tcgetattr returns exactly this
            // format, 7 data bits and parity included.
            watched->settings = *settings;
            return 0;
        }
    }
    return __real_tcsetattr(fd, when, settings);
}

int __wrap_flock(int fd, int operation)
{
    {
        std::lock_guard lock(mutex);
        if (isWatched(fd))
            written.push_back({Call::Kind::Flock, fd, static_cast<unsigned long>(operation)});
    }
    return __real_flock(fd, operation);
}

// open takes a mode only when it may create a file.
int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    // O_TMPFILE shares a bit with O_DIRECTORY, so the whole mask is compared; a plain directory
    // open passes no mode to read.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list rest;
        va_start(rest, flags);
        mode = va_arg(rest, mode_t);
        va_end(rest);
    }
    {
        // The sysfs file of a device shown under another number is the
        // watched UART's.
        std::lock_guard lock(mutex);
        if (watched && watched->shown != watched->device &&
            path == systemcalls::sysfsTypePath(watched->shown)) {
            if (watched->sysfsType)
                return systemcalls::readableText(*watched->sysfsType);
            // Without this answer the path would reach the machine's own device of that number.
            errno = ENOENT;
            return -1;
        }
    }
    // Opened without the mutex, since an open can block. Only a successful one is recorded, as the
    // device is known from its descriptor.
    const int fd = __real_open(path, flags, mode);
    if (fd >= 0) {
        std::lock_guard lock(mutex);
        if (isWatched(fd))
            written.push_back({Call::Kind::Open, fd, static_cast<unsigned long>(flags)});
    }
    return fd;
}

int __wrap_close(int fd)
{
    {
        // Recorded before the real close, after which the descriptor no longer tells its device.
        std::lock_guard lock(mutex);
        if (isWatched(fd))
            written.push_back({Call::Kind::Close, fd});
    }
    return __real_close(fd);
}

int __wrap_fstat(int fd, struct stat* info)
{
    const int result = __real_fstat(fd, info);
    std::lock_guard lock(mutex);
    if (result == 0 && watched && S_ISCHR(info->st_mode) && info->st_rdev == watched->device)
        info->st_rdev = watched->shown;
    return result;
}

} // extern "C"
