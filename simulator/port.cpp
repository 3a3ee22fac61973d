// The bench as the OS layer sees it: its ports as serial devices, served by a
// backend of the OS layer.
#include "model.h"

#include "platform/port_engine.h"

namespace simulator {

// One open port of the bench. The core may still hold it for a moment after
// CloseHandle; by then it no longer owns its UART, which may be open again.
// Transfers run on its engine's thread, which sleeps until the next byte is
// due on the line, until a sender wakes it, or until a time-out.
class SimPort final : public platform::SerialDevice, private platform::PortHooks {
public:
    SimPort(std::shared_ptr<Bench> bench, Uart uart)
        : bench_(std::move(bench)), uart_(uart), engine_(*this)
    {
    }
    ~SimPort() override { close(); }

    static std::unique_ptr<platform::SerialDevice>
    open(const std::shared_ptr<Bench>& bench, std::string_view path, platform::Status& error)
    {
        Bench::State& s = *bench->state_;
        const auto number = platform::parseComPortPath(path);
        std::optional<Uart> uart;
        for (int i = 0; i < UartCount && number; ++i) {
            if (s.config.ports[i] == *number) // the ports never change
                uart = static_cast<Uart>(i);
        }
        if (!uart) {
            error = win::ERROR_FILE_NOT_FOUND;
            return nullptr;
        }
        waitOut(s.delayOf(&Faults::openDelay));
        // Made before the lock: a port that fails to open goes away unlocked.
        auto port = std::make_unique<SimPort>(bench, *uart);
        std::lock_guard lock(s.mutex);
        error = s.open(*uart, s.now());
        if (error != win::ERROR_SUCCESS)
            return nullptr;
        port->open_ = true;
        s.receivers[indexOf(*uart)].engine = &port->engine_;
        s.owners[indexOf(*uart)] = port.get();
        return port;
    }

    platform::Status setupComm(DWORD inQueue, DWORD) override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (const platform::Status refused = refusal(); refused != win::ERROR_SUCCESS)
            return refused;
        if (inQueue > 0)
            s.receivers[indexOf(uart_)].queueSize = inQueue;
        return win::ERROR_SUCCESS;
    }

    platform::Status getTimeouts(win::COMMTIMEOUTS& timeouts) override
    {
        timeouts = engine_.timeouts();
        return win::ERROR_SUCCESS;
    }

    platform::Status setTimeouts(const win::COMMTIMEOUTS& timeouts) override
    {
        engine_.setTimeouts(timeouts);
        return win::ERROR_SUCCESS;
    }

    platform::Status getState(win::DCB& dcb) override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (const platform::Status refused = refusal(); refused != win::ERROR_SUCCESS)
            return refused;
        dcb = s.dcbs[indexOf(uart_)];
        return win::ERROR_SUCCESS;
    }

    // The UART takes every format it can have; the settings stay with it
    // from one open of its port to the next, as a driver keeps them.
    platform::Status setState(const win::DCB& dcb) override
    {
        if (const platform::Status bad = platform::validateLineFormat(dcb);
            bad != win::ERROR_SUCCESS)
            return bad;
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (const platform::Status refused = refusal(); refused != win::ERROR_SUCCESS)
            return refused;
        // Bytes already on the line are received with the format they met.
        s.decode(indexOf(uart_), nsOf(Clock::now()));
        s.dcbs[indexOf(uart_)] = dcb;
        return win::ERROR_SUCCESS;
    }

    platform::Status start(std::shared_ptr<platform::IoRequest> request) override
    {
        return engine_.start(std::move(request));
    }

    void cancel(std::thread::id issuer) override { engine_.cancel(issuer); }

    platform::Status escape(DWORD function) override
    {
        Bench::State& s = state();
        waitOut(s.delayOf(&Faults::lineDelay));
        std::lock_guard lock(s.mutex);
        if (const platform::Status refused = refusal(); refused != win::ERROR_SUCCESS)
            return refused;
        auto& lines = s.lines[indexOf(uart_)];
        switch (function) {
        case win::SETRTS:
            s.setRts(uart_, true);
            break;
        case win::CLRRTS:
            s.setRts(uart_, false);
            break;
        case win::SETDTR:
            lines.dtr = true;
            break;
        case win::CLRDTR:
            lines.dtr = false;
            break;
        default:
            return win::ERROR_INVALID_PARAMETER;
        }
        const auto t = s.now();
        s.updateRelays(t);
        s.record({.time = t, .uart = uart_, .kind = Call::Kind::Escape, .function = function});
        return win::ERROR_SUCCESS;
    }

    platform::ModemStatusRead modemStatus() override
    {
        Bench::State& s = state();
        waitOut(s.delayOf(&Faults::statusDelay));
        std::lock_guard lock(s.mutex);
        if (const platform::Status refused = refusal(); refused != win::ERROR_SUCCESS)
            return {std::nullopt, refused};
        const auto t = s.now();
        Call call{.time = t, .uart = uart_, .kind = Call::Kind::ModemStatus};
        platform::ModemStatusRead read;
        if (const auto code = s.config.faults.statusError) {
            call.error = read.error = *code;
            call.failed = true;
        } else {
            call.status = s.modemBits(uart_, t);
            read.bits = call.status;
        }
        s.record(call);
        return read;
    }

    void handleClosed() override { close(); }

private:
    Bench::State& state() const { return *bench_->state_; }

    // With the bench's lock held: whether this port still has its UART; a
    // port whose UART went missing while it was open has lost it.
    bool owns() const { return state().owners[indexOf(uart_)] == this; }

    // With the bench's lock held: why a call on this port cannot reach its
    // UART, or ERROR_SUCCESS.
    platform::Status refusal() const
    {
        if (!open_)
            return win::ERROR_INVALID_HANDLE;
        return owns() ? win::ERROR_SUCCESS : win::ERROR_DEVICE_NOT_CONNECTED;
    }

    void close()
    {
        // Transfers end first: the engine's thread reaches the bench too.
        engine_.close();
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!open_)
            return;
        open_ = false;
        if (owns())
            s.close(uart_, s.now());
        else // pulled out before: the UART is no longer this port's
            s.record({.time = s.now(), .uart = uart_, .kind = Call::Kind::Close});
    }

    // The engine's side.
    Received receive(win::BYTE* into, DWORD room, const ReadWindow& window, Readiness) override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!owns())
            return {0, win::ERROR_DEVICE_NOT_CONNECTED};
        const int uart = indexOf(uart_);
        const wire::Ns now = nsOf(Clock::now());
        s.decode(uart, now);
        auto& queue = s.receivers[uart].queue;
        const wire::Ns started = nsOf(window.started);
        std::optional<wire::Ns> previous;
        if (window.lastByte)
            previous = nsOf(*window.lastByte);
        Received received;
        while (received.count < room && !queue.empty()) {
            const wire::Ns arrival = queue.front().second;
            if (arrival > now)
                break; // held back by the data delay
            const auto interval =
                window.interval
                    ? std::chrono::duration_cast<std::chrono::nanoseconds>(*window.interval).count()
                    : 0;
            if (window.interval && previous && arrival > started && arrival - *previous > interval)
                break; // the read ended in the gap before this byte
            into[received.count++] = queue.front().first;
            received.lastArrival = timeOf(arrival);
            previous = arrival;
            queue.pop_front();
        }
        return received;
    }

    std::optional<Clock::time_point> nextArrival() override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!owns())
            return std::nullopt;
        const auto& r = s.receivers[indexOf(uart_)];
        if (!r.queue.empty())
            return timeOf(r.queue.front().second);
        const auto next = r.line.nextByteAt(wire::Format::of(s.dcbs[indexOf(uart_)]));
        if (!next)
            return std::nullopt;
        return timeOf(*next + s.dataDelay());
    }

    Sent transmit(const win::BYTE* from, DWORD count, Readiness) override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!owns())
            return {0, win::ERROR_DEVICE_NOT_CONNECTED, {}};
        const std::string_view bytes(reinterpret_cast<const char*>(from), count);
        const wire::Ns end = s.send(indexOf(uart_), bytes, nsOf(Clock::now()));
        return {count, win::ERROR_SUCCESS, timeOf(end)};
    }

    std::shared_ptr<Bench> bench_;
    Uart uart_;
    bool open_ = false;           // guarded by the bench's mutex
    platform::PortEngine engine_; // last: its thread ends before the rest goes
};

namespace {

class SimBackend final : public platform::Backend {
public:
    explicit SimBackend(std::shared_ptr<Bench> bench) : bench_(std::move(bench)) {}

    std::unique_ptr<platform::SerialDevice> openPort(const platform::OpenRequest& request,
                                                     platform::Status& error) override
    {
        return SimPort::open(bench_, request.path, error);
    }

private:
    std::shared_ptr<Bench> bench_;
};

} // namespace

std::shared_ptr<platform::Backend> Bench::backend()
{
    return std::make_shared<SimBackend>(shared_from_this());
}

} // namespace simulator
