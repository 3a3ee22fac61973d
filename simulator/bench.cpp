#include "simulator/bench.h"

#include "platform/port_io.h"
#include "platform/posix_backend.h"
#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace simulator {

namespace {

using namespace std::chrono_literals;

constexpr Clock::duration operateTime = 1ms;
constexpr Clock::duration slowOperateTime = 20ms;

// The receive queue of a port before SetupComm sizes it.
constexpr DWORD defaultQueueSize = 4096;

constexpr int relayCount = 2;
constexpr int inputCount = 4;

int indexOf(Uart uart)
{
    return static_cast<int>(uart);
}

// Inputs 0 to 3 read as DCD, DSR, CTS and RI of UART D.
constexpr std::array<DWORD, inputCount> inputStatusBits{win::MS_RLSD_ON, win::MS_DSR_ON,
                                                        win::MS_CTS_ON, win::MS_RING_ON};

// The inputs that each relay's contacts power in a fixture (bit N = input N):
// [relay][0] through the break contact, closed while the relay is
// de-energised; [relay][1] through the make contact, closed while energised.
using ContactMap = std::array<std::array<unsigned, 2>, relayCount>;

ContactMap contactsOf(Fixture fixture)
{
    switch (fixture) {
    case Fixture::Cabling0011:
        return {{{0b0000, 0b0011}, {0b0000, 0b1100}}};
    case Fixture::Cabling0101:
        return {{{0b0000, 0b0101}, {0b0000, 0b1010}}};
    case Fixture::Burnin:
        return {{{0b0010, 0b0001}, {0b1000, 0b0100}}};
    case Fixture::None:
    case Fixture::Rs232:
    case Fixture::Rs422:
    case Fixture::Rs485:
    case Fixture::NullModem:
        break;
    }
    return {};
}

// The jumper an operator sets when cabling the bench.
Jumper jumperFor(Fixture fixture)
{
    switch (fixture) {
    case Fixture::Rs422:
        return Jumper::Rs422;
    case Fixture::Rs485:
        return Jumper::Rs485;
    default:
        return Jumper::Rs232;
    }
}

// The cabling prompts that an operator answers by re-cabling the bench.
struct CablingPrompt {
    std::string_view caption;
    Fixture fixture;
    std::optional<Jumper> jumper;
};

constexpr CablingPrompt cablingPrompts[] = {
    {"0011 II/RO Cables", Fixture::Cabling0011, std::nullopt},
    {"0101 II/RO Cables", Fixture::Cabling0101, std::nullopt},
    {"RS-232 Cables", Fixture::Rs232, Jumper::Rs232},
    {"RS-422 Cables", Fixture::Rs422, Jumper::Rs422},
    {"RS-485 Cables", Fixture::Rs485, Jumper::Rs485},
};

struct EscapeName {
    DWORD function;
    std::string_view name;
};

constexpr EscapeName escapeNames[] = {
    {win::SETRTS, "SETRTS"},
    {win::CLRRTS, "CLRRTS"},
    {win::SETDTR, "SETDTR"},
    {win::CLRDTR, "CLRDTR"},
};

wire::Ns nsOf(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Clock::time_point timeOf(wire::Ns ns)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// A port's settings before anything sets them: 9600 baud, 8N1, no flow
// control, DTR and RTS driven as the port opens.
win::DCB defaultDcb()
{
    win::DCB dcb{};
    dcb.DCBlength = sizeof(win::DCB);
    dcb.BaudRate = 9600;
    dcb.fBinary = 1;
    dcb.fDtrControl = win::DTR_CONTROL_ENABLE;
    dcb.fRtsControl = win::RTS_CONTROL_ENABLE;
    dcb.ByteSize = 8;
    dcb.Parity = win::NOPARITY;
    dcb.StopBits = win::ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}

} // namespace

char uartLetter(Uart uart)
{
    return static_cast<char>('A' + indexOf(uart));
}

std::string describe(const Call& call)
{
    std::string text(1, uartLetter(call.uart));
    const auto withError = [&](std::string_view what) {
        text += what;
        if (call.failed)
            text += " error " + std::to_string(call.error);
    };
    switch (call.kind) {
    case Call::Kind::Open:
        withError(" open");
        break;
    case Call::Kind::Close:
        text += " close";
        break;
    case Call::Kind::Escape: {
        text += " ";
        const auto* it =
            std::find_if(std::begin(escapeNames), std::end(escapeNames),
                         [&](const EscapeName& e) { return e.function == call.function; });
        text += it != std::end(escapeNames) ? std::string(it->name)
                                            : "escape " + std::to_string(call.function);
        break;
    }
    case Call::Kind::ModemStatus:
        withError(" status");
        break;
    }
    return text;
}

// Everything the bench knows, behind one mutex: reader threads of the
// programs reach the bench as well as the GUI thread and the tests.
struct Bench::State {
    struct Lines {
        bool open = false;
        bool dtr = false;
        bool rts = false;
    };

    // A relay's command comes from the latch and the enable; its contacts
    // follow the command after the operate time.
    struct Relay {
        bool latchedOn = false; // the strobe found its UART C line cleared
        bool position = false;  // the contacts when the command last changed
        bool target = false;    // where the command sends the contacts
        Clock::time_point changedAt{};
    };

    // The receiving side of a UART.
    struct Receiver {
        wire::RxLine line;
        std::deque<std::pair<unsigned char, wire::Ns>> queue; // received, not read; arrival
        DWORD queueSize = defaultQueueSize;
        std::size_t overruns = 0;
        std::uint64_t count = 0;                // bytes received since the port opened
        platform::PortEngine* engine = nullptr; // of the open port, woken by new frames
    };

    mutable std::mutex mutex;
    Config config;
    Jumper jumper = Jumper::Rs232;
    std::array<Lines, UartCount> lines{};
    std::array<Relay, relayCount> relays{};
    std::deque<Call> log;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // The data path runs on real time.
    std::array<win::DCB, UartCount> dcbs{defaultDcb(), defaultDcb(), defaultDcb(), defaultDcb()};
    std::array<Receiver, UartCount> receivers{};
    // The open port that has each UART, if any.
    std::array<const void*, UartCount> owners{};
    std::array<wire::Ns, UartCount> sendingUntil{};
    std::deque<LineTraffic> traffic;

    void recordTraffic(LineTraffic entry)
    {
        if (traffic.size() == lineLogCapacity)
            traffic.pop_front();
        traffic.push_back(std::move(entry));
    }

    Jumper effectiveJumper() const { return config.faults.jumperStuck.value_or(jumper); }

    // The RS-485 party line, cabled and jumpered: a sender's own receiver is
    // off while it sends.
    bool partyLine() const
    {
        return config.fixture == Fixture::Rs485 && effectiveJumper() == Jumper::Rs485;
    }

    // The UARTs whose receivers a UART's transmitter reaches. Data flows only
    // where the jumper matches the cabling; UART D is cabled to nothing
    // unless it is looped to itself.
    std::vector<int> receiversOf(int from) const
    {
        const Faults& f = config.faults;
        std::vector<int> to;
        if (f.txDead[from])
            return to;
        constexpr int a = 0, b = 1, c = 2, d = 3;
        const Jumper j = effectiveJumper();
        if (from == d) {
            if (f.loopD)
                to = {d};
        } else if (config.fixture == Fixture::Rs232 && j == Jumper::Rs232) {
            // A and B null modem, C looped to itself.
            if (from == a)
                to = {b};
            else if (from == b)
                to = {a};
            else if (!f.noLoopC)
                to = {c};
        } else if (config.fixture == Fixture::NullModem && j == Jumper::Rs232) {
            if (from == a)
                to = {b};
            else if (from == b)
                to = {a};
        } else if (config.fixture == Fixture::Rs422 && j == Jumper::Rs422) {
            // A transmits to B and C; B and C transmit to A.
            to = from == a ? std::vector<int>{b, c} : std::vector<int>{a};
        } else if (partyLine()) {
            for (int other : {a, b, c}) {
                if (other != from)
                    to.push_back(other);
            }
        }
        std::erase_if(to, [&](int uart) { return f.rxDead[uart] || !lines[uart].open; });
        return to;
    }

    // Moves what has arrived at a UART by now into its receive queue.
    void decode(int uart, wire::Ns t)
    {
        Receiver& r = receivers[uart];
        const auto format = wire::Format::of(dcbs[uart]);
        std::string bytes;
        wire::Ns first = 0;
        r.line.decode(format, t, [&](unsigned char value, wire::Ns at) {
            if (config.faults.corrupt[uart])
                value ^= static_cast<unsigned char>(1u << (r.count % format.dataBits));
            ++r.count;
            if (r.queue.size() < r.queueSize)
                r.queue.emplace_back(value, at);
            else
                ++r.overruns;
            if (bytes.empty())
                first = at;
            bytes += static_cast<char>(value);
        });
        if (!bytes.empty())
            recordTraffic({timeOf(first), static_cast<Uart>(uart), LineTraffic::Direction::Received,
                           std::move(bytes)});
    }

    void decodeOpenPorts(wire::Ns t)
    {
        for (int uart = 0; uart < UartCount; ++uart) {
            if (lines[uart].open)
                decode(uart, t);
        }
    }

    // A UART sends bytes: they go onto its line after whatever it is still
    // sending. Returns when the last stop bit ends.
    wire::Ns send(int from, std::string_view bytes, wire::Ns t)
    {
        const wire::Ns start = std::max(t, sendingUntil[from]);
        std::vector<wire::Frame> frames;
        const wire::Ns end = wire::appendFrames(frames, wire::Format::of(dcbs[from]), bytes, start);
        sendingUntil[from] = end;
        for (int to : receiversOf(from)) {
            decode(to, t); // what came before stays what it was
            receivers[to].line.add(frames);
            if (receivers[to].engine != nullptr)
                receivers[to].engine->wake();
        }
        if (partyLine() && from != indexOf(Uart::D) && !config.faults.txDead[from] &&
            lines[from].open) {
            decode(from, t);
            receivers[from].line.addBlank(start, end);
        }
        recordTraffic({timeOf(start), static_cast<Uart>(from), LineTraffic::Direction::Sent,
                       std::string(bytes)});
        return end;
    }

    // A port opens: its UART starts listening now, with an empty queue.
    void startReceiving(int uart, wire::Ns t)
    {
        Receiver& r = receivers[uart];
        r.line.reset(t);
        r.queue.clear();
        r.queueSize = defaultQueueSize;
        r.overruns = 0;
        r.count = 0;
        if (!config.faults.noise[uart])
            return;
        const unsigned mask = (1u << dcbs[uart].ByteSize) - 1;
        std::string noise;
        for (const char byte : noiseBytes) {
            noise += static_cast<char>(static_cast<unsigned char>(byte) & mask);
            r.queue.emplace_back(static_cast<unsigned char>(noise.back()), t);
        }
        recordTraffic({timeOf(t), static_cast<Uart>(uart), LineTraffic::Direction::Received,
                       std::move(noise)});
    }

    void stopReceiving(int uart)
    {
        Receiver& r = receivers[uart];
        r.line.reset(0);
        r.queue.clear();
        r.engine = nullptr;
    }

    void record(Call call)
    {
        if (log.size() == callLogCapacity)
            log.pop_front();
        log.push_back(call);
    }

    bool enabled() const { return lines[indexOf(Uart::D)].dtr && !config.faults.enableDead; }

    bool commandedOn(int relay) const
    {
        return relays[relay].latchedOn && enabled() && !config.faults.relayStuck[relay];
    }

    Clock::duration operateTimeOf(int relay) const
    {
        return config.faults.relaySlow[relay] ? slowOperateTime : operateTime;
    }

    bool energised(int relay, Clock::time_point t) const
    {
        const Relay& r = relays[relay];
        if (r.target != r.position && t - r.changedAt >= operateTimeOf(relay))
            return r.target;
        return r.position;
    }

    // After anything that may change a relay's command: a change restarts the
    // operate time from where the contacts are now.
    void updateRelays(Clock::time_point t)
    {
        for (int relay = 0; relay < relayCount; ++relay) {
            const bool command = commandedOn(relay);
            Relay& r = relays[relay];
            if (command == r.target)
                continue;
            r.position = energised(relay, t);
            r.target = command;
            r.changedAt = t;
        }
    }

    unsigned inputs(Clock::time_point t) const
    {
        const ContactMap contacts = contactsOf(config.fixture);
        unsigned bits = 0;
        for (int relay = 0; relay < relayCount; ++relay)
            bits |= contacts[relay][energised(relay, t) ? 1 : 0];
        // A broken input reads off whatever powers it.
        for (int input = 0; input < inputCount; ++input) {
            if (config.faults.inputOn[input])
                bits |= 1u << input;
            if (config.faults.inputOff[input])
                bits &= ~(1u << input);
        }
        return bits;
    }

    // The null-modem cable: the other side's DTR drives DSR and DCD, its RTS
    // drives CTS, through RS-232 line drivers (the jumper at 232).
    std::optional<int> nullModemPeer(int uart) const
    {
        if (config.fixture != Fixture::NullModem || effectiveJumper() != Jumper::Rs232 ||
            uart > indexOf(Uart::B))
            return std::nullopt;
        return uart == indexOf(Uart::A) ? indexOf(Uart::B) : indexOf(Uart::A);
    }

    DWORD modemBits(Uart uart, Clock::time_point t) const
    {
        if (const auto peer = nullModemPeer(indexOf(uart))) {
            DWORD bits = 0;
            if (lines[*peer].dtr)
                bits |= win::MS_DSR_ON | win::MS_RLSD_ON;
            if (lines[*peer].rts)
                bits |= win::MS_CTS_ON;
            return bits;
        }
        if (uart != Uart::D)
            return 0;
        const unsigned in = inputs(t);
        DWORD bits = 0;
        for (int input = 0; input < inputCount; ++input) {
            if (in & (1u << input))
                bits |= inputStatusBits[input];
        }
        return bits;
    }

    // The relay write strobe: a clear-to-set edge of RTS of UART D.
    void strobe()
    {
        relays[0].latchedOn = !lines[indexOf(Uart::C)].dtr;
        relays[1].latchedOn = !lines[indexOf(Uart::C)].rts;
    }

    void setRts(Uart uart, bool level)
    {
        Lines& l = lines[indexOf(uart)];
        const bool edge = uart == Uart::D && level && !l.rts;
        l.rts = level;
        if (edge)
            strobe();
    }

    DWORD open(Uart uart, Clock::time_point t)
    {
        const int i = indexOf(uart);
        DWORD error = win::ERROR_SUCCESS;
        if (config.faults.missing[i])
            error = win::ERROR_FILE_NOT_FOUND;
        else if (config.faults.held[i] || lines[i].open)
            error = win::ERROR_ACCESS_DENIED;
        record({.time = t,
                .uart = uart,
                .kind = Call::Kind::Open,
                .error = error,
                .failed = error != win::ERROR_SUCCESS});
        if (error != win::ERROR_SUCCESS)
            return error;
        startReceiving(i, nsOf(Clock::now()));
        // The driver asserts DTR and RTS as it opens the port.
        lines[i].open = true;
        lines[i].dtr = true;
        setRts(uart, true);
        updateRelays(t);
        return win::ERROR_SUCCESS;
    }

    void close(Uart uart, Clock::time_point t)
    {
        stopReceiving(indexOf(uart));
        lines[indexOf(uart)] = Lines{};
        owners[indexOf(uart)] = nullptr;
        updateRelays(t);
        record({.time = t, .uart = uart, .kind = Call::Kind::Close});
    }

    // Ports whose UART has just gone missing go as a pulled-out adapter
    // does: their lines drop, the UART is free, and the port's worker wakes
    // to end its pending read.
    void takeAwayMissingPorts(Clock::time_point t)
    {
        for (int uart = 0; uart < UartCount; ++uart) {
            if (!config.faults.missing[uart] || owners[uart] == nullptr)
                continue;
            platform::PortEngine* const engine = receivers[uart].engine;
            stopReceiving(uart);
            lines[uart] = Lines{};
            owners[uart] = nullptr;
            updateRelays(t);
            if (engine != nullptr)
                engine->wake();
        }
    }
};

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

    // The UART takes every format; the settings stay with it from one open
    // of its port to the next, as a driver keeps them.
    platform::Status setState(const win::DCB& dcb) override
    {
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
        s.decode(uart, nsOf(Clock::now()));
        auto& queue = s.receivers[uart].queue;
        const wire::Ns started = nsOf(window.started);
        std::optional<wire::Ns> previous;
        if (window.lastByte)
            previous = nsOf(*window.lastByte);
        Received received;
        while (received.count < room && !queue.empty()) {
            const wire::Ns arrival = queue.front().second;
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
        return timeOf(*next);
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

Bench::Bench(Config config) : state_(std::make_unique<State>())
{
    state_->jumper = jumperFor(config.fixture);
    state_->config = std::move(config);
}

Bench::~Bench() = default;

std::shared_ptr<Bench> Bench::create(Config config)
{
    return std::shared_ptr<Bench>(new Bench(std::move(config)));
}

std::shared_ptr<platform::Backend> Bench::backend()
{
    return std::make_shared<SimBackend>(shared_from_this());
}

void Bench::setFixture(Fixture fixture)
{
    std::lock_guard lock(state_->mutex);
    state_->config.fixture = fixture;
}

Fixture Bench::fixture() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config.fixture;
}

void Bench::setJumper(Jumper jumper)
{
    std::lock_guard lock(state_->mutex);
    state_->jumper = jumper;
}

Jumper Bench::jumper() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config.faults.jumperStuck.value_or(state_->jumper);
}

void Bench::setFollow(bool follow)
{
    std::lock_guard lock(state_->mutex);
    state_->config.follow = follow;
}

bool Bench::follow() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config.follow;
}

void Bench::setFaults(const Faults& faults)
{
    std::lock_guard lock(state_->mutex);
    state_->config.faults = faults;
    state_->updateRelays(state_->now());
    state_->takeAwayMissingPorts(state_->now());
}

void Bench::changeFaults(const std::function<void(Faults&)>& change)
{
    std::lock_guard lock(state_->mutex);
    change(state_->config.faults);
    state_->updateRelays(state_->now());
    state_->takeAwayMissingPorts(state_->now());
}

Faults Bench::faults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config.faults;
}

void Bench::operatorConfirmed(std::string_view caption)
{
    std::lock_guard lock(state_->mutex);
    if (!state_->config.follow)
        return;
    for (const CablingPrompt& prompt : cablingPrompts) {
        if (prompt.caption != caption)
            continue;
        state_->config.fixture = prompt.fixture;
        if (prompt.jumper)
            state_->jumper = *prompt.jumper;
    }
}

std::vector<Call> Bench::callLog() const
{
    std::lock_guard lock(state_->mutex);
    return {state_->log.begin(), state_->log.end()};
}

std::vector<std::string> Bench::describedCalls() const
{
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> described;
    described.reserve(state_->log.size());
    for (const Call& call : state_->log)
        described.push_back(describe(call));
    return described;
}

void Bench::clearCallLog()
{
    std::lock_guard lock(state_->mutex);
    state_->log.clear();
}

bool Bench::isOpen(Uart uart) const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines[indexOf(uart)].open;
}

bool Bench::dtr(Uart uart) const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines[indexOf(uart)].dtr;
}

bool Bench::rts(Uart uart) const
{
    std::lock_guard lock(state_->mutex);
    return state_->lines[indexOf(uart)].rts;
}

bool Bench::relayEnergised(int relay) const
{
    if (relay < 0 || relay >= relayCount)
        throw std::out_of_range("the board has relays 0 and 1 only");
    std::lock_guard lock(state_->mutex);
    return state_->energised(relay, state_->now());
}

unsigned Bench::inputBits() const
{
    std::lock_guard lock(state_->mutex);
    return state_->inputs(state_->now());
}

std::vector<LineTraffic> Bench::lineLog() const
{
    std::lock_guard lock(state_->mutex);
    state_->decodeOpenPorts(nsOf(Clock::now()));
    return {state_->traffic.begin(), state_->traffic.end()};
}

void Bench::clearLineLog()
{
    std::lock_guard lock(state_->mutex);
    state_->decodeOpenPorts(nsOf(Clock::now()));
    state_->traffic.clear();
}

std::string Bench::lineBytes(Uart uart, LineTraffic::Direction direction) const
{
    std::string bytes;
    for (const LineTraffic& entry : lineLog()) {
        if (entry.uart == uart && entry.direction == direction)
            bytes += entry.bytes;
    }
    return bytes;
}

std::size_t Bench::overruns(Uart uart) const
{
    std::lock_guard lock(state_->mutex);
    state_->decodeOpenPorts(nsOf(Clock::now()));
    return state_->receivers[indexOf(uart)].overruns;
}

void Bench::setClock(std::function<Clock::time_point()> now)
{
    std::lock_guard lock(state_->mutex);
    state_->now = now ? std::move(now) : [] { return Clock::now(); };
}

namespace {

struct BenchSlot {
    std::mutex mutex;
    std::shared_ptr<Bench> bench;
};

BenchSlot& benchSlot()
{
    static BenchSlot instance;
    return instance;
}

} // namespace

std::shared_ptr<Bench> installBench(Config config)
{
    auto bench = Bench::create(std::move(config));
    auto& slot = benchSlot();
    std::lock_guard lock(slot.mutex);
    platform::installBackend(bench->backend());
    slot.bench = bench;
    return bench;
}

std::shared_ptr<Bench> currentBench()
{
    auto& slot = benchSlot();
    std::lock_guard lock(slot.mutex);
    return slot.bench;
}

bool selectBackendFromEnvironment(Fixture programDefault, std::string& error)
{
    const char* text = std::getenv("PELLIX_SIM");
    if (text == nullptr) {
        auto& slot = benchSlot();
        std::lock_guard lock(slot.mutex);
        platform::installBackend(std::make_shared<platform::PosixBackend>(
            platform::PosixBackend::Config::fromEnvironment()));
        slot.bench = nullptr;
        return true;
    }
    auto config = parseConfig(text, programDefault, error);
    if (!config)
        return false;
    installBench(std::move(*config));
    return true;
}

} // namespace simulator
