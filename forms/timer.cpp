#include "forms/timer.h"

#include "internal.h"

#include <QTimer>

#include <algorithm>
#include <thread>

namespace forms {

namespace {
// The longest piece that one Qt timer is asked to wait: far below what its
// int milliseconds hold.
constexpr std::int64_t LongestWaitMs = 3'600'000;
// The last stretch before a tick is waited out on the spot, which is precise
// to a fraction of a millisecond.
constexpr auto CloseEnough = std::chrono::milliseconds(2);
} // namespace

TTimer::TTimer(std::string name) : name_(std::move(name)), timer_(std::make_unique<QTimer>())
{
    timer_->setObjectName(QString::fromStdString(name_));
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(true);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] { expired(); });
    restart();
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    restart();
}

void TTimer::SetInterval(std::uint32_t milliseconds)
{
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    restart();
}

void TTimer::restart()
{
    timer_->stop();
    if (!enabled_ || interval_ == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    due_ = now + std::chrono::milliseconds(interval_);
    arm(now); // the first tick always comes from the message loop
}

// Arms the Qt timer for what is left until due_, or ticks when due_ has come.
void TTimer::expired()
{
    if (!enabled_ || interval_ == 0)
        return;
    auto now = std::chrono::steady_clock::now();
    if (now < due_) {
        if (due_ - now > CloseEnough) {
            arm(now);
            return;
        }
        // A sleep may end a little early where the system counts it in
        // coarser steps than the clock (Windows): the clock has the last word.
        do {
            std::this_thread::sleep_for(due_ - now);
            now = std::chrono::steady_clock::now();
        } while (now < due_);
    }
    // A tick comes after every message posted before it, as a timer message
    // comes only when no posted message waits. The board test relies on it:
    // it sends on one tick and checks on the next what the ports' messages
    // brought. Where the system queues the timer's expiry among the posted
    // messages (Qt on Windows), a tick overdue behind a long step would
    // otherwise overtake the bytes that came in during that step.
    DeliverPostedMessages();
    now = std::chrono::steady_clock::now();
    // The next tick is due one interval after this one, so a handler that
    // reads a clock at each tick never sees less than the interval between
    // two ticks. It is armed before the handler runs so that a modal box
    // opened by the handler keeps receiving ticks. Arming takes a system call
    // of varying length (on Windows a call to the window system), and so may
    // the way into the handler, so the interval counts from the moment the
    // handler is called, read inside the handler guard.
    due_ = now + std::chrono::milliseconds(interval_);
    arm(now);
    if (!OnTimer)
        return;
    InvokeHandler([this] {
        due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
        OnTimer(this);
    });
}

// Qt's timer counts whole milliseconds and wakes a little late: asked to come
// a little early, it leaves the rest to the short wait in expired(), and the
// lateness of one tick does not lengthen every period.
void TTimer::arm(std::chrono::steady_clock::time_point now)
{
    const auto wait = std::chrono::floor<std::chrono::milliseconds>(
        std::max(due_ - now - CloseEnough, std::chrono::steady_clock::duration::zero()));
    timer_->start(static_cast<int>(std::min<std::int64_t>(wait.count(), LongestWaitMs)));
}

void TTimer::Tick()
{
    FireNotify(OnTimer, this);
}

} // namespace forms
