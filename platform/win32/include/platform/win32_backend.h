// Real serial devices on Windows, behind the Windows-shaped calls: each call
// of win.h on a port becomes the kernel32 call of the same name.
#pragma once

#include "platform/backend.h"
#include "platform/error_table.h"

namespace platform {

// What a failing kernel32 call was doing; some codes mean different things
// to an open, a modem-line call and a data transfer.
using KernelCall = CallKind;

// The one mapping of the codes that kernel32 gives for a port to the codes
// of this layer. Most pass as they are (they are Windows codes already); the
// many ways in which drivers say that an adapter has gone become
// ERROR_DEVICE_NOT_CONNECTED, and a port without modem lines says
// ERROR_NOT_SUPPORTED.
DWORD layerErrorFromKernel(DWORD code, KernelCall call);

class Win32Backend final : public Backend {
public:
    // Only \\.\COM<n> names a port, as on every system; every other name
    // fails with ERROR_FILE_NOT_FOUND without reaching the kernel, so what an
    // operator types can never open a file or another device.
    std::unique_ptr<SerialDevice> openPort(const OpenRequest& request, Status& error) override;
};

} // namespace platform
