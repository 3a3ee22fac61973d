// One open port on Linux: the modem-line calls on its terminal, its line
// format, and its transfers on a port engine.
#include "serial_device.h"

#include "platform/port_engine.h"
#include "platform/real_ports.h"
#include "terminal_driver.h"
#include "termios_dcb.h"

#include <cerrno>
#include <shared_mutex>
#include <utility>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform::posix {

namespace {

using win::ERROR_DEVICE_NOT_CONNECTED;
using win::ERROR_INVALID_PARAMETER;
using win::ERROR_SUCCESS;

// Whether the line format of two terminal settings is the same: a device that
// silently refuses a format (pseudo-terminals force 8N1) keeps its own.
bool sameLineFormat(const termios& asked, const termios& got)
{
    constexpr tcflag_t format = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    return (asked.c_cflag & format) == (got.c_cflag & format) &&
           ::cfgetispeed(&asked) == ::cfgetispeed(&got) &&
           ::cfgetospeed(&asked) == ::cfgetospeed(&got);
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
        bool set = false;
        int line = 0;
        switch (function) {
        case win::SETDTR:
            set = true;
            line = TIOCM_DTR;
            break;
        case win::CLRDTR:
            line = TIOCM_DTR;
            break;
        case win::SETRTS:
            set = true;
            line = TIOCM_RTS;
            break;
        case win::CLRRTS:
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
        TerminalDriver& driver = terminalDriver();
        if (retryInterrupted([&] {
                return set ? driver.setLines(fd_.get(), line) : driver.clearLines(fd_.get(), line);
            }) != 0)
            return systemError(errno, CallKind::Lines);
        return ERROR_SUCCESS;
    }

    ModemStatusRead modemStatus() override
    {
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return {std::nullopt, win::ERROR_INVALID_HANDLE};
        int lines = 0;
        if (retryInterrupted([&] { return terminalDriver().getLines(fd_.get(), lines); }) != 0)
            return {std::nullopt, systemError(errno, CallKind::Lines)};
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
        if (terminalDriver().getSettings(fd_.get(), settings) != 0)
            return systemError(errno, CallKind::Io);
        dcb = dcbFromTermios(settings);
        return ERROR_SUCCESS;
    }

    Status setState(const win::DCB& dcb) override
    {
        std::shared_lock lock(closeMutex_);
        if (fd_.get() < 0)
            return win::ERROR_INVALID_HANDLE;
        TerminalDriver& driver = terminalDriver();
        termios settings{};
        if (driver.getSettings(fd_.get(), settings) != 0)
            return systemError(errno, CallKind::Io);
        if (const Status status = applyDcb(dcb, settings); status != ERROR_SUCCESS)
            return status;
        if (retryInterrupted([&] { return driver.setSettings(fd_.get(), settings); }) != 0)
            return systemError(errno, CallKind::Io);
        // tcsetattr succeeds when any part of the settings took. What the
        // port does not take stays as it was; raw mode, which every device
        // takes, stays in force.
        termios got{};
        if (driver.getSettings(fd_.get(), got) != 0)
            return systemError(errno, CallKind::Io);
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
        return {0, failureOfAnEmptyRead(static_cast<int>(got), errno, seen)};
    }

    Sent transmit(const win::BYTE* from, DWORD count, Readiness seen) override
    {
        const ssize_t put =
            retryInterrupted([&] { return static_cast<int>(::write(fd_.get(), from, count)); });
        if (put > 0)
            return {static_cast<DWORD>(put), ERROR_SUCCESS, Clock::now()};
        if (put == 0 || errno == EAGAIN)
            return {0, seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS, {}};
        return {0, systemError(errno, CallKind::Io), {}};
    }

    // Closing it also drops the locks that keep other openers out.
    PortDescriptor fd_;
    // Calls on the calling threads hold it shared; closing takes it alone.
    std::shared_mutex closeMutex_;
    PortEngine engine_; // last: stopped before the descriptor goes
};

} // namespace

Status failureOfAnEmptyRead(int result, int error, Readiness seen)
{
    // Nothing to read from a port that said it was readable, or said it hung
    // up, means it has gone: a USB adapter pulled out may say no more than
    // that. A terminal with VMIN 0 also reads 0 bytes when it merely has
    // none, so 0 alone proves nothing.
    if (result == 0)
        return seen.readable || seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    if (error == EAGAIN)
        return seen.hangUp ? ERROR_DEVICE_NOT_CONNECTED : ERROR_SUCCESS;
    return systemError(error, CallKind::Io);
}

std::unique_ptr<SerialDevice> makeSerialDevice(PortDescriptor fd)
{
    return std::make_unique<PosixSerialDevice>(std::move(fd));
}

} // namespace platform::posix
