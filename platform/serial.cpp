// The serial data calls: settings, time-outs and transfers, for every backend.
#include "handles.h"
#include "platform/port_engine.h"
#include "sync.h"

#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

using win::DWORD;

// The transfer that each OVERLAPPED record last started, so that
// GetOverlappedResult finds it. Entries go when their device is closed or
// when the record starts another transfer.
struct Transfer {
    // Only compared, never followed: the entry does not keep the device alive.
    const KernelObject* device;
    std::shared_ptr<IoRequest> request;
};

// One table for all devices, guarded by its mutex. The key is the address of the caller's record,
// so a record stands for one transfer at a time.
struct TransferTable {
    std::mutex mutex;
    std::unordered_map<const win::OVERLAPPED*, Transfer> transfers;
};

TransferTable& transferTable()
{
    static TransferTable instance;
    return instance;
}

void remember(const win::OVERLAPPED* record, const KernelObject* device,
              std::shared_ptr<IoRequest> request)
{
    auto& t = transferTable();
    std::lock_guard lock(t.mutex);
    // Replaces the entry of a reused record. The earlier request lives on for as long as someone
    // else still shares it.
    t.transfers[record] = {device, std::move(request)};
}

void forget(const win::OVERLAPPED* record)
{
    auto& t = transferTable();
    std::lock_guard lock(t.mutex);
    t.transfers.erase(record);
}

// Null when the record has no entry or its last transfer was started on another device. The caller
// gets its own share of the request, so it can wait without holding the table's lock and the entry
// may go meanwhile.
std::shared_ptr<IoRequest> find(const win::OVERLAPPED* record, const KernelObject* device)
{
    auto& t = transferTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.transfers.find(record);
    if (it == t.transfers.end() || it->second.device != device)
        return nullptr;
    return it->second.request;
}

// ReadFile and WriteFile alike.
win::BOOL startTransfer(win::HANDLE file, IoRequest::Kind kind, win::BYTE* buffer, DWORD length,
                        DWORD* transferred, win::OVERLAPPED* record)
{
    // Both modes build an IoRequest and hand it to the device's start(), which answers in one of
    // three ways: ERROR_IO_PENDING for a transfer under way, ERROR_SUCCESS for one that has ended
    // already, anything else for a refusal.
    const auto device = objectAs<SerialDevice>(file);
    if (!device)
        return win::FALSE;
    // Cleared before the checks below, so that a refused call does not leave an old count behind.
    if (transferred != nullptr)
        *transferred = 0;
    // A null buffer is accepted for a transfer of zero bytes.
    if (buffer == nullptr && length > 0)
        return finish(win::ERROR_INVALID_PARAMETER);

    // The device's mode decides, not the record: on a synchronous device a given record is ignored
    // and stays untouched.
    if (!device->overlappedIo) {
        // Synchronous: the call itself waits for the end of the transfer.
        auto request = std::make_shared<IoRequest>(kind, buffer, length, nullptr);
        const Status started = device->start(request);
        if (started != win::ERROR_IO_PENDING && started != win::ERROR_SUCCESS)
            return finish(started);
        request->wait();
        // The count is handed over before the status is looked at, so a transfer that ended in an
        // error still tells how many bytes it moved.
        if (transferred != nullptr)
            *transferred = request->done();
        return finish(request->status());
    }

    if (record == nullptr)
        return finish(win::ERROR_INVALID_PARAMETER);
    // Stays null when the record names no event; the end of the transfer is then learnt from
    // GetOverlappedResult.
    std::shared_ptr<KernelObject> event;
    if (record->hEvent != nullptr) {
        event = eventObject(record->hEvent);
        if (!event)
            return win::FALSE; // ERROR_INVALID_HANDLE is set
        // The event tells of this transfer only.
        setEventObject(*event, false);
    }
    // The request takes over the share of the event. It is not given the record, so the record's
    // fields are written only by this function and GetOverlappedResult.
    auto request = std::make_shared<IoRequest>(kind, buffer, length, std::move(event));
    record->Internal = win::STATUS_PENDING;
    record->InternalHigh = 0;
    // Must come before start(): once the transfer runs, another thread may ask for its result and
    // has to find this request, not the record's previous one.
    remember(record, device.get(), request);
    const Status started = device->start(request);
    if (started == win::ERROR_IO_PENDING)
        return finish(win::ERROR_IO_PENDING);
    if (started == win::ERROR_SUCCESS) {
        // Done already; GetOverlappedResult reports it all the same.
        record->Internal = request->status();
        record->InternalHigh = request->done();
        if (transferred != nullptr)
            *transferred = request->done();
        return finish(request->status());
    }
    // Refused: the record must not report an earlier transfer's outcome.
    forget(record);
    record->Internal = started;
    return finish(started);
}

} // namespace

// Entries hold a bare device address. Were they to outlast the device, a later one created at the
// same address would match them in find().
void forgetTransfersOf(const KernelObject* device)
{
    auto& t = transferTable();
    std::lock_guard lock(t.mutex);
    std::erase_if(t.transfers,
                  [device](const auto& entry) { return entry.second.device == device; });
}

Status validateLineFormat(const win::DCB& dcb)
{
    // 1.5 stop bits go only with 5 data bits, and 2 stop bits only with 6 to 8. So 5 data bits
    // with 1.5 stop bits pass, while 8 with 1.5 and 5 with 2 are refused.
    const bool ok = dcb.BaudRate > 0 && dcb.ByteSize >= 5 && dcb.ByteSize <= 8 &&
                    dcb.Parity <= win::SPACEPARITY && dcb.StopBits <= win::TWOSTOPBITS &&
                    (dcb.StopBits != win::ONE5STOPBITS || dcb.ByteSize == 5) &&
                    (dcb.StopBits != win::TWOSTOPBITS || dcb.ByteSize != 5);
    return ok ? win::ERROR_SUCCESS : win::ERROR_INVALID_PARAMETER;
}

// Devices that only drive the modem lines.
Status SerialDevice::setupComm(DWORD, DWORD)
{
    // The data calls have these defaults so that a device without data transfer need not define
    // them; one that carries data overrides them.
    return win::ERROR_NOT_SUPPORTED;
}

Status SerialDevice::getTimeouts(win::COMMTIMEOUTS&)
{
    return win::ERROR_NOT_SUPPORTED;
}

Status SerialDevice::setTimeouts(const win::COMMTIMEOUTS&)
{
    return win::ERROR_NOT_SUPPORTED;
}

Status SerialDevice::getState(win::DCB&)
{
    return win::ERROR_NOT_SUPPORTED;
}

Status SerialDevice::setState(const win::DCB&)
{
    return win::ERROR_NOT_SUPPORTED;
}

Status SerialDevice::start(std::shared_ptr<IoRequest>)
{
    return win::ERROR_NOT_SUPPORTED;
}

// Nothing to do here, as the default start() accepts no request that could be cancelled.
void SerialDevice::cancel(std::thread::id) {}

} // namespace platform

namespace win {

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    return platform::finish(device->setupComm(dwInQueue, dwOutQueue));
}

BOOL GetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpCommTimeouts == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    return platform::finish(device->getTimeouts(*lpCommTimeouts));
}

BOOL SetCommTimeouts(HANDLE hFile, const COMMTIMEOUTS* lpCommTimeouts)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpCommTimeouts == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    return platform::finish(device->setTimeouts(*lpCommTimeouts));
}

BOOL GetCommState(HANDLE hFile, DCB* lpDCB)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpDCB == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    // The device fills a local copy, so the caller's structure stays unchanged when the call
    // fails.
    DCB dcb{};
    const platform::Status status = device->getState(dcb);
    if (status == ERROR_SUCCESS) {
        // Set here for every backend, whatever the device left in the field.
        dcb.DCBlength = sizeof(DCB);
        *lpDCB = dcb;
    }
    return platform::finish(status);
}

BOOL SetCommState(HANDLE hFile, const DCB* lpDCB)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpDCB == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    return platform::finish(device->setState(*lpDCB));
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped)
{
    return platform::startTransfer(hFile, platform::IoRequest::Kind::Read,
                                   static_cast<BYTE*>(lpBuffer), nNumberOfBytesToRead,
                                   lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped)
{
    // A write only ever reads from its buffer.
    return platform::startTransfer(hFile, platform::IoRequest::Kind::Write,
                                   static_cast<BYTE*>(const_cast<void*>(lpBuffer)),
                                   nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

BOOL GetOverlappedResult(HANDLE hFile, OVERLAPPED* lpOverlapped, DWORD* lpNumberOfBytesTransferred,
                         BOOL bWait)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    if (lpOverlapped == nullptr)
        return platform::finish(ERROR_INVALID_PARAMETER);
    // A record whose last start was refused has no entry any more and ends here too, as does one
    // whose device entries have been forgotten.
    const auto request = platform::find(lpOverlapped, device.get());
    if (!request)
        return platform::finish(ERROR_INVALID_PARAMETER);
    if (!request->ended()) {
        // The record and the caller's count are left alone while the transfer is still running.
        if (!bWait)
            return platform::finish(ERROR_IO_INCOMPLETE);
        // Waits on this thread's own share of the request, with the table unlocked, so other
        // threads can start and look up transfers meanwhile.
        request->wait();
    }
    const platform::Status status = request->status();
    const DWORD done = request->done();
    // For a transfer that was pending, this is where its outcome reaches the record. The table
    // entry stays, so asking again gives the same answer until the record is reused or the
    // device's entries are forgotten.
    lpOverlapped->Internal = status;
    lpOverlapped->InternalHigh = done;
    if (lpNumberOfBytesTransferred != nullptr)
        *lpNumberOfBytesTransferred = done;
    // The call takes on the transfer's own status: a failed transfer makes it fail, though the
    // count above has been delivered.
    return platform::finish(status);
}

BOOL CancelIo(HANDLE hFile)
{
    const auto device = platform::objectAs<platform::SerialDevice>(hFile);
    if (!device)
        return FALSE;
    // As on Windows, the call is about the transfers of the calling thread, so the device is told
    // which thread that is.
    device->cancel(std::this_thread::get_id());
    // Success does not depend on whether there was anything to cancel. How each transfer ended is
    // still to be read from GetOverlappedResult.
    return platform::finish(ERROR_SUCCESS);
}

} // namespace win
