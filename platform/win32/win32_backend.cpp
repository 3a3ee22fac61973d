// Real serial devices on Windows: a COM name becomes a kernel32 handle, and
// every call on the port goes to the kernel's serial driver. The kernel
// keeps the port's time-outs and does the transfers; this side turns their
// ends into the ends of the layer's requests.
#include "platform/win32_backend.h"

#include "kernel.h"
#include "platform/port_io.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

using win::ERROR_ACCESS_DENIED;
using win::ERROR_DEVICE_NOT_CONNECTED;
using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_GEN_FAILURE;
using win::ERROR_INVALID_HANDLE;
using win::ERROR_INVALID_PARAMETER;
using win::ERROR_IO_INCOMPLETE;
using win::ERROR_IO_PENDING;
using win::ERROR_NOT_ENOUGH_MEMORY;
using win::ERROR_NOT_SUPPORTED;
using win::ERROR_OPERATION_ABORTED;
using win::ERROR_SUCCESS;

// Codes that only kernel32 gives; win.h has no names for them.
constexpr DWORD invalidFunction = 1;   // ERROR_INVALID_FUNCTION
constexpr DWORD pathNotFound = 3;      // ERROR_PATH_NOT_FOUND
constexpr DWORD notReady = 21;         // ERROR_NOT_READY
constexpr DWORD badCommand = 22;       // ERROR_BAD_COMMAND
constexpr DWORD sharingViolation = 32; // ERROR_SHARING_VIOLATION
constexpr DWORD devNotExist = 55;      // ERROR_DEV_NOT_EXIST
constexpr DWORD brokenPipe = 109;      // ERROR_BROKEN_PIPE
constexpr DWORD invalidName = 123;     // ERROR_INVALID_NAME
constexpr DWORD noSuchDevice = 433;    // ERROR_NO_SUCH_DEVICE
constexpr DWORD deviceRemoved = 1617;  // ERROR_DEVICE_REMOVED
constexpr DWORD timedOut = 1460;       // ERROR_TIMEOUT

constexpr DWORD gone = ERROR_DEVICE_NOT_CONNECTED;

constexpr ErrorRow<DWORD> codeTable[] = {
    // The name leads to no port; on a port that was open, the adapter has
    // gone.
    {ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, gone, gone},
    {pathNotFound, ERROR_FILE_NOT_FOUND, gone, gone},
    {invalidName, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    {devNotExist, ERROR_FILE_NOT_FOUND, gone, gone},
    {noSuchDevice, ERROR_FILE_NOT_FOUND, gone, gone},
    {deviceRemoved, ERROR_FILE_NOT_FOUND, gone, gone},
    {gone, ERROR_FILE_NOT_FOUND, gone, gone},
    {notReady, ERROR_FILE_NOT_FOUND, gone, gone},
    // Another program holds the port, or the operator may not use it. On a
    // port that is open, USB serial drivers answer every call with 5 once
    // the adapter has been pulled out.
    {ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, gone, gone},
    {sharingViolation, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    // Drivers of USB adapters that have been pulled out, each in its own way;
    // Wine on a pseudo-terminal whose far end has hung up.
    {badCommand, ERROR_GEN_FAILURE, gone, gone},
    {ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, gone, gone},
    {brokenPipe, ERROR_GEN_FAILURE, gone, gone},
    // A port without modem lines (a virtual port; Wine on a pseudo-terminal).
    {invalidFunction, ERROR_FILE_NOT_FOUND, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_NOT_SUPPORTED, ERROR_INVALID_PARAMETER},
};

// Pending transfers a port takes at once: one waiting slot each, beside the
// wake-up, in one wait of at most 64 handles.
constexpr std::size_t maxPending = 63;

constexpr DWORD modemBits = win::MS_CTS_ON | win::MS_DSR_ON | win::MS_RING_ON | win::MS_RLSD_ON;

// One open port. Transfers start on the calling thread, and a thread of the
// port's own waits for their ends; CancelIo ends a thread's transfers as the
// kernel ends them, each on its own. Closing the handle ends the transfers, waits
// until the kernel has let go of their buffers and closes the port, so it is
// free for the next open even while another thread still holds the device
// for a moment.
class Win32SerialDevice final : public SerialDevice {
public:
    Win32SerialDevice(kernel::Handle port, kernel::Handle wake) : port_(port), wake_(wake) {}
    ~Win32SerialDevice() override
    {
        std::unique_lock lock(closeMutex_);
        if (!closed_)
            shutDown();
    }
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    // What a port is on opening: DTR and RTS asserted (as drivers do), no
    // flow control or stop on errors left over from an earlier program, and
    // reads that wait for their bytes. A port that refuses keeps its own.
    void prepare()
    {
        win::DCB format{};
        if (kernel::getState(port_, format) == ERROR_SUCCESS)
            (void)kernel::setState(port_, format, true, true);
        (void)kernel::escape(port_, win::SETDTR);
        (void)kernel::escape(port_, win::SETRTS);
        (void)kernel::setTimeouts(port_, {});
    }

    Status escape(DWORD function) override
    {
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        if (const kernel::Code code = kernel::escape(port_, function); code != ERROR_SUCCESS)
            return layerErrorFromKernel(code, KernelCall::Lines);
        // SetCommState sets the lines too: it is told these levels.
        if (function == win::SETDTR || function == win::CLRDTR)
            dtr_ = function == win::SETDTR;
        else
            rts_ = function == win::SETRTS;
        return ERROR_SUCCESS;
    }

    ModemStatusRead modemStatus() override
    {
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return {std::nullopt, ERROR_INVALID_HANDLE};
        DWORD bits = 0;
        if (const kernel::Code code = kernel::modemStatus(port_, bits); code != ERROR_SUCCESS)
            return {std::nullopt, layerErrorFromKernel(code, KernelCall::Lines)};
        return {bits & modemBits, ERROR_SUCCESS};
    }

    Status setupComm(DWORD inQueue, DWORD outQueue) override
    {
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        return io(kernel::setupComm(port_, inQueue, outQueue));
    }

    Status getTimeouts(win::COMMTIMEOUTS& timeouts) override
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
        return ERROR_SUCCESS;
    }

    Status setTimeouts(const win::COMMTIMEOUTS& timeouts) override
    {
        std::shared_lock closeLock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        // The write time-outs are kept, not used: a write ends when its bytes
        // have gone, on every backend.
        win::COMMTIMEOUTS kernelTimeouts = timeouts;
        kernelTimeouts.WriteTotalTimeoutMultiplier = 0;
        kernelTimeouts.WriteTotalTimeoutConstant = 0;
        if (const Status status = io(kernel::setTimeouts(port_, kernelTimeouts));
            status != ERROR_SUCCESS)
            return status;
        std::lock_guard lock(mutex_);
        timeouts_ = timeouts;
        return ERROR_SUCCESS;
    }

    Status getState(win::DCB& dcb) override
    {
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        return io(kernel::getState(port_, dcb));
    }

    Status setState(const win::DCB& dcb) override
    {
        // The board's data cablings carry no handshake lines.
        if (dcb.fOutxCtsFlow || dcb.fOutxDsrFlow || dcb.fOutX || dcb.fInX ||
            dcb.fDtrControl == win::DTR_CONTROL_HANDSHAKE ||
            dcb.fRtsControl == win::RTS_CONTROL_HANDSHAKE ||
            dcb.fRtsControl == win::RTS_CONTROL_TOGGLE)
            return ERROR_NOT_SUPPORTED;
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        if (const Status status = io(kernel::setState(port_, dcb, dtr_, rts_));
            status != ERROR_SUCCESS)
            return status;
        // A port that silently keeps a format of its own (Wine's ports on
        // pseudo-terminals take 8N1 only) must not pass for one that took it.
        win::DCB got{};
        if (const Status status = io(kernel::getState(port_, got)); status != ERROR_SUCCESS)
            return status;
        const bool took = got.BaudRate == dcb.BaudRate && got.ByteSize == dcb.ByteSize &&
                          got.Parity == dcb.Parity && got.StopBits == dcb.StopBits;
        return took ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }

    Status start(std::shared_ptr<IoRequest> request) override
    {
        std::shared_lock closeLock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        std::lock_guard lock(mutex_);
        if (gone_ != ERROR_SUCCESS)
            return gone_;
        if (pending_.size() >= maxPending)
            return ERROR_NOT_ENOUGH_MEMORY;
        auto transfer = kernel::Transfer::make(request->length());
        if (!transfer)
            return ERROR_NOT_ENOUGH_MEMORY;
        const bool read = request->kind() == IoRequest::Kind::Read;
        if (!read) {
            request->transfer([&](win::BYTE* at, DWORD left) {
                if (left > 0)
                    std::memcpy(transfer->bytes(), at, left);
                return DWORD{0}; // counted once they have gone
            });
        }
        const kernel::Code code = read ? transfer->read(port_) : transfer->write(port_);
        if (code == ERROR_IO_PENDING && read && endsAtOnce(timeouts_)) {
            // A read that must end at once with what has come, and that the
            // kernel left waiting for a byte (Wine's ports do; Windows's end
            // it at once): ended here, with what it got.
            transfer->cancel(port_);
            DWORD count = 0;
            kernel::Code outcome = transfer->result(port_, true, count);
            if (outcome == ERROR_OPERATION_ABORTED)
                outcome = ERROR_SUCCESS;
            return finish(*request, *transfer, outcome, count);
        }
        if (code == ERROR_IO_PENDING) {
            if (!thread_.joinable()) {
                try {
                    thread_ = std::thread([this] { run(); });
                } catch (const std::system_error&) {
                    transfer->cancel(port_);
                    DWORD ignored = 0;
                    (void)transfer->result(port_, true, ignored);
                    return ERROR_NOT_ENOUGH_MEMORY;
                }
            }
            pending_.push_back({request, std::move(transfer)});
            kernel::setEvent(wake_);
            return ERROR_IO_PENDING;
        }
        if (code != ERROR_SUCCESS) {
            const Status status = layerErrorFromKernel(code, KernelCall::Io);
            if (status == gone)
                gone_ = gone;
            return status;
        }
        // Done at once (the bytes were there, or the time-outs said so).
        DWORD count = 0;
        const kernel::Code outcome = transfer->result(port_, false, count);
        return finish(*request, *transfer, outcome, count);
    }

    void cancel(std::thread::id issuer) override
    {
        std::shared_lock closeLock(closeMutex_);
        if (closed_)
            return;
        std::lock_guard lock(mutex_);
        for (const Pending& p : pending_) {
            if (p.request->issuer() == issuer)
                p.transfer->cancel(port_);
        }
        // Each ends as the kernel ended it: cancelled, or done with its bytes
        // just before, so that no byte that the kernel read is lost.
        std::erase_if(pending_, [&](Pending& p) {
            if (p.request->issuer() != issuer)
                return false;
            DWORD count = 0;
            const kernel::Code code = p.transfer->result(port_, true, count);
            finish(*p.request, *p.transfer, code, count);
            return true;
        });
    }

    void handleClosed() override
    {
        std::unique_lock lock(closeMutex_);
        if (closed_)
            return;
        shutDown();
    }

private:
    struct Pending {
        std::shared_ptr<IoRequest> request;
        std::unique_ptr<kernel::Transfer> transfer;
    };

    static bool endsAtOnce(const win::COMMTIMEOUTS& t)
    {
        return t.ReadIntervalTimeout == win::MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
               t.ReadTotalTimeoutConstant == 0;
    }

    static Status io(kernel::Code code)
    {
        return code == ERROR_SUCCESS ? ERROR_SUCCESS : layerErrorFromKernel(code, KernelCall::Io);
    }

    // Ends a request as its kernel transfer ended; with mutex_ held. A read
    // keeps the bytes that came before a failure; the failure meets the next
    // request.
    Status finish(IoRequest& request, kernel::Transfer& transfer, kernel::Code code, DWORD count)
    {
        const bool read = request.kind() == IoRequest::Kind::Read;
        // A read that its time-outs ended has done what it was asked, with
        // the bytes that came; Wine reports the end of one that got none as
        // ERROR_TIMEOUT, Windows as success.
        if (read && code == timedOut)
            code = ERROR_SUCCESS;
        request.transfer([&](win::BYTE* at, DWORD room) {
            const DWORD moved = std::min(count, room);
            if (read && moved > 0)
                std::memcpy(at, transfer.bytes(), moved);
            return moved;
        });
        Status status =
            code == ERROR_SUCCESS ? ERROR_SUCCESS : layerErrorFromKernel(code, KernelCall::Io);
        if (status == gone)
            gone_ = gone;
        if (read && count > 0 && status == gone)
            status = ERROR_SUCCESS;
        request.end(status);
        return status;
    }

    // The thread of the port: waits for the ends of the kernel transfers and
    // ends their requests, in the order they started. Once the port closes it
    // stays until the kernel has ended every transfer.
    void run()
    {
        std::vector<kernel::Handle> handles;
        std::unique_lock lock(mutex_);
        while (!(stopping_ && pending_.empty())) {
            handles.assign({wake_});
            for (const Pending& p : pending_)
                handles.push_back(p.transfer->event());
            lock.unlock();
            kernel::waitForAny(handles);
            lock.lock();
            std::erase_if(pending_, [this](Pending& p) {
                DWORD count = 0;
                const kernel::Code code = p.transfer->result(port_, false, count);
                if (code == ERROR_IO_INCOMPLETE)
                    return false;
                finish(*p.request, *p.transfer, code, count);
                return true;
            });
        }
    }

    // With closeMutex_ held alone: no other call is on the port.
    void shutDown()
    {
        closed_ = true;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            for (const Pending& p : pending_)
                p.request->end(ERROR_OPERATION_ABORTED);
        }
        kernel::cancelAllIo(port_);
        if (thread_.joinable()) {
            kernel::setEvent(wake_);
            thread_.join();
        }
        kernel::closeHandle(port_);
        kernel::closeHandle(wake_);
        port_ = nullptr;
        wake_ = nullptr;
    }

    kernel::Handle port_;
    kernel::Handle wake_; // wakes the thread: a new transfer, or the close
    // Calls on the calling threads hold it shared; closing takes it alone.
    std::shared_mutex closeMutex_;
    bool closed_ = false;
    std::atomic<bool> dtr_{true};
    std::atomic<bool> rts_{true};

    std::mutex mutex_; // what follows
    win::COMMTIMEOUTS timeouts_{};
    std::vector<Pending> pending_;
    Status gone_ = ERROR_SUCCESS; // the adapter has gone: every later transfer fails with it
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

DWORD layerErrorFromKernel(DWORD code, KernelCall call)
{
    // Most codes are Windows codes already and pass as they are.
    return translateError(codeTable, code, call, code);
}

std::unique_ptr<SerialDevice> Win32Backend::openPort(const OpenRequest& request, Status& error)
{
    const auto number = parseComPortPath(request.path);
    if (!number) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    kernel::Code code = ERROR_SUCCESS;
    const kernel::Handle port = kernel::openPort(*number, code);
    if (port == nullptr) {
        error = layerErrorFromKernel(code, KernelCall::Open);
        return nullptr;
    }
    const kernel::Handle wake = kernel::makeEvent();
    if (wake == nullptr) {
        kernel::closeHandle(port);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    auto device = std::make_unique<Win32SerialDevice>(port, wake);
    device->prepare();
    error = ERROR_SUCCESS;
    return device;
}

} // namespace platform
