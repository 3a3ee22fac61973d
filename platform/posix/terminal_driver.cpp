/*
 * Passes each terminal call to the system unless another driver stands in front. terminalDriver()
 * chooses at every call through one process-wide pointer, so a driver put in front must outlive
 * all use of it. The pointer is atomic: threads may look it up while it changes.
 */
#include "terminal_driver.h"

#include <atomic>

#include <sys/ioctl.h>

namespace platform::posix {

namespace {

TerminalDriver systemDriver;
std::atomic<TerminalDriver*> inFront{nullptr};

} // namespace

int TerminalDriver::setLines(int fd, int lines)
{
    return ::ioctl(fd, TIOCMBIS, &lines);
}

int TerminalDriver::clearLines(int fd, int lines)
{
    return ::ioctl(fd, TIOCMBIC, &lines);
}

int TerminalDriver::getLines(int fd, int& lines)
{
    return ::ioctl(fd, TIOCMGET, &lines);
}

int TerminalDriver::getSettings(int fd, termios& settings)
{
    return ::tcgetattr(fd, &settings);
}

int TerminalDriver::setSettings(int fd, const termios& settings)
{
    return ::tcsetattr(fd, TCSANOW, &settings);
}

TerminalDriver& terminalDriver()
{
    // Loaded once, so that the test and the use see the same pointer.
    TerminalDriver* driver = inFront.load();
    return driver ? *driver : systemDriver;
}

TerminalDriverInFront::TerminalDriverInFront(TerminalDriver& driver)
{
    inFront.store(&driver);
}

TerminalDriverInFront::~TerminalDriverInFront()
{
    // An earlier driver in front does not come back, so two of these must not overlap.
    inFront.store(nullptr);
}

} // namespace platform::posix
