// The window timer.
#pragma once

#include "forms/controls.h"

#include <chrono>
#include <cstdint>

class QTimer;

namespace forms {

// Ticks every Interval milliseconds while Enabled, through the message loop
// (so also inside a modal box). Interval 0 never ticks. A tick never comes
// early: the next one is due Interval (and the few microseconds of the way
// into the handler) after the moment the previous tick's handler was called,
// so a handler that reads a clock at each tick sees at least the interval
// between two ticks (unless the system held the thread up on its way into
// the handler), and a handler that takes a while does not lengthen the
// period (a tick overdue when its handler returns comes at once). Before a
// tick, the messages posted before it are delivered, as the message loop
// delivers them; a tick that one of their handlers' modal loops ran stands
// for the one that was due. Intervals beyond what one Qt timer holds are
// waited out in pieces, never wrapped into a short one.
class TTimer : public TObject {
public:
    explicit TTimer(std::string name);
    ~TTimer() override;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(std::uint32_t milliseconds);
    std::uint32_t Interval() const { return interval_; }

    // Runs one tick now, as the message loop would: the messages posted
    // before it first, then the handler under the handler guard.
    void Tick();

    // The moment the latest tick's handler was called, as the timer read it
    // just before the call; read in a handler, it dates that handler's tick.
    // The message loop's next tick is due Interval after its latest one.
    std::chrono::steady_clock::time_point TickedAt() const { return tickedAt_; }

    TNotifyEvent OnTimer;

private:
    void restart();
    void expired();
    bool messagesFirst();
    void arm(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due);
    static void waitUntil(std::chrono::steady_clock::time_point until);
    std::string name_;
    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    std::chrono::steady_clock::time_point due_;
    std::chrono::steady_clock::time_point tickedAt_;
    std::uint64_t restarts_ = 0; // switched on or off, or its interval set
    std::uint64_t ticks_ = 0;
    std::unique_ptr<QTimer> timer_;
};

} // namespace forms
