// Transfers on a serial port, and the worker that carries them out.
//
// A transfer (an IoRequest) is made by ReadFile or WriteFile and handed to the
// device. Each device that moves data keeps one PortEngine: a thread of its
// own that serves the transfers one after the other in the order they came,
// reads and writes side by side, and sleeps (on the port, where the device
// has a descriptor to watch, and on a wake-up from other threads) until bytes
// come, room comes, or a time-out is due. It spins never: an idle open port
// costs no CPU time. What a backend adds is the device itself, through
// PortHooks.
#pragma once

#include "platform/backend.h"
#include "platform/port_wait.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace platform {

class Waker;

class IoRequest {
public:
    enum class Kind { Read, Write };

    // buffer: where a read puts its bytes, or the bytes a write sends; the
    // caller keeps it alive until the request has ended. event: the event of
    // the OVERLAPPED record, signalled when the request ends (may be null).
    IoRequest(Kind kind, win::BYTE* buffer, DWORD length, std::shared_ptr<KernelObject> event);
    IoRequest(const IoRequest&) = delete;
    IoRequest& operator=(const IoRequest&) = delete;

    Kind kind() const { return kind_; }
    DWORD length() const { return length_; }
    std::thread::id issuer() const { return issuer_; }

    // Device side. Calls move(position, room) with the request's lock held
    // unless the request has ended, and counts what it moved; returns false
    // when the request had ended (the buffer is no longer the device's to
    // touch). For a write the position points at the bytes still to send.
    template <class Move> bool transfer(Move move)
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        done_ += move(buffer_ + done_, length_ - done_);
        return true;
    }

    // Ends the request with a status; the first end wins. Signals the event
    // after the outcome is in place, so a thread woken by it finds it ended.
    bool end(Status status);

    bool ended() const;
    DWORD done() const;
    Status status() const;
    // Until the request has ended.
    void wait() const;

private:
    const Kind kind_;
    win::BYTE* buffer_;
    const DWORD length_;
    const std::thread::id issuer_;
    const std::shared_ptr<KernelObject> event_;
    mutable std::mutex mutex_;
    mutable std::condition_variable endedChanged_;
    bool ended_ = false;
    DWORD done_ = 0;
    Status status_ = win::ERROR_IO_PENDING;
};

// What a PortEngine needs of its device. Called on the engine's thread only,
// one call at a time.
class PortHooks {
public:
    virtual ~PortHooks() = default;

    // The descriptor to wait on for bytes and room (a POSIX file
    // descriptor), or -1 for none: the engine then wakes for what
    // nextArrival() tells and when a sender calls wake().
    virtual int pollDescriptor() const { return -1; }

    // What the last wait saw on the descriptor.
    using Readiness = platform::Readiness;

    struct Received {
        DWORD count = 0;
        Status error = win::ERROR_SUCCESS; // the port has failed; a read cannot go on
        Clock::time_point lastArrival{};   // when the last byte taken arrived
    };
    // Where a read stands: a line that knows when its bytes arrived takes
    // every byte that was there when the read began, and after that stops
    // before a byte that came more than the interval after the one before,
    // however late it is asked.
    struct ReadWindow {
        Clock::time_point started;
        std::optional<Clock::time_point> lastByte;
        std::optional<Clock::duration> interval;
    };
    // Takes up to room bytes that have arrived. Never blocks.
    virtual Received receive(win::BYTE* into, DWORD room, const ReadWindow& window,
                             Readiness seen) = 0;

    // When the next byte arrives, if the device knows it ahead.
    virtual std::optional<Clock::time_point> nextArrival() { return std::nullopt; }

    struct Sent {
        DWORD count = 0;
        Status error = win::ERROR_SUCCESS;
        Clock::time_point doneAt{}; // when the bytes handed over have left the port
    };
    // Hands over as many of the bytes as the port takes now. Never blocks.
    virtual Sent transmit(const win::BYTE* from, DWORD count, Readiness seen) = 0;
};

class PortEngine {
public:
    explicit PortEngine(PortHooks& hooks);
    ~PortEngine(); // closes
    PortEngine(const PortEngine&) = delete;
    PortEngine& operator=(const PortEngine&) = delete;

    void setTimeouts(const win::COMMTIMEOUTS& timeouts);
    win::COMMTIMEOUTS timeouts() const;

    // ERROR_IO_PENDING when the request was taken; ERROR_SUCCESS when a
    // read ended at once (bytes enough had arrived); the code that refused
    // it otherwise (the port has gone, or the engine is closed).
    Status start(std::shared_ptr<IoRequest> request);

    // Ends the requests that a thread started with ERROR_OPERATION_ABORTED.
    void cancel(std::thread::id issuer);

    // Ends every request with ERROR_OPERATION_ABORTED and stops the thread.
    // Later requests are refused with ERROR_INVALID_HANDLE. The hooks are not
    // called again once this returns.
    void close();

    // Something the engine waits for may have changed (a simulated line got
    // new bytes). Any thread, any time while the engine exists.
    void wake();

private:
    struct Active {
        std::shared_ptr<IoRequest> request;
        win::COMMTIMEOUTS timeouts;
        Clock::time_point started;
        std::optional<Clock::time_point> lastByte;
        std::optional<Clock::time_point> sentAt; // every byte handed over; leaves then
    };

    void run();
    // Serves a read on the calling thread; true when it has ended.
    bool readAtOnce(Active& read);
    // Both return true when the request at the front has ended.
    bool serviceRead(Active& read, PortHooks::Readiness& seen, bool& wantIn,
                     std::optional<Clock::time_point>& deadline);
    bool serviceWrite(Active& write, PortHooks::Readiness& seen, bool& wantOut,
                      std::optional<Clock::time_point>& deadline);
    void fail(Status error);

    PortHooks& hooks_;
    mutable std::mutex mutex_;
    win::COMMTIMEOUTS timeouts_{};
    std::deque<Active> reads_;
    std::deque<Active> writes_;
    Status gone_ = win::ERROR_SUCCESS; // the port failed: every later request fails with it
    bool closing_ = false;
    // The thread is waiting for input on the port (or about to): a new read
    // needs no wake-up until its first byte.
    bool listening_ = false;
    std::unique_ptr<Waker> ownWaker_;
    std::atomic<Waker*> waker_{nullptr}; // for wake() from any thread
    std::thread thread_;
};

} // namespace platform
