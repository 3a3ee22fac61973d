// Real serial devices on Windows: a COM name becomes a kernel32 handle, and
// every call on the port goes to the kernel's serial driver. The kernel keeps
// the port's settings and time-outs and does the transfers; this side only
// turns the ends of the kernel's transfers into the ends of the layer's
// requests. What the kernel answers reaches the caller as it answered it: its
// codes (GetLastError right after the call), its counts, its settings.
#include "platform/win32_backend.h"

#include "kernel.h"
#include "platform/port_engine.h"
#include "platform/real_ports.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

using win::ERROR_FILE_NOT_FOUND;
using win::ERROR_INVALID_HANDLE;
using win::ERROR_IO_INCOMPLETE;
using win::ERROR_IO_PENDING;
using win::ERROR_NOT_ENOUGH_MEMORY;
using win::ERROR_SUCCESS;

// Pending transfers a port takes at once: one waiting slot each, beside the
// wake-up, in one wait of at most 64 handles.
constexpr std::size_t maxPending = 63;

constexpr DWORD modemBits = win::MS_CTS_ON | win::MS_DSR_ON | win::MS_RING_ON | win::MS_RLSD_ON;

// One open port. Transfers start on the calling thread, and a thread of the
// port's own waits for their ends; CancelIo ends a thread's transfers as the
// kernel ends them, each on its own. Closing the handle ends the transfers,
// waits until the kernel has let go of their buffers and closes the port, so
// it is free for the next open even while another thread still holds the
// device for a moment.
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

    Status escape(DWORD function) override
    {
        return onOpenPort([&](kernel::Handle port) { return kernel::escape(port, function); });
    }

    ModemStatusRead modemStatus() override
    {
        std::shared_lock lock(closeMutex_);
        if (closed_)
            return {std::nullopt, ERROR_INVALID_HANDLE};
        DWORD bits = 0;
        if (const kernel::Code code = kernel::modemStatus(port_, bits); code != ERROR_SUCCESS)
            return {std::nullopt, code};
        return {bits & modemBits, ERROR_SUCCESS};
    }

    Status setupComm(DWORD inQueue, DWORD outQueue) override
    {
        return onOpenPort(
            [&](kernel::Handle port) { return kernel::setupComm(port, inQueue, outQueue); });
    }

    Status getTimeouts(win::COMMTIMEOUTS& timeouts) override
    {
        return onOpenPort([&](kernel::Handle port) { return kernel::getTimeouts(port, timeouts); });
    }

    Status setTimeouts(const win::COMMTIMEOUTS& timeouts) override
    {
        return onOpenPort([&](kernel::Handle port) { return kernel::setTimeouts(port, timeouts); });
    }

    Status getState(win::DCB& dcb) override
    {
        return onOpenPort([&](kernel::Handle port) { return kernel::getState(port, dcb); });
    }

    Status setState(const win::DCB& dcb) override
    {
        return onOpenPort([&](kernel::Handle port) { return kernel::setState(port, dcb); });
    }

    Status start(std::shared_ptr<IoRequest> request) override
    {
        std::shared_lock closeLock(closeMutex_);
        if (closed_)
            return ERROR_INVALID_HANDLE;
        std::lock_guard lock(mutex_);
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
        if (code != ERROR_SUCCESS)
            return code;
        // Done at once (the bytes were there, or the time-outs said so).
        DWORD count = 0;
        const kernel::Code outcome = transfer->result(port_, false, count);
        finish(*request, *transfer, outcome, count);
        return outcome;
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
    // A call on the port, held off its close while it runs; on a port
    // already closed, the error a closed handle gives.
    template <typename Call> Status onOpenPort(Call call)
    {
        std::shared_lock lock(closeMutex_);
        return closed_ ? ERROR_INVALID_HANDLE : call(port_);
    }

    struct Pending {
        std::shared_ptr<IoRequest> request;
        std::unique_ptr<kernel::Transfer> transfer;
    };

    // Ends a request as its kernel transfer ended, with the kernel's code and
    // count; with mutex_ held.
    static void finish(IoRequest& request, kernel::Transfer& transfer, kernel::Code code,
                       DWORD count)
    {
        const bool read = request.kind() == IoRequest::Kind::Read;
        request.transfer([&](win::BYTE* at, DWORD room) {
            const DWORD moved = std::min(count, room);
            if (read && moved > 0)
                std::memcpy(at, transfer.bytes(), moved);
            return moved;
        });
        request.end(code);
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
                p.request->end(win::ERROR_OPERATION_ABORTED);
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

    std::mutex mutex_; // what follows
    std::vector<Pending> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace

std::unique_ptr<SerialDevice> Win32Backend::openPort(const OpenRequest& request, Status& error)
{
    const auto number = parseComPortPath(request.path);
    if (!number) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    const kernel::Handle port = kernel::openPort(*number, error);
    if (port == nullptr)
        return nullptr;
    const kernel::Handle wake = kernel::makeEvent();
    if (wake == nullptr) {
        kernel::closeHandle(port);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    error = ERROR_SUCCESS;
    return std::make_unique<Win32SerialDevice>(port, wake);
}

std::unique_ptr<Backend> makeRealPortsBackend()
{
    return std::make_unique<Win32Backend>();
}

} // namespace platform
