// Real serial devices on Linux, behind the Windows-shaped calls.
#pragma once

#include "platform/backend.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <termios.h>

namespace platform {

// What a failing system call was doing; some errno values mean different
// things to an open, a modem-line call and a data transfer.
enum class SysCall { Open, Lines, Io };

// The one errno to Windows error code mapping of the real-device backend.
DWORD winErrorFromErrno(int err, SysCall call);

// The MS_*_ON bits for the TIOCM_* lines a driver reports.
DWORD modemStatusFromLines(int lines);

// The settings of a terminal as a DCB: baud rate, data bits, parity and stop
// bits as the terminal has them; the port does no flow control and keeps DTR
// and RTS where EscapeCommFunction puts them, which is what it reports.
win::DCB dcbFromTermios(const termios& settings);

// Puts a DCB's line format into terminal settings, in raw mode: no echo, no
// line editing, no translation of bytes, no parity marking or stripping, no
// flow control, modem lines not watched (the board's inputs move DCD).
// ERROR_INVALID_PARAMETER for a baud rate the terminal has no speed for,
// ERROR_NOT_SUPPORTED for a DCB that asks for flow control.
Status applyDcb(const win::DCB& dcb, termios& settings);

// Whether the line format of two terminal settings is the same: a device that
// silently refuses a format (pseudo-terminals force 8N1) keeps its own.
bool sameLineFormat(const termios& asked, const termios& got);

// The UUCP lock files of other programs: "LCK..<name>" in each folder. The id
// of the live process that holds a device by any of its names, if there is
// one. The id is read from the first 128 bytes of the file: white space, the
// digits of the id, then anything; a file of exactly four bytes that is not
// such text holds it as a binary integer (as older programs write it). A lock
// that names a process that has ended is stale and does not count, nor does
// a file that names no process. A lock file that is there but cannot be
// read, and any lock in a folder that exists but that this user may not
// search, counts as held: its owner cannot be told apart from a live one (the
// id is 0 then). Such a folder is reported on standard error, once per folder
// in a process. Nothing in the folders is ever opened but regular files, and
// nothing is changed.
std::optional<pid_t> liveUucpLock(const std::vector<std::string>& folders,
                                  const std::vector<std::string>& names);

class PosixBackend final : public Backend {
public:
    struct Config {
        // Folder of COM<n> entries (usually links to /dev/ttyUSB0 or a
        // /dev/serial/by-id/ path); empty for none. PELLIX_COM_DIR.
        std::string comDir;
        // Where other programs leave their UUCP lock files.
        std::vector<std::string> lockDirs{"/run/lock", "/var/lock"};
        // The kernel's list of terminal drivers, which tells serial ports and
        // pseudo-terminals from every other device before anything is opened.
        std::string ttyDrivers{"/proc/tty/drivers"};

        static Config fromEnvironment();
    };

    explicit PosixBackend(Config config);

    std::unique_ptr<SerialDevice> openPort(const OpenRequest& request, Status& error) override;

    // The device path that COM<number> resolves to: the entry COM<number> of
    // the COM folder when it exists, else /dev/ttyS<number-1>. An entry whose
    // link dangles still counts as existing. Empty for 0, which names no port,
    // and for every number when the COM folder is there but this user may not
    // search it (said once on standard error): its names are absent then.
    std::string devicePath(unsigned number) const;

private:
    Config config_;
};

} // namespace platform
