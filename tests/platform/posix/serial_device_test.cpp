// An open port of the real-device backend on a pseudo-terminal: its modem-line
// calls, once its far end has gone, and once its handle is closed; and what
// a read that got nothing tells of the port.
#include "platform/real_ports.h"
#include "posix_backend_fixture.h"
#include "serial_device.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace posixtest;

TEST_F(PosixBackendTest, ModemLinesOfAPseudoTerminalAreNotSupported)
{
    Port port(com1);
    ASSERT_TRUE(port.isOpen()) << "error " << port.error();

    for (const DWORD function : {win::SETDTR, win::CLRDTR, win::SETRTS, win::CLRRTS}) {
        EXPECT_EQ(win::EscapeCommFunction(port.handle(), function), win::FALSE) << function;
        EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED) << function;
    }
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(port.handle(), &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
}

TEST_F(PosixBackendTest, ModemLinesOfAPortThatWentAwayReportItGone)
{
    Port port(com1);
    ASSERT_TRUE(port.isOpen()) << "error " << port.error();
    pty_.closeMaster();

    for (const DWORD function : {win::SETDTR, win::CLRRTS}) {
        EXPECT_EQ(win::EscapeCommFunction(port.handle(), function), win::FALSE) << function;
        EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED) << function;
    }
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(port.handle(), &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(port.close());
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
}

TEST_F(PosixBackendTest, ClosedHandleIsInvalidAndThePortIsFreeAgain)
{
    const HANDLE handle = openPort(com1);
    ASSERT_NE(handle, win::INVALID_HANDLE_VALUE) << "error " << win::GetLastError();
    ASSERT_EQ(win::CloseHandle(handle), win::TRUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);

    EXPECT_EQ(win::EscapeCommFunction(handle, win::SETDTR), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    DWORD status = 0;
    EXPECT_EQ(win::GetCommModemStatus(handle, &status), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(win::CloseHandle(handle), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

    Port again(com1);
    EXPECT_TRUE(again.isOpen()) << "error " << again.error();
}

// A USB adapter pulled out may say no more than that its port is readable,
// and then give nothing: a pseudo-terminal always hangs up instead, so the
// table is tried here. Without the rule, the port's thread would wake for
// ever and its read never end.
TEST(AnEmptyRead, MeansThePortHasGoneOnlyWhenThePortSaidThereWasSomething)
{
    using platform::Readiness;
    constexpr win::DWORD gone = win::ERROR_DEVICE_NOT_CONNECTED;
    const struct {
        const char* what;
        int result;
        int error;
        Readiness seen;
        win::DWORD expected;
    } cases[] = {
        {"nothing yet (VMIN 0)", 0, 0, {}, win::ERROR_SUCCESS},
        {"readable, then nothing", 0, 0, {.readable = true}, gone},
        {"hung up, then nothing", 0, 0, {.hangUp = true}, gone},
        {"would block", -1, EAGAIN, {}, win::ERROR_SUCCESS},
        {"would block though readable", -1, EAGAIN, {.readable = true}, win::ERROR_SUCCESS},
        {"would block after a hang-up", -1, EAGAIN, {.hangUp = true}, gone},
        {"an I/O error",
         -1,
         EIO,
         {.readable = true},
         platform::systemError(EIO, platform::CallKind::Io)},
    };
    for (const auto& k : cases)
        EXPECT_EQ(platform::posix::failureOfAnEmptyRead(k.result, k.error, k.seen), k.expected)
            << k.what;
}

} // namespace
