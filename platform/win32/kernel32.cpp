// The one file of the Windows backend that sees windows.h.
#include "kernel.h"

#include <new>
#include <string>
#include <vector>

// After our own headers: windows.h makes macros of names that win.h declares.
#include <windows.h>

namespace platform::kernel {

namespace {

Code lastError()
{
    const DWORD code = ::GetLastError();
    // A call that failed without saying why still failed.
    return code != ERROR_SUCCESS ? static_cast<Code>(code) : static_cast<Code>(ERROR_GEN_FAILURE);
}

Code outcome(BOOL ok)
{
    return ok ? static_cast<Code>(ERROR_SUCCESS) : lastError();
}

class OverlappedTransfer final : public Transfer {
public:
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
        count = static_cast<win::DWORD>(moved);
        return outcome(ok);
    }

    void cancel(Handle port) override { ::CancelIoEx(port, &overlapped_); }

    Handle event() const override { return overlapped_.hEvent; }

private:
    Code started(BOOL ok)
    {
        if (ok)
            return ERROR_SUCCESS;
        return lastError();
    }

    std::vector<win::BYTE> buffer_;
    OVERLAPPED overlapped_{};
};

} // namespace

Handle openPort(unsigned number, Code& error)
{
    const std::string path = "\\\\.\\COM" + std::to_string(number);
    const HANDLE port = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = lastError();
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
    return outcome(::EscapeCommFunction(port, function));
}

Code modemStatus(Handle port, win::DWORD& bits)
{
    DWORD status = 0;
    const BOOL ok = ::GetCommModemStatus(port, &status);
    bits = static_cast<win::DWORD>(status);
    return outcome(ok);
}

Code setupComm(Handle port, win::DWORD inQueue, win::DWORD outQueue)
{
    return outcome(::SetupComm(port, inQueue, outQueue));
}

Code setTimeouts(Handle port, const win::COMMTIMEOUTS& timeouts)
{
    COMMTIMEOUTS kernel{};
    kernel.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
    kernel.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    kernel.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
    kernel.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
    kernel.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
    return outcome(::SetCommTimeouts(port, &kernel));
}

Code getState(Handle port, win::DCB& dcb)
{
    DCB kernel{};
    kernel.DCBlength = sizeof kernel;
    if (!::GetCommState(port, &kernel))
        return lastError();
    dcb = {};
    dcb.DCBlength = sizeof(win::DCB);
    dcb.BaudRate = kernel.BaudRate;
    dcb.fBinary = kernel.fBinary;
    dcb.fParity = kernel.fParity;
    dcb.fOutxCtsFlow = kernel.fOutxCtsFlow;
    dcb.fOutxDsrFlow = kernel.fOutxDsrFlow;
    dcb.fDtrControl = kernel.fDtrControl;
    dcb.fDsrSensitivity = kernel.fDsrSensitivity;
    dcb.fTXContinueOnXoff = kernel.fTXContinueOnXoff;
    dcb.fOutX = kernel.fOutX;
    dcb.fInX = kernel.fInX;
    dcb.fErrorChar = kernel.fErrorChar;
    dcb.fNull = kernel.fNull;
    dcb.fRtsControl = kernel.fRtsControl;
    dcb.fAbortOnError = kernel.fAbortOnError;
    dcb.XonLim = kernel.XonLim;
    dcb.XoffLim = kernel.XoffLim;
    dcb.ByteSize = kernel.ByteSize;
    dcb.Parity = kernel.Parity;
    dcb.StopBits = kernel.StopBits;
    dcb.XonChar = kernel.XonChar;
    dcb.XoffChar = kernel.XoffChar;
    dcb.ErrorChar = kernel.ErrorChar;
    dcb.EofChar = kernel.EofChar;
    dcb.EvtChar = kernel.EvtChar;
    return ERROR_SUCCESS;
}

Code setState(Handle port, const win::DCB& format, bool dtr, bool rts)
{
    DCB kernel{};
    kernel.DCBlength = sizeof kernel;
    if (!::GetCommState(port, &kernel))
        return lastError();
    kernel.BaudRate = format.BaudRate;
    kernel.ByteSize = format.ByteSize;
    kernel.Parity = format.Parity;
    kernel.StopBits = format.StopBits;
    kernel.fParity = format.Parity != NOPARITY;
    kernel.fBinary = TRUE;
    // The board's cablings carry no handshake lines. The control modes also
    // set the lines as SetCommState goes: they keep the levels that
    // EscapeCommFunction gave them.
    kernel.fOutxCtsFlow = FALSE;
    kernel.fOutxDsrFlow = FALSE;
    kernel.fDsrSensitivity = FALSE;
    kernel.fOutX = FALSE;
    kernel.fInX = FALSE;
    kernel.fDtrControl = dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    kernel.fRtsControl = rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    // Every byte is delivered as it came: none replaced, none dropped, and a
    // framing error does not stop the port until someone clears it.
    kernel.fErrorChar = FALSE;
    kernel.fNull = FALSE;
    kernel.fAbortOnError = FALSE;
    return outcome(::SetCommState(port, &kernel));
}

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
    try {
        return std::make_unique<OverlappedTransfer>(event, length);
    } catch (const std::bad_alloc&) {
        ::CloseHandle(event);
        return nullptr;
    }
}

Handle makeEvent()
{
    return ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

void setEvent(Handle event)
{
    ::SetEvent(event);
}

void waitForAny(std::span<const Handle> handles)
{
    ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, INFINITE);
}

} // namespace platform::kernel
