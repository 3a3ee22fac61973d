// The bench's serial lines: its ports keep the port's contract
// (port_contract.h) on the null-modem fixture; bytes take real line time at
// the sender's format, receivers decode them with their own, cables and the
// jumper decide who hears whom, and the data faults do what they say.
#include "com_port.h"
#include "loopback_pattern.h"
#include "port_contract.h"
#include "simulator/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace simulator;
using namespace std::chrono_literals;
using win::DWORD;
using win::FALSE;
using win::HANDLE;
using win::TRUE;
using win::WAIT_OBJECT_0;
using Direction = LineTraffic::Direction;

namespace {

// UART A and B of the bench joined by its null-modem cable, the bench kept
// as it is cabled: COM1 the near port, COM2 the far end.
class BenchPorts : public portcontract::PortPair {
public:
    BenchPorts()
    {
        Config config;
        config.fixture = Fixture::NullModem;
        config.follow = false;
        bench_ = installBench(config);
        far_ = std::make_unique<portcontract::ComFarEnd>("COM2");
    }
    ~BenchPorts() override
    {
        far_.reset();
        platform::installBackend(nullptr);
    }
    bool ok() const { return far_->isOpen(); }

    HANDLE open(DWORD flags) override { return testsupport::openCom("COM1", flags); }
    bool send(std::string_view bytes) override { return far_->send(bytes); }
    std::string receive(std::size_t count) override { return far_->receive(count); }
    DWORD farLines() override { return far_->lines(); }

private:
    std::shared_ptr<Bench> bench_;
    std::unique_ptr<portcontract::ComFarEnd> far_;
};

// The bench's ports answer as a Windows driver's.
const portcontract::Backend benchPorts{
    "Bench", {.tag = "BENCH"}, [](std::string& why) -> std::unique_ptr<portcontract::PortPair> {
        auto ports = std::make_unique<BenchPorts>();
        if (ports->ok())
            return ports;
        why = "the bench's COM2 does not open";
        return nullptr;
    }};

} // namespace

namespace portcontract {
INSTANTIATE_TEST_SUITE_P(Bench, PortContract, testing::Values(benchPorts), BackendName{});
INSTANTIATE_TEST_SUITE_P(Bench, SynchronousPortContract, testing::Values(benchPorts),
                         BackendName{});
} // namespace portcontract

namespace {

using testsupport::loopbackPattern;

struct LineFormat {
    DWORD baud;
    win::BYTE size;
    win::BYTE parity;
    win::BYTE stop;
};

constexpr LineFormat format7E1{115200, 7, win::EVENPARITY, win::ONESTOPBIT};

// A port of the bench opened for overlapped I/O, closed when the test ends.
class SimPort {
public:
    explicit SimPort(Uart uart, LineFormat format = format7E1)
    {
        const std::string name = "\\\\.\\COM" + std::to_string(static_cast<int>(uart) + 1);
        handle_ = win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                   win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, nullptr);
        event_ = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (handle_ == win::INVALID_HANDLE_VALUE)
            return;
        setFormat(format);
        setTimeouts(5, 0);
    }
    ~SimPort()
    {
        if (handle_ != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(handle_);
        win::CloseHandle(event_);
    }
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    HANDLE handle() const { return handle_; }
    bool isOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }

    void setFormat(LineFormat format)
    {
        win::DCB dcb{};
        EXPECT_TRUE(win::GetCommState(handle_, &dcb));
        dcb.BaudRate = format.baud;
        dcb.ByteSize = format.size;
        dcb.Parity = format.parity;
        dcb.StopBits = format.stop;
        EXPECT_TRUE(win::SetCommState(handle_, &dcb)) << win::GetLastError();
    }

    void setTimeouts(DWORD interval, DWORD total)
    {
        win::COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = interval;
        t.ReadTotalTimeoutConstant = total;
        EXPECT_TRUE(win::SetCommTimeouts(handle_, &t));
    }

    // Starts sending; finish() waits for the last stop bit.
    void startSend(const std::string& bytes)
    {
        sending_ = bytes;
        write_ = {};
        write_.hEvent = event_;
        win::WriteFile(handle_, sending_.data(), static_cast<DWORD>(sending_.size()), nullptr,
                       &write_);
    }
    DWORD finish()
    {
        DWORD count = 0;
        EXPECT_TRUE(win::GetOverlappedResult(handle_, &write_, &count, TRUE));
        return count;
    }
    DWORD send(const std::string& bytes)
    {
        startSend(bytes);
        return finish();
    }

    // One read of up to `length` bytes with the port's time-outs.
    std::string read(DWORD length = 255)
    {
        std::string buffer(length, '\0');
        win::OVERLAPPED record{};
        record.hEvent = event_;
        win::ReadFile(handle_, buffer.data(), length, nullptr, &record);
        DWORD count = 0;
        win::GetOverlappedResult(handle_, &record, &count, TRUE);
        buffer.resize(count);
        return buffer;
    }

private:
    HANDLE handle_ = win::INVALID_HANDLE_VALUE;
    HANDLE event_;
    std::string sending_;
    win::OVERLAPPED write_{};
};

class BenchData : public testing::Test {
protected:
    void install(Fixture fixture, const Faults& faults = {})
    {
        Config config;
        config.fixture = fixture;
        config.faults = faults;
        bench = installBench(config);
    }
    void SetUp() override { install(Fixture::Rs232); }
    void TearDown() override { platform::installBackend(nullptr); }

    std::string received(Uart uart) const { return bench->lineBytes(uart, Direction::Received); }

    std::shared_ptr<Bench> bench;
};

TEST_F(BenchData, APatternTakesItsLineTimeAtTheSendersFormat)
{
    SimPort a(Uart::A), b(Uart::B);
    ASSERT_TRUE(a.isOpen() && b.isOpen());
    b.setTimeouts(0, 0); // read until all 128 bytes are there
    std::string got;
    std::thread reader([&] { got = b.read(128); });
    std::this_thread::sleep_for(5ms);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.send(loopbackPattern('A')), 128u);
    const auto sent = std::chrono::steady_clock::now() - start;
    reader.join();
    const auto arrived = std::chrono::steady_clock::now() - start;

    // 128 frames of 10 bits at 115200 baud: 11.1 ms on the wire.
    EXPECT_GE(sent, 11100us) << "the write ends with its last stop bit";
    EXPECT_GE(arrived, 11000us) << "nothing arrives faster than the line carries it";
    EXPECT_EQ(got, loopbackPattern('A'));
    for (const LineTraffic& entry : bench->lineLog())
        EXPECT_EQ(entry.format, "115200 7E1");
}

TEST_F(BenchData, ATwoStopBitFrameTakesLongerOnTheWire)
{
    SimPort a(Uart::A, {9600, 8, win::NOPARITY, win::TWOSTOPBITS});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(a.send(std::string(10, 'x')), 10u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 11458us) << "10 frames of 11 bits";
    EXPECT_EQ(bench->lineLog().back().format, "9600 8N2");
}

// A receiver whose format differs from the sender's.
struct Mismatch {
    const char* name;
    LineFormat receiver;
    bool intact;
    const char* receiverFormat; // as the line log writes it
};

const Mismatch mismatches[] = {
    {"SameFormat", format7E1, true, "115200 7E1"},
    {"At9600", {9600, 7, win::EVENPARITY, win::ONESTOPBIT}, false, "9600 7E1"},
    {"At57600", {57600, 7, win::EVENPARITY, win::ONESTOPBIT}, false, "57600 7E1"},
    {"EightBitsNoParity", {115200, 8, win::NOPARITY, win::ONESTOPBIT}, false, "115200 8N1"},
    // Parity is not checked: the data bits are all the same.
    {"OddParity", {115200, 7, win::ODDPARITY, win::ONESTOPBIT}, true, "115200 7O1"},
    // The line log names every parity and stop setting as the operator set it.
    {"SpaceParityTwoStops", {115200, 7, win::SPACEPARITY, win::TWOSTOPBITS}, true, "115200 7S2"},
    {"FiveBitsMarkParity", {115200, 5, win::MARKPARITY, win::ONE5STOPBITS}, false, "115200 5M1.5"},
};

class FormatMismatch : public BenchData, public testing::WithParamInterface<Mismatch> {};

TEST_P(FormatMismatch, GarblesTheBytesOfAnotherBaudRateOrFrame)
{
    SimPort a(Uart::A), b(Uart::B, GetParam().receiver);
    a.send(loopbackPattern('A'));
    std::this_thread::sleep_for(5ms);
    const std::string got = received(Uart::B);
    if (GetParam().intact)
        EXPECT_EQ(got, loopbackPattern('A'));
    else
        EXPECT_NE(got, loopbackPattern('A'));
    for (const LineTraffic& entry : bench->lineLog()) {
        EXPECT_EQ(entry.format,
                  entry.direction == Direction::Sent ? "115200 7E1" : GetParam().receiverFormat);
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, FormatMismatch, testing::ValuesIn(mismatches),
                         [](const testing::TestParamInfo<Mismatch>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(BenchData, AnEightBitReceiverTakesTheParityBitOfSevenBitFramesForData)
{
    SimPort a(Uart::A), b(Uart::B, {115200, 8, win::NOPARITY, win::ONESTOPBIT});
    a.send(loopbackPattern('A'));
    std::string expected;
    for (const char c : loopbackPattern('A')) {
        const auto value = static_cast<unsigned char>(c);
        expected += static_cast<char>(value | ((std::popcount(value) & 1) << 7));
    }
    EXPECT_EQ(received(Uart::B), expected);
}

TEST_F(BenchData, OverlappingSendersOnThePartyLineGarbleEachOther)
{
    install(Fixture::Rs485);
    // At 9600 baud a pattern is 133 ms on the wire: the two overlap for sure.
    const LineFormat slow{9600, 7, win::EVENPARITY, win::ONESTOPBIT};
    SimPort a(Uart::A, slow), b(Uart::B, slow), c(Uart::C, slow);
    a.startSend(loopbackPattern('A'));
    b.startSend(loopbackPattern('B'));
    a.finish();
    b.finish();
    const std::string atC = received(Uart::C);
    EXPECT_NE(atC, loopbackPattern('A'));
    EXPECT_NE(atC, loopbackPattern('B'));
    EXPECT_NE(atC, loopbackPattern('A') + loopbackPattern('B'));
    EXPECT_NE(received(Uart::A), loopbackPattern('B')) << "A's receiver was off while it sent";
}

TEST_F(BenchData, SendersOneAfterTheOtherOnThePartyLineArriveIntact)
{
    install(Fixture::Rs485);
    SimPort a(Uart::A), b(Uart::B), c(Uart::C);
    a.send(loopbackPattern('A'));
    std::this_thread::sleep_for(2ms);
    b.send(loopbackPattern('B'));
    EXPECT_EQ(received(Uart::C), loopbackPattern('A') + loopbackPattern('B'));
    EXPECT_EQ(received(Uart::A), loopbackPattern('B')) << "a sender does not hear itself";
    EXPECT_EQ(received(Uart::B), loopbackPattern('A'));
}

// Who hears whom: for each sender A to D in turn, what each UART received,
// on a cabling and jumper and with the board's data faults.
struct Hearing {
    const char* name;
    Fixture fixture;
    std::array<std::string, 4> hears;         // by receiver: the senders it hears, in order
    std::optional<Jumper> jumper = {};        // as the operator set it; the fixture's own if empty
    std::function<void(Faults&)> faults = {}; // none: a good board
};

const Hearing cablings[] = {
    {"Rs232", Fixture::Rs232, {"B", "A", "C", ""}},
    {"Rs422", Fixture::Rs422, {"BC", "A", "A", ""}},
    {"Rs485", Fixture::Rs485, {"BC", "AC", "AB", ""}},
    {"Rs232CablesOn422Jumper", Fixture::Rs232, {"", "", "", ""}, Jumper::Rs422},
    {"Rs485CablesOn232Jumper", Fixture::Rs485, {"", "", "", ""}, Jumper::Rs232},
    {"RelayFixture", Fixture::Cabling0011, {"", "", "", ""}},
    {"NoFixture", Fixture::None, {"", "", "", ""}},
};

// Each data fault, with the RS-232 cabling and jumper unless it says otherwise.
const Hearing dataFaults[] = {
    {"TxADead", Fixture::Rs232, {"B", "", "C", ""}, {}, [](Faults& f) { f.txDead[0] = true; }},
    {"RxADead", Fixture::Rs232, {"", "A", "C", ""}, {}, [](Faults& f) { f.rxDead[0] = true; }},
    {"LoopD", Fixture::Rs232, {"B", "A", "C", "D"}, {}, [](Faults& f) { f.loopD = true; }},
    {"LoopDWithoutCables", Fixture::None, {"", "", "", "D"}, {}, [](Faults& f) { f.loopD = true; }},
    {"LoopDOnThePartyLine",
     Fixture::Rs485,
     {"BC", "AC", "AB", "D"},
     {},
     [](Faults& f) { f.loopD = true; }},
    {"NoLoopC", Fixture::Rs232, {"B", "A", "", ""}, {}, [](Faults& f) { f.noLoopC = true; }},
    {"JumperStuckAt485",
     Fixture::Rs232,
     {"", "", "", ""},
     {},
     [](Faults& f) { f.jumperStuck = Jumper::Rs485; }},
    {"JumperStuckAtTheRightSetting",
     Fixture::Rs422,
     {"BC", "A", "A", ""},
     {},
     [](Faults& f) { f.jumperStuck = Jumper::Rs422; }},
};

class WhoHearsWhom : public BenchData, public testing::WithParamInterface<Hearing> {};

TEST_P(WhoHearsWhom, DataFlowsOnlyWhereTheCablesTheJumperAndTheFaultsLetIt)
{
    Faults faults;
    if (GetParam().faults)
        GetParam().faults(faults);
    install(GetParam().fixture, faults);
    if (GetParam().jumper)
        bench->setJumper(*GetParam().jumper);
    SimPort a(Uart::A), b(Uart::B), c(Uart::C), d(Uart::D);
    SimPort* ports[] = {&a, &b, &c, &d};
    for (int sender = 0; sender < 4; ++sender) {
        ports[sender]->send(std::string(1, static_cast<char>('A' + sender)));
        std::this_thread::sleep_for(1ms);
    }
    for (int uart = 0; uart < 4; ++uart)
        EXPECT_EQ(received(static_cast<Uart>(uart)), GetParam().hears[uart])
            << "UART " << static_cast<char>('A' + uart);
}

const auto hearingName = [](const testing::TestParamInfo<Hearing>& p) {
    return std::string(p.param.name);
};
INSTANTIATE_TEST_SUITE_P(Cablings, WhoHearsWhom, testing::ValuesIn(cablings), hearingName);
INSTANTIATE_TEST_SUITE_P(Faults, WhoHearsWhom, testing::ValuesIn(dataFaults), hearingName);

// The ports here are 7-bit. Without a mask, or with one that holds none of
// the data bits (0x80), one bit flips, the next with each byte; of 0xC1 the
// bits 0x41 flip.
TEST_F(BenchData, ACorruptingReceiverFlipsItsMasksDataBitsOrOneBitOfEveryByte)
{
    for (const auto& [mask, flipped] :
         {std::pair{0x00u, 0u}, std::pair{0x80u, 0u}, std::pair{0xC1u, 0x41u}}) {
        Faults faults;
        faults.corrupt[1] = true;
        faults.corruptMask = static_cast<std::uint8_t>(mask);
        install(Fixture::Rs232, faults);
        SimPort a(Uart::A), b(Uart::B);
        a.send(loopbackPattern('A'));
        const std::string got = received(Uart::B);
        const std::string sent = loopbackPattern('A');
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const auto diff = static_cast<unsigned>(static_cast<unsigned char>(got[i]) ^
                                                    static_cast<unsigned char>(sent[i]));
            if (flipped != 0)
                EXPECT_EQ(diff, flipped) << "mask " << mask << ", byte " << i;
            else
                EXPECT_EQ(std::popcount(diff), 1) << "mask " << mask << ", byte " << i;
            EXPECT_LT(diff, 0x80u) << "a 7-bit receiver only has 7 data bits";
        }
        EXPECT_EQ(received(Uart::A), "") << "only the faulty receiver";
    }
}

TEST_F(BenchData, NoiseArrivesWhenThePortOpensAndIsReadFirst)
{
    Faults faults;
    faults.noise[2] = true;
    install(Fixture::None, faults);
    SimPort c(Uart::C);
    EXPECT_EQ(c.read(), std::string(noiseBytes));
    SimPort a(Uart::A);
    EXPECT_EQ(received(Uart::A), "") << "only the noisy UART";
}

TEST_F(BenchData, NoiseBytesGivenArriveInsteadCutToTheDataBits)
{
    Faults faults;
    faults.noise[2] = true;
    faults.noiseData = std::string("\x01\xFF\x00\x42", 4);
    install(Fixture::None, faults);
    {
        SimPort c(Uart::C); // opens at 8 data bits, and leaves the port at 7
        EXPECT_EQ(c.read(), faults.noiseData);
    }
    SimPort c(Uart::C);
    EXPECT_EQ(c.read(), std::string("\x01\x7F\x00\x42", 4));
}

TEST_F(BenchData, TheReceiveQueueHoldsWhatSetupCommAskedForAndLosesTheRest)
{
    SimPort a(Uart::A), b(Uart::B);
    ASSERT_TRUE(win::SetupComm(b.handle(), 16, 16));
    a.send(loopbackPattern('A')); // nobody reads meanwhile
    EXPECT_EQ(bench->overruns(Uart::B), 112u);
    EXPECT_EQ(b.read(), loopbackPattern('A').substr(0, 16));
}

TEST_F(BenchData, AReadEndsAnIntervalAfterTheLastByteAndNeverBeforeTheFirst)
{
    SimPort a(Uart::A), b(Uart::B);
    b.setTimeouts(5, 0);
    const HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    win::OVERLAPPED record{};
    record.hEvent = event;
    char buffer[255];
    ASSERT_FALSE(win::ReadFile(b.handle(), buffer, sizeof buffer, nullptr, &record));
    ASSERT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
    EXPECT_EQ(win::WaitForSingleObject(event, 30), win::WAIT_TIMEOUT) << "nothing on the line";

    a.send("AB");
    std::this_thread::sleep_for(20ms);
    a.send("CD");
    // However late the reading thread runs, the line knows when each byte
    // came: the gap ended the read after "AB".
    DWORD count = 0;
    ASSERT_TRUE(win::GetOverlappedResult(b.handle(), &record, &count, TRUE));
    EXPECT_EQ(std::string(buffer, count), "AB");
    EXPECT_EQ(b.read(), "CD");
    win::CloseHandle(event);
}

// A data delay holds each byte back from the port's reads, not from the line:
// the line log dates it by its stop bit, and a read gets it no sooner than
// the delay after that.
TEST_F(BenchData, ADataDelayHoldsReceivedBytesBackFromTheReads)
{
    constexpr auto delay = 60ms;
    Faults faults;
    faults.dataDelay = delay;
    install(Fixture::Rs232, faults);
    SimPort a(Uart::A), b(Uart::B);
    b.setTimeouts(5, 0); // waits for the first byte, then an interval
    bench->clearLineLog();
    std::string got;
    std::thread reader([&] { got = b.read(); });
    std::this_thread::sleep_for(5ms);
    a.send("AB");
    reader.join();
    const auto readAt = Clock::now();
    EXPECT_EQ(got, "AB");
    EXPECT_EQ(received(Uart::B), "AB");
    const auto log = bench->lineLog();
    const auto last = std::find_if(log.rbegin(), log.rend(), [](const LineTraffic& entry) {
        return entry.direction == Direction::Received;
    });
    ASSERT_NE(last, log.rend());
    EXPECT_GE(readAt - last->time, delay) << "a byte reached the read early";

    // Noise comes as the port opens, and as late: a read that takes what
    // is there finds it only once the delay has passed.
    bench->changeFaults([](Faults& f) { f.noise[2] = true; });
    const auto opened = Clock::now();
    SimPort c(Uart::C);
    c.setTimeouts(win::MAXDWORD, 0);
    std::string noise = c.read();
    EXPECT_TRUE(noise.empty() || Clock::now() - opened >= delay) << "the noise came at once";
    std::this_thread::sleep_for(delay);
    noise += c.read();
    EXPECT_EQ(noise, std::string(noiseBytes));
}

TEST_F(BenchData, TheLineLogShowsEachWriteAndWhatArrived)
{
    SimPort a(Uart::A), b(Uart::B);
    bench->clearLineLog();
    const auto before = Clock::now();
    a.send("xyz");
    const auto log = bench->lineLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().uart, Uart::A);
    EXPECT_EQ(log.front().direction, Direction::Sent);
    EXPECT_EQ(log.front().bytes, "xyz");
    EXPECT_GE(log.front().time, before);
    EXPECT_EQ(bench->lineBytes(Uart::B, Direction::Received), "xyz");
    for (const LineTraffic& entry : log) {
        if (entry.direction == Direction::Received) {
            EXPECT_GT(entry.time, log.front().time) << "bytes arrive after they are sent";
        }
    }
}

TEST_F(BenchData, SettingsStayWithTheUartFromOneOpenToTheNext)
{
    {
        SimPort a(Uart::A, {19200, 7, win::ODDPARITY, win::TWOSTOPBITS});
    }
    SimPort a(Uart::A, format7E1);
    win::DCB dcb{};
    ASSERT_TRUE(win::GetCommState(a.handle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    // A UART never set up starts at 9600 8N1.
    const HANDLE d =
        win::CreateFileA("\\\\.\\COM4", win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                         win::OPEN_EXISTING, win::FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_TRUE(win::GetCommState(d, &dcb));
    EXPECT_EQ(dcb.BaudRate, 9600u);
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, win::NOPARITY);
    EXPECT_EQ(dcb.StopBits, win::ONESTOPBIT);
    win::CloseHandle(d);
}

TEST_F(BenchData, BytesSentToAClosedPortAreLost)
{
    SimPort a(Uart::A);
    a.send("gone");
    SimPort b(Uart::B);
    EXPECT_EQ(received(Uart::B), "");
    a.send("here");
    EXPECT_EQ(received(Uart::B), "here");
}

} // namespace
