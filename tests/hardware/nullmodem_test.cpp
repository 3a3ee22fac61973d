// The OS layer on two ports joined by a null-modem cable: TX to RX both ways,
// DTR to the other side's DSR and DCD, RTS to its CTS. The same tests run on
// the simulated bench (its null-modem fixture on UART A and B) and, when
// PELLIX_TEST_PORTS names two real ports, on those, through the very calls
// the programs make.
#if defined(_WIN32)
#include "platform/win32_backend.h"
#else
#include "platform/posix_backend.h"
#endif
#include "com_port.h"
#include "platform/win.h"
#include "simulator/bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <conio.h>
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using win::DWORD;
using win::HANDLE;

namespace {

using testsupport::Overlapped;

enum class Where { Bench, RealPorts };

void PrintTo(Where where, std::ostream* out)
{
    *out << (where == Where::Bench ? "simulated-bench" : "real-ports");
}

constexpr const char* howToRun =
    "set PELLIX_TEST_PORTS to two COM ports joined by a null-modem cable (TX to RX both ways, "
    "DTR to DSR and DCD, RTS to CTS) to run these tests on real adapters, e.g. "
    "PELLIX_TEST_PORTS=COM3,COM4 ctest --preset debug -L hardware; the names resolve through "
    "PELLIX_COM_DIR as in the programs (docs/hardware.md)";

// "COM3,COM4": two different COM names, blanks allowed around them.
std::optional<std::array<std::string, 2>> parsePorts(std::string text)
{
    std::erase_if(text, [](char c) { return c == ' ' || c == '\t'; });
    const auto comma = text.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    std::array<std::string, 2> names{text.substr(0, comma), text.substr(comma + 1)};
    for (const std::string& name : names) {
        if (!platform::parseComPortPath("\\\\.\\" + name))
            return std::nullopt;
    }
    if (names[0] == names[1])
        return std::nullopt;
    return names;
}

// A port opened for one test and closed however the test ends.
class Port {
public:
    Port(const std::string& name, DWORD flags)
        : handle_(testsupport::openCom(name, flags)), error_(win::GetLastError())
    {
    }
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    ~Port() { close(); }

    bool isOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
    HANDLE handle() const { return handle_; }
    DWORD error() const { return error_; }

    bool close()
    {
        if (!isOpen())
            return false;
        const bool closed = win::CloseHandle(handle_) == win::TRUE;
        handle_ = win::INVALID_HANDLE_VALUE;
        return closed;
    }

    // The format of the board test's loopback traffic, read back.
    void sevenEvenOne()
    {
        win::DCB dcb{};
        ASSERT_TRUE(win::GetCommState(handle_, &dcb)) << win::GetLastError();
        dcb.BaudRate = 115200;
        dcb.ByteSize = 7;
        dcb.Parity = win::EVENPARITY;
        dcb.StopBits = win::ONESTOPBIT;
        ASSERT_TRUE(win::SetCommState(handle_, &dcb)) << win::GetLastError();
        win::DCB got{};
        ASSERT_TRUE(win::GetCommState(handle_, &got));
        EXPECT_EQ(got.BaudRate, 115200u);
        EXPECT_EQ(got.ByteSize, 7);
        EXPECT_EQ(got.Parity, win::EVENPARITY);
        EXPECT_EQ(got.StopBits, win::ONESTOPBIT);
    }

    void timeouts(DWORD interval, DWORD total)
    {
        win::COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = interval;
        t.ReadTotalTimeoutConstant = total;
        ASSERT_TRUE(win::SetCommTimeouts(handle_, &t));
    }

    // A read that must stay pending.
    void startRead(Overlapped& o, char* buffer, DWORD length)
    {
        EXPECT_FALSE(win::ReadFile(handle_, buffer, length, nullptr, &o.record));
        EXPECT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
    }

    // The status and byte count of a transfer that has ended.
    std::pair<DWORD, DWORD> result(Overlapped& o)
    {
        DWORD count = 0;
        const bool ok = win::GetOverlappedResult(handle_, &o.record, &count, win::TRUE);
        return {ok ? win::ERROR_SUCCESS : win::GetLastError(), count};
    }

    bool write(const std::string& bytes)
    {
        Overlapped o;
        DWORD count = 0;
        if (!win::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &count,
                            &o.record) &&
            win::GetLastError() != win::ERROR_IO_PENDING)
            return false;
        return result(o) == std::make_pair(win::ERROR_SUCCESS, static_cast<DWORD>(bytes.size()));
    }

private:
    HANDLE handle_;
    DWORD error_;
};

constexpr DWORD inputLines = win::MS_CTS_ON | win::MS_DSR_ON | win::MS_RING_ON | win::MS_RLSD_ON;

// The input lines of a port once they show `expected`, or what they showed
// last: an adapter reports a change of its lines a few milliseconds late.
DWORD linesBecome(HANDLE port, DWORD expected)
{
    DWORD bits = 0;
    const auto end = std::chrono::steady_clock::now() + 1s;
    do {
        bits = 0xFFFFFFFF;
        if (!win::GetCommModemStatus(port, &bits))
            return bits;
        if ((bits & inputLines) == expected)
            break;
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
    return bits & inputLines;
}

// Every 7-bit value once, in an order that is not their order.
std::string sevenBitPattern(unsigned step)
{
    std::string pattern;
    for (unsigned i = 0; i < 128; ++i)
        pattern += static_cast<char>((i * step + 17) % 128);
    return pattern;
}

// Asks the operator at the terminal to pull out the adapter of a port and
// waits until its pending read ends; false, with the reason, when nobody is
// there to ask, the operator declines, or nothing happens for a minute.
#if defined(_WIN32)
bool askForUnplug(const std::string& name, HANDLE readEnded, std::string& why)
{
    if (!_isatty(_fileno(stdin))) {
        why = "no console to ask for the unplug of " + name + " on";
        return false;
    }
    std::cerr << "\nPull out the adapter of " << name << " now (Enter skips; 60 s) ... "
              << std::flush;
    const auto end = std::chrono::steady_clock::now() + 60s;
    why = "no unplug within 60 s";
    while (std::chrono::steady_clock::now() < end) {
        if (win::WaitForSingleObject(readEnded, 100) == win::WAIT_OBJECT_0) {
            std::cerr << "seen. Plug it back in before the next run.\n";
            return true;
        }
        if (_kbhit()) {
            (void)_getch();
            why = "the operator skipped the unplug";
            std::cerr << "skipped.\n";
            return false;
        }
    }
    return false;
}
#else
bool askForUnplug(const std::string& name, HANDLE readEnded, std::string& why)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        why = "no terminal to ask for the unplug of " + name + " on";
        return false;
    }
    const auto say = [tty](const std::string& text) {
        [[maybe_unused]] const auto put = ::write(tty, text.data(), text.size());
    };
    say("\nPull out the adapter of " + name + " now (Enter skips; 60 s) ... ");
    const auto end = std::chrono::steady_clock::now() + 60s;
    bool unplugged = false;
    why = "no unplug within 60 s";
    while (std::chrono::steady_clock::now() < end) {
        if (win::WaitForSingleObject(readEnded, 100) == win::WAIT_OBJECT_0) {
            unplugged = true;
            say("seen. Plug it back in before the next run.\n");
            break;
        }
        pollfd answer{tty, POLLIN, 0};
        if (::poll(&answer, 1, 0) > 0) {
            char line[64];
            [[maybe_unused]] const auto got = ::read(tty, line, sizeof line);
            why = "the operator skipped the unplug";
            say("skipped.\n");
            break;
        }
    }
    ::close(tty);
    return unplugged;
}
#endif

class NullModemTest : public testing::TestWithParam<Where> {
protected:
    void SetUp() override
    {
        if (GetParam() == Where::Bench) {
            simulator::Config config;
            config.fixture = simulator::Fixture::NullModem;
            config.follow = false;
            bench_ = simulator::installBench(config);
            names_ = {"COM1", "COM2"};
            return;
        }
        const char* ports = std::getenv("PELLIX_TEST_PORTS");
        if (ports == nullptr || *ports == '\0')
            GTEST_SKIP() << howToRun;
        const auto names = parsePorts(ports);
        ASSERT_TRUE(names) << "PELLIX_TEST_PORTS='" << ports
                           << "': expected two different COM names, e.g. COM3,COM4";
        names_ = *names;
#if defined(_WIN32)
        platform::installBackend(std::make_shared<platform::Win32Backend>());
#else
        platform::installBackend(std::make_shared<platform::PosixBackend>(
            platform::PosixBackend::Config::fromEnvironment()));
#endif
    }

    void TearDown() override
    {
        platform::installBackend(nullptr);
    }

    const std::string& name(int side) const
    {
        return names_[side];
    }

    // Takes the adapter of a port away while a read waits on it: on the
    // bench its UART goes missing; on real ports the operator pulls it out.
    bool unplug(int side, HANDLE readEnded, std::string& why)
    {
        if (bench_) {
            bench_->changeFaults([side](simulator::Faults& f) { f.missing[side] = true; });
            return true;
        }
        return askForUnplug(name(side), readEnded, why);
    }

    std::shared_ptr<simulator::Bench> bench_;
    std::array<std::string, 2> names_;
};

TEST_P(NullModemTest, EachLineSetAndClearedShowsOnTheOtherSide)
{
    for (const int side : {0, 1}) {
        SCOPED_TRACE(name(side) + " drives, " + name(1 - side) + " sees");
        Port from(name(side), 0);
        Port to(name(1 - side), 0);
        ASSERT_TRUE(from.isOpen()) << "error " << from.error();
        ASSERT_TRUE(to.isOpen()) << "error " << to.error();
        EXPECT_EQ(linesBecome(to.handle(), win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_CTS_ON),
                  win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_CTS_ON)
            << "opening drives DTR and RTS";

        const struct {
            DWORD function;
            const char* what;
            DWORD seen; // on the other side; RI is wired to nothing
        } steps[] = {
            {win::CLRDTR, "CLRDTR", win::MS_CTS_ON},
            {win::CLRRTS, "CLRRTS", 0},
            {win::SETDTR, "SETDTR", win::MS_DSR_ON | win::MS_RLSD_ON},
            {win::SETRTS, "SETRTS", win::MS_DSR_ON | win::MS_RLSD_ON | win::MS_CTS_ON},
            {win::CLRRTS, "CLRRTS", win::MS_DSR_ON | win::MS_RLSD_ON},
            {win::CLRDTR, "CLRDTR", 0},
        };
        for (const auto& step : steps) {
            EXPECT_TRUE(win::EscapeCommFunction(from.handle(), step.function))
                << step.what << ": error " << win::GetLastError();
            EXPECT_EQ(linesBecome(to.handle(), step.seen), step.seen) << "after " << step.what;
        }
    }
}

TEST_P(NullModemTest, SevenBitsEvenParityAt115200ArriveIntactBothWays)
{
    Port ports[2] = {{name(0), win::FILE_FLAG_OVERLAPPED}, {name(1), win::FILE_FLAG_OVERLAPPED}};
    const std::string patterns[2] = {sevenBitPattern(5), sevenBitPattern(93)};
    char received[2][128] = {};
    Overlapped reads[2];
    for (int side : {0, 1}) {
        ASSERT_TRUE(ports[side].isOpen()) << name(side) << ": error " << ports[side].error();
        ports[side].sevenEvenOne();
        ports[side].timeouts(0, 3000);
        ports[side].startRead(reads[side], received[side], sizeof received[side]);
    }
    if (HasFatalFailure())
        return;

    // Both ways at once, as the cable carries them.
    std::thread other([&] { EXPECT_TRUE(ports[1].write(patterns[1])); });
    EXPECT_TRUE(ports[0].write(patterns[0]));
    other.join();

    for (int side : {0, 1}) {
        EXPECT_EQ(ports[side].result(reads[side]), std::make_pair(win::ERROR_SUCCESS, DWORD{128}))
            << name(side);
        EXPECT_EQ(std::string(received[side], 128), patterns[1 - side]) << name(side);
    }
}

TEST_P(NullModemTest, TheReadIntervalEndsAReadAfterABurst)
{
    Port sender(name(0), win::FILE_FLAG_OVERLAPPED);
    Port receiver(name(1), win::FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(sender.isOpen()) << "error " << sender.error();
    ASSERT_TRUE(receiver.isOpen()) << "error " << receiver.error();
    sender.sevenEvenOne();
    receiver.sevenEvenOne();
    receiver.timeouts(5, 0);

    Overlapped first;
    char buffer[255] = {};
    receiver.startRead(first, buffer, sizeof buffer);
    EXPECT_FALSE(first.signalled(50)) << "no byte, no end";
    ASSERT_TRUE(sender.write("first burst"));
    // Far more than the interval later; the first read has ended by then.
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(sender.write("second burst"));

    ASSERT_TRUE(first.signalled(2000));
    EXPECT_EQ(receiver.result(first), std::make_pair(win::ERROR_SUCCESS, DWORD{11}));
    EXPECT_EQ(std::string(buffer, 11), "first burst");
    Overlapped second;
    DWORD count = 0;
    if (!win::ReadFile(receiver.handle(), buffer, sizeof buffer, &count, &second.record)) {
        EXPECT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
    }
    const auto [status, got] = receiver.result(second);
    EXPECT_EQ(status, win::ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, got), "second burst");
}

TEST_P(NullModemTest, ASecondOpenIsDeniedAndThePortOpensAgainAfterClose)
{
    for (const int side : {0, 1}) {
        SCOPED_TRACE(name(side));
        Port first(name(side), 0);
        ASSERT_TRUE(first.isOpen()) << "error " << first.error();
        for (const DWORD flags : {DWORD{0}, win::FILE_FLAG_OVERLAPPED}) {
            Port second(name(side), flags);
            EXPECT_FALSE(second.isOpen());
            EXPECT_EQ(second.error(), win::ERROR_ACCESS_DENIED);
        }
        EXPECT_TRUE(first.close());
        Port again(name(side), win::FILE_FLAG_OVERLAPPED);
        EXPECT_TRUE(again.isOpen()) << "error " << again.error();
    }
}

// On Linux and on the bench a pulled adapter is ERROR_DEVICE_NOT_CONNECTED;
// on Windows each driver answers with a code of its own, which reaches the
// caller as the driver gave it.
TEST_P(NullModemTest, AnAdapterPulledOutEndsAPendingReadAndFailsEveryLaterCall)
{
    Port port(name(0), win::FILE_FLAG_OVERLAPPED);
    ASSERT_TRUE(port.isOpen()) << "error " << port.error();
    port.timeouts(5, 0);
    Overlapped pending;
    char buffer[255];
    port.startRead(pending, buffer, sizeof buffer);

    std::string why;
    if (!unplug(0, pending.record.hEvent, why))
        GTEST_SKIP() << why;

#if defined(_WIN32)
    const bool driversOwnCode = GetParam() == Where::RealPorts;
#else
    const bool driversOwnCode = false;
#endif
    const auto expectGone = [&](DWORD error, const char* what) {
        if (driversOwnCode) {
            EXPECT_NE(error, win::ERROR_SUCCESS) << what;
            EXPECT_NE(error, win::ERROR_IO_PENDING) << what;
            std::cout << "[ DRIVER   ] " << what << ": error " << error << "\n";
        } else {
            EXPECT_EQ(error, win::ERROR_DEVICE_NOT_CONNECTED) << what;
        }
    };
    ASSERT_TRUE(pending.signalled(5000)) << "the read still waits";
    const auto [error, count] = port.result(pending);
    EXPECT_EQ(count, 0u);
    expectGone(error, "the pending read");
    // The port stays gone: what comes after fails at once, nothing waits.
    Overlapped next;
    EXPECT_FALSE(win::ReadFile(port.handle(), buffer, sizeof buffer, nullptr, &next.record));
    expectGone(win::GetLastError(), "a later read");
    DWORD bits = 0;
    EXPECT_FALSE(win::GetCommModemStatus(port.handle(), &bits));
    expectGone(win::GetLastError(), "a later status read");
    EXPECT_TRUE(port.close());
}

INSTANTIATE_TEST_SUITE_P(Bench, NullModemTest, testing::Values(Where::Bench));
INSTANTIATE_TEST_SUITE_P(RealPorts, NullModemTest, testing::Values(Where::RealPorts));

} // namespace
