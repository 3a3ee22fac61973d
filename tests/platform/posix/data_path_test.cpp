// The data path of the real-device backend on pseudo-terminal pairs: the
// port's contract (port_contract.h) with a pseudo-terminal's ways, and what is
// Linux's own: a far end that goes away, writes that cannot go on, a flood,
// the settings refused before they reach the terminal, the terminal flags of
// each format, the errors of a handle that is no port's.
#include "com_port.h"
#include "platform/win.h"
#include "port_contract.h"
#include "pty_port_posix.h"
#include "termios_dcb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace win;
using namespace std::chrono_literals;
using ptytest::ComFolder;
using ptytest::FarEnd;

namespace {

using testsupport::openCom;
using testsupport::Overlapped;

// COM5 on a pseudo-terminal, its far end the terminal's master side.
class PtyPorts : public portcontract::PortPair {
public:
    HANDLE open(DWORD flags) override { return openCom(5, flags); }
    bool send(std::string_view bytes) override { return far_.send(bytes); }
    std::string receive(std::size_t count) override { return far_.receive(count, 1000ms); }
    DWORD farLines() override
    {
        ADD_FAILURE() << "a pseudo-terminal has no modem lines";
        return 0;
    }
    bool ok() const { return far_.ok(); }

private:
    ComFolder folder_;
    FarEnd far_{folder_, 5};
};

// A pseudo-terminal keeps 8N1 and has no modem lines; the layer refuses
// what the terminal would not take.
const portcontract::Backend pseudoTerminals{
    "PseudoTerminal",
    {.tag = "PTY",
     .sevenBits = portcontract::Traits::SevenBits::RefusedKeepsEightN1,
     .modemLines = false},
    [](std::string& why) -> std::unique_ptr<portcontract::PortPair> {
        auto ports = std::make_unique<PtyPorts>();
        if (ports->ok())
            return ports;
        why = "no pseudo-terminal to be had";
        return nullptr;
    }};

} // namespace

namespace portcontract {
INSTANTIATE_TEST_SUITE_P(Linux, PortContract, testing::Values(pseudoTerminals), BackendName{});
INSTANTIATE_TEST_SUITE_P(Linux, SynchronousPortContract, testing::Values(pseudoTerminals),
                         BackendName{});
} // namespace portcontract

namespace {

// COM5 on a pseudo-terminal, opened for overlapped I/O in raw 8N1 (the
// format a pseudo-terminal takes).
class PtyData : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far.ok());
        port = openCom(5, flags());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dcb{};
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    }
    void TearDown() override
    {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
    virtual DWORD flags() const { return FILE_FLAG_OVERLAPPED; }

    void setTimeouts(DWORD interval, DWORD totalConstant = 0)
    {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = interval;
        timeouts.ReadTotalTimeoutConstant = totalConstant;
        ASSERT_TRUE(SetCommTimeouts(port, &timeouts));
    }

    // Starts a read that must stay pending.
    void startRead(Overlapped& o, char* buffer, DWORD length)
    {
        EXPECT_FALSE(ReadFile(port, buffer, length, nullptr, &o.record));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    // The outcome of a transfer that has ended: its status and bytes.
    std::pair<DWORD, DWORD> result(Overlapped& o)
    {
        DWORD count = 0xDEAD;
        const BOOL ok = GetOverlappedResult(port, &o.record, &count, TRUE);
        return {ok ? ERROR_SUCCESS : GetLastError(), count};
    }

    ComFolder folder;
    FarEnd far{folder, 5};
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(PtyData, AFarEndThatHangsUpEndsTheReadWithItsBytesThenFailsTheNext)
{
    setTimeouts(200);
    Overlapped o;
    char buffer[16] = {};
    far.send("OK");
    // Once "O" has been read, "K" is in the port; the next read takes it as
    // it starts and then waits for more. (A hang-up flushes what the port
    // has not read yet.)
    ReadFile(port, buffer, 1, nullptr, &o.record);
    ASSERT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{1}));
    startRead(o, buffer, sizeof buffer);
    far.hangUp();
    ASSERT_TRUE(o.signalled(5000)) << "a device that went away must not hang a read";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{1}));
    EXPECT_EQ(buffer[0], 'K');

    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "at once, not pending";
    const char byte = 'x';
    EXPECT_FALSE(WriteFile(port, &byte, 1, nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

TEST_F(PtyData, AHangUpWithNoBytesFailsThePendingRead)
{
    setTimeouts(5);
    Overlapped o;
    char buffer[16];
    startRead(o, buffer, sizeof buffer);
    Sleep(10);
    far.hangUp();
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o), std::make_pair(ERROR_DEVICE_NOT_CONNECTED, DWORD{0}));
}

TEST_F(PtyData, AWriteThatCannotGoOnStaysPendingUntilCancelled)
{
    // The far end reads nothing: the terminal's buffers fill and stay full.
    const std::string flood(4 << 20, 'F');
    Overlapped o;
    WriteFile(port, flood.data(), static_cast<DWORD>(flood.size()), nullptr, &o.record);
    EXPECT_FALSE(o.signalled(200));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    ASSERT_TRUE(CancelIo(port));
    const auto [status, written] = result(o);
    EXPECT_EQ(status, ERROR_OPERATION_ABORTED);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, flood.size());
}

TEST_F(PtyData, AFloodArrivesCompleteAndInOrderInReadsOfAtMostTheirLength)
{
    setTimeouts(5);
    std::string flood(2 << 20, '\0');
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    std::thread sender([&] { far.send(flood); });

    std::string got;
    Overlapped o;
    char buffer[255];
    while (got.size() < flood.size()) {
        // A read that the waiting bytes fill ends at once.
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        const auto [status, count] = result(o);
        ASSERT_EQ(status, ERROR_SUCCESS);
        ASSERT_GT(count, 0u);
        ASSERT_LE(count, 255u);
        got.append(buffer, count);
    }
    sender.join();
    EXPECT_TRUE(got == flood) << "lost, doubled or reordered bytes";
}

class PtySyncData : public PtyData {
protected:
    DWORD flags() const override { return 0; }
};

// A port opened without FILE_FLAG_OVERLAPPED transfers in the call
// (port_contract.cpp); the Linux layer also ends such a read when another
// thread closes the handle, which Windows does not promise.
TEST_F(PtySyncData, ABlockedReadEndsWhenAnotherThreadClosesTheHandle)
{
    setTimeouts(5);
    char buffer[8] = {};
    // A blocked read ends when another thread closes the handle. A close
    // that came before the read began is no case of it: try again.
    bool endedByClose = false;
    for (int attempt = 0; attempt < 10 && !endedByClose; ++attempt) {
        if (port == INVALID_HANDLE_VALUE)
            port = openCom(5, 0);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        std::atomic<bool> reading{false};
        DWORD error = 0;
        const HANDLE handle = port;
        std::thread reader([&] {
            DWORD n = 0;
            reading = true;
            if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr))
                error = GetLastError();
        });
        while (!reading.load())
            std::this_thread::yield();
        Sleep(50);
        CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE));
        reader.join();
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
        endedByClose = error == ERROR_OPERATION_ABORTED;
    }
    EXPECT_TRUE(endedByClose);
}

TEST_F(PtyData, SettingsThatAreNoLineFormatAreRefusedBeforeReachingThePort)
{
    DCB good{};
    ASSERT_TRUE(GetCommState(port, &good));
    struct Case {
        const char* what;
        std::function<void(DCB&)> change;
        DWORD error;
    };
    const Case cases[] = {
        {"baud rate 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        {"a baud rate without a speed", [](DCB& d) { d.BaudRate = 12345; },
         ERROR_INVALID_PARAMETER},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; },
         ERROR_INVALID_PARAMETER},
        {"CTS flow control", [](DCB& d) { d.fOutxCtsFlow = 1; }, ERROR_NOT_SUPPORTED},
        {"XON/XOFF", [](DCB& d) { d.fOutX = 1; }, ERROR_NOT_SUPPORTED},
        {"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; },
         ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        DCB dcb = good;
        c.change(dcb);
        SetLastError(0);
        EXPECT_FALSE(SetCommState(port, &dcb)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    DCB now{};
    ASSERT_TRUE(GetCommState(port, &now));
    EXPECT_EQ(now.BaudRate, good.BaudRate);
}

// The line formats as terminal settings, row by row.
TEST(DcbToTermios, EachFormatSetsItsFlagsInRawMode)
{
    struct Row {
        BYTE size, parity, stop;
        tcflag_t flags; // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    };
    const Row rows[] = {
        {7, EVENPARITY, ONESTOPBIT, CS7 | PARENB},
        {8, NOPARITY, ONESTOPBIT, CS8},
        {7, ODDPARITY, ONESTOPBIT, CS7 | PARENB | PARODD},
        {8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | CMSPAR | PARODD},
        {8, SPACEPARITY, TWOSTOPBITS, CS8 | PARENB | CMSPAR | CSTOPB},
        {6, NOPARITY, TWOSTOPBITS, CS6 | CSTOPB},
        {5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB},
    };
    for (const Row& row : rows) {
        termios t{};
        t.c_iflag = ICRNL | IXON | ISTRIP | PARMRK | INPCK;
        t.c_oflag = OPOST | ONLCR;
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_cflag = CS8 | CRTSCTS | PARODD | CSTOPB;
        DCB dcb{};
        dcb.BaudRate = 115200;
        dcb.ByteSize = row.size;
        dcb.Parity = row.parity;
        dcb.StopBits = row.stop;
        ASSERT_EQ(platform::posix::applyDcb(dcb, t), ERROR_SUCCESS);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), row.flags)
            << int(row.size) << " " << int(row.parity) << " " << int(row.stop);
        EXPECT_EQ(t.c_iflag, 0u) << "no translation, marking, stripping or flow control";
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "DCD carries a board input, not a carrier";
        EXPECT_EQ(::cfgetospeed(&t), speed_t{B115200});

        const DCB back = platform::posix::dcbFromTermios(t);
        EXPECT_EQ(back.BaudRate, 115200u);
        EXPECT_EQ(back.ByteSize, row.size);
        EXPECT_EQ(back.Parity, row.parity);
        EXPECT_EQ(back.StopBits, row.stop == ONE5STOPBITS ? TWOSTOPBITS : row.stop);
        EXPECT_FALSE(back.fOutxCtsFlow);
    }
}

TEST(DataPathHandles, EveryCallOnAnInvalidHandleFailsWithInvalidHandle)
{
    ComFolder folder;
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    char buffer[4];
    DWORD count = 0;
    OVERLAPPED record{};
    DCB dcb{};
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    COMMTIMEOUTS timeouts{};
    for (const HANDLE handle : {INVALID_HANDLE_VALUE, HANDLE{nullptr}, closed, event}) {
        const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
            {"ReadFile", [&] { return ReadFile(handle, buffer, 4, &count, &record); }},
            {"WriteFile", [&] { return WriteFile(handle, buffer, 4, &count, &record); }},
            {"GetOverlappedResult",
             [&] { return GetOverlappedResult(handle, &record, &count, TRUE); }},
            {"CancelIo", [&] { return CancelIo(handle); }},
            {"SetupComm", [&] { return SetupComm(handle, 1026, 255); }},
            {"SetCommTimeouts", [&] { return SetCommTimeouts(handle, &timeouts); }},
            {"GetCommTimeouts", [&] { return GetCommTimeouts(handle, &timeouts); }},
            {"GetCommState", [&] { return GetCommState(handle, &dcb); }},
            {"SetCommState", [&] { return SetCommState(handle, &dcb); }},
        };
        for (const auto& [what, call] : calls) {
            SetLastError(0);
            EXPECT_FALSE(call()) << what << " on " << handle;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << what << " on " << handle;
        }
    }
    CloseHandle(event);
}

TEST(PtyCycles, ThousandsOfOpensWithTransfersLeaveNoThreadOrDescriptorBehind)
{
    ComFolder folder;
    FarEnd far(folder, 5);
    ASSERT_TRUE(far.ok());
    const int descriptors = ptytest::countEntries("/proc/self/fd");
    const int threads = ptytest::countEntries("/proc/self/task");
    for (int cycle = 0; cycle < 2000; ++cycle) {
        const HANDLE port = openCom(5);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "cycle " << cycle << ": " << GetLastError();
        Overlapped o;
        char buffer[8];
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        if (cycle % 2 == 0)
            CancelIo(port);
        CloseHandle(port);
    }
    EXPECT_EQ(ptytest::countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads);
}

} // namespace
