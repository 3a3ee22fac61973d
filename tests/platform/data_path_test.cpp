// The data path of the real-device backend on pseudo-terminal pairs:
// overlapped reads and their time-outs, cancelling, closing, a far end that
// goes away, writes that cannot go on, and the line format read back.
#include "com_port.h"
#include "platform/win.h"
#include "pty_port.h"
#include "termios_dcb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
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

// COM5 on a pseudo-terminal, opened for overlapped I/O in raw 8N1 (the
// format a pseudo-terminal takes).
class PtyData : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body but still run TearDown, which is why
    // port starts as INVALID_HANDLE_VALUE and is checked there.
    void SetUp() override
    {
        ASSERT_TRUE(far.ok());
        port = openCom(5, flags());
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
        DCB dcb{};
        // The settings are read first and only the line format is changed, so the other fields go
        // back as the port reported them.
        ASSERT_TRUE(GetCommState(port, &dcb));
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        ASSERT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    }
    // A test that closes the port itself must put INVALID_HANDLE_VALUE back into port, or the
    // handle would be closed a second time here.
    void TearDown() override
    {
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
    }
    // SetUp calls this, not the constructor, so the override of a derived fixture takes effect.
    virtual DWORD flags() const { return FILE_FLAG_OVERLAPPED; }

    // Zero for both values sets no time limit, and a read then ends only when its buffer is full.
    // An interval alone starts to count with the first byte, while the total constant counts from
    // the start of the read. The write time-outs stay zero.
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
        // The buffer and the record belong to the transfer until it ends, so the caller has to
        // keep both alive that long.
        EXPECT_FALSE(ReadFile(port, buffer, length, nullptr, &o.record));
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }

    // The outcome of a transfer that has ended: its status and bytes.
    std::pair<DWORD, DWORD> result(Overlapped& o)
    {
        // The marker tells a count that was never written from a transfer of zero bytes.
        DWORD count = 0xDEAD;
        // TRUE makes this wait for the end. Tests that could hang here first check the event with
        // a time limit, so that they fail instead.
        const BOOL ok = GetOverlappedResult(port, &o.record, &count, TRUE);
        return {ok ? ERROR_SUCCESS : GetLastError(), count};
    }

    // The order of these members matters: far is built from folder, so folder must come first and
    // is destroyed last.
    ComFolder folder;
    FarEnd far{folder, 5};
    HANDLE port = INVALID_HANDLE_VALUE;
};

TEST_F(PtyData, AReadEndsWhenItsBytesHaveCome)
{
    // With no time-outs only a full buffer ends the read. Six bytes are sent for a read of four,
    // so "EF" stays behind for the next one.
    setTimeouts(0);
    Overlapped o;
    char buffer[4] = {};
    startRead(o, buffer, 4);
    far.send("ABCDEF");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(std::string(buffer, 4), "ABCD");

    // The two bytes left over do not fill the buffer, so this read must be pending until "GH"
    // completes it.
    startRead(o, buffer, 4);
    far.send("GH");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o).second, 4u) << "the bytes left over come first";
    EXPECT_EQ(std::string(buffer, 4), "EFGH");
}

TEST_F(PtyData, AReadThatWaitingBytesFillEndsAtOnce)
{
    setTimeouts(0);
    far.send("0123456789");
    Overlapped o;
    char buffer[4] = {};
    // Reading one byte and waiting for it makes sure that the sent bytes have reached the port. Of
    // the ten, "0" goes here, "1234" to the next read and "56789" to the last.
    ReadFile(port, buffer, 1, nullptr, &o.record); // at once, or once the bytes come
    ASSERT_EQ(result(o).second, 1u) << "the bytes are in the port now";
    setTimeouts(5);
    DWORD count = 0;
    // TRUE means that the read was over when the call returned, so count is already valid without
    // asking for the result.
    EXPECT_TRUE(ReadFile(port, buffer, 4, &count, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "1234");
    // Fewer bytes than asked for wait for the interval.
    char rest[16] = {};
    EXPECT_FALSE(ReadFile(port, rest, sizeof rest, &count, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{5}));
    EXPECT_EQ(std::string(rest, 5), "56789");
}

TEST_F(PtyData, AReadNeverEndsBeforeItsFirstByteAndEndsAnIntervalAfterTheLast)
{
    // The interval runs only between bytes. It must not begin when the read starts, or the silence
    // below would end the read.
    setTimeouts(100);
    Overlapped o;
    char buffer[255] = {};
    startRead(o, buffer, sizeof buffer);
    EXPECT_FALSE(o.signalled(100)) << "no byte, no end, however long";
    DWORD count = 0;
    // FALSE asks without waiting, and a transfer still under way answers with ERROR_IO_INCOMPLETE.
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // The time is taken before the first byte goes out, so a slow machine can only lengthen what
    // is measured. "B" follows well inside the 100 ms and must therefore land in the same read.
    const auto sent = std::chrono::steady_clock::now();
    far.send("A");
    Sleep(5);
    far.send("B");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 100ms) << "not before the interval";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "AB");
}

TEST_F(PtyData, ATotalTimeOutEndsAReadEvenWithoutBytes)
{
    // The interval is off, so only the 30 ms total can end this read. Running out of time is a
    // success with zero bytes, not an error.
    setTimeouts(0, 30);
    Overlapped o;
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{0}));
}

TEST_F(PtyData, AMaxIntervalReadTakesWhatIsThereAtOnce)
{
    setTimeouts(0);
    far.send("wxy");
    Overlapped o;
    char buffer[16];
    // Takes "w" and so makes sure that the bytes have arrived; "xy" is left for the read that must
    // not wait.
    ReadFile(port, buffer, 1, nullptr, &o.record); // at once, or once the bytes come
    ASSERT_EQ(result(o).second, 1u) << "the bytes are in the port now";
    setTimeouts(MAXDWORD);
    DWORD count = 0xDEAD;
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &count, &o.record));
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(o.signalled(0)) << "the event tells of a read that ended at once too";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    // With nothing left the read still succeeds at once, with a count of 0.
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &count, &o.record));
    EXPECT_EQ(count, 0u);
}

TEST_F(PtyData, CancelIoEndsTheCallingThreadsTransfersOnly)
{
    // No byte is sent at first, so the 5 ms interval never starts and the read stays pending until
    // it is cancelled.
    setTimeouts(5);
    Overlapped mine;
    char buffer[8];
    startRead(mine, buffer, sizeof buffer);

    // This thread has started no transfer, and its CancelIo succeeds all the same.
    std::thread other([&] { EXPECT_TRUE(CancelIo(port)); });
    other.join();
    EXPECT_FALSE(mine.signalled(50)) << "another thread's CancelIo leaves it alone";

    ASSERT_TRUE(CancelIo(port));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(mine.signalled(5000));
    EXPECT_EQ(result(mine).first, ERROR_OPERATION_ABORTED);

    // The byte comes after the cancel, and the next read must get it. A cancelled read that went
    // on taking bytes would swallow it.
    far.send("Z");
    startRead(mine, buffer, sizeof buffer);
    ASSERT_TRUE(mine.signalled(5000));
    EXPECT_EQ(result(mine), std::make_pair(ERROR_SUCCESS, DWORD{1})) << "no byte was lost";
    EXPECT_EQ(buffer[0], 'Z');
}

TEST_F(PtyData, CloseHandleEndsPendingTransfersAtOnce)
{
    setTimeouts(5);
    Overlapped o;
    char buffer[8];
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(CloseHandle(port));
    // The old value is kept to show that it is refused, and port is emptied so that TearDown does
    // not close it again.
    const HANDLE closed = std::exchange(port, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(o.signalled(5000));
    DWORD count = 0;
    // Even when told to wait, the call must come back with an error, as a closed handle has no
    // transfer to wait for.
    EXPECT_FALSE(GetOverlappedResult(closed, &o.record, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The port is free for the next opener at once.
    port = openCom(5);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
}

TEST_F(PtyData, AFarEndThatHangsUpEndsTheReadWithItsBytesThenFailsTheNext)
{
    // The interval is long so that the second read, which already holds "K", is still waiting for
    // more when the far end hangs up.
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
    // The read that holds a byte ends as a success and delivers it; the failure is kept for the
    // requests that follow.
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
    // Twice the interval passes without a byte, and the read must still be there for the hang-up
    // to end.
    Sleep(10);
    far.hangUp();
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o), std::make_pair(ERROR_DEVICE_NOT_CONNECTED, DWORD{0}));
}

TEST_F(PtyData, AWriteEndsWhenItsBytesAreWritten)
{
    Overlapped o;
    // The length is given because the text contains a zero byte: 7 characters, the zero and 9 more
    // make 17. Without it the string would stop after "pattern".
    const std::string bytes("pattern\0with zero", 17);
    EXPECT_FALSE(
        WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{17}));
    EXPECT_EQ(far.receive(bytes.size(), 1000ms), bytes);
}

TEST_F(PtyData, AWriteThatCannotGoOnStaysPendingUntilCancelled)
{
    // The far end reads nothing: the terminal's buffers fill and stay full.
    const std::string flood(4 << 20, 'F');
    // The 4 MiB of flood have to outlive the write, which may read from them until it has ended.
    Overlapped o;
    WriteFile(port, flood.data(), static_cast<DWORD>(flood.size()), nullptr, &o.record);
    EXPECT_FALSE(o.signalled(200));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    ASSERT_TRUE(CancelIo(port));
    // Waits until the cancelled write is really over. Its count is still reported and lies between
    // nothing and the whole, since the terminal took some bytes before it filled.
    const auto [status, written] = result(o);
    EXPECT_EQ(status, ERROR_OPERATION_ABORTED);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, flood.size());
}

TEST_F(PtyData, ReadsAndWritesRunSideBySide)
{
    setTimeouts(5);
    // Each transfer needs a record and an event of its own, or the end of one could not be told
    // from the end of the other.
    Overlapped read, write;
    char buffer[8] = {};
    startRead(read, buffer, sizeof buffer);
    WriteFile(port, "out", 3, nullptr, &write.record);
    EXPECT_EQ(result(write), std::make_pair(ERROR_SUCCESS, DWORD{3}));
    EXPECT_EQ(far.receive(3, 1000ms), "out");
    EXPECT_FALSE(read.signalled(0)) << "the pending read is still waiting";
    far.send("in");
    ASSERT_TRUE(read.signalled(5000));
    EXPECT_EQ(result(read).second, 2u);
}

TEST_F(PtyData, AFloodArrivesCompleteAndInOrderInReadsOfAtMostTheirLength)
{
    setTimeouts(5);
    std::string flood(2 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost block of that size would go unseen. i / 251
    // shifts the pattern: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF = 1.
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    // Sent from a thread of its own, because 2 MiB do not fit into the terminal's buffers and the
    // send can go on only while the loop below reads.
    std::thread sender([&] { far.send(flood); });

    std::string got;
    Overlapped o;
    char buffer[255];
    while (got.size() < flood.size()) {
        // A read that the waiting bytes fill ends at once.
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        const auto [status, count] = result(o);
        ASSERT_EQ(status, ERROR_SUCCESS);
        // The interval starts with the first byte, so no read ends empty and the loop moves
        // forward with each one.
        ASSERT_GT(count, 0u);
        ASSERT_LE(count, 255u);
        got.append(buffer, count);
    }
    sender.join();
    // Compared as a bool, so that a failure does not print both strings of 2 MiB.
    EXPECT_TRUE(got == flood) << "lost, doubled or reordered bytes";
}

// Without the overlapped flag the calls take no record and block until the transfer is over.
class PtySyncData : public PtyData {
protected:
    DWORD flags() const override { return 0; }
};

TEST_F(PtySyncData, APortOpenedWithoutOverlappedTransfersBeforeTheCallReturns)
{
    setTimeouts(5);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(port, "hello", 5, &count, nullptr));
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(far.receive(5, 1000ms), "hello");

    far.send("ok");
    char buffer[8] = {};
    // Two bytes do not fill the buffer of eight; the 5 ms interval ends the read.
    ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 2u);

    // A blocked read ends when another thread closes the handle. A close
    // that came before the read began is no case of it: try again.
    bool endedByClose = false;
    // Each attempt uses up the port by closing it, so a further attempt has to open it again
    // first.
    for (int attempt = 0; attempt < 10 && !endedByClose; ++attempt) {
        if (port == INVALID_HANDLE_VALUE)
            port = openCom(5, 0);
        ASSERT_NE(port, INVALID_HANDLE_VALUE);
        std::atomic<bool> reading{false};
        DWORD error = 0;
        // The reader gets a copy of the handle, because this thread changes port while the reader
        // may still be about to use it.
        const HANDLE handle = port;
        std::thread reader([&] {
            DWORD n = 0;
            reading = true;
            if (!ReadFile(handle, buffer, sizeof buffer, &n, nullptr))
                error = GetLastError();
        });
        while (!reading.load())
            std::this_thread::yield();
        // The flag is set just before the call, not inside it, so the reader gets some time to
        // block in ReadFile.
        Sleep(50);
        CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE));
        reader.join();
        // ERROR_OPERATION_ABORTED means that the read was under way when the close came;
        // ERROR_INVALID_HANDLE means that the close came first, and the loop tries again.
        EXPECT_TRUE(error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE) << error;
        endedByClose = error == ERROR_OPERATION_ABORTED;
    }
    EXPECT_TRUE(endedByClose);
}

TEST_F(PtyData, APseudoTerminalRefusesSevenBitsEvenParityAndSaysSo)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    // Size, parity and speed are changed in one call. The call fails because of the first two, yet
    // the speed is taken: a refusal here does not bring the old settings back, and 9600 is read
    // afterwards.
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.BaudRate = 9600;
    SetLastError(0);
    EXPECT_FALSE(SetCommState(port, &dcb)) << "a pseudo-terminal forces 8N1";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DCB now{};
    ASSERT_TRUE(GetCommState(port, &now));
    EXPECT_EQ(now.ByteSize, 8) << "it runs with what it took";
    EXPECT_EQ(now.Parity, NOPARITY);
    EXPECT_EQ(now.BaudRate, 9600u);
}

TEST_F(PtyData, SettingsThatAreNoLineFormatAreRefusedBeforeReachingThePort)
{
    DCB good{};
    ASSERT_TRUE(GetCommState(port, &good));
    // Each row spoils one field of settings that are otherwise good, so that field alone explains
    // the refusal. Values that are no line format give ERROR_INVALID_PARAMETER, flow control gives
    // ERROR_NOT_SUPPORTED.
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
    // Rows with rates of 0 and 12345 were refused above, and neither may have changed the port.
    EXPECT_EQ(now.BaudRate, good.BaudRate);
}

// The line formats as terminal settings, row by row.
TEST(DcbToTermios, EachFormatSetsItsFlagsInRawMode)
{
    struct Row {
        BYTE size, parity, stop;
        tcflag_t flags; // of CSIZE | PARENB | PARODD | CMSPAR | CSTOPB
    };
    // Mark and space parity both use CMSPAR, and PARODD tells them apart: set for mark, clear for
    // space. CSTOPB is the only flag for more than one stop bit, so 1.5 and 2 share it.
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
        // The settings start with the flags that raw mode must remove and with stale parity, stop
        // bit and flow control bits. Code that only added flags without clearing the old ones
        // would fail.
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
        // CRTSCTS is in the mask but in no row, so this also proves that hardware flow control was
        // switched off.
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
        // 1.5 stop bits cannot be told from 2 in terminal settings, so they read back as 2.
        EXPECT_EQ(back.StopBits, row.stop == ONE5STOPBITS ? TWOSTOPBITS : row.stop);
        EXPECT_FALSE(back.fOutxCtsFlow);
    }
}

TEST(DataPathHandles, EveryCallOnAnInvalidHandleFailsWithInvalidHandle)
{
    ComFolder folder;
    // A live handle that is no port: being open is not enough, and each call has to check the kind
    // as well.
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const HANDLE closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    char buffer[4];
    DWORD count = 0;
    OVERLAPPED record{};
    DCB dcb{};
    // The settings make a valid line format, so that the handle is the one thing left to refuse.
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    COMMTIMEOUTS timeouts{};
    for (const HANDLE handle : {INVALID_HANDLE_VALUE, HANDLE{nullptr}, closed, event}) {
        // GetOverlappedResult is told to wait, so a missing check of the handle could show as a
        // hang and not just as a wrong code.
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

TEST_F(PtyData, SuccessfulCallsClearTheLastError)
{
    Overlapped o;
    // The first field is the read interval. It is set on the port and then read back into the same
    // structure, so the 5 at the end has made the round trip.
    COMMTIMEOUTS timeouts{5, 0, 0, 0, 0};
    DCB dcb{};
    DWORD count = 0;
    // The order matters: GetCommState fills the dcb that SetCommState then gives back to the port.
    const std::vector<std::pair<const char*, std::function<BOOL()>>> calls = {
        {"SetupComm", [&] { return SetupComm(port, 1026, 255); }},
        {"SetCommTimeouts", [&] { return SetCommTimeouts(port, &timeouts); }},
        {"GetCommTimeouts", [&] { return GetCommTimeouts(port, &timeouts); }},
        {"GetCommState", [&] { return GetCommState(port, &dcb); }},
        {"SetCommState", [&] { return SetCommState(port, &dcb); }},
        {"WriteFile and its result",
         [&] {
             // The write may return FALSE with ERROR_IO_PENDING, so its own result is ignored. The
             // wait that follows must succeed and clear that code too.
             WriteFile(port, "w", 1, nullptr, &o.record);
             return GetOverlappedResult(port, &o.record, &count, TRUE);
         }},
        {"CancelIo", [&] { return CancelIo(port); }},
    };
    for (const auto& [what, call] : calls) {
        SetLastError(1234);
        EXPECT_TRUE(call()) << what;
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << what;
    }
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 5u);
}

TEST(PtyCycles, ThousandsOfOpensWithTransfersLeaveNoThreadOrDescriptorBehind)
{
    ComFolder folder;
    FarEnd far(folder, 5);
    ASSERT_TRUE(far.ok());
    // Counted once the far end is open, so that what it holds belongs to the baseline and only the
    // cycles can make a difference.
    const int descriptors = ptytest::countEntries("/proc/self/fd");
    const int threads = ptytest::countEntries("/proc/self/task");
    for (int cycle = 0; cycle < 2000; ++cycle) {
        const HANDLE port = openCom(5);
        ASSERT_NE(port, INVALID_HANDLE_VALUE) << "cycle " << cycle << ": " << GetLastError();
        Overlapped o;
        char buffer[8];
        // Nothing is ever sent, so the read is still pending. Even cycles cancel it before the
        // close and odd ones leave that to the close, which covers both ways to end.
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        if (cycle % 2 == 0)
            CancelIo(port);
        // The buffer and the record go out of scope right after this, so the close must not return
        // while anything could still write to them.
        CloseHandle(port);
    }
    EXPECT_EQ(ptytest::countEntries("/proc/self/fd"), descriptors);
    // Counted straight after the last close, so a thread that belongs to a port has to be gone by
    // the time CloseHandle returns.
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads);
}

} // namespace
