// The real-device backend of Windows: the port's contract (port_contract.h)
// on two joined ports (PELLIX_TEST_JOINED_PORTS), names, kernel32's own codes
// and settings passed through unchanged, and a port that goes away.
// Under Wine the ports are pseudo-terminals that the harness joins
// (tests/wine/ptycable); where Wine's ports differ from Windows's, the test
// says how and expects Windows's own behaviour on Windows.
#include "com_port.h"
#include "platform/win.h"
#include "platform/win32_backend.h"
#include "port_contract.h"
#include "win32_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

using namespace win;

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

using portcontract::drain;
using portcontract::receiveFrom;
using portcontract::result;
using portcontract::sendAll;
using portcontract::setEightNoneOne;
using portcontract::setTimeouts;

// The two ports of the harness's cable (or the console's), on the Windows
// backend; the second the far end.
class Win32Ports : public portcontract::PortPair {
public:
    explicit Win32Ports(std::array<std::string, 2> names) : names_(std::move(names))
    {
        platform::installBackend(std::make_shared<platform::Win32Backend>());
        far_ = std::make_unique<portcontract::ComFarEnd>(names_[1]);
        if (far_->isOpen())
            far_->drain();
    }
    ~Win32Ports() override
    {
        far_.reset();
        platform::installBackend(nullptr);
    }
    bool ok(std::string& why) const
    {
        if (!far_->isOpen())
            why = names_[1] + ": error " + std::to_string(far_->error());
        return far_->isOpen();
    }

    HANDLE open(DWORD flags) override { return openCom(names_[0], flags); }
    bool send(std::string_view bytes) override { return far_->send(bytes); }
    std::string receive(std::size_t count) override { return far_->receive(count); }
    DWORD farLines() override { return far_->lines(); }

private:
    std::array<std::string, 2> names_;
    std::unique_ptr<portcontract::ComFarEnd> far_;
};

// Windows's driver keeps every promise of the contract, and may end a read
// or a write in its call or later. The interval is long
// beside the 5 ms between the interval test's bytes: on a busy machine the
// harness's cable and Wine may hold a byte back for tens of milliseconds.
const portcontract::Traits windowsPorts{.tag = "WINDOWS",
                                        .filledReadsEndInTheCall = false,
                                        .maxIntervalReadsEndInTheCall = false,
                                        .writesPend = false,
                                        .interval = 500};

// Wine's ports on pseudo-terminals (docs/windows.md).
const portcontract::Traits winePorts{
    .tag = "WINE",
    .sevenBits = portcontract::Traits::SevenBits::IgnoredKeepsEightN1,
    .modemLines = false,
    .secondOpenRefused = false,
    .emptyTotalTimeOut = errorTimeout,
    .maxIntervalWaitsForAByte = true,
    .filledReadsEndInTheCall = false,
    .writesPend = false,
    .interval = 500,
};

const portcontract::Backend win32Ports{
    win32test::runningOnWine() ? "Wine" : "Windows",
    win32test::runningOnWine() ? winePorts : windowsPorts,
    [](std::string& why) -> std::unique_ptr<portcontract::PortPair> {
        const auto names = win32test::portsFrom("PELLIX_TEST_JOINED_PORTS");
        if (!names) {
            why = howToRun;
            return nullptr;
        }
        auto ports = std::make_unique<Win32Ports>(*names);
        if (ports->ok(why))
            return ports;
        return nullptr;
    }};

} // namespace

namespace portcontract {
INSTANTIATE_TEST_SUITE_P(Win32, PortContract, testing::Values(win32Ports), BackendName{});
INSTANTIATE_TEST_SUITE_P(Win32, SynchronousPortContract, testing::Values(win32Ports),
                         BackendName{});
} // namespace portcontract

namespace {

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
    DWORD flags() const { return FILE_FLAG_OVERLAPPED; }

    std::array<std::string, 2> names;
    HANDLE port = INVALID_HANDLE_VALUE;
    HANDLE far = INVALID_HANDLE_VALUE;
};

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
    ASSERT_TRUE(sendAll(far, "case"));
    EXPECT_EQ(receiveFrom(port, 4), "case") << "the port of the cable, not another";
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
    ASSERT_TRUE(sendAll(far, "!"));
    ASSERT_EQ(receiveFrom(port, 1), "!");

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
