/*
 * Drives a simulated relay board and its serial ports from outside, and reports what they are
 * doing. Setters and readers meet in one State, held behind a mutex, and setters finish with
 * changed() so that a display can tell by the change counter when to take a new view. Relays and
 * inputs are worked out for a moment given by State's replaceable clock, while bytes on the wire
 * follow the real Clock. Readers of traffic therefore first decode what has arrived by now. Logged
 * calls are turned into text only when asked for.
 */
#include "simulator/bench.h"

#include "model.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace simulator {

namespace {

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
    // Relies on the ports being indexed in letter order: index 2 gives 'C'.
    return static_cast<char>('A' + indexOf(uart));
}

std::string describe(const Call& call)
{
    std::string text(1, uartLetter(call.uart));
    // Adds the error code only for a failed call, so a failed status read on port D with code 5
    // becomes "D status error 5".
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
        // A function code outside the table is shown by its number, as in "escape 9".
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

Bench::Bench(Config config) : state_(std::make_unique<State>())
{
    // The fixture must be read before config is moved away in the next statement.
    state_->jumper = jumperFor(config.fixture);
    state_->config = std::move(config);
}

Bench::~Bench() = default;

std::shared_ptr<Bench> Bench::create(Config config)
{
    return std::shared_ptr<Bench>(new Bench(std::move(config)));
}

void Bench::setFixture(Fixture fixture)
{
    // The jumper setting stays as it was; only the constructor derives it from the fixture.
    std::lock_guard lock(state_->mutex);
    state_->config.fixture = fixture;
    state_->changed();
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
    state_->changed();
}

Jumper Bench::jumper() const
{
    std::lock_guard lock(state_->mutex);
    // Gives the jumper in effect, which may differ from the one set; view() reports both.
    return state_->effectiveJumper();
}

void Bench::setFollow(bool follow)
{
    std::lock_guard lock(state_->mutex);
    state_->config.follow = follow;
    state_->changed();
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
    // Relays and open ports are brought in line under the same lock, so no reader that takes it
    // sees the new faults beside the old state.
    state_->updateRelays(state_->now());
    state_->takeAwayMissingPorts(state_->now());
    state_->changed();
}

void Bench::changeFaults(const std::function<void(Faults&)>& change)
{
    std::lock_guard lock(state_->mutex);
    // Runs with the lock held, which makes the edit one step, unlike faults() followed by
    // setFaults(). The callback must not call this Bench back, as its methods take the same lock.
    change(state_->config.faults);
    state_->updateRelays(state_->now());
    state_->takeAwayMissingPorts(state_->now());
    state_->changed();
}

Faults Bench::faults() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config.faults;
}

void Bench::followOperator(Fixture fixture, std::optional<Jumper> jumper)
{
    std::lock_guard lock(state_->mutex);
    // Checked under the lock, so a setFollow(false) that has returned is respected. Without a
    // jumper argument the present setting stays.
    if (!state_->config.follow)
        return;
    state_->config.fixture = fixture;
    if (jumper)
        state_->jumper = *jumper;
    state_->changed();
}

Config Bench::config() const
{
    std::lock_guard lock(state_->mutex);
    return state_->config;
}

std::uint64_t Bench::changes() const
{
    // Needs no lock: the number only hints that something changed, and the data itself is read
    // under the mutex.
    return state_->changes.load(std::memory_order_relaxed);
}

BenchView Bench::view(std::size_t calls) const
{
    BenchView view;
    std::vector<Call> latest;
    // Reserved before locking; the copy below never exceeds calls entries, so it needs no
    // allocation under the lock.
    latest.reserve(calls);
    {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        const wire::Ns wireNow = nsOf(Clock::now());
        s.decodeOpenPorts(wireNow); // bytes that have arrived by now count
        const auto t = s.now();
        view.fixture = s.config.fixture;
        view.jumperSet = s.jumper;
        view.jumper = s.effectiveJumper();
        view.follow = s.config.follow;
        view.faults = s.config.faults;
        for (int uart = 0; uart < UartCount; ++uart) {
            BenchView::Port& port = view.ports[uart];
            port.com = s.config.ports[uart];
            port.open = s.lines[uart].open;
            port.dtr = s.lines[uart].dtr;
            port.rts = s.lines[uart].rts;
            port.sent = s.sent[uart].count;
            port.received = s.received[uart].count;
            port.lastSent = s.sent[uart].lastBytes();
            port.lastReceived = s.received[uart].lastBytes();
            // Settling stays true while any port is still sending or, further down, any relay has
            // not reached its target.
            view.settling = view.settling || s.sendingUntil[uart] > wireNow;
        }
        view.relayEnable = s.lines[indexOf(Uart::D)].dtr;
        for (int relay = 0; relay < relayCount; ++relay) {
            view.relays[relay] = {s.relays[relay].latchedOn, s.energised(relay, t)};
            view.settling = view.settling || view.relays[relay].energised != s.relays[relay].target;
        }
        view.inputs = s.inputs(t);
        // Asking for 10 calls from a log of 3 copies 3; without the limit the start iterator would
        // fall before the log.
        const std::size_t count = std::min(calls, s.log.size());
        latest.assign(s.log.end() - static_cast<std::ptrdiff_t>(count), s.log.end());
        // Read under the lock, so the number belongs to this snapshot.
        view.changes = s.changes.load(std::memory_order_relaxed);
    }
    view.calls.reserve(latest.size());
    // The text is built from the copies after unlocking, to keep the lock short.
    for (const Call& call : latest)
        view.calls.push_back({call.time, describe(call)});
    return view;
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
    state_->changed();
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
    // Bytes that have already arrived are decoded first, so they are cleared too instead of
    // turning up in the log afterwards.
    state_->decodeOpenPorts(nsOf(Clock::now()));
    state_->traffic.clear();
    state_->changed();
}

std::string Bench::lineBytes(Uart uart, LineTraffic::Direction direction) const
{
    std::string bytes;
    // lineLog() locks and returns a copy, so the lock must not be held here.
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
    // An empty function restores the real clock. The function is called with the lock held, so it
    // must not call this Bench; wire timing does not follow it.
    state_->now = now ? std::move(now) : [] { return Clock::now(); };
}

std::shared_ptr<Bench> installBench(Config config)
{
    auto bench = Bench::create(std::move(config));
    platform::installBackend(bench->backend());
    return bench;
}

} // namespace simulator
