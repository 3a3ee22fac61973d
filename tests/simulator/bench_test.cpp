// The simulated bench as the programs meet it: through the OS layer's serial
// calls, with the board's relays, inputs, fixtures and faults behind them.
#include "com_port.h"
#include "simulator/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace simulator;
using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;
using win::DWORD;
using win::HANDLE;

namespace {

using testsupport::openCom;

// A port opened through the OS layer and closed when the test is done with it.
class Port {
public:
    // A refused open is not reported here: the handle stays INVALID_HANDLE_VALUE, and the tests
    // that expect a port check isOpen() themselves.
    explicit Port(unsigned number) : handle_(openCom(number, 0)) {}
    ~Port() { close(); }
    // Two copies would close the same handle twice, and the second close could hit a port that has
    // since been given the same handle value.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;

    bool isOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }

    // A test may close early to see what the close does. The handle is made invalid afterwards, so
    // a second close, or the destructor's, does nothing.
    void close()
    {
        if (isOpen())
            win::CloseHandle(handle_);
        handle_ = win::INVALID_HANDLE_VALUE;
    }

    void escape(DWORD function)
    {
        EXPECT_TRUE(win::EscapeCommFunction(handle_, function)) << win::GetLastError();
    }

    DWORD status()
    {
        // The bits start at a value no test expects, so a call that reports success without
        // writing them shows up as a wrong status instead of passing as "no input on".
        DWORD bits = 0xDEAD;
        EXPECT_TRUE(win::GetCommModemStatus(handle_, &bits)) << win::GetLastError();
        return bits;
    }

private:
    HANDLE handle_;
};

// The modem-status bits that inputs 0 to 3 show on UART D: DCD, DSR, CTS, RI.
DWORD statusOfInputs(unsigned inputs)
{
    // The table is indexed by input number, not by the order of the bits in the status word.
    // Inputs 0b1001 (0 and 3) give DCD 0x80 and RI 0x40, so 0xC0; all four inputs give 0xF0.
    constexpr DWORD bits[] = {win::MS_RLSD_ON, win::MS_DSR_ON, win::MS_CTS_ON, win::MS_RING_ON};
    DWORD status = 0;
    for (int input = 0; input < 4; ++input) {
        if (inputs & (1u << input))
            status |= bits[input];
    }
    return status;
}

// A bench on a clock that moves only when the test moves it.
class BenchTest : public testing::Test {
protected:
    // Each test starts on a default bench. One that needs another configuration calls install()
    // again, before it opens any port.
    void SetUp() override { install({}); }

    void install(Config config)
    {
        bench = installBench(std::move(config));
        // The lambda keeps its own share of the clock, so the bench can still ask for the time
        // after the fixture has gone. A second install() goes on from the time already reached.
        bench->setClock([clock = clock] { return *clock; });
    }

    void advance(Clock::duration by) { *clock += by; }
    void settle() { advance(50ms); } // past any operate time

    // The bench takes its faults as a whole set, so the current set is read, changed and put back.
    // A change to one fault leaves those switched on earlier in place.
    void changeFaults(const std::function<void(Faults&)>& change)
    {
        Faults faults = bench->faults();
        change(faults);
        bench->setFaults(faults);
    }

    // What the board test does: put the relay lines of UART C and pulse the
    // strobe on UART D.
    static void command(Port& c, Port& d, bool relay0, bool relay1)
    {
        // The relay lines are active low: on clears the line, off sets it. They must be in place
        // before the strobe, since the latch takes them at the rising edge of D's RTS, and RTS is
        // cleared first because it is normally already set. With relay 0 on and relay 1 off the
        // calls are C CLRDTR, C SETRTS, D CLRRTS, D SETRTS.
        c.escape(relay0 ? win::CLRDTR : win::SETDTR);
        c.escape(relay1 ? win::CLRRTS : win::SETRTS);
        d.escape(win::CLRRTS);
        d.escape(win::SETRTS);
    }

    // This gives the contacts as they stand at the clock's present time, so a test calls settle()
    // first when it wants the outcome of a command.
    std::array<bool, 2> relays() const
    {
        return {bench->relayEnergised(0), bench->relayEnergised(1)};
    }

    std::shared_ptr<Clock::time_point> clock =
        std::make_shared<Clock::time_point>(Clock::time_point{} + 1h);
    std::shared_ptr<Bench> bench;
};

using Relays = std::array<bool, 2>;

// Ports --------------------------------------------------------------------

TEST_F(BenchTest, EachUartAnswersToItsComNumberAndNoOtherNameOpens)
{
    Config config;
    // The position in the list picks the UART: COM3 is A, COM4 is B, COM7 is C and COM200 is D.
    config.ports = {3, 4, 7, 200};
    install(config);

    struct Case {
        const char* name;
        std::optional<Uart> uart; // empty: not found
    };
    // The number must be written exactly, so a leading zero, a trailing space or a missing device
    // prefix finds nothing, while the case of the letters does not matter. 4294967299 is 2^32 + 3,
    // which would open COM3 if the number wrapped at 32 bits.
    const Case cases[] = {
        {"\\\\.\\COM3", Uart::A},
        {"\\\\.\\COM4", Uart::B},
        {"\\\\.\\COM7", Uart::C},
        {"\\\\.\\COM200", Uart::D},
        {"\\\\.\\COM1", {}},
        {"\\\\.\\COM8", {}},
        {"\\\\.\\COM03", {}},
        {"\\\\.\\com3", Uart::A},
        {"\\\\.\\cOm7", Uart::C},
        {"\\\\.\\com03", {}},
        {"COM3", {}},
        {"\\\\.\\COM3 ", {}},
        {"\\\\.\\COM4294967299", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        bench->clearCallLog();
        // A leftover error code shows that the open itself sets the last error: 0 when it
        // succeeds, file not found when no UART answers.
        win::SetLastError(12345);
        const HANDLE handle = win::CreateFileA(c.name, win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                               nullptr, win::OPEN_EXISTING, 0, nullptr);
        if (!c.uart) {
            EXPECT_EQ(handle, win::INVALID_HANDLE_VALUE) << c.name;
            EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND) << c.name;
            EXPECT_THAT(bench->describedCalls(), IsEmpty()) << "no UART answers to " << c.name;
            continue;
        }
        ASSERT_NE(handle, win::INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(win::GetLastError(), 0u) << c.name;
        for (Uart uart : {Uart::A, Uart::B, Uart::C, Uart::D})
            EXPECT_EQ(bench->isOpen(uart), uart == *c.uart) << c.name << " " << uartLetter(uart);
        win::CloseHandle(handle);
        EXPECT_FALSE(bench->isOpen(*c.uart));
    }
}

TEST_F(BenchTest, OpeningAssertsDtrAndRtsAndClosingDropsThem)
{
    for (Uart uart : {Uart::A, Uart::B, Uart::C, Uart::D}) {
        bench->clearCallLog();
        const char letter = uartLetter(uart);
        // On the default bench UARTs A to D are COM1 to COM4, hence the index plus one.
        Port port(static_cast<unsigned>(uart) + 1);
        ASSERT_TRUE(port.isOpen()) << letter;
        EXPECT_TRUE(bench->dtr(uart)) << letter;
        EXPECT_TRUE(bench->rts(uart)) << letter;

        port.escape(win::CLRDTR);
        port.escape(win::CLRRTS);
        EXPECT_FALSE(bench->dtr(uart)) << letter;
        EXPECT_FALSE(bench->rts(uart)) << letter;
        // Both lines are set again before the close; had they stayed cleared, finding them cleared
        // afterwards would prove nothing about closing.
        port.escape(win::SETDTR);
        port.escape(win::SETRTS);
        port.close();

        EXPECT_FALSE(bench->isOpen(uart)) << letter;
        EXPECT_FALSE(bench->dtr(uart)) << letter;
        EXPECT_FALSE(bench->rts(uart)) << letter;
        const std::string l(1, letter);
        // The lines that an open raises and a close drops get no entries of their own. The Port's
        // destructor adds no second close, because the port was closed by hand.
        EXPECT_THAT(bench->describedCalls(),
                    ElementsAre(l + " open", l + " CLRDTR", l + " CLRRTS", l + " SETDTR",
                                l + " SETRTS", l + " close"));
    }
}

TEST_F(BenchTest, ASecondOpenOfAnOpenPortIsRefusedAndLeavesTheFirstAlone)
{
    Port first(3);
    ASSERT_TRUE(first.isOpen());
    // An open raises DTR, so clearing it first makes any effect of the refused open visible.
    first.escape(win::CLRDTR);

    win::SetLastError(0);
    EXPECT_EQ(openCom(3), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(bench->isOpen(Uart::C));
    EXPECT_FALSE(bench->dtr(Uart::C)) << "the refused open must not touch the lines";
    first.escape(win::SETRTS);

    first.close();
    Port again(3);
    EXPECT_TRUE(again.isOpen());
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C open", "C CLRDTR", "C open error 5",
                                                     "C SETRTS", "C close", "C open"));
}

TEST_F(BenchTest, ADeviceClosedByItsHandleNoLongerReachesTheBoard)
{
    // The core may drop its last reference to a closed device later, on
    // another thread, after the port has been opened again.
    auto backend = bench->backend();
    platform::Status error = 0;
    auto stale = backend->openPort({"\\\\.\\COM3"}, error);
    ASSERT_TRUE(stale);
    // This is the notice that the handle was closed. It closes the port at once, though the device
    // object lives on.
    stale->handleClosed();
    EXPECT_FALSE(bench->isOpen(Uart::C));

    Port reopened(3);
    ASSERT_TRUE(reopened.isOpen());
    // The stale device must answer with an error by itself. If it passed the call on, it would
    // clear DTR of the port that now belongs to the new handle.
    EXPECT_EQ(stale->escape(win::CLRDTR), win::ERROR_INVALID_HANDLE);
    EXPECT_FALSE(stale->modemStatus().bits);
    // Destroying the stale device must not close the port a second time, or the reopened handle
    // would lose it.
    stale.reset();
    EXPECT_TRUE(bench->isOpen(Uart::C));
    EXPECT_TRUE(bench->dtr(Uart::C));

    // A device dropped without CloseHandle closes its port all the same.
    auto dropped = backend->openPort({"\\\\.\\COM4"}, error);
    ASSERT_TRUE(dropped);
    dropped.reset();
    EXPECT_FALSE(bench->isOpen(Uart::D));
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("C open", "C close", "C open", "D open", "D close"));
}

TEST_F(BenchTest, HeldAndMissingPortsFailToOpen)
{
    struct Case {
        bool held;
        bool missing;
        DWORD error;
    };
    // When a port is both held and missing, missing wins: a device that is not there cannot be in
    // use, so the error is file not found and not access denied.
    for (const Case k :
         {Case{true, false, win::ERROR_ACCESS_DENIED}, Case{false, true, win::ERROR_FILE_NOT_FOUND},
          Case{true, true, win::ERROR_FILE_NOT_FOUND}}) {
        Config config;
        // Index 1 is UART B, which is COM2 on the default bench.
        config.faults.held[1] = k.held;
        config.faults.missing[1] = k.missing;
        install(config);

        EXPECT_EQ(openCom(2), win::INVALID_HANDLE_VALUE);
        EXPECT_EQ(win::GetLastError(), k.error);
        EXPECT_FALSE(bench->isOpen(Uart::B));
        Port a(1), c(3), d(4);
        EXPECT_TRUE(a.isOpen() && c.isOpen() && d.isOpen()) << "only UART B is affected";
        // A configured port that fails to open is logged with its error, unlike a name that no
        // UART answers to, which leaves no entry.
        EXPECT_EQ(bench->describedCalls().front(), "B open error " + std::to_string(k.error));
    }
}

// A port whose UART goes missing while it is open goes as a pulled-out
// adapter does: its lines drop, every call on its handle fails with 1167, and
// once the UART is back a new open has it while the old handle stays gone.
TEST_F(BenchTest, APortThatGoesMissingWhileOpenGoesAsAnUnpluggedAdapter)
{
    Config config;
    config.fixture = Fixture::NullModem;
    install(config);
    Port a(1), b(2);
    ASSERT_TRUE(a.isOpen() && b.isOpen());
    // Opening A set its DTR and RTS, and the null modem carries them to B as these three status
    // bits. B's status therefore tells from outside whether A's lines are up.
    ASSERT_EQ(b.status(), win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_CTS_ON) << "A's lines";
    bench->clearCallLog();

    changeFaults([](Faults& f) { f.missing[0] = true; });

    EXPECT_FALSE(bench->isOpen(Uart::A));
    EXPECT_EQ(b.status(), 0u) << "A's lines dropped with it";
    EXPECT_FALSE(win::EscapeCommFunction(a.handle(), win::SETDTR));
    EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED);
    DWORD bits = 0;
    EXPECT_FALSE(win::GetCommModemStatus(a.handle(), &bits));
    EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED);
    Port again(1);
    EXPECT_FALSE(again.isOpen());
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);

    changeFaults([](Faults& f) { f.missing[0] = false; });
    Port replugged(1);
    ASSERT_TRUE(replugged.isOpen()) << win::GetLastError();
    // The port is present and open again at this point, so this failure comes from the old handle
    // itself and not from the missing fault.
    EXPECT_FALSE(win::EscapeCommFunction(a.handle(), win::SETDTR)) << "the old handle stays gone";
    a.close();
    EXPECT_TRUE(bench->isOpen(Uart::A)) << "closing the old handle leaves the new one alone";
    EXPECT_EQ(b.status(), win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_CTS_ON);
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("B status", "A open error 2", "A open", "A close", "B status"))
        << "the gone handle's calls never reach the bench, its close does";
}

// Relays ---------------------------------------------------------------------

TEST_F(BenchTest, RelaysLatchUartCOnlyAtTheRisingEdgeOfTheStrobe)
{
    // C is opened before D on purpose. D's open raises RTS, which is itself a strobe, so it
    // latches C's set lines and both relays start off; in the other order they would start on.
    Port c(3), d(4);
    settle();
    ASSERT_EQ(relays(), (Relays{false, false})) << "D's open latched C's set lines";

    // After these three calls C asks for relay 0 on (DTR cleared) and relay 1 off (RTS set). The
    // following steps show that this request waits for D's strobe.
    c.escape(win::CLRDTR);
    c.escape(win::CLRRTS);
    c.escape(win::SETRTS); // a pulse on C's RTS is no strobe
    settle();
    EXPECT_EQ(relays(), (Relays{false, false})) << "C's lines alone move nothing";

    d.escape(win::SETRTS); // set already: no edge
    settle();
    EXPECT_EQ(relays(), (Relays{false, false}));

    d.escape(win::CLRRTS); // the falling edge latches nothing
    settle();
    EXPECT_EQ(relays(), (Relays{false, false}));

    d.escape(win::SETRTS);
    settle();
    EXPECT_EQ(relays(), (Relays{true, false}));

    // The request is now the reverse, relay 0 off and relay 1 on, so a latch that followed C's
    // lines without a strobe would show at once.
    c.escape(win::SETDTR);
    c.escape(win::CLRRTS);
    settle();
    EXPECT_EQ(relays(), (Relays{true, false})) << "the latch holds until the next strobe";

    d.escape(win::CLRRTS);
    d.escape(win::SETRTS);
    settle();
    EXPECT_EQ(relays(), (Relays{false, true}));
}

TEST_F(BenchTest, OpeningUartDIsAStrobe)
{
    struct Case {
        const char* what;
        bool openC;
        bool clearDtrOfC;
        Relays expected;
    };
    for (const Case& k : {Case{"C closed: its lines are cleared", false, false, {true, true}},
                          Case{"C open", true, false, {false, false}},
                          Case{"C open, DTR cleared", true, true, {true, false}}}) {
        install({});
        // C is optional because one case needs it closed while D opens.
        std::optional<Port> c;
        if (k.openC)
            c.emplace(3);
        // A case may set clearDtrOfC only together with openC, since c is empty otherwise and must
        // not be dereferenced.
        if (k.clearDtrOfC)
            c->escape(win::CLRDTR);
        Port d(4);
        ASSERT_TRUE(d.isOpen());
        settle();
        EXPECT_EQ(relays(), k.expected) << k.what;
    }
}

TEST_F(BenchTest, TheEnableOnDtrOfUartDGatesBothRelays)
{
    Port c(3), d(4);
    command(c, d, true, true);
    settle();
    ASSERT_EQ(relays(), (Relays{true, true}));

    d.escape(win::CLRDTR);
    settle();
    EXPECT_EQ(relays(), (Relays{false, false}));

    // No strobe is sent between the two DTR calls, so the relays can come back on only from what
    // the latch still holds.
    d.escape(win::SETDTR);
    settle();
    EXPECT_EQ(relays(), (Relays{true, true})) << "the latch kept its levels while disabled";

    d.close();
    settle();
    EXPECT_EQ(relays(), (Relays{false, false})) << "closing D drops the enable";
}

TEST_F(BenchTest, RelayFaultsKeepRelaysDeEnergised)
{
    struct Case {
        const char* fault;
        std::function<void(Faults&)> set;
        Relays expected; // both relays commanded on
    };
    const Case cases[] = {
        {"none", [](Faults&) {}, {true, true}},
        {"enable-dead", [](Faults& f) { f.enableDead = true; }, {false, false}},
        {"relay0-stuck", [](Faults& f) { f.relayStuck[0] = true; }, {false, true}},
        {"relay1-stuck", [](Faults& f) { f.relayStuck[1] = true; }, {true, false}},
    };
    for (const Case& k : cases) {
        install({});
        // The fault is in place before the ports open, so D's opening strobe and its enable
        // already meet it.
        changeFaults(k.set);
        Port c(3), d(4);
        command(c, d, true, true);
        settle();
        EXPECT_EQ(relays(), k.expected) << k.fault;
        // Dropping and raising the enable must neither free a stuck relay nor lose the latched
        // state of a good one.
        d.escape(win::CLRDTR);
        d.escape(win::SETDTR);
        settle();
        EXPECT_EQ(relays(), k.expected) << k.fault << ", enable pulsed";
    }
}

TEST_F(BenchTest, ContactsMoveOnlyAfterTheOperateTime)
{
    struct Case {
        const char* fault;
        int relay;
        std::array<bool, 2> slow;
        Clock::duration operate;
        // The default is used by the first five cases; the last two set 4 ms. A slow relay takes
        // 20 ms with either setting, and slowing one relay leaves the other at its normal time.
        std::chrono::microseconds relays = 1ms; // the bench's good relays
    };
    for (const Case& k :
         {Case{"none", 0, {false, false}, 1ms}, Case{"none", 1, {false, false}, 1ms},
          Case{"relay0-slow", 0, {true, false}, 20ms}, Case{"relay0-slow", 1, {true, false}, 1ms},
          Case{"relay1-slow", 1, {false, true}, 20ms},
          Case{"a board's relays", 0, {false, false}, 4ms, 4ms},
          Case{"a board's relays, relay1-slow", 1, {false, true}, 20ms, 4ms}}) {
        const auto label = std::string(k.fault) + ", relay " + std::to_string(k.relay);
        Config config;
        config.relayOperateTime = k.relays;
        install(config);
        changeFaults([&](Faults& f) { f.relaySlow = k.slow; });
        Port c(3), d(4);
        // D's open was a strobe, so the contacts are left to come to rest before the timing
        // starts.
        settle();

        command(c, d, k.relay == 0, k.relay == 1);
        // The check straddles the limit: for a 1 ms relay the contact is still open at 999 us and
        // closed at exactly 1000 us.
        advance(k.operate - 1us);
        EXPECT_FALSE(bench->relayEnergised(k.relay)) << label << ": operating";
        advance(1us);
        EXPECT_TRUE(bench->relayEnergised(k.relay)) << label << ": operated";

        // Clearing the enable releases the relay without a new strobe, and the release takes as
        // long as the operation did.
        d.escape(win::CLRDTR);
        advance(k.operate - 1us);
        EXPECT_TRUE(bench->relayEnergised(k.relay)) << label << ": releasing";
        advance(1us);
        EXPECT_FALSE(bench->relayEnergised(k.relay)) << label << ": released";
    }
}

TEST_F(BenchTest, ACommandTakenBackBeforeTheContactsMoveLeavesThemWhereTheyAre)
{
    // The slow relay's 20 ms leave room to withdraw the command while the contact is still on its
    // way.
    changeFaults([](Faults& f) { f.relaySlow[0] = true; });
    Port c(3), d(4);
    settle();
    command(c, d, true, false);
    advance(10ms);
    command(c, d, false, false);
    // If the first command were still running, the contact would have closed at 20 ms and be seen
    // on here.
    advance(15ms); // 25 ms after the first command, 15 ms after the second
    EXPECT_FALSE(bench->relayEnergised(0));
    settle();
    EXPECT_FALSE(bench->relayEnergised(0));

    // Commanded on again: the operate time counts from the new command.
    command(c, d, true, false);
    advance(19ms);
    EXPECT_FALSE(bench->relayEnergised(0));
    advance(1ms);
    EXPECT_TRUE(bench->relayEnergised(0));
}

// Fixtures and inputs ------------------------------------------------------------

struct FixtureCase {
    Fixture fixture;
    // Inputs (bit N = input N) for relay 0 and 1 off/off, on/off, off/on, on/on.
    std::array<unsigned, 4> inputs;
};

// GoogleTest finds this function by its name and the argument type, and prints the cabling's name
// for a failing case instead of the bytes of the struct.
void PrintTo(const FixtureCase& k, std::ostream* os)
{
    *os << fixtureName(k.fixture);
}

class FixtureInputs : public BenchTest, public testing::WithParamInterface<FixtureCase> {};

TEST_P(FixtureInputs, RelayContactsPowerTheCabledInputs)
{
    const FixtureCase& k = GetParam();
    Config config;
    config.fixture = k.fixture;
    install(config);
    Port c(3), d(4);
    // Bit 0 of state is relay 0 and bit 1 is relay 1, which matches the order of k.inputs. State 2
    // is relay 0 off and relay 1 on; with the burn-in fixture that powers inputs 1 and 2, 0b0110,
    // which D reads as DSR and CTS, 0x30.
    for (unsigned state = 0; state < 4; ++state) {
        const bool relay0 = state & 1;
        const bool relay1 = state & 2;
        command(c, d, relay0, relay1);
        settle();
        const auto what = "relay 0 " + std::string(relay0 ? "on" : "off") + ", relay 1 " +
                          (relay1 ? "on" : "off");
        EXPECT_EQ(bench->inputBits(), k.inputs[state]) << what;
        EXPECT_EQ(d.status(), statusOfInputs(k.inputs[state])) << what;
    }
}

// With the burn-in fixture each relay has one input on in either position: relay 0 powers input 0
// when on and input 1 when off, relay 1 input 2 when on and input 3 when off. Relay 0 on with
// relay 1 off therefore gives 0b1001. The two relay cablings power two inputs per relay and
// nothing when both are off.
INSTANTIATE_TEST_SUITE_P(
    AllFixtures, FixtureInputs,
    testing::Values(FixtureCase{Fixture::None, {0, 0, 0, 0}},
                    FixtureCase{Fixture::Cabling0011, {0b0000, 0b0011, 0b1100, 0b1111}},
                    FixtureCase{Fixture::Cabling0101, {0b0000, 0b0101, 0b1010, 0b1111}},
                    FixtureCase{Fixture::Burnin, {0b1010, 0b1001, 0b0110, 0b0101}},
                    FixtureCase{Fixture::Rs232, {0, 0, 0, 0}},
                    FixtureCase{Fixture::Rs422, {0, 0, 0, 0}},
                    FixtureCase{Fixture::Rs485, {0, 0, 0, 0}},
                    FixtureCase{Fixture::NullModem, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<FixtureCase>& param) {
        // GoogleTest accepts only letters, digits and underscores in these names, and each must be
        // unique, so a fixture's name has to keep to that.
        return "Fixture_" + std::string(fixtureName(param.param.fixture));
    });

TEST_F(BenchTest, OnlyUartDReadsTheInputs)
{
    Config config;
    config.fixture = Fixture::Cabling0011;
    install(config);
    Port a(1), b(2), c(3), d(4);
    command(c, d, true, true);
    settle();
    // All four inputs must be on here, or the zeros read from the other ports would prove nothing.
    ASSERT_EQ(d.status(), 0xF0u);
    EXPECT_EQ(a.status(), 0u);
    EXPECT_EQ(b.status(), 0u);
    EXPECT_EQ(c.status(), 0u);
}

TEST_F(BenchTest, StuckInputsIgnoreTheRelays)
{
    Config config;
    config.fixture = Fixture::Cabling0011;
    install(config);
    Port c(3), d(4);
    for (int input = 0; input < 4; ++input) {
        const unsigned bit = 1u << input;
        // A fresh set of faults for each input keeps the one stuck before from adding to this one.
        Faults faults;
        faults.inputOff[input] = true;
        bench->setFaults(faults);
        // The relays are driven against the fault: all inputs powered to show one stuck off, none
        // powered to show one stuck on. With input 2 stuck off the status is 0xE0, that is 0xF0
        // without CTS.
        command(c, d, true, true);
        settle();
        EXPECT_EQ(d.status(), statusOfInputs(0b1111 & ~bit)) << "input" << input << "-off";

        faults = {};
        faults.inputOn[input] = true;
        bench->setFaults(faults);
        command(c, d, false, false);
        settle();
        EXPECT_EQ(d.status(), statusOfInputs(bit)) << "input" << input << "-on";

        faults.inputOff[input] = true;
        bench->setFaults(faults);
        // No settle() is needed, because the fault acts on the reading and no contact has to move.
        EXPECT_EQ(d.status(), 0u) << "input" << input << " stuck both ways reads off";
    }
}

TEST_F(BenchTest, AStatusErrorFailsEveryReadWithItsCodeEvenZero)
{
    Config config;
    config.fixture = Fixture::Burnin; // inputs on, so a wrong success would show
    install(config);
    Port a(1), d(4);
    // Code 0 is the awkward one: the call fails while the last error says success, so a caller
    // must go by the return value.
    for (const DWORD code : {DWORD{31}, DWORD{0}, DWORD{1167}, largestStatusError}) {
        changeFaults([&](Faults& f) { f.statusError = code; });
        bench->clearCallLog();
        for (Port* port : {&a, &d}) {
            DWORD bits = 0;
            // The leftover value shows that the failing call writes its own code, even when that
            // code is 0.
            win::SetLastError(12345);
            EXPECT_FALSE(win::GetCommModemStatus(port->handle(), &bits)) << code;
            EXPECT_EQ(win::GetLastError(), code);
        }
        const auto error = " status error " + std::to_string(code);
        EXPECT_THAT(bench->describedCalls(), ElementsAre("A" + error, "D" + error));
    }

    changeFaults([](Faults& f) { f.statusError.reset(); });
    win::SetLastError(12345);
    // The clock has not moved since D opened, so both contacts are still at rest and the fixture
    // gives 0b1010. D's open with C closed did command both relays on; after a settle() the
    // reading would be 0b0101.
    EXPECT_EQ(d.status(), statusOfInputs(0b1010));
    EXPECT_EQ(win::GetLastError(), 0u);
}

// Late answers ---------------------------------------------------------------

// Each call that a delay names answers no sooner than the delay, and what it
// does happens then: the call log dates it after the wait.
TEST_F(BenchTest, ADelayedCallAnswersNoSoonerThanItsDelayAndActsThen)
{
    Config config;
    config.fixture = Fixture::Burnin;
    install(config);
    bench->setClock(nullptr); // the delays are real time
    Port c(3), d(4);
    // The open case aims at COM2, which is held, so it fails with error 5 after its delay and
    // leaves no handle to close.
    const struct {
        const char* delay;
        std::function<void()> call;
        const char* logged;
    } cases[] = {
        {"open-delay", [] { EXPECT_EQ(openCom(2), win::INVALID_HANDLE_VALUE); }, "B open error 5"},
        {"line-delay", [&] { c.escape(win::CLRDTR); }, "C CLRDTR"},
        {"status-delay", [&] { d.status(); }, "D status"},
    };
    constexpr auto late = 40ms;
    for (const auto& k : cases) {
        changeFaults([&](Faults& f) {
            f = {};
            ASSERT_TRUE(setDelay(f, k.delay, late));
        });
        // The hold is put on after the delay is set, because that step resets all the faults.
        changeFaults([&](Faults& f) { f.held[1] = true; });
        bench->clearCallLog();
        const auto before = Clock::now();
        k.call();
        EXPECT_GE(Clock::now() - before, late) << k.delay;
        const auto log = bench->callLog();
        // The size is checked before log[0] is read, and a single entry also shows that the wait
        // itself logs nothing.
        ASSERT_EQ(log.size(), 1u) << k.delay;
        EXPECT_EQ(describe(log[0]), k.logged);
        EXPECT_GE(log[0].time - before, late) << k.delay << ": acted before the answer";
    }
}

// While a call waits out its delay the bench is not locked: another thread
// reads it and is answered, and sees the line as it was before the call.
TEST_F(BenchTest, ACallWaitingOutItsDelayHoldsUpNoOtherCall)
{
    Config config;
    config.faults.lineDelay = 300ms;
    install(config);
    Port c(3), d(4);
    ASSERT_TRUE(bench->dtr(Uart::C));
    bench->clearCallLog();
    std::thread late([&] { c.escape(win::CLRDTR); });
    // The pause lets the other thread get into its 300 ms wait, and leaves about 280 ms for the
    // two readings below to come before the line changes.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(d.status(), 0u);
    EXPECT_TRUE(bench->dtr(Uart::C)) << "the line changed before the answer";
    // The thread uses c, so it must end before c goes out of scope, and only then is the line sure
    // to have changed.
    late.join();
    EXPECT_FALSE(bench->dtr(Uart::C));
    // The line call was made first but is logged second: an entry is written when the call acts,
    // not when it is made.
    EXPECT_THAT(bench->describedCalls(), ElementsAre("D status", "C CLRDTR"));
}

// Call log -------------------------------------------------------------------

TEST_F(BenchTest, TheCallLogRecordsEveryCallInOrderOnTheBenchClock)
{
    Config config;
    config.fixture = Fixture::Burnin;
    install(config);
    const Clock::time_point start = *clock;
    const auto tick = [&] { advance(1ms); };

    Port c(3);
    tick();
    Port d(4);
    tick();
    EXPECT_EQ(openCom(4), win::INVALID_HANDLE_VALUE);
    tick();
    c.escape(win::CLRDTR);
    tick();
    d.escape(win::CLRRTS);
    tick();
    d.escape(win::SETRTS);
    tick();
    settle();
    // Relay 0 was commanded on and relay 1 left off, which the burn-in fixture turns into inputs 0
    // and 3.
    EXPECT_EQ(d.status(), statusOfInputs(0b1001));
    tick();
    changeFaults([](Faults& f) { f.statusError = win::ERROR_GEN_FAILURE; });
    DWORD bits = 0;
    EXPECT_FALSE(win::GetCommModemStatus(c.handle(), &bits));
    tick();
    c.close();
    tick();
    d.close();

    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("C open", "D open", "D open error 5", "C CLRDTR", "D CLRRTS",
                            "D SETRTS", "D status", "C status error 31", "C close", "D close"));

    const auto log = bench->callLog();
    ASSERT_EQ(log.size(), 10u);
    // One tick follows each call, so the first six entries are 1 ms apart. After the strobe at 5
    // ms, a tick and the 50 ms of settle() put the status read at 56 ms.
    const Clock::duration at[] = {0ms, 1ms, 2ms, 3ms, 4ms, 5ms, 56ms, 57ms, 58ms, 59ms};
    for (std::size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].time - start, at[i]) << describe(log[i]);
    EXPECT_EQ(log[6].status, statusOfInputs(0b1001));
    EXPECT_EQ(log[7].error, win::ERROR_GEN_FAILURE);

    bench->clearCallLog();
    EXPECT_THAT(bench->callLog(), IsEmpty());
}

TEST(CallDescription, NamesTheUartTheCallAndAnyError)
{
    struct Case {
        Call call;
        const char* text;
    };
    using K = Call::Kind;
    // The last case shows that the word "error" depends on the failed flag and not on the code, so
    // a failure with code 0 is still told from a success.
    const Case cases[] = {
        {{.time = {}, .uart = Uart::A, .kind = K::Open}, "A open"},
        {{.time = {}, .uart = Uart::B, .kind = K::Open, .error = 5, .failed = true},
         "B open error 5"},
        {{.time = {}, .uart = Uart::C, .kind = K::Close}, "C close"},
        {{.time = {}, .uart = Uart::C, .kind = K::Escape, .function = win::SETDTR}, "C SETDTR"},
        {{.time = {}, .uart = Uart::C, .kind = K::Escape, .function = win::CLRDTR}, "C CLRDTR"},
        {{.time = {}, .uart = Uart::D, .kind = K::Escape, .function = win::SETRTS}, "D SETRTS"},
        {{.time = {}, .uart = Uart::D, .kind = K::Escape, .function = win::CLRRTS}, "D CLRRTS"},
        {{.time = {}, .uart = Uart::D, .kind = K::ModemStatus, .status = 0xF0}, "D status"},
        {{.time = {}, .uart = Uart::D, .kind = K::ModemStatus, .error = 31, .failed = true},
         "D status error 31"},
        {{.time = {}, .uart = Uart::D, .kind = K::ModemStatus, .error = 0, .failed = true},
         "D status error 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(c.call), c.text);
}

TEST_F(BenchTest, TheCallLogKeepsTheMostRecentCalls)
{
    Port a(1);
    bench->clearCallLog();
    // This call is the marked oldest entry. The loop then makes exactly as many calls as the log
    // holds, which must push it out while the size stays at the capacity.
    a.escape(win::CLRDTR);
    for (std::size_t i = 0; i < Bench::callLogCapacity; ++i)
        ASSERT_TRUE(win::EscapeCommFunction(a.handle(), win::SETRTS));

    const auto log = bench->describedCalls();
    ASSERT_EQ(log.size(), Bench::callLogCapacity);
    EXPECT_EQ(log.front(), "A SETRTS") << "the oldest call made room";
    EXPECT_EQ(log.back(), "A SETRTS");
}

TEST_F(BenchTest, ThreadsShareTheBench)
{
    Config config;
    config.fixture = Fixture::Cabling0011;
    install(config);
    Port c(3), d(4);
    bench->clearCallLog();
    // The two readers and the writer log 2000 calls each, 6000 together. The log's capacity must
    // be at least that, or old entries would make room and the counts below would fall short.
    constexpr int rounds = 2000;

    std::vector<std::thread> threads;
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                DWORD bits = 0;
                win::GetCommModemStatus(d.handle(), &bits);
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i)
            win::EscapeCommFunction(c.handle(), i % 2 ? win::SETDTR : win::CLRDTR);
    });
    // This thread copies the log and reads the inputs while the others add to it; neither call
    // leaves an entry, so it does not enter the counts.
    threads.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            bench->inputBits();
            bench->callLog();
        }
    });
    // All threads must be done before the log is counted and before the ports they use are closed.
    for (auto& thread : threads)
        thread.join();

    const auto log = bench->callLog();
    const auto count = [&](Call::Kind kind, Uart uart) {
        return std::count_if(log.begin(), log.end(), [&](const Call& call) {
            return call.kind == kind && call.uart == uart;
        });
    };
    EXPECT_EQ(count(Call::Kind::ModemStatus, Uart::D), 2 * rounds);
    EXPECT_EQ(count(Call::Kind::Escape, Uart::C), rounds);
    EXPECT_EQ(log.size(), 3u * rounds);
}

// Operator, jumper -------------------------------------------------------------

TEST_F(BenchTest, TheBenchFollowsTheOperatorsCablingOnlyWhenFollowing)
{
    struct Case {
        const char* name;
        Fixture fixture;
        std::optional<Jumper> jumper; // nothing: the operator left it
    };
    const Case cases[] = {
        {"relay cabling, jumper left", Fixture::Cabling0101, std::nullopt},
        {"RS-485 with its jumper", Fixture::Rs485, Jumper::Rs485},
    };
    for (const Case& k : cases) {
        for (const bool follow : {true, false}) {
            install({});
            // The jumper starts at a setting that neither case asks for, so "left alone" and
            // "moved by the operator" give different results.
            bench->setJumper(Jumper::Rs422);
            bench->setFollow(follow);
            bench->followOperator(k.fixture, k.jumper);
            EXPECT_EQ(bench->fixture(), follow ? k.fixture : Fixture::None)
                << k.name << (follow ? "" : ", not following");
            // When the operator names no jumper, a following bench takes the cabling and keeps the
            // jumper at RS-422.
            EXPECT_EQ(bench->jumper(), follow ? k.jumper.value_or(Jumper::Rs422) : Jumper::Rs422)
                << k.name << (follow ? "" : ", not following");
        }
    }
}

TEST_F(BenchTest, AStuckJumperWinsOverTheOperator)
{
    Config config;
    config.faults.jumperStuck = Jumper::Rs422;
    install(config);
    // Nothing switched following on here, so a new bench follows the operator by default.
    bench->followOperator(Fixture::Rs485, Jumper::Rs485);
    EXPECT_EQ(bench->fixture(), Fixture::Rs485);
    EXPECT_EQ(bench->jumper(), Jumper::Rs422);

    // The stuck jumper covers the operator's setting without replacing it, which is why RS-485
    // appears as soon as the fault goes.
    changeFaults([](Faults& f) { f.jumperStuck.reset(); });
    EXPECT_EQ(bench->jumper(), Jumper::Rs485) << "the operator's setting was kept";
}

TEST_F(BenchTest, TheJumperStartsSetForTheConfiguredCabling)
{
    struct Case {
        Fixture fixture;
        Jumper jumper;
    };
    // Cabling that is neither RS-422 nor RS-485 starts with the jumper at RS-232, as the burn-in
    // case shows.
    for (const Case k :
         {Case{Fixture::Rs422, Jumper::Rs422}, Case{Fixture::Rs485, Jumper::Rs485},
          Case{Fixture::Rs232, Jumper::Rs232}, Case{Fixture::Burnin, Jumper::Rs232}}) {
        Config config;
        config.fixture = k.fixture;
        install(config);
        EXPECT_EQ(bench->jumper(), k.jumper) << fixtureName(k.fixture);
    }
}

} // namespace
