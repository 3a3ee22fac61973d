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
// to a fraction of a millisecond (on Windows with the timer resolution that
// the programs' start-up asks for).
constexpr auto CloseEnough = std::chrono::milliseconds(2);
// The way from the clock read that dates a tick to the handler's first
// statement: a call or two, some microseconds at most. The next tick is due
// one interval and this much after that read, so that a handler that reads
// the clock at each tick never finds less than the interval between two.
constexpr auto WayIntoHandler = std::chrono::microseconds(50);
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
    ++restarts_;
    timer_->stop();
    if (!enabled_ || interval_ == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    due_ = now + std::chrono::milliseconds(interval_);
    arm(now, due_); // the first tick always comes from the message loop
}

// Arms the Qt timer for what is left until due_, or ticks when due_ has come.
void TTimer::expired()
{
    if (!enabled_ || interval_ == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A Qt timer counts whole milliseconds: asked for less than one, it comes
    // straight back, so that last stretch is waited out here instead.
    if (due_ - now >= CloseEnough + std::chrono::milliseconds(1)) {
        arm(now, due_);
        return;
    }
    if (now < due_) {
        // The next tick's wait is armed in the time left before this one, so
        // the time that arming takes (on Windows a call to the window system,
        // under Wine often a millisecond or more) is not added to the period.
        // An arming that ran past the tick only makes the tick late; the Qt
        // timer then comes early for the next one and is armed once more.
        const auto tick = due_;
        arm(now, tick + std::chrono::milliseconds(interval_));
        waitUntil(tick);
    } else {
        // A late tick: the wait for the next one is armed before the handler
        // runs, so that a modal box opened by the handler keeps receiving
        // ticks.
        arm(now, now + std::chrono::milliseconds(interval_));
    }
    if (!messagesFirst())
        return;
    ++ticks_;
    if (!OnTimer) {
        tickedAt_ = std::chrono::steady_clock::now();
        due_ = tickedAt_ + std::chrono::milliseconds(interval_);
        return;
    }
    // The next tick is due one interval after this one, counted from the
    // moment the handler is called: read inside the handler guard, since the
    // way there takes time of its own.
    InvokeHandler([this] {
        tickedAt_ = std::chrono::steady_clock::now();
        due_ = tickedAt_ + std::chrono::milliseconds(interval_) + WayIntoHandler;
        OnTimer(this);
    });
}

// A tick comes after every message posted before it, as a timer message comes
// only when no posted message waits. The board test relies on it: it sends on
// one tick and checks on the next what the ports' messages brought. Where the
// system queues the timer's expiry among the posted messages (Qt on Windows),
// a tick overdue behind a long step would otherwise overtake the bytes that
// came in during that step.
// Their handlers may switch this timer off or set it anew: a tick no longer
// due is not given. One of them may open a modal loop (a prompt, an error
// box), in which this timer goes on ticking: a tick that ran there stood for
// the one that was due, and another now would come less than an interval
// after it.
bool TTimer::messagesFirst()
{
    const auto restarts = restarts_;
    const auto ticks = ticks_;
    DeliverPostedMessages();
    return restarts_ == restarts && ticks_ == ticks;
}

// Qt's timer counts whole milliseconds and wakes a little late: asked to come
// a little early, it leaves the rest to the short wait in expired(), and the
// lateness of one tick does not lengthen every period.
void TTimer::arm(std::chrono::steady_clock::time_point now,
                 std::chrono::steady_clock::time_point due)
{
    const auto wait = std::chrono::floor<std::chrono::milliseconds>(
        std::max(due - now - CloseEnough, std::chrono::steady_clock::duration::zero()));
    timer_->start(static_cast<int>(std::min<std::int64_t>(wait.count(), LongestWaitMs)));
}

// Waits on the spot until the given moment.
void TTimer::waitUntil(std::chrono::steady_clock::time_point until)
{
    auto now = std::chrono::steady_clock::now();
    // A sleep may end a little early where the system counts it in coarser
    // steps than the clock (Windows), or not sleep at all when asked for less
    // than a step (mingw-w64's sleeps count whole milliseconds): the clock
    // has the last word.
    while (now < until) {
        std::this_thread::sleep_for(until - now);
        now = std::chrono::steady_clock::now();
    }
}

void TTimer::Tick()
{
    if (!messagesFirst())
        return;
    ++ticks_;
    tickedAt_ = std::chrono::steady_clock::now();
    FireNotify(OnTimer, this);
}

} // namespace forms
