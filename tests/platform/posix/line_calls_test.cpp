// What reaches a UART's driver when a program drives the board's lines and
// sets the loopback format through the Linux backend: each line function
// sets or clears exactly its line, each input line reads as its status bit,
// and a format reaches the driver as the terminal flags a UART needs. A
// pseudo-terminal has no modem lines and forces 8N1, so a driver of the
// test's own stands in front of the system's, answers as a UART does and
// writes down every call.
#include "com_port.h"
#include "pty_port_posix.h"
#include "terminal_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <termios.h>

namespace {

using win::DWORD;

// A UART's driver: outputs that the calls set and clear, inputs that the far
// end moves, settings taken as given. Every modem-line call is written down.
class UartDriver final : public platform::posix::TerminalDriver {
public:
    struct Call {
        std::string what; // "set", "clear", "get"
        int lines;
        bool operator==(const Call&) const = default;
    };

    int setLines(int, int lines) override
    {
        calls.push_back({"set", lines});
        outputs |= lines;
        return 0;
    }
    int clearLines(int, int lines) override
    {
        calls.push_back({"clear", lines});
        outputs &= ~lines;
        return 0;
    }
    int getLines(int, int& lines) override
    {
        calls.push_back({"get", 0});
        lines = outputs | inputs;
        return 0;
    }
    int getSettings(int fd, termios& settings) override
    {
        if (!taken)
            return TerminalDriver::getSettings(fd, settings);
        settings = *taken;
        return 0;
    }
    int setSettings(int, const termios& settings) override
    {
        taken = settings;
        return 0;
    }

    std::vector<Call> calls;
    int outputs = 0;
    int inputs = 0;
    std::optional<termios> taken;
};

void PrintTo(const UartDriver::Call& call, std::ostream* out)
{
    *out << call.what << " " << call.lines;
}

class LineCalls : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(far_.ok());
        handle_ = testsupport::openCom(7);
        ASSERT_NE(handle_, win::INVALID_HANDLE_VALUE) << "error " << win::GetLastError();
    }
    void TearDown() override
    {
        if (handle_ != win::INVALID_HANDLE_VALUE)
            win::CloseHandle(handle_);
    }

    ptytest::ComFolder folder_;
    ptytest::FarEnd far_{folder_, 7};
    UartDriver driver_;
    platform::posix::TerminalDriverInFront inFront_{driver_};
    win::HANDLE handle_ = win::INVALID_HANDLE_VALUE;
};

TEST_F(LineCalls, OpeningRaisesDtrAndRtsAndEachFunctionMovesExactlyItsLine)
{
    using Call = UartDriver::Call;
    EXPECT_THAT(driver_.calls, testing::ElementsAre(Call{"set", TIOCM_DTR | TIOCM_RTS}));
    const struct {
        DWORD function;
        Call call;
        int outputsAfter;
    } cases[] = {
        {win::CLRRTS, {"clear", TIOCM_RTS}, TIOCM_DTR},
        {win::CLRDTR, {"clear", TIOCM_DTR}, 0},
        {win::SETRTS, {"set", TIOCM_RTS}, TIOCM_RTS},
        {win::SETDTR, {"set", TIOCM_DTR}, TIOCM_DTR | TIOCM_RTS},
        {win::CLRDTR, {"clear", TIOCM_DTR}, TIOCM_RTS},
    };
    for (const auto& k : cases) {
        driver_.calls.clear();
        EXPECT_EQ(win::EscapeCommFunction(handle_, k.function), win::TRUE) << k.function;
        EXPECT_THAT(driver_.calls, testing::ElementsAre(k.call)) << "function " << k.function;
        EXPECT_EQ(driver_.outputs, k.outputsAfter) << "function " << k.function;
    }
    // No other function moves a line.
    driver_.calls.clear();
    for (const DWORD other : {0u, 1u, 2u, 7u, 8u, 9u}) {
        EXPECT_EQ(win::EscapeCommFunction(handle_, other), win::FALSE) << other;
        EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER) << other;
    }
    EXPECT_THAT(driver_.calls, testing::IsEmpty());
}

TEST_F(LineCalls, EachInputLineReadsAsItsStatusBit)
{
    const struct {
        int inputs;
        DWORD status;
    } cases[] = {
        {0, 0},
        {TIOCM_CAR, win::MS_RLSD_ON},
        {TIOCM_DSR, win::MS_DSR_ON},
        {TIOCM_CTS, win::MS_CTS_ON},
        {TIOCM_RNG, win::MS_RING_ON},
        {TIOCM_CAR | TIOCM_CTS, win::MS_RLSD_ON | win::MS_CTS_ON},
        {TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG,
         win::MS_RLSD_ON | win::MS_DSR_ON | win::MS_CTS_ON | win::MS_RING_ON},
        // The lines the port drives itself are no part of its status.
        {TIOCM_DTR | TIOCM_RTS | TIOCM_LE | TIOCM_ST | TIOCM_SR, 0},
        {TIOCM_DTR | TIOCM_CTS, win::MS_CTS_ON},
    };
    for (const auto& k : cases) {
        driver_.inputs = k.inputs;
        driver_.calls.clear();
        DWORD status = 0xDEAD;
        EXPECT_EQ(win::GetCommModemStatus(handle_, &status), win::TRUE);
        EXPECT_EQ(status, k.status) << "inputs " << k.inputs << " (DTR and RTS raised)";
        EXPECT_THAT(driver_.calls, testing::ElementsAre(UartDriver::Call{"get", 0}));
    }
}

TEST_F(LineCalls, AFormatReachesTheDriverAsTheFlagsOfARawTerminal)
{
    const struct {
        DWORD baud;
        win::BYTE bits, parity, stop;
        tcflag_t format; // of CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
        speed_t speed;
    } cases[] = {
        {115200, 7, win::EVENPARITY, win::ONESTOPBIT, CS7 | PARENB, B115200}, // the loopback test's
        {9600, 8, win::NOPARITY, win::ONESTOPBIT, CS8, B9600},
        {19200, 8, win::ODDPARITY, win::TWOSTOPBITS, CS8 | PARENB | PARODD | CSTOPB, B19200},
        {57600, 7, win::MARKPARITY, win::ONESTOPBIT, CS7 | PARENB | PARODD | CMSPAR, B57600},
        {300, 5, win::SPACEPARITY, win::ONESTOPBIT, CS5 | PARENB | CMSPAR, B300},
    };
    for (const auto& k : cases) {
        win::DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_EQ(win::GetCommState(handle_, &dcb), win::TRUE);
        dcb.BaudRate = k.baud;
        dcb.ByteSize = k.bits;
        dcb.Parity = k.parity;
        dcb.StopBits = k.stop;
        driver_.taken.reset();
        ASSERT_EQ(win::SetCommState(handle_, &dcb), win::TRUE)
            << k.baud << " baud: error " << win::GetLastError();
        ASSERT_TRUE(driver_.taken) << k.baud << " baud: nothing reached the driver";
        const termios& t = *driver_.taken;
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), k.format) << k.baud;
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << k.baud << ": no hardware flow control";
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), CREAD | CLOCAL) << k.baud;
        EXPECT_EQ(::cfgetispeed(&t), k.speed) << k.baud;
        EXPECT_EQ(::cfgetospeed(&t), k.speed) << k.baud;
        // Raw: every byte as it comes, parity neither marked nor stripped.
        EXPECT_EQ(t.c_iflag & (PARMRK | ISTRIP | INPCK | IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u)
            << k.baud;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u) << k.baud;
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << k.baud;
        win::DCB back{};
        back.DCBlength = sizeof back;
        ASSERT_EQ(win::GetCommState(handle_, &back), win::TRUE);
        EXPECT_EQ(back.BaudRate, k.baud);
        EXPECT_EQ(back.ByteSize, k.bits);
        EXPECT_EQ(back.Parity, k.parity);
        EXPECT_EQ(back.StopBits, k.stop);
    }
}

} // namespace
