// The one file of the Windows backend that sees windows.h.
#include "kernel.h"

#include "platform/real_ports.h"

#include <new>
#include <string>
#include <vector>

// After our own headers: windows.h makes macros of names that win.h declares.
#include <windows.h>

namespace platform::kernel {

// Here DWORD is kernel32's, the layer's (win::DWORD) is named as such.
using ::DWORD;

namespace {

// What GetLastError says of a call that failed.
Code lastError(CallKind call)
{
    // Must run before any other system call on this thread, which could replace the last error.
    return systemError(static_cast<int>(::GetLastError()), call);
}

// Every member, as the one side filled it: the layer's DCB and kernel32's
// have the same members under the same names.
template <class From, class To> void copyDcb(const From& from, To& to)
{
    // The length travels too, so setState hands the kernel the DCBlength its caller filled in.
    to.DCBlength = from.DCBlength;
    to.BaudRate = from.BaudRate;
    to.fBinary = from.fBinary;
    to.fParity = from.fParity;
    to.fOutxCtsFlow = from.fOutxCtsFlow;
    to.fOutxDsrFlow = from.fOutxDsrFlow;
    to.fDtrControl = from.fDtrControl;
    to.fDsrSensitivity = from.fDsrSensitivity;
    to.fTXContinueOnXoff = from.fTXContinueOnXoff;
    to.fOutX = from.fOutX;
    to.fInX = from.fInX;
    to.fErrorChar = from.fErrorChar;
    to.fNull = from.fNull;
    to.fRtsControl = from.fRtsControl;
    to.fAbortOnError = from.fAbortOnError;
    to.fDummy2 = from.fDummy2;
    to.wReserved = from.wReserved;
    to.XonLim = from.XonLim;
    to.XoffLim = from.XoffLim;
    to.ByteSize = from.ByteSize;
    to.Parity = from.Parity;
    to.StopBits = from.StopBits;
    to.XonChar = from.XonChar;
    to.XoffChar = from.XoffChar;
    to.ErrorChar = from.ErrorChar;
    to.EofChar = from.EofChar;
    to.EvtChar = from.EvtChar;
    to.wReserved1 = from.wReserved1;
}
static_assert(sizeof(DCB) == sizeof(win::DCB));

// Reads the last error only on failure: after a success it may still hold the code of an earlier
// call.
Code outcome(BOOL ok, CallKind call)
{
    return ok ? static_cast<Code>(ERROR_SUCCESS) : lastError(call);
}

// While a transfer runs, the kernel holds the addresses of buffer_ and overlapped_. The object
// must therefore stay in place and outlive the transfer; its destructor neither cancels nor waits.
class OverlappedTransfer final : public Transfer {
public:
    // Owns the event once constructed. If the buffer's allocation throws, the destructor does not
    // run and make() closes the event instead.
    OverlappedTransfer(HANDLE event, win::DWORD length) : buffer_(length)
    {
        overlapped_.hEvent = event;
    }
    ~OverlappedTransfer() override { ::CloseHandle(overlapped_.hEvent); }
    OverlappedTransfer(const OverlappedTransfer&) = delete;
    OverlappedTransfer& operator=(const OverlappedTransfer&) = delete;

    win::BYTE* bytes() override { return buffer_.empty() ? nullptr : buffer_.data(); }

    Code read(Handle port) override
    {
        // Dropped: the bytes moved are asked of result(), whether the transfer ended at once or
        // later.
        DWORD count = 0;
        return started(
            ::ReadFile(port, bytes(), static_cast<DWORD>(buffer_.size()), &count, &overlapped_));
    }

    Code write(Handle port) override
    {
        DWORD count = 0;
        return started(
            ::WriteFile(port, bytes(), static_cast<DWORD>(buffer_.size()), &count, &overlapped_));
    }

    Code result(Handle port, bool wait, win::DWORD& count) override
    {
        DWORD moved = 0;
        const BOOL ok = ::GetOverlappedResult(port, &overlapped_, &moved, wait ? TRUE : FALSE);
        // Set on failure too, so a transfer that was cut short can still report what it moved.
        count = static_cast<win::DWORD>(moved);
        return outcome(ok, CallKind::Io);
    }

    // Only asks for the end, and for this one transfer. The buffer stays in the kernel's use until
    // result() shows that it has ended.
    void cancel(Handle port) override { ::CancelIoEx(port, &overlapped_); }

    Handle event() const override { return overlapped_.hEvent; }

private:
    // A transfer that is still running comes back as FALSE with ERROR_IO_PENDING, so that code
    // takes the failure path as well.
    Code started(BOOL ok)
    {
        if (ok)
            return ERROR_SUCCESS;
        return lastError(CallKind::Io);
    }

    std::vector<win::BYTE> buffer_;
    // Zeroed because the offsets in it must be 0 for a device without file positions, such as a
    // port.
    OVERLAPPED overlapped_{};
};

} // namespace

Handle openPort(unsigned number, Code& error)
{
    // Port 12 gives \\.\COM12. The prefix is needed from COM10 on, where the bare name no longer
    // reaches the device.
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null; it becomes null here, this
    // layer's mark for no handle.
    if (port == INVALID_HANDLE_VALUE) {
        error = lastError(CallKind::Open);
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return port;
}

void closeHandle(Handle handle)
{
    if (handle != nullptr)
        ::CloseHandle(handle);
}

Code escape(Handle port, win::DWORD function)
{
    return outcome(::EscapeCommFunction(port, function), CallKind::Lines);
}

Code modemStatus(Handle port, win::DWORD& bits)
{
    DWORD status = 0;
    const BOOL ok = ::GetCommModemStatus(port, &status);
    // No system call comes between GetCommModemStatus and outcome(), so the last error is still
    // that of the call.
    bits = static_cast<win::DWORD>(status);
    return outcome(ok, CallKind::Lines);
}

Code setupComm(Handle port, win::DWORD inQueue, win::DWORD outQueue)
{
    return outcome(::SetupComm(port, inQueue, outQueue), CallKind::Io);
}

Code getTimeouts(Handle port, win::COMMTIMEOUTS& timeouts)
{
    COMMTIMEOUTS kernel{};
    // On failure the caller's timeouts stay as they were.
    if (!::GetCommTimeouts(port, &kernel))
        return lastError(CallKind::Io);
    timeouts.ReadIntervalTimeout = kernel.ReadIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = kernel.ReadTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = kernel.ReadTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = kernel.WriteTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = kernel.WriteTotalTimeoutConstant;
    return ERROR_SUCCESS;
}

Code setTimeouts(Handle port, const win::COMMTIMEOUTS& timeouts)
{
    COMMTIMEOUTS kernel{};
    kernel.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    kernel.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    kernel.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    kernel.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    kernel.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return outcome(::SetCommTimeouts(port, &kernel), CallKind::Io);
}

Code getState(Handle port, win::DCB& dcb)
{
    DCB kernel{};
    kernel.DCBlength = sizeof kernel;
    if (!::GetCommState(port, &kernel))
        return lastError(CallKind::Io);
    copyDcb(kernel, dcb);
    return ERROR_SUCCESS;
}

Code setState(Handle port, const win::DCB& dcb)
{
    // Starts zeroed, but each member is then overwritten from the caller's DCB. To change one
    // setting, a caller therefore fills the rest first, for example with getState().
    DCB kernel{};
    copyDcb(dcb, kernel);
    return outcome(::SetCommState(port, &kernel), CallKind::Io);
}

// A null OVERLAPPED means every transfer this process has on the handle, whichever thread started
// it. It returns without waiting for them to end.
void cancelAllIo(Handle port)
{
    ::CancelIoEx(port, nullptr);
}

std::unique_ptr<Transfer> Transfer::make(win::DWORD length)
{
    // Manual reset: GetOverlappedResult and the waiting thread both look at it.
    const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr)
        return nullptr;
    // The allocation of the object or of its buffer can throw. In both cases nothing owns the
    // event yet, so it is closed here.
    try {
        return std::make_unique<OverlappedTransfer>(event, length);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(event);
        return nullptr;
    }
}

// Null on failure. With automatic reset, a set that finds no thread waiting is kept for the next
// wait, which then uses it up.
Handle makeEvent()
{
    return ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void setEvent(Handle event)
{
    ::SetEvent(event);
}

// Does not tell which handle ended the wait, so the caller has to check its transfers itself. If
// several are signalled, only the first in the span counts as taken: an automatic event further
// back stays set for the next wait.
void waitForAny(std::span<const Handle> handles)
{
    ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
}

} // namespace platform::kernel
