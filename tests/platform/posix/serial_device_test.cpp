// An open port of the real-device backend on a pseudo-terminal: its modem-line
// calls, once its far end has gone, and once its handle is closed.
#include "posix_backend_fixture.h"

#include <gtest/gtest.h>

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

} // namespace
