// The real-device backend of Windows: names, the mapping of the kernel's
// codes, and the data path on two joined ports (PELLIX_TEST_JOINED_PORTS).
// Under Wine the ports are pseudo-terminals that the harness joins
// (tests/wine/ptycable); where Wine's ports differ from Windows's, the test
// says how and expects Windows's own behaviour on Windows.
#include "com_port.h"
#include "platform/win.h"
#include "platform/win32_backend.h"
#include "win32_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

using namespace win;
using namespace std::chrono_literals;

namespace {

using testsupport::openCom;
using testsupport::Overlapped;

constexpr const char* howToRun =
    "set PELLIX_TEST_JOINED_PORTS to two COM ports joined by a null-modem cable or a pair of "
    "virtual ports, e.g. PELLIX_TEST_JOINED_PORTS=COM5,COM6 (under Wine the tests' harness "
    "does it)";

// The outcome of a transfer that has ended: its status and bytes.
std::pair<DWORD, DWORD> result(HANDLE port, Overlapped& o)
{
    DWORD count = 0xDEAD;
    const BOOL ok = GetOverlappedResult(port, &o.record, &count, TRUE);
    return {ok ? ERROR_SUCCESS : GetLastError(), count};
}

bool setEightNoneOne(HANDLE port)
{
    DCB dcb{};
    if (!GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    return SetCommState(port, &dcb) == TRUE;
}

bool setTimeouts(HANDLE port, DWORD interval, DWORD totalConstant = 0)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutConstant = totalConstant;
    return SetCommTimeouts(port, &timeouts) == TRUE;
}

// Writes all bytes and waits until they have gone.
bool send(HANDLE port, const std::string& bytes)
{
    Overlapped o;
    if (!WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o.record) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    return result(port, o) == std::make_pair(ERROR_SUCCESS, static_cast<DWORD>(bytes.size()));
}

// Takes what is waiting in a port: what an earlier test of the same run
// left in the cable.
void drain(HANDLE port)
{
    if (!setTimeouts(port, MAXDWORD))
        return;
    char buffer[256];
    for (;;) {
        Overlapped o;
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        const auto [status, count] = result(port, o);
        if (status != ERROR_SUCCESS || count == 0)
            return;
    }
}

// Reads until `count` bytes have come or nothing came for 500 ms.
std::string receive(HANDLE port, std::size_t count)
{
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        COMMTIMEOUTS oneRead{};
        oneRead.ReadTotalTimeoutConstant = 500;
        oneRead.ReadIntervalTimeout = 20;
        if (!SetCommTimeouts(port, &oneRead))
            break;
        Overlapped o;
        const DWORD want = static_cast<DWORD>(std::min(count - got.size(), sizeof buffer));
        ReadFile(port, buffer, want, nullptr, &o.record);
        const auto [status, n] = result(port, o);
        if (status != ERROR_SUCCESS || n == 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

class Win32Names : public testing::Test {
protected:
    void SetUp() override { platform::installBackend(std::make_shared<platform::Win32Backend>()); }
    void TearDown() override { platform::installBackend(nullptr); }
};

// Only \\.\COM<n> reaches the kernel: files, other devices and names that
// Windows would take for a port are all "not found".
TEST_F(Win32Names, NothingButAComPortOpens)
{
    for (const char* name : {"C:\\windows\\win.ini", "C:\\", "\\\\.\\NUL", "NUL", "COM1",
                             "COM1:", "\\\\.\\COM01", "\\\\.\\com1", "\\\\.\\COM1\\", "\\\\.\\C:",
                             "\\\\.\\PhysicalDrive0", "\\\\?\\C:\\windows\\win.ini", ""}) {
        SetLastError(0);
        EXPECT_EQ(
            CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE)
            << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << name;
    }
}

TEST_F(Win32Names, APortThatIsNotThereIsNotFound)
{
    EXPECT_EQ(openCom("COM255"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Win32Codes, EachKernelCodeMeansWhatItMeansToTheCallThatGotIt)
{
    using platform::KernelCall;
    struct Row {
        DWORD kernel;
        KernelCall call;
        DWORD layer;
    };
    const Row rows[] = {
        // Opening.
        {2, KernelCall::Open, ERROR_FILE_NOT_FOUND},
        {3, KernelCall::Open, ERROR_FILE_NOT_FOUND},
        {123, KernelCall::Open, ERROR_FILE_NOT_FOUND},
        {433, KernelCall::Open, ERROR_FILE_NOT_FOUND},
        {5, KernelCall::Open, ERROR_ACCESS_DENIED},
        {32, KernelCall::Open, ERROR_ACCESS_DENIED},
        // The modem lines: none on this port, or the adapter has gone.
        {1, KernelCall::Lines, ERROR_NOT_SUPPORTED},
        {50, KernelCall::Lines, ERROR_NOT_SUPPORTED},
        {87, KernelCall::Lines, ERROR_NOT_SUPPORTED},
        {5, KernelCall::Lines, ERROR_DEVICE_NOT_CONNECTED},
        {22, KernelCall::Lines, ERROR_DEVICE_NOT_CONNECTED},
        {31, KernelCall::Lines, ERROR_DEVICE_NOT_CONNECTED},
        // Transfers on a port whose adapter has gone, in each driver's words.
        {2, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {5, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {22, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {31, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {109, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {433, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {1167, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {1617, KernelCall::Io, ERROR_DEVICE_NOT_CONNECTED},
        {32, KernelCall::Io, ERROR_ACCESS_DENIED},
        // What needs no translation passes as it is.
        {995, KernelCall::Io, ERROR_OPERATION_ABORTED},
        {87, KernelCall::Io, ERROR_INVALID_PARAMETER},
        {8, KernelCall::Io, ERROR_NOT_ENOUGH_MEMORY},
        {1117, KernelCall::Io, 1117},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::layerErrorFromKernel(row.kernel, row.call), row.layer)
            << "kernel code " << row.kernel << " in call kind " << static_cast<int>(row.call);
    }
}

// Two ports joined by a cable, the near one opened for overlapped I/O in
// 8N1 (the format pseudo-terminals take), the far one the test's end.
class JoinedPorts : public testing::Test {
protected:
    void SetUp() override
    {
        const auto ports = win32test::portsFrom("PELLIX_TEST_JOINED_PORTS");
        if (!ports)
            GTEST_SKIP() << howToRun;
        names = *ports;
        platform::installBackend(std::make_shared<platform::Win32Backend>());
        port = openCom(names[0], flags());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << names[0] << ": " << GetLastError();
        far = openCom(names[1]);
        ASSERT_NE(far, INVALID_HANDLE_VALUE) << names[1] << ": " << GetLastError();
        ASSERT_TRUE(setEightNoneOne(port)) << GetLastError();
        ASSERT_TRUE(setEightNoneOne(far)) << GetLastError();
        drain(port);
        drain(far);
    }
    void TearDown() override
    {
        for (const HANDLE handle : {port, far}) {
            if (handle != INVALID_HANDLE_VALUE)
                CloseHandle(handle);
        }
        platform::installBackend(nullptr);
    }
    virtual DWORD flags() const { return FILE_FLAG_OVERLAPPED; }

    // Starts a read that must stay pending.
    void startRead(Overlapped& o, char* buffer, DWORD length)
    {
        EXPECT_FALSE(ReadFile(port, buffer, length, nullptr, &o.record));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    std::array<std::string, 2> names;
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE far = INVALID_HANDLE_VALUE;
};

TEST_F(JoinedPorts, BytesOfEveryValueCrossBothWaysAtOnce)
{
    std::string pattern;
    for (int i = 0; i < 4096; ++i)
        pattern += static_cast<char>((i * 7 + i / 256) & 0xFF);
    const std::string back(pattern.rbegin(), pattern.rend());
    std::string farGot;
    std::thread farSide([&] {
        EXPECT_TRUE(send(far, back));
        farGot = receive(far, pattern.size());
    });
    EXPECT_TRUE(send(port, pattern));
    const std::string got = receive(port, back.size());
    farSide.join();
    EXPECT_TRUE(farGot == pattern) << "near to far: " << farGot.size() << " bytes, not as sent";
    EXPECT_TRUE(got == back) << "far to near: " << got.size() << " bytes, not as sent";
}

TEST_F(JoinedPorts, AReadEndsWhenItsBytesHaveCome)
{
    ASSERT_TRUE(setTimeouts(port, 0));
    Overlapped o;
    char buffer[4] = {};
    startRead(o, buffer, 4);
    ASSERT_TRUE(send(far, "ABCDEF"));
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(std::string(buffer, 4), "ABCD");

    ReadFile(port, buffer, 4, nullptr, &o.record); // "EF" may be there already
    ASSERT_TRUE(send(far, "GH"));
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(std::string(buffer, 4), "EFGH") << "the bytes left over come first";
}

TEST_F(JoinedPorts, AReadNeverEndsBeforeItsFirstByteAndEndsAnIntervalAfterTheLast)
{
    ASSERT_TRUE(setTimeouts(port, 100));
    Overlapped o;
    char buffer[255] = {};
    startRead(o, buffer, sizeof buffer);
    EXPECT_FALSE(o.signalled(150)) << "no byte, no end, however long";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(far, "A"));
    Sleep(5);
    ASSERT_TRUE(send(far, "B"));
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms) << "not before the interval";
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "AB");
}

TEST_F(JoinedPorts, ATotalTimeOutEndsAReadEvenWithoutBytes)
{
    ASSERT_TRUE(setTimeouts(port, 0, 30));
    Overlapped o;
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{0}));
}

TEST_F(JoinedPorts, AMaxIntervalReadTakesWhatIsThere)
{
    ASSERT_TRUE(send(far, "wxy"));
    ASSERT_EQ(receive(port, 1), "w") << "the bytes are in the port now";
    ASSERT_TRUE(setTimeouts(port, MAXDWORD));
    Overlapped o;
    char buffer[16];
    ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "xy");
    ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{0}))
        << "nothing waits for bytes";
}

TEST_F(JoinedPorts, TheTimeOutsReadBackAsSetAndWriteTimeOutsNeverEndAWrite)
{
    COMMTIMEOUTS set{7, 2, 300, 0, 1};
    ASSERT_TRUE(SetCommTimeouts(port, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(port, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 7u);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, 300u);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 1u);
    // 1 ms for 2000 bytes would end the write long before a real port at
    // 115200 baud has sent them, were the write time-outs used.
    const std::string bytes(2000, 'w');
    std::string farGot;
    std::thread farSide([&] { farGot = receive(far, bytes.size()); });
    EXPECT_TRUE(send(port, bytes));
    farSide.join();
    EXPECT_EQ(farGot.size(), bytes.size());
}

TEST_F(JoinedPorts, CancelIoEndsTheCallingThreadsTransfersOnlyAndLosesNoLaterByte)
{
    ASSERT_TRUE(setTimeouts(port, 5));
    Overlapped mine;
    char buffer[8] = {};
    startRead(mine, buffer, sizeof buffer);

    std::thread other([&] { EXPECT_TRUE(CancelIo(port)); });
    other.join();
    EXPECT_FALSE(mine.signalled(100)) << "another thread's CancelIo leaves it alone";

    ASSERT_TRUE(CancelIo(port));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(mine.signalled(5000));
    EXPECT_EQ(result(port, mine).first, ERROR_OPERATION_ABORTED);

    ASSERT_TRUE(send(far, "Z"));
    Sleep(50);
    EXPECT_EQ(buffer[0], '\0') << "the cancelled read wrote into its buffer";
    char next[8] = {};
    ReadFile(port, next, sizeof next, nullptr, &mine.record);
    EXPECT_EQ(result(port, mine), std::make_pair(ERROR_SUCCESS, DWORD{1}));
    EXPECT_EQ(next[0], 'Z');
}

TEST_F(JoinedPorts, CloseHandleEndsAPendingReadAndFreesThePort)
{
    ASSERT_TRUE(setTimeouts(port, 5));
    Overlapped o;
    char buffer[8] = {};
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(CloseHandle(port));
    const HANDLE closed = std::exchange(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(o.signalled(5000));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(closed, &o.record, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    ASSERT_TRUE(send(far, "late"));
    Sleep(50);
    EXPECT_EQ(buffer[0], '\0') << "a closed port's read wrote into its buffer";

    port = openCom(names[0]);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << "the port is free again at once: " << GetLastError();
}

TEST_F(JoinedPorts, ReadsAndWritesRunSideBySide)
{
    ASSERT_TRUE(setTimeouts(port, 5));
    Overlapped read, write;
    char buffer[8] = {};
    startRead(read, buffer, sizeof buffer);
    WriteFile(port, "out", 3, nullptr, &write.record);
    EXPECT_EQ(result(port, write), std::make_pair(ERROR_SUCCESS, DWORD{3}));
    EXPECT_EQ(receive(far, 3), "out");
    EXPECT_FALSE(read.signalled(0)) << "the pending read is still waiting";
    ASSERT_TRUE(send(far, "in"));
    ASSERT_TRUE(read.signalled(5000));
    EXPECT_EQ(result(port, read), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "in");
}

// Windows refuses a second open of a port that is open, in any process.
// Wine lets it through: its ports are not exclusive.
TEST_F(JoinedPorts, ASecondOpenIsRefusedAndThePortOpensAgainOnceClosed)
{
    const HANDLE second = openCom(names[0]);
    const DWORD error = GetLastError();
    if (win32test::runningOnWine()) {
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        std::cout << "[ WINE     ] Wine opens a COM port twice; Windows refuses the second open "
                     "with ERROR_ACCESS_DENIED\n";
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE)));
    port = openCom(names[0]);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
}

// On Windows the cable carries DTR to the far end's DSR and RTS to its CTS.
// Wine's ports on pseudo-terminals have no modem lines: every modem call
// fails with ERROR_NOT_SUPPORTED, and the port goes on working.
TEST_F(JoinedPorts, TheModemLinesReachTheFarEnd)
{
    if (win32test::runningOnWine()) {
        DWORD bits = 0x1234;
        EXPECT_FALSE(EscapeCommFunction(port, SETDTR));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_FALSE(GetCommModemStatus(port, &bits));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(bits, 0x1234u) << "a failed read leaves the status alone";
        EXPECT_TRUE(send(port, "still"));
        EXPECT_EQ(receive(far, 5), "still");
        return;
    }
    const auto farLines = [&] {
        DWORD bits = 0;
        EXPECT_TRUE(GetCommModemStatus(far, &bits)) << GetLastError();
        return bits & (MS_DSR_ON | MS_CTS_ON);
    };
    for (const auto& [function, shows] : {std::pair{CLRDTR, 0u}, std::pair{SETDTR, MS_DSR_ON},
                                          std::pair{CLRRTS, 0u}, std::pair{SETRTS, MS_CTS_ON}}) {
        ASSERT_TRUE(EscapeCommFunction(port, function)) << GetLastError();
        Sleep(20);
        const DWORD line = function == CLRDTR || function == SETDTR ? MS_DSR_ON : MS_CTS_ON;
        EXPECT_EQ(farLines() & line, shows) << "function " << function;
    }
}

// The near port under Wine is a pseudo-terminal, which takes 8N1 only.
TEST_F(JoinedPorts, AFormatThePortDoesNotTakeNeverPassesForTaken)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    const BOOL took = SetCommState(port, &dcb);
    const DWORD error = GetLastError();
    DCB got{};
    ASSERT_TRUE(GetCommState(port, &got));
    if (win32test::runningOnWine()) {
        EXPECT_FALSE(took) << "a pseudo-terminal keeps 8N1";
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(got.ByteSize, 8);
        EXPECT_EQ(got.Parity, NOPARITY);
    } else {
        EXPECT_TRUE(took) << error;
        EXPECT_EQ(got.ByteSize, 7);
        EXPECT_EQ(got.Parity, EVENPARITY);
    }
    EXPECT_EQ(got.BaudRate, 115200u);

    dcb.fOutxCtsFlow = 1;
    EXPECT_FALSE(SetCommState(port, &dcb));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << "the board's cables have no handshake lines";
}

// The kernel leaves a stale code after many calls that succeed (Wine: the
// 50 of a failed modem call); the layer's last error is 0 after each.
TEST_F(JoinedPorts, EverySuccessfulCallClearsTheLastError)
{
    DWORD bits = 0;
    (void)GetCommModemStatus(port, &bits);
    COMMTIMEOUTS timeouts{};
    DCB dcb{};
    Overlapped o;
    DWORD count = 0;
    const std::pair<const char*, std::function<BOOL()>> calls[] = {
        {"SetupComm", [&] { return SetupComm(port, 4096, 4096); }},
        {"GetCommTimeouts", [&] { return GetCommTimeouts(port, &timeouts); }},
        {"SetCommTimeouts", [&] { return SetCommTimeouts(port, &timeouts); }},
        {"GetCommState", [&] { return GetCommState(port, &dcb); }},
        {"SetCommState", [&] { return SetCommState(port, &dcb); }},
        {"WriteFile+GetOverlappedResult",
         [&] {
             return (WriteFile(port, "x", 1, nullptr, &o.record) ||
                     GetLastError() == ERROR_IO_PENDING) &&
                    GetOverlappedResult(port, &o.record, &count, TRUE);
         }},
        {"CancelIo", [&] { return CancelIo(port); }},
    };
    for (const auto& [name, call] : calls) {
        SetLastError(1234);
        EXPECT_TRUE(call()) << name << ": " << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << name;
    }
}

// A port opened without FILE_FLAG_OVERLAPPED: each transfer ends before its
// call returns.
class JoinedPortsSynchronous : public JoinedPorts {
protected:
    DWORD flags() const override { return 0; }
};

TEST_F(JoinedPortsSynchronous, ReadAndWriteReturnWhenDone)
{
    ASSERT_TRUE(setTimeouts(port, 50));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(port, "sync", 4, &written, nullptr)) << GetLastError();
    EXPECT_EQ(written, 4u);
    EXPECT_EQ(receive(far, 4), "sync");

    std::thread farSide([&] {
        Sleep(50);
        EXPECT_TRUE(send(far, "back"));
    });
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &read, nullptr)) << GetLastError();
    farSide.join();
    EXPECT_EQ(std::string(buffer, read), "back");
}

// Under Wine, the harness's second cable hangs its first port up once the
// far port has been closed: an adapter pulled out. On Windows an adapter
// has to be pulled out by hand (the hardware suite asks for it).
TEST(Win32HangUp, APulledAdapterEndsThePendingReadAndFailsEveryLaterTransferAtOnce)
{
    const auto ports = win32test::portsFrom("PELLIX_TEST_HANGUP_PORTS");
    if (!ports)
        GTEST_SKIP() << "needs the Wine harness's hang-up cable (PELLIX_TEST_HANGUP_PORTS); on "
                        "Windows, pull an adapter out in the hardware suite's unplug test";
    platform::installBackend(std::make_shared<platform::Win32Backend>());
    const HANDLE port = openCom((*ports)[0]);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    const HANDLE far = openCom((*ports)[1]);
    ASSERT_NE(far, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(setEightNoneOne(port) && setEightNoneOne(far));
    // The cable carries a byte: it has seen the far port open.
    ASSERT_TRUE(send(far, "!"));
    ASSERT_EQ(receive(port, 1), "!");

    ASSERT_TRUE(setTimeouts(port, 5));
    Overlapped o;
    char buffer[16] = {};
    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, nullptr, &o.record));
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(CloseHandle(far));
    ASSERT_TRUE(o.signalled(10000)) << "a port that went away must not hang a read";
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_DEVICE_NOT_CONNECTED, DWORD{0}));

    EXPECT_FALSE(ReadFile(port, buffer, sizeof buffer, nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED) << "at once, not pending";
    EXPECT_FALSE(WriteFile(port, "x", 1, nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(CloseHandle(port));
    platform::installBackend(nullptr);
}

} // namespace
