// The one errno to Windows code mapping of the real ports on Linux.
#include "platform/real_ports.h"

#include <cerrno>

namespace platform {

namespace {

using win::ERROR_ACCESS_DENIED;
using win::ERROR_DEVICE_NOT_CONNECTED;
using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_GEN_FAILURE;
using win::ERROR_INVALID_PARAMETER;
using win::ERROR_NOT_ENOUGH_MEMORY;
using win::ERROR_NOT_SUPPORTED;
using win::ERROR_OPERATION_ABORTED;
using win::ERROR_TOO_MANY_OPEN_FILES;

// A row per errno value, a column per kind of call.
struct ErrnoRow {
    int err;
    DWORD open;
    DWORD lines;
    DWORD io;
};

constexpr ErrnoRow errnoTable[] = {
    // The name leads to no port.
    {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ELOOP, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    // No device behind the node when opening; on a port that was open, the
    // adapter has been unplugged (USB transfers fail with ENODEV).
    {ENODEV, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_FILE_NOT_FOUND, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    // Another program holds the port, or the operator may not use it (not in
    // the dialout group).
    {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EBUSY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EWOULDBLOCK, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    // Not a terminal when opening; a driver without modem lines (a
    // pseudo-terminal) on a line call.
    {ENOTTY, ERROR_FILE_NOT_FOUND, ERROR_NOT_SUPPORTED, ERROR_GEN_FAILURE},
    {EINVAL, ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    // The device has gone away: a hung-up terminal, a USB adapter pulled out.
    {EIO, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ESHUTDOWN, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {ECANCELED, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED, ERROR_OPERATION_ABORTED},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
};

} // namespace

Status systemError(int code, CallKind call)
{
    for (const ErrnoRow& row : errnoTable) {
        if (row.err != code)
            continue;
        switch (call) {
        case CallKind::Open:
            return row.open;
        case CallKind::Lines:
            return row.lines;
        case CallKind::Io:
            return row.io;
        }
    }
    return ERROR_GEN_FAILURE;
}

} // namespace platform
