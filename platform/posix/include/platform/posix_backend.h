// Real serial devices on Linux, behind the Windows-shaped calls.
#pragma once

#include "platform/backend.h"

#include <memory>
#include <string>
#include <vector>

namespace platform {

// What a program that the operator starts gets from makeRealPortsBackend()
// (platform/real_ports.h) is one with the Config of the environment; tests
// and benchmarks make their own, on folders of their own.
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
