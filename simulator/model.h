// The bench's model of the board, its fixture and its lines: everything the
// bench knows, behind one lock. Reader threads of the programs reach it as
// well as the GUI thread and the tests. Private to the simulator.
#pragma once

#include "simulator/bench.h"
#include "wire.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {
class PortEngine;
}

namespace simulator {

using namespace std::chrono_literals;

inline constexpr Clock::duration slowOperateTime = 20ms;

// The receive queue of a port before SetupComm sizes it.
inline constexpr DWORD defaultQueueSize = 4096;

inline constexpr int relayCount = 2;
inline constexpr int inputCount = 4;

inline int indexOf(Uart uart)
{
    return static_cast<int>(uart);
}

// Inputs 0 to 3 read as DCD, DSR, CTS and RI of UART D.
inline constexpr std::array<DWORD, inputCount> inputStatusBits{win::MS_RLSD_ON, win::MS_DSR_ON,
                                                               win::MS_CTS_ON, win::MS_RING_ON};

// The data path counts time in nanoseconds of the steady clock.
wire::Ns nsOf(Clock::time_point t);
Clock::time_point timeOf(wire::Ns ns);

// A port's settings before anything sets them: 9600 baud, 8N1, no flow
// control, DTR and RTS driven as the port opens.
win::DCB defaultDcb();

// A late answer: the calling thread waits, in real time and with the bench
// unlocked, so that the bench window and other threads go on meanwhile.
void waitOut(std::chrono::milliseconds delay);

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
        // Received, not read, with when each reaches the port's reads: its
        // stop bit, and the data delay on top.
        std::deque<std::pair<unsigned char, wire::Ns>> queue;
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

    // Bytes a UART put on or took off its lines since the bench was made.
    struct Tally {
        std::uint64_t count = 0;
        std::array<char, BenchView::lastBytesKept> last{}; // a ring that ends at count
        void add(std::string_view bytes);
        std::string lastBytes() const;
    };
    std::array<Tally, UartCount> sent{};
    std::array<Tally, UartCount> received{};

    // Counts the changes of what observers see; written under the lock, read
    // without it.
    std::atomic<std::uint64_t> changes{0};
    void changed() { changes.fetch_add(1, std::memory_order_relaxed); }

    void recordTraffic(LineTraffic entry);

    Jumper effectiveJumper() const { return config.faults.jumperStuck.value_or(jumper); }

    // The RS-485 party line, cabled and jumpered: a sender's own receiver is
    // off while it sends.
    bool partyLine() const;

    // The UARTs whose receivers a UART's transmitter reaches. Data flows only
    // where the jumper matches the cabling; UART D is cabled to nothing
    // unless it is looped to itself.
    std::vector<int> receiversOf(int from) const;

    // Moves what has arrived at a UART by now into its receive queue.
    void decode(int uart, wire::Ns t);

    // How long a received byte takes from its stop bit to the port's reads.
    wire::Ns dataDelay() const;

    // A delay as the faults have it now; takes the lock.
    std::chrono::milliseconds delayOf(std::chrono::milliseconds Faults::*delay) const
    {
        std::lock_guard lock(mutex);
        return config.faults.*delay;
    }

    void decodeOpenPorts(wire::Ns t);

    // A UART sends bytes: they go onto its line after whatever it is still
    // sending. Returns when the last stop bit ends.
    wire::Ns send(int from, std::string_view bytes, wire::Ns t);

    // A port opens: its UART starts listening now, with an empty queue.
    void startReceiving(int uart, wire::Ns t);

    void stopReceiving(int uart);

    void record(Call call);

    bool enabled() const { return lines[indexOf(Uart::D)].dtr && !config.faults.enableDead; }

    bool commandedOn(int relay) const;

    Clock::duration operateTimeOf(int relay) const;

    bool energised(int relay, Clock::time_point t) const;

    // After anything that may change a relay's command: a change restarts the
    // operate time from where the contacts are now.
    void updateRelays(Clock::time_point t);

    unsigned inputs(Clock::time_point t) const;

    // The null-modem cable: the other side's DTR drives DSR and DCD, its RTS
    // drives CTS, through RS-232 line drivers (the jumper at 232).
    std::optional<int> nullModemPeer(int uart) const;

    DWORD modemBits(Uart uart, Clock::time_point t) const;

    // The relay write strobe: a clear-to-set edge of RTS of UART D.
    void strobe();

    void setRts(Uart uart, bool level);

    DWORD open(Uart uart, Clock::time_point t);

    void close(Uart uart, Clock::time_point t);

    // Ports whose UART has just gone missing go as a pulled-out adapter
    // does: their lines drop, the UART is free, and the port's worker wakes
    // to end its pending read.
    void takeAwayMissingPorts(Clock::time_point t);
};

} // namespace simulator
