// The engine's sleep on Linux: ppoll on an eventfd that other threads write
// to, and on the port's descriptor.
#include "waker.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform {

namespace {

class EventfdWaker final : public Waker {
public:
    explicit EventfdWaker(int fd) : fd_(fd) {}
    ~EventfdWaker() override { ::close(fd_); }
    EventfdWaker(const EventfdWaker&) = delete;
    EventfdWaker& operator=(const EventfdWaker&) = delete;

    void wake() override
    {
        const std::uint64_t one = 1;
        // A full counter still wakes the thread; nothing else can fail here.
        [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
    }

    Readiness sleep(const Watch& watch, std::optional<Clock::time_point> deadline) override
    {
        // The read interval ends a burst: its wake-up should not drift by the
        // default 50 us slack of a sleeping thread. Set once per thread.
        thread_local const bool fineSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
        (void)fineSlack;

        pollfd fds[2] = {{fd_, POLLIN, 0}, {watch.descriptor, 0, 0}};
        if (watch.in)
            fds[1].events |= POLLIN;
        if (watch.out)
            fds[1].events |= POLLOUT;
        const nfds_t count = watch.descriptor >= 0 ? 2 : 1;
        timespec timeout{};
        timespec* limit = nullptr;
        if (deadline) {
            // Asleep right up to the deadline, never awake and spinning
            // before it: with the finest timer slack the kernel wakes the
            // thread within tens of microseconds after it, which keeps the
            // end of a burst on time.
            using namespace std::chrono;
            const auto left = std::max(*deadline - Clock::now(), Clock::duration::zero());
            const auto secs = duration_cast<seconds>(left);
            timeout.tv_sec = static_cast<time_t>(secs.count());
            timeout.tv_nsec = static_cast<long>(duration_cast<nanoseconds>(left - secs).count());
            limit = &timeout;
        }
        const int ready = ::ppoll(fds, count, limit, nullptr);
        Readiness seen;
        if (ready > 0 && count == 2) {
            seen.readable = (fds[1].revents & POLLIN) != 0;
            seen.writable = (fds[1].revents & POLLOUT) != 0;
            seen.hangUp = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t drained = 0;
            [[maybe_unused]] const auto got = ::read(fd_, &drained, sizeof drained);
        }
        return seen;
    }

private:
    const int fd_;
};

} // namespace

std::unique_ptr<Waker> makeWaker()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<EventfdWaker>(fd);
}

} // namespace platform
