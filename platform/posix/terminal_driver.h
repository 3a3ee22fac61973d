// What the Linux backend asks of a terminal's driver beyond its bytes: to
// set, clear and read the modem lines, and to give and take the line
// settings. The system's calls serve the programs. A test puts a driver of
// its own in front of them to see exactly what reaches the driver, and to
// answer as a UART with modem lines does, which a pseudo-terminal cannot.
#pragma once

#include <termios.h>

namespace platform::posix {

// Each call as the system's: 0, or -1 with errno set.
class TerminalDriver {
public:
    virtual ~TerminalDriver() = default;
    virtual int setLines(int fd, int lines);                  // TIOCMBIS
    virtual int clearLines(int fd, int lines);                // TIOCMBIC
    virtual int getLines(int fd, int& lines);                 // TIOCMGET
    virtual int getSettings(int fd, termios& settings);       // tcgetattr
    virtual int setSettings(int fd, const termios& settings); // tcsetattr, at once
};

// The driver the backend calls: the system's, unless a test put one in front.
TerminalDriver& terminalDriver();

// Puts a driver in front of the system's for as long as it lives.
class TerminalDriverInFront {
public:
    explicit TerminalDriverInFront(TerminalDriver& driver);
    ~TerminalDriverInFront();
    TerminalDriverInFront(const TerminalDriverInFront&) = delete;
    TerminalDriverInFront& operator=(const TerminalDriverInFront&) = delete;
};

} // namespace platform::posix
