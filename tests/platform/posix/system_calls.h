// What the Linux backend asks of the kernel, seen at the C library's edge.
//
// The suite that includes this is linked with the linker's symbol wrapping
// (--wrap=ioctl and the others, tests/platform/posix/CMakeLists.txt): every call
// that the backend's code, the system's terminal driver among it, makes to
// ioctl, tcgetattr, tcsetattr, flock, open, close and fstat comes here
// first. A call on the device that a test names is written down, and the
// calls a pseudo-terminal cannot answer as a UART does (its modem lines, its
// UART type, another program's exclusive flag, the line format it forces)
// are answered here as a UART's driver answers them; every other call goes
// on to the C library unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace systemcalls {

struct Call {
    enum class Kind { Open, Flock, Ioctl, Tcgetattr, Tcsetattr, Close };
    Kind kind;
    int fd;
    // open's flags, flock's operation, ioctl's request, tcsetattr's when.
    unsigned long request = 0;
    // The int that an ioctl's argument points to (the TIOCM_* bits of
    // TIOCMBIS, TIOCMBIC), or TIOCSSERIAL's flags.
    int value = 0;
    termios settings{}; // tcsetattr's
};

// A pseudo-terminal's slave made into a UART at the C library's edge.
struct Uart {
    dev_t device{}; // the slave's device number
    dev_t shown{};  // the number fstat shows for it: 4:64 for /dev/ttyS0
    int lines = 0;  // TIOCM_* bits: the outputs the calls set, the inputs
    // TIOCGSERIAL's type (PORT_16550A, PORT_UNKNOWN); empty for a driver
    // without the call, as a pseudo-terminal's, whose answers go on to it.
    std::optional<int> serialType;
    int serialFlags = 0;
    // TIOCSSERIAL refused with this errno (EPERM: a driver that lets only
    // root change its flags); 0 for a driver that takes it.
    int serialRefused = 0;
    bool exclusiveElsewhere = false; // another program made it exclusive
    // The text of its sysfs "type" file; empty for none (the file is absent).
    std::optional<std::string> sysfsType;
    std::optional<termios> settings; // what tcsetattr set, tcgetattr gives
};

// Watches one device while it lives: its calls are written down and
// answered as its Uart says. One at a time.
class UartAtTheEdge {
public:
    explicit UartAtTheEdge(Uart uart);
    ~UartAtTheEdge();
    UartAtTheEdge(const UartAtTheEdge&) = delete;
    UartAtTheEdge& operator=(const UartAtTheEdge&) = delete;

    std::vector<Call> calls() const;
    void forgetCalls();
    Uart uart() const;
    void setInputs(int lines); // the TIOCM_* inputs the far end drives
};

} // namespace systemcalls
