#include "platform/port_engine.h"

#include "sync.h"
#include "waker.h"

#include <algorithm>

namespace platform {

namespace {

using namespace std::chrono;

bool usesTime(DWORD milliseconds)
{
    return milliseconds != 0;
}

// ReadIntervalTimeout MAXDWORD with no total time-out: take what is there.
bool returnsAtOnce(const win::COMMTIMEOUTS& t)
{
    return t.ReadIntervalTimeout == win::MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
           t.ReadTotalTimeoutConstant == 0;
}

std::optional<Clock::time_point> totalDeadline(const win::COMMTIMEOUTS& t, Clock::time_point start,
                                               DWORD length)
{
    const auto total = std::uint64_t{t.ReadTotalTimeoutMultiplier} * length +
                       std::uint64_t{t.ReadTotalTimeoutConstant};
    if (total == 0)
        return std::nullopt;
    return start + milliseconds(total);
}

void earliest(std::optional<Clock::time_point>& deadline, Clock::time_point t)
{
    if (!deadline || t < *deadline)
        deadline = t;
}

} // namespace

// IoRequest ---------------------------------------------------------------

IoRequest::IoRequest(Kind kind, win::BYTE* buffer, DWORD length,
                     std::shared_ptr<KernelObject> event)
    : kind_(kind), buffer_(buffer), length_(length), issuer_(std::this_thread::get_id()),
      event_(std::move(event))
{
}

bool IoRequest::end(Status status)
{
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return false;
        ended_ = true;
        status_ = status;
        buffer_ = nullptr; // from here on the caller's again
    }
    endedChanged_.notify_all();
    if (event_)
        setEventObject(*event_, true);
    return true;
}

bool IoRequest::ended() const
{
    std::lock_guard lock(mutex_);
    return ended_;
}

DWORD IoRequest::done() const
{
    std::lock_guard lock(mutex_);
    return done_;
}

Status IoRequest::status() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void IoRequest::wait() const
{
    std::unique_lock lock(mutex_);
    endedChanged_.wait(lock, [this] { return ended_; });
}

// PortEngine ----------------------------------------------------------------

PortEngine::PortEngine(PortHooks& hooks) : hooks_(hooks) {}

PortEngine::~PortEngine()
{
    close();
}

void PortEngine::setTimeouts(const win::COMMTIMEOUTS& timeouts)
{
    std::lock_guard lock(mutex_);
    timeouts_ = timeouts;
}

win::COMMTIMEOUTS PortEngine::timeouts() const
{
    std::lock_guard lock(mutex_);
    return timeouts_;
}

Status PortEngine::start(std::shared_ptr<IoRequest> request)
{
    std::unique_lock lock(mutex_);
    if (closing_)
        return win::ERROR_INVALID_HANDLE;
    if (gone_ != win::ERROR_SUCCESS)
        return gone_;
    // The thread and its waker come with the first transfer: handles that
    // only drive the modem lines never pay for them.
    if (!thread_.joinable()) {
        if (!ownWaker_) {
            ownWaker_ = makeWaker();
            if (!ownWaker_)
                return win::ERROR_NOT_ENOUGH_MEMORY;
            waker_.store(ownWaker_.get());
        }
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return win::ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    Active active{std::move(request), timeouts_, Clock::now(), std::nullopt, std::nullopt};
    if (active.request->kind() == IoRequest::Kind::Read) {
        // A read that what has already arrived fills ends at once on the
        // calling thread, as a driver completes it: a flood then costs no
        // hand-over between threads per read.
        if (reads_.empty() && readAtOnce(active))
            return win::ERROR_SUCCESS;
        // A read that waits for its first byte needs nothing of the thread
        // while it listens to the port: the byte wakes it. The component's
        // reader starts its next read within microseconds of the last one's
        // end, so a trickle of bytes costs no extra wake-up per byte.
        const bool byteWakes =
            listening_ && !active.lastByte && active.request->length() > 0 &&
            !totalDeadline(active.timeouts, active.started, active.request->length());
        reads_.push_back(std::move(active));
        if (byteWakes)
            return win::ERROR_IO_PENDING;
    } else {
        writes_.push_back(std::move(active));
    }
    lock.unlock();
    wake();
    return win::ERROR_IO_PENDING;
}

bool PortEngine::readAtOnce(Active& read)
{
    IoRequest& request = *read.request;
    PortHooks::Received received;
    request.transfer([&](win::BYTE* at, DWORD room) {
        received = hooks_.receive(at, room, {read.started, std::nullopt, std::nullopt}, {});
        return received.count;
    });
    if (received.count > 0)
        read.lastByte = received.lastArrival;
    // A failure, and a read that is not full yet, are the thread's to finish.
    if (received.error != win::ERROR_SUCCESS ||
        (request.done() < request.length() && !returnsAtOnce(read.timeouts)))
        return false;
    request.end(win::ERROR_SUCCESS);
    return true;
}

void PortEngine::cancel(std::thread::id issuer)
{
    std::unique_lock lock(mutex_);
    for (auto* queue : {&reads_, &writes_}) {
        for (Active& active : *queue) {
            if (active.request->issuer() == issuer)
                active.request->end(win::ERROR_OPERATION_ABORTED);
        }
    }
    lock.unlock();
    wake();
}

void PortEngine::close()
{
    {
        std::lock_guard lock(mutex_);
        if (closing_ && !thread_.joinable())
            return;
        closing_ = true;
        for (auto* queue : {&reads_, &writes_}) {
            for (Active& active : *queue)
                active.request->end(win::ERROR_OPERATION_ABORTED);
            queue->clear();
        }
    }
    wake();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
}

void PortEngine::wake()
{
    if (Waker* waker = waker_.load())
        waker->wake();
}

void PortEngine::fail(Status error)
{
    gone_ = error;
    // A read keeps what it got before the port failed.
    for (Active& read : reads_)
        read.request->end(read.request->done() > 0 ? win::ERROR_SUCCESS : error);
    for (Active& write : writes_)
        write.request->end(error);
    reads_.clear();
    writes_.clear();
}

bool PortEngine::serviceRead(Active& read, PortHooks::Readiness& seen, bool& wantIn,
                             std::optional<Clock::time_point>& deadline)
{
    IoRequest& request = *read.request;
    if (request.length() == 0)
        return request.end(win::ERROR_SUCCESS), true;

    const win::COMMTIMEOUTS& t = read.timeouts;
    const bool interval = usesTime(t.ReadIntervalTimeout) && !returnsAtOnce(t);
    const auto gap = milliseconds(t.ReadIntervalTimeout);
    PortHooks::ReadWindow window{read.started, read.lastByte, std::nullopt};
    if (interval)
        window.interval = gap;

    PortHooks::Received received;
    const bool live = request.transfer([&](win::BYTE* at, DWORD room) {
        received = hooks_.receive(at, room, window, seen);
        return received.count;
    });
    if (!live)
        return true; // cancelled meanwhile
    if (received.count > 0)
        read.lastByte = received.lastArrival;
    seen.readable = false;
    if (received.error != win::ERROR_SUCCESS) {
        // The bytes that came before the failure are delivered; the failure
        // itself meets the next request.
        gone_ = received.error;
        request.end(request.done() > 0 ? win::ERROR_SUCCESS : received.error);
        return true;
    }

    const auto now = Clock::now();
    if (request.done() == request.length() || returnsAtOnce(t))
        return request.end(win::ERROR_SUCCESS), true;
    if (interval && read.lastByte && now >= *read.lastByte + gap)
        return request.end(win::ERROR_SUCCESS), true;
    const auto total = totalDeadline(t, read.started, request.length());
    if (total && now >= *total)
        return request.end(win::ERROR_SUCCESS), true;

    if (interval && read.lastByte)
        earliest(deadline, *read.lastByte + gap);
    if (total)
        earliest(deadline, *total);
    // A line that knows when its next byte comes is looked at again then;
    // the line keeps the byte's arrival time, so waking late costs nothing.
    if (const auto next = hooks_.nextArrival())
        earliest(deadline, *next);
    wantIn = true;
    return false;
}

bool PortEngine::serviceWrite(Active& write, PortHooks::Readiness& seen, bool& wantOut,
                              std::optional<Clock::time_point>& deadline)
{
    IoRequest& request = *write.request;
    if (!write.sentAt) {
        PortHooks::Sent sent;
        const bool live = request.transfer([&](win::BYTE* at, DWORD left) {
            if (left == 0)
                return DWORD{0};
            sent = hooks_.transmit(at, left, seen);
            return sent.count;
        });
        if (!live)
            return true;
        seen.writable = false;
        if (sent.error != win::ERROR_SUCCESS) {
            gone_ = sent.error;
            request.end(sent.error);
            return true;
        }
        if (request.done() < request.length()) {
            wantOut = true;
            return false;
        }
        write.sentAt = request.length() == 0 ? Clock::now() : sent.doneAt;
    }
    if (Clock::now() >= *write.sentAt)
        return request.end(win::ERROR_SUCCESS), true;
    earliest(deadline, *write.sentAt);
    return false;
}

void PortEngine::run()
{
    PortHooks::Readiness seen;
    // Between reads the thread goes on listening to the port, until input
    // comes that no read takes: then it waits for a read, so that bytes
    // nobody asks for never keep it awake.
    bool listenBetweenReads = true;
    std::unique_lock lock(mutex_);
    while (!closing_) {
        bool wantIn = false;
        bool wantOut = false;
        std::optional<Clock::time_point> deadline;

        // Requests ended from outside (cancelled) go first; then the request
        // at the front of each queue is served, and the next one too as soon
        // as it has ended.
        const auto endedOutside = [](const Active& a) { return a.request->ended(); };
        std::erase_if(reads_, endedOutside);
        std::erase_if(writes_, endedOutside);
        while (!reads_.empty() && gone_ == win::ERROR_SUCCESS &&
               serviceRead(reads_.front(), seen, wantIn, deadline))
            reads_.pop_front();
        while (!writes_.empty() && gone_ == win::ERROR_SUCCESS &&
               serviceWrite(writes_.front(), seen, wantOut, deadline))
            writes_.pop_front();

        if (!reads_.empty())
            listenBetweenReads = true;
        else if (seen.readable)
            listenBetweenReads = false;
        wantIn = wantIn || (reads_.empty() && listenBetweenReads);

        // A port that reports a hang-up but gives no error would wake this
        // thread for ever: it has gone as well.
        if (gone_ == win::ERROR_SUCCESS && seen.hangUp && (wantIn || wantOut))
            gone_ = win::ERROR_DEVICE_NOT_CONNECTED;
        if (gone_ != win::ERROR_SUCCESS) {
            fail(gone_);
            wantIn = wantOut = false;
            deadline.reset();
        }

        const int device = wantIn || wantOut ? hooks_.pollDescriptor() : -1;
        listening_ = device >= 0 && wantIn;
        lock.unlock();
        // Only a transfer under way has a deadline: an idle port sleeps until
        // something happens.
        seen = waker_.load()->sleep({device, wantIn, wantOut}, deadline);
        lock.lock();
        listening_ = false;
    }
}

} // namespace platform
