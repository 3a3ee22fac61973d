// The engine's sleep on Windows: a kernel event that other threads set, and a
// waitable timer for the deadline. The ports of this system's backend run
// without the engine, so no port is ever watched here; the simulated bench's
// ports are, and they need only the wake-up and the deadline.
#include "waker.h"

#include <algorithm>
#include <chrono>

// After our own headers: windows.h makes macros of names that win.h declares.
#include <windows.h>

namespace platform {

namespace {

// A timer that keeps to the millisecond, where the system has one (Windows 10
// 1803 and later); the default timer rounds a 5 ms read interval up to the
// next clock tick of 15.6 ms.
constexpr DWORD highResolutionTimer = 0x00000002; // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION

class EventWaker final : public Waker {
public:
    EventWaker(HANDLE event, HANDLE timer) : event_(event), timer_(timer) {}
    ~EventWaker() override
    {
        ::CloseHandle(timer_);
        ::CloseHandle(event_);
    }
    EventWaker(const EventWaker&) = delete;
    EventWaker& operator=(const EventWaker&) = delete;

    void wake() override { ::SetEvent(event_); }

    Readiness sleep(const Watch&, std::optional<Clock::time_point> deadline) override
    {
        if (!deadline) {
            ::WaitForSingleObject(event_, INFINITE);
            return {};
        }
        using namespace std::chrono;
        const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
        // Due times count in units of 100 ns; negative means "from now". Rounded
        // up, so the thread never wakes before the deadline.
        LARGE_INTEGER due{};
        due.QuadPart =
            -std::max<LONGLONG>(1, (duration_cast<nanoseconds>(left).count() + 99) / 100);
        if (::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
            const HANDLE both[2] = {event_, timer_};
            ::WaitForMultipleObjects(2, both, FALSE, INFINITE);
            ::CancelWaitableTimer(timer_);
        } else {
            const auto millis = duration_cast<milliseconds>(left + 999us).count();
            ::WaitForSingleObject(event_,
                                  static_cast<DWORD>(std::min<long long>(millis, INFINITE - 1)));
        }
        return {};
    }

private:
    const HANDLE event_;
    const HANDLE timer_;
};

} // namespace

std::unique_ptr<Waker> makeWaker()
{
    // Auto reset: one wake-up ends one sleep, or the next one.
    const HANDLE event = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr)
        return nullptr;
    HANDLE timer =
        ::CreateWaitableTimerExW(nullptr, nullptr, highResolutionTimer, TIMER_ALL_ACCESS);
    if (timer == nullptr)
        timer = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        ::CloseHandle(event);
        return nullptr;
    }
    return std::make_unique<EventWaker>(event, timer);
}

} // namespace platform
