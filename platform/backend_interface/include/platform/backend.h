// How the Windows-shaped calls of win.h reach a device.
//
// A backend opens serial ports; each open port is a SerialDevice. The handle
// table, the last error and the handle rules (invalid and closed handles are
// refused with ERROR_INVALID_HANDLE) live in the platform core and hold for
// every backend alike. A backend only has to say what its devices do.
#pragma once

#include "platform/win.h"

#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace platform {

using win::DWORD;

// The result of a device operation: ERROR_SUCCESS or a Windows error code.
using Status = DWORD;

// A call that failed without a code: the system's driver failed it and said
// nothing (GetLastError gave 0 after it). The caller's call fails and its
// last error is 0, as the system left it.
inline constexpr Status failedWithoutCode = 0xFFFFFFFFu;

// The last error that a call whose device gave this status leaves its caller.
constexpr DWORD lastErrorOf(Status status)
{
    return status == failedWithoutCode ? win::ERROR_SUCCESS : status;
}

// Anything a handle can refer to.
class KernelObject {
public:
    virtual ~KernelObject() = default;

    // Called once by CloseHandle, before the table lets go of the object:
    // the place to end pending requests. Another thread may still hold a
    // reference for a moment after this.
    virtual void handleClosed() {}
};

// The outcome of a modem-status read. A read can fail with the code 0 (some
// drivers fail it without saying why); GetCommModemStatus still fails then.
struct ModemStatusRead {
    std::optional<DWORD> bits;         // the MS_*_ON bits; empty when the read failed
    Status error = win::ERROR_SUCCESS; // the code of a failed read, or failedWithoutCode
};

class IoRequest;

// One open serial port.
class SerialDevice : public KernelObject {
public:
    // SETRTS, CLRRTS, SETDTR or CLRDTR.
    virtual Status escape(DWORD function) = 0;
    // The MS_*_ON bits of the modem status lines.
    virtual ModemStatusRead modemStatus() = 0;

    // The data path. A device that serves only the modem lines refuses all
    // of it with ERROR_NOT_SUPPORTED.
    virtual Status setupComm(DWORD inQueue, DWORD outQueue);
    virtual Status getTimeouts(win::COMMTIMEOUTS& timeouts);
    virtual Status setTimeouts(const win::COMMTIMEOUTS& timeouts);
    virtual Status getState(win::DCB& dcb);
    // Every DCB that a caller gives: the device judges the line format.
    virtual Status setState(const win::DCB& dcb);
    // Starts a transfer: ERROR_IO_PENDING when the device took it (it ends
    // through the request), any other code when it refused it.
    virtual Status start(std::shared_ptr<IoRequest> request);
    // Ends the transfers that a thread started, with ERROR_OPERATION_ABORTED.
    virtual void cancel(std::thread::id issuer);

    // Set by CreateFileA: FILE_FLAG_OVERLAPPED was given, so transfers run
    // in the background.
    bool overlappedIo = false;
};

// ERROR_SUCCESS for a line format that a UART can have: a baud rate, 5 to 8
// data bits, a known parity, and stop bits that go with the data bits (1.5
// only with 5, 2 not with 5). ERROR_INVALID_PARAMETER otherwise.
Status validateLineFormat(const win::DCB& dcb);

struct OpenRequest {
    std::string_view path; // as given to CreateFileA, e.g. "\\.\COM3"
    DWORD access = 0;
    DWORD shareMode = 0;
    DWORD flags = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Opens a serial port. On failure returns null and sets error to the
    // Windows code. Opens are exclusive: a port that is open already fails
    // with ERROR_ACCESS_DENIED.
    virtual std::unique_ptr<SerialDevice> openPort(const OpenRequest& request, Status& error) = 0;
};

// The backend that serves the calls of win.h from now on. Handles opened
// through an earlier backend keep working until they are closed.
void installBackend(std::shared_ptr<Backend> backend);

// The current backend; null until one is installed, and CreateFileA then
// finds no port at all.
std::shared_ptr<Backend> currentBackend();

// "\\.\COM<n>", n a decimal number from 1 with no sign and no leading zero,
// is the only form of name that names a port; the prefix in any case, as
// Windows takes device names ("\\.\com3" is COM3). Returns n, or nothing for
// any other text, including numbers too large for 32 bits.
std::optional<unsigned> parseComPortPath(std::string_view path);

} // namespace platform
