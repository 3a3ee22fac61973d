// What a device is, before anything is opened, and the names it goes by.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace platform::posix {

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
bool isPortDevice(dev_t device, const std::string& driverList);

// /dev/ttyS<n>: the UART ports, major 4 from minor 64 on every Linux. Only
// their TIOCGSERIAL type says whether a UART is there; USB adapters answer
// TIOCGSERIAL with an unknown type while being present.
bool isUartNode(dev_t device);

// The kernel also tells the UART type of such a node without an open: its
// sysfs "type" is 0 when no UART is there. The start-up scan then need not
// open every empty /dev/ttyS node a kernel makes (often 32 of them). False
// when sysfs does not say; TIOCGSERIAL after the open decides then.
bool sysfsSaysNoUart(dev_t device);

// The names other programs may know a port by, for their lock files: the
// base name of every link on the way from the COM entry to the device node,
// and of the node itself. Links are read by name here, which a swapped link
// can fool; that only changes which lock files are looked at, never what is
// opened.
std::vector<std::string> deviceNames(const std::string& entry, int resolved);

} // namespace platform::posix
