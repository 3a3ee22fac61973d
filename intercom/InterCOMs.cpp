#include "intercom/InterCOMs.h"

#include <exception>

namespace intercom {

namespace {

using namespace win;

// The port format of the board test's loopback traffic.
constexpr BYTE ComByteSize = 7;
constexpr BYTE ComParity = EVENPARITY;
constexpr BYTE ComStopBits = ONESTOPBIT;
constexpr DWORD InQueueSize = 1026;
constexpr DWORD OutQueueSize = 255;
// A read ends this long after a byte without another: shortly after a burst.
constexpr DWORD ReadInterval = 5;
constexpr DWORD ChunkSize = 255;

bool Owns(DWORD waited)
{
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED_0;
}

} // namespace

// TReadThread ----------------------------------------------------------------

TReadThread::TReadThread()
    : StopEvent(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      DataMutex(CreateMutexA(nullptr, FALSE, nullptr))
{
}

TReadThread::~TReadThread()
{
    Stop();
    WaitFor();
    CloseHandle(StopEvent);
    CloseHandle(DataMutex);
    CloseHandle(ReadOverlapped.hEvent);
    CloseHandle(WriteOverlapped.hEvent);
}

void TReadThread::Stop()
{
    Terminate();
    SetEvent(StopEvent);
}

void TReadThread::Execute()
{
    for (;;) {
        // Under a flood every read may end at once and the wait below is
        // never reached: the terminate request is looked at here as well.
        if (Terminated())
            return;
        if (ReadFile(Component->ComHandle, &Chunk[1], ChunkSize, &ChunkLength, &ReadOverlapped)) {
            CollectChunk();
            continue;
        }
        DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            const HANDLE events[2] = {ReadOverlapped.hEvent, StopEvent};
            const DWORD woken = WaitForMultipleObjects(2, events, FALSE, INFINITE);
            if (Terminated()) {
                endOutstandingRead();
                return;
            }
            if (woken != WAIT_FAILED) {
                CollectChunk();
                continue;
            }
            // Without its events the reader could only spin; it ends as a
            // failed read does.
            error = GetLastError();
            endOutstandingRead();
        }
        ReturnValue = error;
        Component->notify(error);
        return;
    }
}

void TReadThread::endOutstandingRead()
{
    CancelIo(Component->ComHandle);
    DWORD ignored = 0;
    GetOverlappedResult(Component->ComHandle, &ReadOverlapped, &ignored, TRUE);
}

void TReadThread::CollectChunk()
{
    if (!GetOverlappedResult(Component->ComHandle, &ReadOverlapped, &ChunkLength, FALSE))
        return;
    Chunk[0] = static_cast<char>(ChunkLength);
    if (!Owns(WaitForSingleObject(DataMutex, INFINITE)))
        return;
    try {
        ReceivedData.append(&Chunk[1], ChunkLength);
    } catch (const std::exception&) {
        // Out of memory: the chunk is lost, the mutex is not.
    }
    ReleaseMutex(DataMutex);
    Component->notify(0);
}

// TInterCOM ------------------------------------------------------------------

TInterCOM::TInterCOM(forms::TObject* /*AOwner*/) {}

TInterCOM::~TInterCOM()
{
    if (active_)
        Close();
}

bool TInterCOM::Open(int PortNumber, int BaudRate)
{
    if (active_)
        Close();

    const std::string name = "\\\\.\\COM" + std::to_string(PortNumber);
    ComHandle = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    if (ComHandle == INVALID_HANDLE_VALUE)
        return false;

    // The set-up calls may fail (a pseudo-terminal keeps 8N1): the port then
    // runs with what its driver took.
    SetupComm(ComHandle, InQueueSize, OutQueueSize);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = ReadInterval;
    SetCommTimeouts(ComHandle, &timeouts);
    GetCommState(ComHandle, &PortDcb);
    PortDcb.BaudRate = static_cast<DWORD>(BaudRate);
    PortDcb.ByteSize = ComByteSize;
    PortDcb.Parity = ComParity;
    PortDcb.StopBits = ComStopBits;
    SetCommState(ComHandle, &PortDcb);

    if (!window_) {
        window_ = std::make_unique<forms::TMessageWindow>(
            [this](forms::UINT message, forms::WPARAM wParam, forms::LPARAM lParam) {
                dispatch(message, wParam, lParam);
            });
        notifyWindow_ = window_->Handle();
    }

    ReadThread = std::make_unique<TReadThread>();
    ReadThread->Component = this;
    ReadThread->WriteOverlapped = {};
    ReadThread->WriteOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ReadThread->ReadOverlapped = {};
    ReadThread->ReadOverlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

    ++opening_;
    if (!ReadThread->Resume()) {
        // No thread to be had: the port is of no use without its reader.
        ReadThread.reset();
        CloseHandle(ComHandle);
        ComHandle = INVALID_HANDLE_VALUE;
        return false;
    }
    active_ = true;
    return true;
}

void TInterCOM::Close()
{
    if (!active_)
        return;
    active_ = false;
    ReadThread->Stop();
    ReadThread->WaitFor();
    ReadThread.reset();
    CloseHandle(ComHandle);
    ComHandle = INVALID_HANDLE_VALUE;
    // The reader has ended: whatever it posted is queued now, and stale.
    staleNotifications_ = queuedNotifications_.load();
}

DWORD TInterCOM::Write(const std::string& Data)
{
    if (!active_)
        return 0;
    OVERLAPPED& record = ReadThread->WriteOverlapped;
    DWORD count = 0;
    if (WriteFile(ComHandle, Data.data(), static_cast<DWORD>(Data.size()), &count, &record))
        return count;
    // Refused at once (the port has gone): there is no transfer to wait for.
    if (GetLastError() != ERROR_IO_PENDING)
        return 0;
    // A transfer held back for ever (flow control, a port that takes no
    // more) must not hang the operator's window.
    if (record.hEvent != nullptr &&
        WaitForSingleObject(record.hEvent, WriteTimeout) == WAIT_TIMEOUT)
        CancelIo(ComHandle);
    count = 0;
    GetOverlappedResult(ComHandle, &record, &count, TRUE);
    return count;
}

void TInterCOM::notify(forms::WPARAM wParam)
{
    ++queuedNotifications_;
    if (!forms::PostMessageA(notifyWindow_, WM_INTERCOM, wParam, 0))
        --queuedNotifications_;
}

void TInterCOM::dispatch(forms::UINT message, forms::WPARAM wParam, forms::LPARAM lParam)
{
    if (message != WM_INTERCOM)
        return;
    --queuedNotifications_;
    if (staleNotifications_ > 0) {
        --staleNotifications_;
        return;
    }
    TMessage m{message, wParam, lParam, 0};
    // An exception from an event ends this notification and shows in the
    // standard error box, as from any other handler.
    forms::InvokeHandler([&] { WMInterCom(m); });
}

void TInterCOM::WMInterCom(TMessage& Message)
{
    // Closed: nothing to deliver, and no reader to touch.
    if (!ReadThread)
        return;
    if (Message.WParam != 0) {
        if (OnErrorCom)
            OnErrorCom(static_cast<DWORD>(Message.WParam));
        return;
    }
    if (LineMode)
        deliverLines(*ReadThread, opening_);
    else
        deliverAll(*ReadThread);
}

void TInterCOM::deliverLines(TReadThread& reader, std::uint64_t opening)
{
    for (;;) {
        if (!Owns(WaitForSingleObject(reader.DataMutex, INFINITE)))
            return;
        const auto at = reader.ReceivedData.find(Terminator);
        if (at == std::string::npos) {
            ReleaseMutex(reader.DataMutex);
            return;
        }
        std::string line = reader.ReceivedData.substr(0, at);
        reader.ReceivedData.erase(0, at + 1);
        ReleaseMutex(reader.DataMutex);
        if (OnReadCOM)
            OnReadCOM(line);
        // The event may have closed or reopened the port: this reader's
        // lines are no longer to be delivered.
        if (opening_ != opening || !active_)
            return;
    }
}

void TInterCOM::deliverAll(TReadThread& reader)
{
    std::string data;
    if (!Owns(WaitForSingleObject(reader.DataMutex, INFINITE)))
        return;
    data.swap(reader.ReceivedData);
    ReleaseMutex(reader.DataMutex);
    if (!data.empty() && OnReadCOM)
        OnReadCOM(data);
}

} // namespace intercom
