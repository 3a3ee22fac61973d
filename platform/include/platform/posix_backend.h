// Real serial devices on Linux, behind the Windows-shaped calls.
#pragma once

#include "platform/backend.h"

#include <string>

namespace platform {

// What a failing system call was doing; some errno values mean different
// things to an open, a modem-line call and a data transfer.
enum class SysCall { Open, Lines, Io };

// The one errno to Windows error code mapping of the real-device backend.
DWORD winErrorFromErrno(int err, SysCall call);

// The MS_*_ON bits for the TIOCM_* lines a driver reports.
DWORD modemStatusFromLines(int lines);

class PosixBackend final : public Backend {
public:
    struct Config {
        // Folder of COM<n> entries (usually links to /dev/ttyUSB0 or a
        // /dev/serial/by-id/ path); empty for none. PELLIX_COM_DIR.
        std::string comDir;

        static Config fromEnvironment();
    };

    explicit PosixBackend(Config config);

    std::unique_ptr<SerialDevice> openPort(const OpenRequest& request, Status& error) override;

    // The device path that COM<number> resolves to: the entry COM<number> of
    // the COM folder when it exists, else /dev/ttyS<number-1>. An entry whose
    // link dangles still counts as existing. Empty for 0, which names no port.
    std::string devicePath(unsigned number) const;

private:
    Config config_;
};

} // namespace platform
