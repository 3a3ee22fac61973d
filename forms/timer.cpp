#include "forms/timer.h"

#include <QTimer>

#include <algorithm>

namespace forms {

namespace {
// The longest piece that one Qt timer is asked to wait: far below what its
// int milliseconds hold.
constexpr std::int64_t LongestWaitMs = 3'600'000;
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
    due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_);
    expired();
}

// Arms the Qt timer for what is left until due_, or ticks when due_ has come.
void TTimer::expired()
{
    if (!enabled_ || interval_ == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now < due_) {
        // Rounded up: Qt's timer may come a little late, never early, and a
        // tick that comes before due_ is simply put off again.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count();
        timer_->start(static_cast<int>(std::min<std::int64_t>(left, LongestWaitMs)));
        return;
    }
    // The next tick is due one interval after this one, so a handler that
    // reads a clock at each tick never sees less than the interval between
    // two ticks. It is armed before the handler runs so that a modal box
    // opened by the handler keeps receiving ticks.
    due_ = now + std::chrono::milliseconds(interval_);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - now).count();
    timer_->start(static_cast<int>(std::min<std::int64_t>(left, LongestWaitMs)));
    Tick();
}

void TTimer::Tick()
{
    FireNotify(OnTimer, this);
}

} // namespace forms
