// The thread class that the serial reader stands on: made suspended, started
// once, asked to end, awaited.
#pragma once

#include "platform/win.h"

#include <atomic>
#include <thread>

namespace intercom {

class TThread {
public:
    // Suspended: nothing runs until Resume. The owner releases the object;
    // it never frees itself.
    TThread();
    // Asks the body to end and waits for it, if it still runs: a derived
    // class must do the same in its own destructor before its members go.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the body on a thread of its own, once. False when no thread
    // could be made.
    bool Resume();
    // Sets the terminate request; the body looks at it when it wakes.
    void Terminate();
    // Waits for the body to end (at once when it never started) and gives
    // its exit value.
    win::DWORD WaitFor();

    bool Terminated() const { return terminated_.load(); }

protected:
    virtual void Execute() = 0;
    // The exit value; set by the body before it ends.
    win::DWORD ReturnValue = 0;

private:
    std::thread thread_;
    std::atomic<bool> terminated_{false};
};

} // namespace intercom
