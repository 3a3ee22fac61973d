// The simulated bench: one Pellix board, the fixture cabled to it, its jumper
// and a list of faults, served to the programs as a backend of the OS layer.
//
// The board model is the hardware as the programs see it through the modem
// lines of UART C and UART D:
//   - Opening a port asserts its DTR and RTS; closing it drops both.
//   - At each clear-to-set edge of RTS of UART D (the relay write strobe) the
//     relays latch the levels of DTR of UART C (relay 0) and RTS of UART C
//     (relay 1); a latched line that is cleared means the relay is energised.
//   - While DTR of UART D (relay enable) is cleared, both relays are off.
//   - A relay takes its operate time to move its contacts.
//   - Inputs 0 to 3 are on while a closed relay contact connects them to
//     power through the fixture; they read as DCD, DSR, CTS, RI of UART D.
#pragma once

#include "platform/backend.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simulator {

using win::DWORD;
using Clock = std::chrono::steady_clock;

enum class Uart { A = 0, B = 1, C = 2, D = 3 };
inline constexpr int UartCount = 4;
char uartLetter(Uart uart);

// NullModem: UART A and B joined by a null-modem cable (data both ways, DTR
// to the other side's DSR and DCD, RTS to its CTS), as the tests of the OS
// layer on real adapters are wired; C and D cabled to nothing.
enum class Fixture { None, Cabling0011, Cabling0101, Burnin, Rs232, Rs422, Rs485, NullModem };
enum class Jumper { Rs232, Rs422, Rs485 };

std::string_view fixtureName(Fixture fixture); // "none", "0011", ... as in PELLIX_SIM
std::string_view jumperName(Jumper jumper);    // "232", "422", "485"

// What a fixture's cables join. The inputs that each relay's contacts power
// (bit N = input N): [relay][0] through the break contact, closed while the
// relay is de-energised; [relay][1] through the make contact, closed while
// energised.
using ContactMap = std::array<std::array<unsigned, 2>, 2>;
ContactMap contactsOf(Fixture fixture);
// The UARTs whose receivers a UART's transmitter is cabled to (bit N = UART
// N); data flows only where the jumper matches, and faults may cut it.
unsigned cabledReceivers(Fixture fixture, Uart from);
// The jumper setting that a fixture's cables need, and that an operator sets
// when cabling the bench.
Jumper jumperFor(Fixture fixture);

struct Faults {
    std::array<bool, 4> inputOff{};   // inputN-off: input N never comes on
    std::array<bool, 4> inputOn{};    // inputN-on: input N is always on
    std::array<bool, 2> relayStuck{}; // relayN-stuck: relay N never switches
    std::array<bool, 2> relaySlow{};  // relayN-slow: operate time 20 ms
    bool enableDead = false;          // enable-dead: the relay enable does nothing
    // status-error=CODE: every status read fails with CODE, up to
    // largestStatusError.
    std::optional<DWORD> statusError;
    // Data path (index = UART A to D).
    std::array<bool, 4> txDead{};
    std::array<bool, 4> rxDead{};
    std::array<bool, 4> noise{};   // noise bytes arrive when the port opens
    std::array<bool, 4> corrupt{}; // bytes received are corrupted
    // noise-bytes=HEX: what the noise brings, 1 to 16 bytes; empty: noiseBytes.
    std::string noiseData;
    // corrupt-mask=HEX: the bits a corrupted byte has flipped, of its data
    // bits; 0, or none of its data bits: one bit, the next with each byte.
    std::uint8_t corruptMask = 0;
    bool loopD = false;   // UART D looped to itself
    bool noLoopC = false; // the RS-232 loop of UART C is missing
    std::optional<Jumper> jumperStuck;
    // Ports.
    std::array<bool, 4> held{}; // another program holds the port
    // The port does not exist; set while the port is open, it goes as an
    // adapter pulled out does: its pending read ends with
    // ERROR_DEVICE_NOT_CONNECTED, and so does every later call on the handle.
    std::array<bool, 4> missing{};
    // Answers that come late, as through a slow USB adapter: the call
    // returns this much later (in real time, whatever clock the relays go
    // by), and what it does happens then. Zero: at once.
    std::chrono::milliseconds openDelay{0};   // open-delay=MS: each open of a port of the bench
    std::chrono::milliseconds lineDelay{0};   // line-delay=MS: each EscapeCommFunction
    std::chrono::milliseconds statusDelay{0}; // status-delay=MS: each GetCommModemStatus
    // data-delay=MS: a byte received reaches the port's reads this much
    // after its stop bit, as an adapter's latency timer holds it back; the
    // line log dates it by the line.
    std::chrono::milliseconds dataDelay{0};

    bool operator==(const Faults&) const = default;
};

// The largest code a status read fails with: the OS layer gives its callers
// no 4294967295, which marks a read that failed without a code (and leaves
// them 0).
inline constexpr DWORD largestStatusError = 4294967294u;

// The delays by their names in PELLIX_SIM, "open-delay", "line-delay",
// "status-delay" and "data-delay", each taking whole milliseconds up to
// longestDelay.
inline constexpr std::chrono::milliseconds longestDelay{60000};
const std::vector<std::string>& delayNames();
// The named delay; nothing for a name that is none of them.
std::optional<std::chrono::milliseconds> delay(const Faults& faults, std::string_view name);
// Sets the named delay; false, changing nothing, for a name that is none of
// them or a delay beyond longestDelay.
bool setDelay(Faults& faults, std::string_view name, std::chrono::milliseconds delay);

struct Config {
    std::array<unsigned, 4> ports{1, 2, 3, 4}; // COM numbers of UART A to D
    Fixture fixture = Fixture::None;
    bool follow = true; // re-cable when the operator confirms a cabling prompt
    bool window = true; // the bench window, where the program has a display
    Faults faults;
    // How long a good relay takes to move its contacts (relayN-slow: 20 ms).
    // The bench's are quick; a board's take some milliseconds, and a test
    // makes the bench's as slow to see that a program waits for them.
    std::chrono::microseconds relayOperateTime{1000};
};

// The faults that are on or off (all but status-error and jumper), by their
// names in PELLIX_SIM, from "input0-off" to "missingD".
const std::vector<std::string>& faultFlagNames();
// The same faults, in the same order, by what they belong to.
struct FaultFlagGroups {
    std::vector<std::vector<std::string>> perInput; // [N]: "inputN-off", "inputN-on"
    std::vector<std::vector<std::string>> perRelay; // [N]: "relayN-stuck", "relayN-slow"
    std::vector<std::vector<std::string>> perUart;  // [A to D]: "txX-dead", ..., "missingX"
    std::vector<std::string> others; // one of a kind: "enable-dead", "loopD", "noloopC"
};
const FaultFlagGroups& faultFlagGroups();
// The fault that contradicts the named one, and that PELLIX_SIM refuses
// together with it: inputN-on for inputN-off and back (an input stuck either
// way), missingX for heldX and back (a port held by another program is
// there). Empty for a fault that none contradicts, and for a name that is
// none of these faults.
std::string_view contradictingFault(std::string_view name);
// Whether the named fault is set; false for a name that is none of them.
bool faultFlag(const Faults& faults, std::string_view name);
// Sets or clears the named fault; false, changing nothing, for a name that is
// none of them.
bool setFaultFlag(Faults& faults, std::string_view name, bool on);
// The faults as the item fault= of PELLIX_SIM lists them:
// "input1-off,loopD,status-error=31,line-delay=20" (a delay of 0 is none);
// empty when there are none.
std::string faultsText(const Faults& faults);

// Parses the text of PELLIX_SIM: items "name=value" separated by ';'. An
// empty text or "1" means all defaults. On a bad text, returns nothing and
// puts a message for the operator into error.
std::optional<Config> parseConfig(std::string_view text, Fixture defaultFixture,
                                  std::string& error);

// One entry of the call log.
struct Call {
    enum class Kind { Open, Close, Escape, ModemStatus };
    Clock::time_point time;
    Uart uart;
    Kind kind;
    DWORD function = 0;  // Escape: SETRTS, CLRRTS, SETDTR or CLRDTR
    DWORD status = 0;    // ModemStatus: the MS_*_ON bits read
    DWORD error = 0;     // ModemStatus and Open: the Windows code, 0 on success
    bool failed = false; // ModemStatus and Open: the call failed (a status read may fail with 0)
};

// Bytes on the lines: what a UART sent (one entry per write, at the start bit
// of its first byte) and what a UART received (at the stop bit of the first
// byte of the entry; consecutive bytes may share an entry).
struct LineTraffic {
    enum class Direction { Sent, Received };
    Clock::time_point time;
    Uart uart;
    Direction direction;
    std::string bytes;
    // The UART's baud rate and frame as its program set them when the entry
    // was made: "115200 7E1", "9600 8N1", "9600 8O1.5".
    std::string format;
};

// What a port whose UART has the noise fault receives as it opens (cut to the
// UART's data bits).
inline constexpr std::string_view noiseBytes{"\x55\x00\x7F", 3};

// "C SETDTR", "D CLRRTS", "D status", "D status error 31", "A open",
// "B open error 5", "C close": short enough to compare whole sequences in tests.
std::string describe(const Call& call);

// Everything the bench window shows, taken at one moment.
struct BenchView {
    static constexpr std::size_t lastBytesKept = 8;
    struct Port {
        unsigned com = 0; // the COM number of the UART's port
        bool open = false;
        bool dtr = false;
        bool rts = false;
        // Bytes since the bench was made; the last ones, oldest first.
        std::uint64_t sent = 0;
        std::uint64_t received = 0;
        std::string lastSent;
        std::string lastReceived;
    };
    struct Relay {
        bool latched = false; // the last strobe found its UART C line cleared
        bool energised = false;
    };
    struct CallEntry {
        Clock::time_point time;
        std::string text; // as describe() gives it
    };

    std::uint64_t changes = 0; // Bench::changes() when the view was taken
    Fixture fixture = Fixture::None;
    Jumper jumperSet = Jumper::Rs232; // as cabled
    Jumper jumper = Jumper::Rs232;    // as the line drivers see it (a stuck jumper wins)
    bool follow = true;
    Faults faults;
    std::array<Port, UartCount> ports{};
    bool relayEnable = false; // DTR of UART D
    std::array<Relay, 2> relays{};
    unsigned inputs = 0; // bits 0 to 3 = inputs 0 to 3
    // A relay is still moving or bytes are still on a line: the view changes
    // without another call, so look again soon.
    bool settling = false;
    std::vector<CallEntry> calls; // the latest calls, newest last
};

class Bench : public std::enable_shared_from_this<Bench> {
public:
    static std::shared_ptr<Bench> create(Config config);
    ~Bench();

    // The OS-layer backend through which programs reach this bench.
    std::shared_ptr<platform::Backend> backend();

    // Cabling and faults, switchable at any time.
    void setFixture(Fixture fixture);
    Fixture fixture() const;
    void setJumper(Jumper jumper);
    Jumper jumper() const; // as the line drivers see it (a stuck jumper wins)
    void setFollow(bool follow);
    bool follow() const;
    void setFaults(const Faults& faults);
    Faults faults() const;
    // Changes some faults and leaves the others as they are, in one step;
    // change must not call back into the bench.
    void changeFaults(const std::function<void(Faults&)>& change);

    // The operator has cabled the board to this fixture (and set the jumper):
    // with follow on, the bench is re-cabled so, as the operator would; with
    // follow off it stays as it is, to rehearse a board cabled wrongly.
    void followOperator(Fixture fixture, std::optional<Jumper> jumper);

    // The configuration as it stands now: the text of PELLIX_SIM and every
    // change since.
    Config config() const;

    // For observers such as the bench window. changes() counts every change
    // of what view() shows (a call, bytes on a line, cabling, faults): a read
    // of one counter, cheap from any thread. view() takes everything at one
    // moment, with the latest `calls` entries of the call log.
    std::uint64_t changes() const;
    BenchView view(std::size_t calls) const;

    // Observability. The log keeps the most recent calls, so that a bench
    // left running for a day stays small.
    static constexpr std::size_t callLogCapacity = 100000;
    std::vector<Call> callLog() const;
    std::vector<std::string> describedCalls() const; // describe() of each entry
    void clearCallLog();
    bool isOpen(Uart uart) const;
    bool dtr(Uart uart) const;
    bool rts(Uart uart) const;
    bool relayEnergised(int relay) const; // now, operate time included
    unsigned inputBits() const;           // bits 0 to 3 = inputs 0 to 3, now

    // The bytes on the lines, oldest first. Bytes that have arrived at an
    // open port are counted in as received, read or not.
    static constexpr std::size_t lineLogCapacity = 100000;
    std::vector<LineTraffic> lineLog() const;
    void clearLineLog();
    // Every byte a UART sent or received since the log was cleared, joined.
    std::string lineBytes(Uart uart, LineTraffic::Direction direction) const;
    // Bytes a UART received while its receive queue was full, since its port
    // opened; they are lost.
    std::size_t overruns(Uart uart) const;

    // Tests may replace the clock that relay operate times are measured on.
    // Bytes on the lines always take real time.
    void setClock(std::function<Clock::time_point()> now);

private:
    explicit Bench(Config config);
    struct State;
    friend class SimPort;
    std::unique_ptr<State> state_;
};

// A bench, made and installed as the OS layer's backend: from now on the
// serial calls of the process reach it. Replaces an earlier one.
std::shared_ptr<Bench> installBench(Config config);

} // namespace simulator
