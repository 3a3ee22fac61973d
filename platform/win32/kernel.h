// The kernel32 calls of the Windows backend, with the types of this layer.
//
// windows.h makes macros of many names that win.h declares too (the error
// codes, TRUE, the MS_*_ON bits), so it is included in kernel32.cpp alone.
// A Code is what GetLastError gave right after the call, unchanged: 0 when
// the call succeeded, failedWithoutCode when it failed and GetLastError gave
// 0 all the same.
#pragma once

#include "platform/backend.h"

#include <cstdint>
#include <memory>
#include <span>

namespace platform::kernel {

using Handle = void*; // a kernel32 handle; null for none
using Code = Status;

// CreateFileA on \\.\COM<number>: read and write, not shared, overlapped.
// Null on failure, with the code in error. Changes nothing of the port.
Handle openPort(unsigned number, Code& error);
void closeHandle(Handle handle);

Code escape(Handle port, win::DWORD function);   // EscapeCommFunction
Code modemStatus(Handle port, win::DWORD& bits); // GetCommModemStatus
Code setupComm(Handle port, win::DWORD inQueue, win::DWORD outQueue);
Code getTimeouts(Handle port, win::COMMTIMEOUTS& timeouts);
Code setTimeouts(Handle port, const win::COMMTIMEOUTS& timeouts);
// Every member of the DCB, both ways, as the caller and the driver filled it.
Code getState(Handle port, win::DCB& dcb);
Code setState(Handle port, const win::DCB& dcb);
// Ends every transfer on the port (CancelIoEx).
void cancelAllIo(Handle port);

// One overlapped ReadFile or WriteFile with a buffer of its own, which the
// kernel may fill or drain until the transfer has ended, whatever happens to
// the caller's buffer meanwhile.
class Transfer {
public:
    static std::unique_ptr<Transfer> make(win::DWORD length); // null when out of memory
    virtual ~Transfer() = default;

    virtual win::BYTE* bytes() = 0;
    // Starts it: 0 when it ended at once, ERROR_IO_PENDING while it runs, any
    // other code when it failed.
    virtual Code read(Handle port) = 0;
    virtual Code write(Handle port) = 0;
    // GetOverlappedResult: the outcome and the bytes moved; ERROR_IO_INCOMPLETE
    // while it runs, unless told to wait.
    virtual Code result(Handle port, bool wait, win::DWORD& count) = 0;
    // Ends it with ERROR_OPERATION_ABORTED unless it has ended (CancelIoEx).
    virtual void cancel(Handle port) = 0;
    // The kernel event that the end of the transfer sets.
    virtual Handle event() const = 0;
};

// A kernel event with automatic reset, for waking a thread that waits below.
Handle makeEvent();
void setEvent(Handle event);

// Waits until one of the handles is signalled (at most 64).
void waitForAny(std::span<const Handle> handles);

} // namespace platform::kernel
