// The real-device backend of Windows: names, kernel32's own codes and
// settings passed through unchanged, and the data path on two joined ports
// (PELLIX_TEST_JOINED_PORTS).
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

// kernel32's codes that win.h has no names for.
constexpr DWORD errorNotReady = 21;    // ERROR_NOT_READY
constexpr DWORD errorBrokenPipe = 109; // ERROR_BROKEN_PIPE
constexpr DWORD errorTimeout = 1460;   // ERROR_TIMEOUT

// Says, in the test's output, where Wine answers otherwise than Windows.
void wineDiffers(const char* how)
{
    std::cout << "[ WINE     ] " << how << "\n";
}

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

// 115200 baud, 8N1, every byte passed as it came: no flow control, nothing
// replaced or dropped, whatever an earlier program (or test) left set.
bool setEightNoneOne(HANDLE port)
{
    DCB dcb{};
    if (!GetCommState(port, &dcb))
        return false;
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDsrSensitivity = 0;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fAbortOnError = 0;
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
    if (!setTimeouts(port, 0, 20))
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
                             "COM1:", "\\\\.\\COM01", "\\\\.\\com01", "\\\\.\\COM1\\", "\\\\.\\C:",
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

// The interval is long beside the 5 ms between the bytes: on a busy machine
// the harness's cable and Wine may hold a byte back for tens of
// milliseconds, which a real cable never does.
TEST_F(JoinedPorts, AReadNeverEndsBeforeItsFirstByteAndEndsAnIntervalAfterTheLast)
{
    constexpr DWORD interval = 500;
    ASSERT_TRUE(setTimeouts(port, interval));
    Overlapped o;
    char buffer[255] = {};
    startRead(o, buffer, sizeof buffer);
    EXPECT_FALSE(o.signalled(interval + 50)) << "no byte, no end, however long";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(send(far, "A"));
    Sleep(5);
    ASSERT_TRUE(send(far, "B"));
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(interval))
        << "not before the interval";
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
    if (win32test::runningOnWine()) {
        wineDiffers("Wine ends a read that its total time-out ended without a byte with "
                    "ERROR_TIMEOUT; Windows ends it with success and no byte");
        EXPECT_EQ(result(port, o), std::make_pair(errorTimeout, DWORD{0}));
    } else {
        EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{0}));
    }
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
    if (win32test::runningOnWine()) {
        wineDiffers("Wine leaves a read with ReadIntervalTimeout MAXDWORD waiting for a byte "
                    "when none has come; Windows ends it at once with none");
        EXPECT_FALSE(o.signalled(200));
        ASSERT_TRUE(CancelIo(port));
        EXPECT_EQ(result(port, o), std::make_pair(ERROR_OPERATION_ABORTED, DWORD{0}));
        return;
    }
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(port, o), std::make_pair(ERROR_SUCCESS, DWORD{0}))
        << "nothing waits for bytes";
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
        wineDiffers("Wine opens a COM port twice; Windows refuses the second open with "
                    "ERROR_ACCESS_DENIED");
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(error, ERROR_ACCESS_DENIED);
    }
    ASSERT_TRUE(CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE)));
    port = openCom(names[0]);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
}

// Windows takes device names in any case: "com40" is COM40.
TEST_F(JoinedPorts, TheDeviceNameIsTakenInAnyCase)
{
    ASSERT_TRUE(CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE)));
    std::string lower = names[0];
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    port = openCom(lower);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << lower << ": " << GetLastError();
    ASSERT_TRUE(setEightNoneOne(port));
    ASSERT_TRUE(send(far, "case"));
    EXPECT_EQ(receive(port, 4), "case") << "the port of the cable, not another";
}

// On Windows the cable carries DTR to the far end's DSR and RTS to its CTS.
// Wine's ports on pseudo-terminals have no modem lines: every modem call
// fails with ERROR_NOT_SUPPORTED, and the port goes on working.
TEST_F(JoinedPorts, TheModemLinesReachTheFarEnd)
{
    if (win32test::runningOnWine()) {
        wineDiffers("Wine's ports on pseudo-terminals have no modem lines: EscapeCommFunction "
                    "and GetCommModemStatus fail with ERROR_NOT_SUPPORTED");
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

// What SetCommState answers is the driver's word, and GetCommState shows what
// the port has.
TEST_F(JoinedPorts, TheLineFormatIsWhatTheDriverTook)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    DCB got{};
    ASSERT_TRUE(GetCommState(port, &got));
    if (win32test::runningOnWine()) {
        wineDiffers("Wine takes 7E1 on a pseudo-terminal without a word and keeps 8N1; "
                    "GetCommState shows the 8N1 the terminal has");
        EXPECT_EQ(got.ByteSize, 8);
        EXPECT_EQ(got.Parity, NOPARITY);
    } else {
        EXPECT_EQ(got.ByteSize, 7);
        EXPECT_EQ(got.Parity, EVENPARITY);
    }
    EXPECT_EQ(got.BaudRate, 115200u);
}

// Every member of a DCB, for comparing two of them whole.
std::string describe(const DCB& d)
{
    std::string text;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, unsigned>>{
             {"BaudRate", d.BaudRate},
             {"fBinary", d.fBinary},
             {"fParity", d.fParity},
             {"fOutxCtsFlow", d.fOutxCtsFlow},
             {"fOutxDsrFlow", d.fOutxDsrFlow},
             {"fDtrControl", d.fDtrControl},
             {"fDsrSensitivity", d.fDsrSensitivity},
             {"fTXContinueOnXoff", d.fTXContinueOnXoff},
             {"fOutX", d.fOutX},
             {"fInX", d.fInX},
             {"fErrorChar", d.fErrorChar},
             {"fNull", d.fNull},
             {"fRtsControl", d.fRtsControl},
             {"fAbortOnError", d.fAbortOnError},
             {"XonLim", d.XonLim},
             {"XoffLim", d.XoffLim},
             {"ByteSize", d.ByteSize},
             {"Parity", d.Parity},
             {"StopBits", d.StopBits},
             {"XonChar", static_cast<unsigned char>(d.XonChar)},
             {"XoffChar", static_cast<unsigned char>(d.XoffChar)},
             {"ErrorChar", static_cast<unsigned char>(d.ErrorChar)},
             {"EofChar", static_cast<unsigned char>(d.EofChar)},
             {"EvtChar", static_cast<unsigned char>(d.EvtChar)}})
        text += std::string(name) + "=" + std::to_string(value) + " ";
    return text;
}

std::string describe(const COMMTIMEOUTS& t)
{
    return std::to_string(t.ReadIntervalTimeout) + "/" +
           std::to_string(t.ReadTotalTimeoutMultiplier) + "/" +
           std::to_string(t.ReadTotalTimeoutConstant) + "/" +
           std::to_string(t.WriteTotalTimeoutMultiplier) + "/" +
           std::to_string(t.WriteTotalTimeoutConstant);
}

// The driver keeps a port's settings from one open to the next; opening the
// port through the backend, and closing it, changes none of them: no flow
// control switched off, no line raised, no time-outs reset. What the caller
// sets reaches the driver whole, flow control, line control and all.
TEST_F(JoinedPorts, OpeningAndClosingThePortLeavesItsSettingsAsTheyWere)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb)) << GetLastError();
    dcb.BaudRate = 19200;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fAbortOnError = 1;
    ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    DCB kept{};
    ASSERT_TRUE(GetCommState(port, &kept)) << GetLastError();
    EXPECT_EQ(kept.BaudRate, 19200u);
    EXPECT_EQ(kept.fOutX, 1u);
    EXPECT_EQ(kept.fInX, 1u);
    EXPECT_EQ(kept.fOutxCtsFlow, 1u);
    if (win32test::runningOnWine()) {
        wineDiffers("Wine's ports on pseudo-terminals keep no DTR or RTS control mode and no "
                    "abort on error; Windows's driver keeps what SetCommState gave it");
    } else {
        EXPECT_EQ(kept.fRtsControl, unsigned{RTS_CONTROL_HANDSHAKE});
        EXPECT_EQ(kept.fDtrControl, unsigned{DTR_CONTROL_DISABLE});
        EXPECT_EQ(kept.fAbortOnError, 1u);
    }
    const COMMTIMEOUTS timeouts{7, 2, 300, 3, 400};
    ASSERT_TRUE(SetCommTimeouts(port, &timeouts)) << GetLastError();
    COMMTIMEOUTS keptTimeouts{};
    ASSERT_TRUE(GetCommTimeouts(port, &keptTimeouts)) << GetLastError();
    EXPECT_EQ(describe(keptTimeouts), describe(timeouts)) << "as set, write time-outs too";

    ASSERT_TRUE(CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE)));
    port = openCom(names[0], flags());
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    DCB reopened{};
    ASSERT_TRUE(GetCommState(port, &reopened)) << GetLastError();
    EXPECT_EQ(describe(reopened), describe(kept));
    COMMTIMEOUTS reopenedTimeouts{};
    ASSERT_TRUE(GetCommTimeouts(port, &reopenedTimeouts)) << GetLastError();
    if (win32test::runningOnWine()) {
        wineDiffers("Wine keeps a port's time-outs with its handle: a new open starts with "
                    "none; Windows's driver keeps them from one open to the next");
        EXPECT_EQ(describe(reopenedTimeouts), describe(COMMTIMEOUTS{}));
    } else {
        EXPECT_EQ(describe(reopenedTimeouts), describe(keptTimeouts));
    }
    // The next test finds the port as its set-up leaves it.
    ASSERT_TRUE(setEightNoneOne(port));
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
// far port has been closed: an adapter pulled out. On Windows an adapter has
// to be pulled out by hand (the hardware suite asks for it), and each driver
// answers in its own code.
TEST(Win32HangUp, APulledAdapterEndsThePendingReadAndFailsEveryLaterCall)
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
    const bool wine = win32test::runningOnWine();
    if (wine) {
        wineDiffers("Wine ends the reads of a hung-up pseudo-terminal with ERROR_BROKEN_PIPE "
                    "and fails its other calls with ERROR_NOT_READY; a Windows driver answers "
                    "a pulled adapter with a code of its own");
    }
    // What the kernel said, as it said it: never success, never pending.
    const auto failed = [](DWORD error) {
        return error != ERROR_SUCCESS && error != ERROR_IO_PENDING;
    };
    const auto ended = result(port, o);
    EXPECT_EQ(ended.second, 0u);
    EXPECT_TRUE(failed(ended.first)) << ended.first;
    if (wine) {
        EXPECT_EQ(ended.first, errorBrokenPipe);
    }

    // A later read fails at once, or ends at once in failure.
    if (!ReadFile(port, buffer, sizeof buffer, nullptr, &o.record) &&
        GetLastError() == ERROR_IO_PENDING) {
        ASSERT_TRUE(o.signalled(10000)) << "a later read must not hang either";
    }
    const auto later = result(port, o);
    EXPECT_TRUE(failed(later.first)) << later.first;
    if (wine) {
        EXPECT_EQ(later.first, errorBrokenPipe);
    }

    DWORD bits = 0;
    const std::pair<const char*, std::function<BOOL()>> calls[] = {
        {"WriteFile", [&] { return WriteFile(port, "x", 1, nullptr, &o.record); }},
        {"GetCommModemStatus", [&] { return GetCommModemStatus(port, &bits); }},
        {"EscapeCommFunction", [&] { return EscapeCommFunction(port, SETDTR); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_FALSE(call()) << name;
        const DWORD error = GetLastError();
        EXPECT_TRUE(failed(error)) << name << ": " << error;
        if (wine) {
            EXPECT_EQ(error, errorNotReady) << name;
        }
    }
    EXPECT_TRUE(CloseHandle(port));
    platform::installBackend(nullptr);
}

} // namespace
