// What reaches a UART's driver from the Linux backend, seen where the backend
// calls the C library (system_calls.h): the system's own terminal driver, not
// one a test put in front of it, so that a slip that only a real adapter
// would show (a line set instead of cleared, an open that would wait for the
// carrier, a port left exclusive, a UART taken for absent) shows here on
// every machine. The port is a pseudo-terminal that the edge answers for as
// a UART.
#include "com_port.h"
#include "platform/posix_backend.h"
#include "platform/win.h"
#include "pty_port_posix.h"
#include "system_calls.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace systemcalls {

void PrintTo(Call::Kind kind, std::ostream* out)
{
    static const char* const kinds[] = {"open",      "flock",     "ioctl",
                                        "tcgetattr", "tcsetattr", "close"};
    *out << kinds[static_cast<int>(kind)];
}

void PrintTo(const Call& call, std::ostream* out)
{
    static const struct {
        unsigned long request;
        const char* name;
    } requests[] = {
        {TIOCMBIS, "TIOCMBIS"},       {TIOCMBIC, "TIOCMBIC"},       {TIOCMGET, "TIOCMGET"},
        {TIOCEXCL, "TIOCEXCL"},       {TIOCNXCL, "TIOCNXCL"},       {TIOCGEXCL, "TIOCGEXCL"},
        {TIOCGSERIAL, "TIOCGSERIAL"}, {TIOCSSERIAL, "TIOCSSERIAL"},
    };
    PrintTo(call.kind, out);
    *out << "(" << call.fd;
    if (call.kind == Call::Kind::Ioctl) {
        const auto* known = std::find_if(std::begin(requests), std::end(requests),
                                         [&](const auto& r) { return r.request == call.request; });
        if (known != std::end(requests))
            *out << ", " << known->name;
        else
            *out << ", 0x" << std::hex << call.request << std::dec;
        *out << ", " << call.value;
    } else if (call.kind != Call::Kind::Close && call.kind != Call::Kind::Tcgetattr) {
        *out << ", 0x" << std::hex << call.request << std::dec;
    }
    *out << ")";
}

} // namespace systemcalls

namespace {

using systemcalls::Call;
using systemcalls::Uart;
using systemcalls::UartAtTheEdge;
using testing::AllOf;
using testing::ElementsAre;
using testing::Field;
using testing::IsEmpty;
using win::DWORD;
using win::HANDLE;

testing::Matcher<const Call&> IsIoctl(unsigned long request, int value = 0)
{
    return AllOf(Field("kind", &Call::kind, Call::Kind::Ioctl),
                 Field("request", &Call::request, request), Field("value", &Call::value, value));
}

testing::Matcher<const Call&> IsIoctlOn(int fd, unsigned long request)
{
    return AllOf(Field("kind", &Call::kind, Call::Kind::Ioctl), Field("fd", &Call::fd, fd),
                 Field("request", &Call::request, request));
}

testing::Matcher<const Call&> IsCloseOf(int fd)
{
    return AllOf(Field("kind", &Call::kind, Call::Kind::Close), Field("fd", &Call::fd, fd));
}

std::vector<Call> only(const std::vector<Call>& calls, Call::Kind kind)
{
    std::vector<Call> kept;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept),
                 [kind](const Call& call) { return call.kind == kind; });
    return kept;
}

std::vector<Call> ioctls(const std::vector<Call>& calls, unsigned long request)
{
    std::vector<Call> kept;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(kept), [request](const Call& call) {
        return call.kind == Call::Kind::Ioctl && call.request == request;
    });
    return kept;
}

// The open that can read and write the port (the other one only looks the
// entry up, O_PATH); nothing when there was none.
std::optional<Call> readWriteOpen(const std::vector<Call>& calls)
{
    for (const Call& call : only(calls, Call::Kind::Open)) {
        if ((call.request & O_ACCMODE) == O_RDWR)
            return call;
    }
    return std::nullopt;
}

// COM5 of a folder of its own is a pseudo-terminal's slave; the machine's
// list of terminal drivers is the test's, with the UART and USB adapter
// nodes a slave may be shown as.
class SystemCalls : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far_.ok());
        struct stat info {};
        ASSERT_EQ(::stat((folder_.path() + "/COM5").c_str(), &info), 0);
        device_ = info.st_rdev;
        const std::string drivers = folder_.path() + "/drivers";
        std::ofstream(drivers) << "serial               /dev/ttyS       4 64-111 serial\n"
                                  "usbserial            /dev/ttyUSB   188 0-511 serial\n"
                                  "pty_slave            /dev/pts      136 0-1048575 pty:slave\n";
        platform::PosixBackend::Config config{folder_.path()};
        config.lockDirs.clear();
        config.ttyDrivers = drivers;
        platform::installBackend(std::make_shared<platform::PosixBackend>(config));
    }
    void TearDown() override
    {
        if (port_ != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(port_);
    }

    // The slave as a UART, shown as the device number given.
    Uart uart(std::optional<dev_t> shown = std::nullopt) const
    {
        Uart made;
        made.device = device_;
        made.shown = shown.value_or(device_);
        made.serialType = PORT_16550A;
        return made;
    }

    // Opens COM5 for the test; the last error of the open, or 0.
    DWORD open()
    {
        port_ = testsupport::openCom(5);
        return port_ == win::INVALID_HANDLE_VALUE ? win::GetLastError() : 0;
    }

    ptytest::ComFolder folder_;
    ptytest::FarEnd far_{folder_, 5};
    dev_t device_{};
    HANDLE port_ = win::INVALID_HANDLE_VALUE;
};

TEST_F(SystemCalls, EachLineFunctionIsOneModemCallOnItsOwnLine)
{
    UartAtTheEdge edge(uart());
    ASSERT_EQ(open(), 0u);
    EXPECT_THAT(ioctls(edge.calls(), TIOCMBIS),
                ElementsAre(IsIoctl(TIOCMBIS, TIOCM_DTR | TIOCM_RTS)))
        << "an opened port drives DTR and RTS";
    const struct {
        DWORD function;
        unsigned long request;
        int line;
        int linesAfter;
    } cases[] = {
        {win::CLRRTS, TIOCMBIC, TIOCM_RTS, TIOCM_DTR},
        {win::CLRDTR, TIOCMBIC, TIOCM_DTR, 0},
        {win::SETRTS, TIOCMBIS, TIOCM_RTS, TIOCM_RTS},
        {win::SETDTR, TIOCMBIS, TIOCM_DTR, TIOCM_DTR | TIOCM_RTS},
    };
    for (const auto& k : cases) {
        edge.forgetCalls();
        EXPECT_EQ(win::EscapeCommFunction(port_, k.function), win::TRUE) << k.function;
        EXPECT_THAT(edge.calls(), ElementsAre(IsIoctl(k.request, k.line))) << k.function;
        EXPECT_EQ(edge.uart().lines, k.linesAfter) << "after function " << k.function;
    }

    edge.setInputs(TIOCM_CAR | TIOCM_RNG);
    edge.forgetCalls();
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(port_, &status), win::TRUE);
    EXPECT_EQ(status, win::MS_RLSD_ON | win::MS_RING_ON);
    EXPECT_THAT(edge.calls(), ElementsAre(IsIoctl(TIOCMGET)));
}

// A UART keeps its settings from one open to the next, as the last program
// left them, and honours what a pseudo-terminal ignores: without CLOCAL it
// would wait for the carrier, with CRTSCTS it would hold every byte until CTS.
TEST_F(SystemCalls, AFormatIsSetAtOnceAsTheFlagsOfARawTerminal)
{
    termios left{};
    left.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS | CREAD | HUPCL;
    left.c_iflag = IXON | IXOFF | ICRNL | INPCK | ISTRIP | PARMRK;
    left.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    left.c_oflag = OPOST | ONLCR;
    ::cfsetspeed(&left, B9600);
    Uart made = uart();
    made.settings = left;
    UartAtTheEdge edge(made);
    ASSERT_EQ(open(), 0u);
    win::DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    ASSERT_EQ(win::GetCommState(port_, &dcb), win::TRUE);
    dcb.BaudRate = 115200;
    dcb.ByteSize = 7;
    dcb.Parity = win::EVENPARITY;
    dcb.StopBits = win::ONESTOPBIT;
    edge.forgetCalls();
    ASSERT_EQ(win::SetCommState(port_, &dcb), win::TRUE) << "error " << win::GetLastError();

    const auto sets = only(edge.calls(), Call::Kind::Tcsetattr);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].request, static_cast<unsigned long>(TCSANOW))
        << "at once: neither waiting for output to drain nor dropping input";
    const termios& t = sets[0].settings;
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), tcflag_t{CS7 | PARENB});
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD | CRTSCTS), tcflag_t{CLOCAL | CREAD});
    EXPECT_EQ(::cfgetispeed(&t), speed_t{B115200});
    EXPECT_EQ(::cfgetospeed(&t), speed_t{B115200});
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP | PARMRK), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    win::DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_EQ(win::GetCommState(port_, &back), win::TRUE);
    EXPECT_EQ(back.BaudRate, 115200u);
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, win::EVENPARITY);
}

// A UART without the carrier would hold an open that may block, and one that
// becomes the program's controlling terminal would end it with its hang-up.
// Once open, the port is this open's alone (flock, TIOCEXCL); closed, it is
// everybody's again before the descriptor goes.
TEST_F(SystemCalls, AnOpenTakesThePortAloneAndItsCloseLetsGoBeforeTheDescriptorCloses)
{
    UartAtTheEdge edge(uart());
    ASSERT_EQ(open(), 0u);
    const auto calls = edge.calls();
    const auto opened = readWriteOpen(calls);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->request & (O_NONBLOCK | O_NOCTTY), unsigned{O_NONBLOCK | O_NOCTTY});
    const int fd = opened->fd;
    EXPECT_THAT(only(calls, Call::Kind::Flock),
                ElementsAre(Field("operation", &Call::request, unsigned{LOCK_EX | LOCK_NB})));
    EXPECT_THAT(ioctls(calls, TIOCEXCL), ElementsAre(IsIoctlOn(fd, TIOCEXCL)));
    EXPECT_THAT(ioctls(calls, TIOCNXCL), IsEmpty());

    edge.forgetCalls();
    ASSERT_EQ(win::CloseHandle(port_), win::TRUE);
    port_ = win::INVALID_HANDLE_VALUE;
    EXPECT_THAT(edge.calls(), ElementsAre(IsIoctlOn(fd, TIOCNXCL), IsCloseOf(fd)));
}

// Root passes another program's TIOCEXCL; the backend refuses for it, and
// leaves that program's flag and lines as they were.
TEST_F(SystemCalls, APortAnotherProgramMadeExclusiveIsRefusedAndLeftAsItWas)
{
    Uart held = uart();
    held.exclusiveElsewhere = true;
    UartAtTheEdge edge(held);
    EXPECT_EQ(open(), win::ERROR_ACCESS_DENIED);
    const auto calls = edge.calls();
    EXPECT_THAT(ioctls(calls, TIOCEXCL), IsEmpty());
    EXPECT_THAT(ioctls(calls, TIOCNXCL), IsEmpty());
    EXPECT_THAT(ioctls(calls, TIOCMBIS), IsEmpty());
    for (const Call& open : only(calls, Call::Kind::Open))
        EXPECT_THAT(calls, testing::Contains(IsCloseOf(open.fd))) << "descriptor " << open.fd;
}

// A USB adapter would otherwise hold received bytes back for up to 16 ms.
// Low latency is asked for, not needed: a driver that lets only root change
// its flags still gives an operator the port.
TEST_F(SystemCalls, AUartIsAskedForLowLatencyKeepingItsOtherFlags)
{
    const struct {
        const char* kind;
        std::optional<int> type;
        int flags;
        std::optional<int> asked; // TIOCSSERIAL's flags; empty for no call
        int refused = 0;          // TIOCSSERIAL's errno
    } cases[] = {
        {"without low latency", PORT_16550A, ASYNC_SKIP_TEST, ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY},
        {"with low latency", PORT_16550A, ASYNC_LOW_LATENCY | ASYNC_SKIP_TEST, std::nullopt},
        {"a driver without the call", std::nullopt, 0, std::nullopt},
        {"a driver that refuses it", PORT_16550A, 0, ASYNC_LOW_LATENCY, EPERM},
    };
    for (const auto& k : cases) {
        Uart made = uart();
        made.serialType = k.type;
        made.serialFlags = k.flags;
        made.serialRefused = k.refused;
        UartAtTheEdge edge(made);
        ASSERT_EQ(open(), 0u) << k.kind;
        if (k.asked)
            EXPECT_THAT(ioctls(edge.calls(), TIOCSSERIAL),
                        ElementsAre(IsIoctl(TIOCSSERIAL, *k.asked)))
                << k.kind;
        else
            EXPECT_THAT(ioctls(edge.calls(), TIOCSSERIAL), IsEmpty()) << k.kind;
        win::CloseHandle(port_);
        port_ = win::INVALID_HANDLE_VALUE;
    }
}

// A /dev/ttyS node opens whether or not a UART is behind it; only the UART's
// type says, in sysfs before an open, else by TIOCGSERIAL after it. A USB
// adapter answers an unknown type while being there.
TEST_F(SystemCalls, OnlyAUartNodeWhoseTypeIsUnknownIsNoPort)
{
    const struct {
        const char* kind;
        dev_t shown;
        int type;
        std::optional<std::string> sysfs;
        bool port;
        bool opened; // read-write
    } cases[] = {
        {"ttyS0, no UART", makedev(4, 64), PORT_UNKNOWN, std::nullopt, false, true},
        {"ttyS0, no UART, said by sysfs", makedev(4, 64), PORT_UNKNOWN, "0\n", false, false},
        {"ttyS0, a UART", makedev(4, 64), PORT_16550A, "4\n", true, true},
        {"ttyS1, no UART", makedev(4, 65), PORT_UNKNOWN, std::nullopt, false, true},
        {"ttyUSB0", makedev(188, 0), PORT_UNKNOWN, std::nullopt, true, true},
    };
    for (const auto& k : cases) {
        Uart made = uart(k.shown);
        made.serialType = k.type;
        made.sysfsType = k.sysfs;
        UartAtTheEdge edge(made);
        EXPECT_EQ(open(), k.port ? 0u : win::ERROR_FILE_NOT_FOUND) << k.kind;
        const auto calls = edge.calls();
        EXPECT_EQ(readWriteOpen(calls).has_value(), k.opened) << k.kind;
        if (!k.port) {
            EXPECT_THAT(ioctls(calls, TIOCEXCL), IsEmpty()) << k.kind;
            EXPECT_THAT(ioctls(calls, TIOCMBIS), IsEmpty()) << k.kind;
        }
        if (port_ != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(port_);
        port_ = win::INVALID_HANDLE_VALUE;
    }
}

} // namespace
