// The window timer.
#pragma once

#include "forms/controls.h"

#include <chrono>
#include <cstdint>

class QTimer;

namespace forms {

// Ticks every Interval milliseconds while Enabled, through the message loop
// (so also inside a modal box). Interval 0 never ticks. A tick never comes
// early: the next one is due Interval after the previous tick began, so a
// handler that reads a clock at each tick sees at least the interval between
// two ticks, and a handler that takes a while does not lengthen the period
// (a tick overdue when its handler returns comes at once). Intervals beyond
// what one Qt timer holds are waited out in pieces, never wrapped into a
// short one.
class TTimer : public TObject {
public:
    explicit TTimer(std::string name);
    ~TTimer() override;

    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_; }
    void SetInterval(std::uint32_t milliseconds);
    std::uint32_t Interval() const { return interval_; }

    // Runs one tick now, as the message loop would: under the handler guard.
    void Tick();

    TNotifyEvent OnTimer;

private:
    void restart();
    void expired();
    void arm(std::chrono::steady_clock::time_point now, std::chrono::steady_clock::time_point due);
    static void waitUntil(std::chrono::steady_clock::time_point until);
    std::string name_;
    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    std::chrono::steady_clock::time_point due_;
    std::uint64_t restarts_ = 0; // switched on or off, or its interval set
    std::unique_ptr<QTimer> timer_;
};

} // namespace forms
