// Real serial devices on Windows, behind the Windows-shaped calls: each call
// of win.h on a port becomes the kernel32 call of the same name, and its
// answer (the code GetLastError gave right after it, the bytes, the
// settings) comes back unchanged. Opening a port changes none of its
// settings.
#pragma once

#include "platform/backend.h"

namespace platform {

class Win32Backend final : public Backend {
public:
    // Only \\.\COM<n> names a port, as on every system; every other name
    // fails with ERROR_FILE_NOT_FOUND without reaching the kernel, so what an
    // operator types can never open a file or another device.
    std::unique_ptr<SerialDevice> openPort(const OpenRequest& request, Status& error) override;
};

} // namespace platform
