// The descriptors of the real ports on Linux: one that is closed when its
// owner goes, and the one of an open port, which also lets go of the
// terminal's exclusive flag.
#pragma once

#include <cerrno>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::posix {

// A descriptor that is closed when its owner goes, on every path.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd()
    {
        // Not retried on EINTR: Linux has released the descriptor either way.
        if (fd_ >= 0)
            ::close(fd_);
    }

    int get() const { return fd_; }

    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The descriptor of an open port. Once it has made the terminal exclusive
// (TIOCEXCL) it clears that (TIOCNXCL) before it closes, however it is closed:
// the flag belongs to the terminal, not to the descriptor, and would keep
// every later open by an ordinary user out for as long as anyone else (the
// far end of a pseudo-terminal, another program) still holds the terminal.
class PortDescriptor {
public:
    explicit PortDescriptor(int fd) : fd_(fd) {}
    PortDescriptor(PortDescriptor&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), exclusive_(std::exchange(other.exclusive_, false))
    {
    }
    PortDescriptor(const PortDescriptor&) = delete;
    PortDescriptor& operator=(const PortDescriptor&) = delete;
    PortDescriptor& operator=(PortDescriptor&&) = delete;
    ~PortDescriptor() { close(); }

    int get() const { return fd_; }

    // TIOCEXCL; false (errno set) when the driver refuses it.
    bool makeExclusive()
    {
        if (fd_ < 0 || ::ioctl(fd_, TIOCEXCL) != 0)
            return false;
        exclusive_ = true;
        return true;
    }

    void close()
    {
        if (fd_ < 0)
            return;
        // A terminal that has gone (a hung-up pseudo-terminal, an unplugged
        // adapter) refuses; its flag goes with it. A descriptor that never
        // took the flag leaves it alone: it may be another opener's.
        if (exclusive_)
            (void)::ioctl(fd_, TIOCNXCL);
        // Not retried on EINTR: Linux has released the descriptor either way.
        ::close(fd_);
        fd_ = -1;
        exclusive_ = false;
    }

private:
    int fd_;
    bool exclusive_ = false;
};

// A system call, made again for as long as a signal interrupts it (EINTR).
template <class Call> int retryInterrupted(Call call)
{
    int result = 0;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

} // namespace platform::posix
