#include "simulator/bench.h"

#include "platform/posix_backend.h"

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

    mutable std::mutex mutex;
    Config config;
    Jumper jumper = Jumper::Rs232;
    std::array<Lines, UartCount> lines{};
    std::array<Relay, relayCount> relays{};
    std::deque<Call> log;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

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

    DWORD modemBits(Uart uart, Clock::time_point t) const
    {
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
        // The driver asserts DTR and RTS as it opens the port.
        lines[i].open = true;
        lines[i].dtr = true;
        setRts(uart, true);
        updateRelays(t);
        return win::ERROR_SUCCESS;
    }

    void close(Uart uart, Clock::time_point t)
    {
        lines[indexOf(uart)] = Lines{};
        updateRelays(t);
        record({.time = t, .uart = uart, .kind = Call::Kind::Close});
    }
};

// One open port of the bench. The core may still hold it for a moment after
// CloseHandle; by then it no longer owns its UART, which may be open again.
class SimPort final : public platform::SerialDevice {
public:
    SimPort(std::shared_ptr<Bench> bench, Uart uart) : bench_(std::move(bench)), uart_(uart) {}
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
        return port;
    }

    platform::Status escape(DWORD function) override
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!open_)
            return win::ERROR_INVALID_HANDLE;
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
        if (!open_)
            return {std::nullopt, win::ERROR_INVALID_HANDLE};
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

    void close()
    {
        Bench::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!open_)
            return;
        open_ = false;
        s.close(uart_, s.now());
    }

    std::shared_ptr<Bench> bench_;
    Uart uart_;
    bool open_ = false; // guarded by the bench's mutex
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
