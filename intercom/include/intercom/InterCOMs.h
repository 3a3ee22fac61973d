// The serial port component of the board test.
//
// TInterCOM owns one COM port opened for overlapped I/O, always 7 data bits,
// even parity, one stop bit at the baud rate its caller asks for. Its reader,
// TReadThread, waits for bytes on a thread of its own, adds them to a buffer
// it shares with the GUI thread under a mutex, and posts WM_INTERCOM to the
// component's notification window. On the GUI thread the component hands the
// bytes to OnReadCOM, all that is pending at once or cut into lines at
// Terminator, and a read failure to OnErrorCom. Writes are synchronous on the
// caller's thread.
//
// Everything but the reader's body runs on the GUI thread. Either side holds
// the mutex only for one append, cut or take, never while an event runs; the
// reader never waits for the GUI thread, so Close can wait for the reader.
#pragma once

#include "forms/controls.h"
#include "forms/messages.h"
#include "intercom/Thread.h"
#include "platform/win.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace intercom {

using win::DWORD;
using win::HANDLE;

inline constexpr forms::UINT WM_INTERCOM = forms::WM_USER + 192;

// A window message as its handler gets it.
struct TMessage {
    forms::UINT Msg;
    forms::WPARAM WParam;
    forms::LPARAM LParam;
    std::intptr_t Result;
};

// Received bytes: a counted string that may hold bytes of value 0.
using TReadComProc = std::function<void(const std::string& Data)>;
// The Windows error code of a failed read.
using TErrorComProc = std::function<void(DWORD ErrorCode)>;

class TInterCOM;

class TReadThread : public TThread {
public:
    // Suspended; makes StopEvent (manual reset, not signalled) and
    // DataMutex (not owned).
    TReadThread();
    // Ends the body if it still runs, then closes StopEvent, DataMutex and
    // the events of both overlapped records.
    ~TReadThread() override;

    // Moves a completed read into ReceivedData and notifies the component.
    void CollectChunk();
    // Sets the terminate request, then signals StopEvent: a reader woken by
    // the event always finds the request set.
    void Stop();

    TInterCOM* Component = nullptr;
    HANDLE StopEvent = nullptr;
    win::OVERLAPPED ReadOverlapped{};
    win::OVERLAPPED WriteOverlapped{}; // used by TInterCOM::Write only
    // A count byte, then room for the 255 bytes of one read.
    std::array<char, 256> Chunk{};
    DWORD ChunkLength = 0;
    std::string ReceivedData; // guarded by DataMutex
    HANDLE DataMutex = nullptr;

protected:
    void Execute() override;

private:
    // Cancels the read still outstanding on Chunk and waits for its end, so
    // that nothing is written into this object once the body has ended.
    void endOutstandingRead();
};

class TInterCOM : public forms::TObject {
public:
    // LineMode True, Terminator 13; opens nothing. The owner releases the
    // component at its own end; the component keeps nothing of it.
    explicit TInterCOM(forms::TObject* AOwner);
    // Closes when active; queued notifications die with the window.
    ~TInterCOM() override;
    TInterCOM(const TInterCOM&) = delete;
    TInterCOM& operator=(const TInterCOM&) = delete;

    // Opens "\\.\COM" + PortNumber at BaudRate, 7E1, and starts the reader.
    // An active component is closed first. False when the port does not
    // open; nothing is reported then.
    bool Open(int PortNumber, int BaudRate);
    // Stops and releases the reader and closes the port. Nothing when not
    // active.
    void Close();
    // Sends all of Data and returns the count the completed transfer reports;
    // 0 when not active. A transfer still held back after WriteTimeout is
    // cancelled, and the count sent by then is returned.
    DWORD Write(const std::string& Data);

    bool bActive() const { return active_; }

    // The handler of WM_INTERCOM, on the GUI thread.
    void WMInterCom(TMessage& Message);

    forms::HWND Handle() const { return notifyWindow_; }

    static constexpr DWORD WriteTimeout = 5000; // milliseconds

    HANDLE ComHandle = win::INVALID_HANDLE_VALUE;
    win::DCB PortDcb{};
    std::unique_ptr<TReadThread> ReadThread;
    TReadComProc OnReadCOM;
    TErrorComProc OnErrorCom;
    bool LineMode = true;
    char Terminator = 13;

private:
    friend class TReadThread;
    // Posts WM_INTERCOM from the reader and counts it as queued.
    void notify(forms::WPARAM wParam);
    void dispatch(forms::UINT message, forms::WPARAM wParam, forms::LPARAM lParam);
    void deliverLines(TReadThread& reader, std::uint64_t opening);
    void deliverAll(TReadThread& reader);

    bool active_ = false;
    std::unique_ptr<forms::TMessageWindow> window_;
    forms::HWND notifyWindow_ = nullptr;
    // Notifications posted and not yet handled, and how many of those
    // belong to readers that Close has released: they are dropped as they
    // come, oldest first, so none reaches a released reader or speaks for an
    // opening that has ended.
    std::atomic<long> queuedNotifications_{0};
    long staleNotifications_ = 0;
    std::uint64_t opening_ = 0; // counts Opens, so a handler that reopens ends a delivery
};

} // namespace intercom
