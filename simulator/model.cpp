/*
 * Works out what the simulated UARTs, relays and inputs do at a given moment, from the stored
 * state and the configured faults. Sent bytes become timed frames on the lines of the receivers
 * they reach; decoding later turns frames into queued bytes, and both directions feed the traffic
 * log. On the control side, RTS and DTR changes set the relay latches and the enable, relay
 * contacts follow after a delay, and the inputs derived from them read back as modem status bits.
 * Nothing here takes the mutex, so callers touching shared state must hold it.
 */
#include "model.h"

#include "platform/port_engine.h"

#include <algorithm>
#include <thread>

namespace simulator {

// Gives, for each relay, the input bits its contacts feed at rest and when energised. With Burnin,
// both relays at rest give 0b0010 | 0b1000 = 0b1010, and both energised give 0b0101.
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

// The result is a set with bit n standing for the UART of index n, going by the cabling alone;
// receiversOf applies the jumper, the faults and the open state.
unsigned cabledReceivers(Fixture fixture, Uart from)
{
    constexpr unsigned a = 1u << 0, b = 1u << 1, c = 1u << 2;
    switch (fixture) {
    case Fixture::Rs232: // A and B null modem, C looped to itself
        return from == Uart::A ? b : from == Uart::B ? a : from == Uart::C ? c : 0;
    case Fixture::NullModem:
        return from == Uart::A ? b : from == Uart::B ? a : 0;
    case Fixture::Rs422: // A transmits to B and C; B and C transmit to A
        return from == Uart::A ? b | c : from == Uart::D ? 0 : a;
    case Fixture::Rs485: // one party line; a sender does not hear itself
        // From B this is 0b111 & ~0b010 = 0b101, so A and C hear it.
        return from == Uart::D ? 0 : (a | b | c) & ~(1u << indexOf(from));
    case Fixture::None:
    case Fixture::Cabling0011:
    case Fixture::Cabling0101:
    case Fixture::Burnin:
        break;
    }
    return 0;
}

Jumper jumperFor(Fixture fixture)
{
    switch (fixture) {
    case Fixture::Rs422:
        return Jumper::Rs422;
    case Fixture::Rs485:
        return Jumper::Rs485;
    // Fixtures without data cabling land here too; cabledReceivers gives them no receivers, so the
    // jumper makes no difference to their data.
    default:
        return Jumper::Rs232;
    }
}

wire::Ns nsOf(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Clock::time_point timeOf(wire::Ns ns)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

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

void waitOut(std::chrono::milliseconds delay)
{
    // The clock has the last word: a sleep may end early on some systems.
    const auto until = Clock::now() + delay;
    // The loop condition keeps the sleep time positive, and a zero or negative delay returns at
    // once.
    for (auto now = Clock::now(); now < until; now = Clock::now())
        std::this_thread::sleep_for(until - now);
}

// The byte numbered n, counted from zero, sits in slot n % size. With a ring of 4 and a count of
// 0, adding 6 bytes skips two, puts the rest in slots 2, 3, 0, 1 and leaves the count at 6.
void Bench::State::Tally::add(std::string_view bytes)
{
    // Only the last few are kept.
    if (bytes.size() > last.size()) {
        // Skipped bytes still count, which keeps both the total and the slot numbering right.
        count += bytes.size() - last.size();
        bytes.remove_prefix(bytes.size() - last.size());
    }
    for (const char byte : bytes)
        last[count++ % last.size()] = byte;
}

std::string Bench::State::Tally::lastBytes() const
{
    // Until the ring has filled once, only the slots written so far are read; the bytes come out
    // oldest first.
    const std::uint64_t kept = std::min<std::uint64_t>(count, last.size());
    std::string bytes;
    for (std::uint64_t i = count - kept; i < count; ++i)
        bytes += last[i % last.size()];
    return bytes;
}

// The tally must take the bytes before the entry is moved into the log. A full log loses its
// oldest entry, while the tallies go on counting.
void Bench::State::recordTraffic(LineTraffic entry)
{
    (entry.direction == LineTraffic::Direction::Sent ? sent : received)[indexOf(entry.uart)].add(
        entry.bytes);
    if (traffic.size() == lineLogCapacity)
        traffic.pop_front();
    traffic.push_back(std::move(entry));
    changed();
}

bool Bench::State::partyLine() const
{
    return config.fixture == Fixture::Rs485 && effectiveJumper() == Jumper::Rs485;
}

std::vector<int> Bench::State::receiversOf(int from) const
{
    const Faults& f = config.faults;
    std::vector<int> to;
    if (f.txDead[from])
        return to;
    constexpr int c = 2, d = 3;
    unsigned reached = 0;
    if (effectiveJumper() == jumperFor(config.fixture))
        reached = cabledReceivers(config.fixture, static_cast<Uart>(from));
    if (from == c && f.noLoopC)
        reached &= ~(1u << c);
    // Set after the jumper test, so the loop on D works with any fixture and jumper; a dead
    // transmitter on D still silences it.
    if (from == d && f.loopD)
        reached |= 1u << d;
    for (int uart = 0; uart < UartCount; ++uart) {
        // Bytes towards a closed port or a dead receiver are lost, not kept for later.
        if ((reached & (1u << uart)) && !f.rxDead[uart] && lines[uart].open)
            to.push_back(uart);
    }
    return to;
}

// Must run before anything that changes how earlier frames would be read, such as new settings or
// new frames on the line. Bytes are queued with their arrival plus the data delay, so a queued
// byte may not be readable yet.
void Bench::State::decode(int uart, wire::Ns t)
{
    Receiver& r = receivers[uart];
    const auto format = wire::Format::of(dcbs[uart]);
    std::string bytes;
    wire::Ns first = 0;
    const wire::Ns delay = dataDelay();
    r.line.decode(format, t, [&](unsigned char value, wire::Ns at) {
        if (config.faults.corrupt[uart]) {
            // Keeps the damage within the format: 7 data bits give 0x7F. If no bit of the
            // configured mask remains, one bit is flipped that moves on with each byte; at 8 data
            // bits, byte 0 has bit 0 flipped and byte 9 has bit 1.
            const unsigned dataBits = (1u << format.dataBits) - 1;
            const unsigned mask = config.faults.corruptMask & dataBits;
            value ^=
                static_cast<unsigned char>(mask != 0 ? mask : 1u << (r.count % format.dataBits));
        }
        ++r.count;
        // When the queue is full the new byte is dropped and the older ones stay. It still counts
        // as received and still appears in the traffic log.
        if (r.queue.size() < r.queueSize)
            r.queue.emplace_back(value, at + delay);
        else
            ++r.overruns;
        // The whole batch is logged under the arrival of its first byte, without the data delay.
        if (bytes.empty())
            first = at;
        bytes += static_cast<char>(value);
    });
    if (!bytes.empty())
        recordTraffic({timeOf(first), static_cast<Uart>(uart), LineTraffic::Direction::Received,
                       std::move(bytes), format.text()});
}

wire::Ns Bench::State::dataDelay() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(config.faults.dataDelay).count();
}

void Bench::State::decodeOpenPorts(wire::Ns t)
{
    for (int uart = 0; uart < UartCount; ++uart) {
        if (lines[uart].open)
            decode(uart, t);
    }
}

wire::Ns Bench::State::send(int from, std::string_view bytes, wire::Ns t)
{
    // Bytes queue behind those still going out: if the UART is busy for another 5 ms, the new
    // frames start 5 ms from now.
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
    // On the party line the sender is not among its own receivers, so its line gets a blank for
    // the time it sends. D is not on that line.
    if (partyLine() && from != indexOf(Uart::D) && !config.faults.txDead[from] &&
        lines[from].open) {
        decode(from, t);
        receivers[from].line.addBlank(start, end);
    }
    // Logged even when no receiver was reached, with the time the first frame starts, not the time
    // of the call.
    recordTraffic({timeOf(start), static_cast<Uart>(from), LineTraffic::Direction::Sent,
                   std::string(bytes), wire::Format::of(dcbs[from]).text()});
    return end;
}

// Queue, queue size and counters start afresh at each open, while the DCB stays as the last open
// left it.
void Bench::State::startReceiving(int uart, wire::Ns t)
{
    Receiver& r = receivers[uart];
    r.line.reset(t);
    r.queue.clear();
    r.queueSize = defaultQueueSize;
    r.overruns = 0;
    r.count = 0;
    if (!config.faults.noise[uart])
        return;
    // Noise is cut to the data bits of the format: with a ByteSize of 7 the mask is 0x7F, so 0xFF
    // would arrive as 0x7F.
    const unsigned mask = (1u << dcbs[uart].ByteSize) - 1;
    std::string noise;
    const std::string_view bytes =
        config.faults.noiseData.empty() ? noiseBytes : std::string_view(config.faults.noiseData);
    for (const char byte : bytes) {
        noise += static_cast<char>(static_cast<unsigned char>(byte) & mask);
        r.queue.emplace_back(static_cast<unsigned char>(noise.back()), t + dataDelay());
    }
    recordTraffic({timeOf(t), static_cast<Uart>(uart), LineTraffic::Direction::Received,
                   std::move(noise), wire::Format::of(dcbs[uart]).text()});
}

// Clearing the engine pointer keeps later senders from waking the engine of a port that has gone.
void Bench::State::stopReceiving(int uart)
{
    Receiver& r = receivers[uart];
    r.line.reset(0);
    r.queue.clear();
    r.engine = nullptr;
}

void Bench::State::record(Call call)
{
    if (log.size() == callLogCapacity)
        log.pop_front();
    log.push_back(call);
    changed();
}

bool Bench::State::commandedOn(int relay) const
{
    return relays[relay].latchedOn && enabled() && !config.faults.relayStuck[relay];
}

Clock::duration Bench::State::operateTimeOf(int relay) const
{
    return config.faults.relaySlow[relay] ? slowOperateTime : config.relayOperateTime;
}

// Computes the contacts without storing anything. With an operate time of 20 ms and a change at
// 100 ms, they read as the old position at 119 ms and as the target from 120 ms.
bool Bench::State::energised(int relay, Clock::time_point t) const
{
    const Relay& r = relays[relay];
    if (r.target != r.position && t - r.changedAt >= operateTimeOf(relay))
        return r.target;
    return r.position;
}

void Bench::State::updateRelays(Clock::time_point t)
{
    for (int relay = 0; relay < relayCount; ++relay) {
        const bool command = commandedOn(relay);
        Relay& r = relays[relay];
        // An unchanged command must not touch changedAt, or repeated calls would keep putting off
        // the switch.
        if (command == r.target)
            continue;
        // Has to come before target and changedAt are overwritten, since energised reads both. A
        // relay commanded on and then off 5 ms into a 20 ms operate time is stored as still off,
        // so its contacts never move.
        r.position = energised(relay, t);
        r.target = command;
        r.changedAt = t;
    }
}

unsigned Bench::State::inputs(Clock::time_point t) const
{
    const ContactMap contacts = contactsOf(config.fixture);
    unsigned bits = 0;
    for (int relay = 0; relay < relayCount; ++relay)
        bits |= contacts[relay][energised(relay, t) ? 1 : 0];
    // A broken input reads off whatever powers it.
    for (int input = 0; input < inputCount; ++input) {
        if (config.faults.inputOn[input])
            bits |= 1u << input;
        // Applied last, so an input with both faults set reads off.
        if (config.faults.inputOff[input])
            bits &= ~(1u << input);
    }
    return bits;
}

std::optional<int> Bench::State::nullModemPeer(int uart) const
{
    if (config.fixture != Fixture::NullModem || effectiveJumper() != Jumper::Rs232 ||
        uart > indexOf(Uart::B))
        return std::nullopt;
    return uart == indexOf(Uart::A) ? indexOf(Uart::B) : indexOf(Uart::A);
}

// A and B see each other's lines over the null modem, and a closed peer reads as all off.
// Otherwise only D has status bits, taken from the inputs: 0b0011 reads as DCD and DSR.
DWORD Bench::State::modemBits(Uart uart, Clock::time_point t) const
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

void Bench::State::strobe()
{
    // The sense is inverted: a cleared line on C latches its relay on, DTR for relay 0 and RTS for
    // relay 1.
    relays[0].latchedOn = !lines[indexOf(Uart::C)].dtr;
    relays[1].latchedOn = !lines[indexOf(Uart::C)].rts;
}

void Bench::State::setRts(Uart uart, bool level)
{
    Lines& l = lines[indexOf(uart)];
    // Needs the old level, so it is worked out before the new one is stored. Setting RTS when it
    // is already set does not strobe again.
    const bool edge = uart == Uart::D && level && !l.rts;
    l.rts = level;
    if (edge)
        strobe();
}

// A refused open is logged but changes neither lines nor receiver. A missing UART is reported
// ahead of one that is held or already open.
DWORD Bench::State::open(Uart uart, Clock::time_point t)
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
    // The receiver starts on real time, as the data path does, while t comes from the bench's own
    // clock, which may differ.
    startReceiving(i, nsOf(Clock::now()));
    // The driver asserts DTR and RTS as it opens the port.
    lines[i].open = true;
    lines[i].dtr = true;
    // On D this is a strobe, as its RTS was clear while closed. With C closed both relays latch
    // on; with C just opened, DTR and RTS set, both latch off.
    setRts(uart, true);
    updateRelays(t);
    return win::ERROR_SUCCESS;
}

void Bench::State::close(Uart uart, Clock::time_point t)
{
    stopReceiving(indexOf(uart));
    // Dropping the lines of D removes the relay enable but leaves the latches, so the relays
    // release after their operate time.
    lines[indexOf(uart)] = Lines{};
    owners[indexOf(uart)] = nullptr;
    updateRelays(t);
    record({.time = t, .uart = uart, .kind = Call::Kind::Close});
}

void Bench::State::takeAwayMissingPorts(Clock::time_point t)
{
    for (int uart = 0; uart < UartCount; ++uart) {
        if (!config.faults.missing[uart] || owners[uart] == nullptr)
            continue;
        // Saved first because stopReceiving clears the pointer, and the wake has to come after the
        // owner is gone so that the port finds its UART lost.
        platform::PortEngine* const engine = receivers[uart].engine;
        stopReceiving(uart);
        lines[uart] = Lines{};
        owners[uart] = nullptr;
        updateRelays(t);
        if (engine != nullptr)
            engine->wake();
    }
}

} // namespace simulator
