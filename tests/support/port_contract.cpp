// The contract of a COM port, run on each backend (port_contract.h).
#include "port_contract.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

using namespace win;
using namespace std::chrono_literals;
using testsupport::Overlapped;

namespace portcontract {

// Waits (the last argument is TRUE) until the transfer of o has ended, then gives its status and
// byte count. A transfer that never ends blocks here, so a test that must not hang asks
// o.signalled first.
std::pair<DWORD, DWORD> result(HANDLE port, Overlapped& o)
{
    // 0xDEAD is no count a test expects, so a call that leaves the count unwritten shows in a
    // comparison with 0 or with the bytes sent.
    DWORD count = 0xDEAD;
    const BOOL ok = GetOverlappedResult(port, &o.record, &count, TRUE);
    return {ok ? ERROR_SUCCESS : GetLastError(), count};
}

// Reads the port's state first and changes only the fields named here, so the rest of the DCB goes
// back as the driver gave it. Flow control, error characters, null stripping and abort on error
// are off, so that bytes of every value pass unchanged and unhindered.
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

// The members not set here stay 0: no time per byte is added to a read's total, and writes have no
// time-out. With both arguments 0 a read ends only when its buffer is full or it is cancelled.
bool setTimeouts(HANDLE port, DWORD interval, DWORD totalConstant)
{
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutConstant = totalConstant;
    return SetCommTimeouts(port, &timeouts) == TRUE;
}

// Throws away what an earlier user of the port left in it, reading until a read brings nothing
// within its 20 ms. The 20 ms total time-out stays set afterwards, so a test has to set its own
// before it reads.
void drain(HANDLE port)
{
    if (!setTimeouts(port, 0, 20))
        return;
    char buffer[256];
    for (;;) {
        Overlapped o;
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        const auto [status, count] = result(port, o);
        // An empty time-out ends with success and no byte on one backend and with an error on
        // another; either one stops the loop.
        if (status != ERROR_SUCCESS || count == 0)
            return;
    }
}

// True only when the whole text was written. Waiting for the result here keeps both the record and
// the caller's bytes alive until the transfer is over.
bool sendAll(HANDLE port, std::string_view bytes)
{
    Overlapped o;
    if (!WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o.record) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    return result(port, o) == std::make_pair(ERROR_SUCCESS, static_cast<DWORD>(bytes.size()));
}

// Gathers up to count bytes and gives back fewer when a read fails or brings nothing for 500 ms.
// That limit holds for a single read, not for the whole call, so a slow but steady sender can take
// longer.
std::string receiveFrom(HANDLE port, std::size_t count)
{
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        COMMTIMEOUTS oneRead{};
        oneRead.ReadTotalTimeoutConstant = 500;
        // Once a byte has come, a gap of 20 ms ends the read, so a short message does not cost the
        // full 500 ms.
        oneRead.ReadIntervalTimeout = 20;
        if (!SetCommTimeouts(port, &oneRead))
            break;
        Overlapped o;
        // Never asks for more than is still missing, so later bytes stay in the port for the next
        // caller. For a count of 5000, a first read that fills the 4096-byte buffer leaves 904 to
        // ask for.
        const DWORD want = static_cast<DWORD>(std::min(count - got.size(), sizeof buffer));
        ReadFile(port, buffer, want, nullptr, &o.record);
        const auto [status, n] = result(port, o);
        if (status != ERROR_SUCCESS || n == 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// A port that opens but refuses the line format is not closed here: the handle stays and error_
// holds the reason, so a caller has to look at the error as well as at the handle.
ComFarEnd::ComFarEnd(const std::string& name)
    : handle_(testsupport::openCom(name)), error_(GetLastError())
{
    if (isOpen() && !setEightNoneOne(handle_))
        error_ = GetLastError();
}

ComFarEnd::~ComFarEnd()
{
    if (isOpen())
        CloseHandle(handle_);
}

// Keeps only DSR and CTS of the status. If the call fails, the test is marked as failed and the
// result is 0, which reads as both lines off.
DWORD ComFarEnd::lines()
{
    DWORD bits = 0;
    EXPECT_TRUE(GetCommModemStatus(handle_, &bits)) << GetLastError();
    return bits & (MS_DSR_ON | MS_CTS_ON);
}

// A backend that cannot make a pair gives a null pair and says why; the test is then skipped, not
// failed.
void PortContract::SetUp()
{
    std::string why;
    pair = GetParam().pair(why);
    if (!pair)
        GTEST_SKIP() << why;
    reopen(flags());
}

// Runs after a skipped or failed SetUp too, hence the check of the handle. A test that closes the
// port itself must leave INVALID_HANDLE_VALUE in it, or it would be closed twice. The near port is
// closed before the pair is let go.
void PortContract::TearDown()
{
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    port = INVALID_HANDLE_VALUE;
    pair.reset();
}

// Only prints, and never fails a test: a known departure from Windows is reported while the test
// checks what the backend does instead.
void PortContract::differs(const char* how) const
{
    std::string tag = traits().tag;
    // Pads the tag to 8 characters, so that the line is in step with the brackets of GoogleTest's
    // own output; a tag of 4 gets four spaces, and a longer one is not cut.
    tag.resize(std::max<std::size_t>(tag.size(), 8), ' ');
    std::cout << "[ " << tag << " ] " << how << "\n";
}

// Closes the old handle before it opens the new one, since a second open may be refused. The
// ASSERTs leave only this method, so a caller outside SetUp goes on after a failure.
void PortContract::reopen(DWORD flags)
{
    if (port != INVALID_HANDLE_VALUE)
        CloseHandle(port);
    port = pair->open(flags);
    ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_TRUE(setEightNoneOne(port)) << GetLastError();
    // drain passes OVERLAPPED records, so it runs only on a port that was opened for them.
    if (flags & FILE_FLAG_OVERLAPPED)
        drain(port);
}

void PortContract::setTimeouts(DWORD interval, DWORD totalConstant)
{
    ASSERT_TRUE(portcontract::setTimeouts(port, interval, totalConstant)) << GetLastError();
}

// For a read that cannot end in the call: use it only when the bytes already in the port neither
// fill the buffer nor end the read under the current time-outs. The buffer and o must live until
// the read has ended.
void PortContract::startRead(Overlapped& o, char* buffer, DWORD length)
{
    EXPECT_FALSE(ReadFile(port, buffer, length, nullptr, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
}

std::pair<DWORD, DWORD> PortContract::result(Overlapped& o)
{
    return portcontract::result(port, o);
}

// Makes sure that sent bytes have arrived before a test looks at what is waiting: the text goes
// out in one send, and taking its first byte shows that it is in. After "wxy" the port holds "xy".
// There is no time-out, so it blocks if nothing comes; the caller sets its own afterwards.
char PortContract::sendAndTakeTheFirst(std::string_view bytes)
{
    setTimeouts(0);
    send(bytes);
    Overlapped o;
    char first = 0;
    ReadFile(port, &first, 1, nullptr, &o.record); // at once, or once the bytes come
    EXPECT_EQ(result(o).second, 1u) << "the bytes are in the port now";
    return first;
}

namespace {

// A read that can end at once: in the call where `inTheCall`, else in the
// call or once its bytes are in; the call's TRUE or pending is checked.
void readAtOnce(bool inTheCall, HANDLE port, char* buffer, DWORD length, Overlapped& o,
                DWORD& count)
{
    if (inTheCall) {
        EXPECT_TRUE(ReadFile(port, buffer, length, &count, &o.record)) << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    } else if (!ReadFile(port, buffer, length, &count, &o.record)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
        // Overwritten so that the count can come only from GetOverlappedResult, not from the call
        // that was left pending.
        count = 0xDEAD;
        GetOverlappedResult(port, &o.record, &count, TRUE);
    }
}

} // namespace

TEST_P(PortContract, BytesOfEveryValueCrossBothWaysAtOnce)
{
    std::string pattern;
    for (int i = 0; i < 4096; ++i)
        pattern += static_cast<char>((i * 7 + i / 256) & 0xFF);
    // The other direction carries the reverse, so bytes that came back to their own sender would
    // not pass for the far side's.
    const std::string back(pattern.rbegin(), pattern.rend());

    std::string farGot;
    // The far side sends everything before it reads, so it needs its own thread while this one
    // reads. Up to the join the checks are EXPECTs: an ASSERT would return with the thread still
    // joinable, and its destructor would end the program.
    std::thread farSide([&] {
        EXPECT_TRUE(pair->send(back));
        farGot = pair->receive(pattern.size());
    });
    // The near side, as the programs read: reads of up to 255 bytes.
    Overlapped write;
    if (!WriteFile(port, pattern.data(), static_cast<DWORD>(pattern.size()), nullptr,
                   &write.record)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    setTimeouts(20, 500);
    std::string got;
    char buffer[255];
    while (got.size() < back.size()) {
        Overlapped o;
        // Asks for 255 bytes even at the end, where after 16 full reads only 16 are left; a
        // surplus byte is then taken in too and makes the comparison fail.
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        const auto [status, count] = result(o);
        if (status != ERROR_SUCCESS || count == 0)
            break;
        got.append(buffer, count);
    }
    EXPECT_EQ(result(write), std::make_pair(ERROR_SUCCESS, DWORD{4096}));
    // farGot belongs to the other thread until this join.
    farSide.join();
    EXPECT_TRUE(farGot == pattern) << "near to far: " << farGot.size() << " bytes, not as sent";
    EXPECT_TRUE(got == back) << "far to near: " << got.size() << " bytes, not as sent";
}

TEST_P(PortContract, AReadEndsWhenItsBytesHaveCome)
{
    setTimeouts(0);
    Overlapped o;
    char buffer[4] = {};
    startRead(o, buffer, 4);
    send("ABCDEF");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(std::string(buffer, 4), "ABCD");

    // "EF" is still in the port, two bytes short of the four asked for, so this read pends until
    // "GH" comes.
    startRead(o, buffer, 4);
    send("GH");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{4}));
    EXPECT_EQ(std::string(buffer, 4), "EFGH") << "the bytes left over come first";
}

TEST_P(PortContract, AReadThatWaitingBytesFillEndsAtOnce)
{
    ASSERT_EQ(sendAndTakeTheFirst("0123456789"), '0');
    setTimeouts(5);
    Overlapped o;
    char buffer[4] = {};
    DWORD count = 0;
    readAtOnce(traits().filledReadsEndInTheCall, port, buffer, 4, o, count);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(buffer, 4), "1234");
    // Fewer bytes than asked for wait for the interval.
    char rest[16] = {};
    EXPECT_FALSE(ReadFile(port, rest, sizeof rest, &count, &o.record));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    // Of the ten bytes one was taken by the helper and four by the read above; the last five end
    // this read through the 5 ms interval.
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{5}));
    EXPECT_EQ(std::string(rest, 5), "56789");
}

TEST_P(PortContract, AReadNeverEndsBeforeItsFirstByteAndEndsAnIntervalAfterTheLast)
{
    const DWORD interval = traits().interval;
    setTimeouts(interval);
    Overlapped o;
    char buffer[255] = {};
    startRead(o, buffer, sizeof buffer);
    // The interval starts to count only with the first byte, so a read without any outlasts it.
    EXPECT_FALSE(o.signalled(interval + 50)) << "no byte, no end, however long";
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

    // Taken before the first send, so the time measured can only be longer than the wait after the
    // last byte, and the lower bound holds on a slow machine.
    const auto sent = std::chrono::steady_clock::now();
    send("A");
    // This gap has to stay shorter than the backend's interval, or "A" alone would end the read.
    Sleep(5);
    send("B");
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(interval))
        << "not before the interval";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "AB");
}

TEST_P(PortContract, ATotalTimeOutEndsAReadEvenWithoutBytes)
{
    setTimeouts(0, 30);
    Overlapped o;
    char buffer[16];
    const auto start = std::chrono::steady_clock::now();
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(o.signalled(5000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    if (traits().emptyTotalTimeOut != ERROR_SUCCESS)
        differs("a read that its total time-out ended without a byte fails; Windows ends it "
                "with success and no byte");
    EXPECT_EQ(result(o), std::make_pair(traits().emptyTotalTimeOut, DWORD{0}));
}

TEST_P(PortContract, AMaxIntervalReadTakesWhatIsThereAtOnce)
{
    ASSERT_EQ(sendAndTakeTheFirst("wxy"), 'w');
    // MAXDWORD with totals of 0 asks for what is in the port now, without waiting, even if that is
    // nothing.
    setTimeouts(MAXDWORD);
    Overlapped o;
    char buffer[16] = {};
    DWORD count = 0xDEAD;
    readAtOnce(traits().maxIntervalReadsEndInTheCall, port, buffer, sizeof buffer, o, count);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(o.signalled(0)) << "the event tells of a read that ended at once too";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "xy");

    if (traits().maxIntervalWaitsForAByte) {
        differs("a read with ReadIntervalTimeout MAXDWORD waits for a byte when none has "
                "come; Windows ends it at once with none");
        ReadFile(port, buffer, sizeof buffer, nullptr, &o.record);
        EXPECT_FALSE(o.signalled(200));
        // The pending read has to end before the test returns, since its record and buffer are on
        // this stack.
        ASSERT_TRUE(CancelIo(port));
        EXPECT_EQ(result(o), std::make_pair(ERROR_OPERATION_ABORTED, DWORD{0}));
        return;
    }
    count = 0xDEAD;
    readAtOnce(traits().maxIntervalReadsEndInTheCall, port, buffer, sizeof buffer, o, count);
    EXPECT_EQ(count, 0u) << "nothing waits for bytes";
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{0}));
}

TEST_P(PortContract, CancelIoEndsTheCallingThreadsTransfersOnlyAndLosesNoLaterByte)
{
    setTimeouts(5);
    Overlapped mine;
    char buffer[8] = {};
    startRead(mine, buffer, sizeof buffer);

    // CancelIo reaches only transfers that the calling thread started, so the same call has to
    // come from a second thread to show that it leaves this read alone.
    std::thread other([&] { EXPECT_TRUE(CancelIo(port)); });
    other.join();
    EXPECT_FALSE(mine.signalled(100)) << "another thread's CancelIo leaves it alone";

    ASSERT_TRUE(CancelIo(port));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    ASSERT_TRUE(mine.signalled(5000));
    EXPECT_EQ(result(mine).first, ERROR_OPERATION_ABORTED);

    send("Z");
    // Gives the byte time to arrive, so that a cancelled read still at work would be caught
    // writing.
    Sleep(50);
    EXPECT_EQ(buffer[0], '\0') << "the cancelled read wrote into its buffer";
    char next[8] = {};
    // The return value is not looked at: the read may end in the call or pend, and result covers
    // both.
    ReadFile(port, next, sizeof next, nullptr, &mine.record);
    EXPECT_EQ(result(mine), std::make_pair(ERROR_SUCCESS, DWORD{1})) << "no byte was lost";
    EXPECT_EQ(next[0], 'Z');

    // A read started after the cancel waits as any other.
    startRead(mine, next, sizeof next);
    send("Y");
    ASSERT_TRUE(mine.signalled(5000));
    EXPECT_EQ(result(mine), std::make_pair(ERROR_SUCCESS, DWORD{1}));
    EXPECT_EQ(next[0], 'Y');
}

TEST_P(PortContract, CloseHandleEndsPendingTransfersAtOnceAndFreesThePort)
{
    // A read with no time-out at all ends by CancelIo, and a port that is
    // closed takes no new one.
    setTimeouts(0);
    Overlapped o;
    char buffer[8] = {};
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(CancelIo(port));
    DWORD count = 0;
    EXPECT_FALSE(GetOverlappedResult(port, &o.record, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);

    setTimeouts(5);
    startRead(o, buffer, sizeof buffer);
    ASSERT_TRUE(CloseHandle(port));
    // Keeps the old value for the check below and marks the port as closed, so that TearDown does
    // not close it again.
    const HANDLE closed = std::exchange(port, INVALID_HANDLE_VALUE);
    // The event is part of o, not of the port, so it can still be waited on after the close.
    EXPECT_TRUE(o.signalled(5000));
    EXPECT_FALSE(GetOverlappedResult(closed, &o.record, &count, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    send("late");
    Sleep(50);
    EXPECT_EQ(buffer[0], '\0') << "a closed port's read wrote into its buffer";

    port = pair->open(FILE_FLAG_OVERLAPPED);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << "the port is free again at once: " << GetLastError();
}

TEST_P(PortContract, AWriteEndsWhenItsBytesAreWritten)
{
    Overlapped o;
    // The length is given because the text holds a zero byte, at which a plain C string would end:
    // 7 + 1 + 9 = 17.
    const std::string bytes("pattern\0with zero", 17);
    const BOOL ended =
        WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &o.record);
    if (traits().writesPend) {
        EXPECT_FALSE(ended);
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    } else if (!ended) {
        // Where writes need not pend, both a TRUE and a pending write are right.
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{17}));
    EXPECT_EQ(pair->receive(bytes.size()), bytes);
}

TEST_P(PortContract, ReadsAndWritesRunSideBySide)
{
    setTimeouts(5);
    Overlapped read, write;
    char buffer[8] = {};
    startRead(read, buffer, sizeof buffer);
    WriteFile(port, "out", 3, nullptr, &write.record);
    EXPECT_EQ(result(write), std::make_pair(ERROR_SUCCESS, DWORD{3}));
    EXPECT_EQ(pair->receive(3), "out");
    // With an interval and no total time-out the read waits for its first byte, however long the
    // write beside it takes.
    EXPECT_FALSE(read.signalled(0)) << "the pending read is still waiting";
    send("in");
    ASSERT_TRUE(read.signalled(5000));
    EXPECT_EQ(result(read), std::make_pair(ERROR_SUCCESS, DWORD{2}));
    EXPECT_EQ(std::string(buffer, 2), "in");
}

TEST_P(PortContract, ASecondOpenIsRefusedAndThePortOpensAgainOnceClosed)
{
    for (const DWORD flags : {DWORD{0}, FILE_FLAG_OVERLAPPED}) {
        const HANDLE second = pair->open(flags);
        // Read at once, before a check or a print can change the last error.
        const DWORD error = GetLastError();
        if (traits().secondOpenRefused) {
            EXPECT_EQ(second, INVALID_HANDLE_VALUE) << "flags " << flags;
            EXPECT_EQ(error, ERROR_ACCESS_DENIED) << "flags " << flags;
        } else {
            differs("a COM port that is open opens once more; Windows refuses the second open "
                    "with ERROR_ACCESS_DENIED");
        }
        // A second handle that did open must be closed too, or the port would still be in use at
        // the open below.
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
    }
    ASSERT_TRUE(CloseHandle(std::exchange(port, INVALID_HANDLE_VALUE)));
    port = pair->open(FILE_FLAG_OVERLAPPED);
    EXPECT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
}

// The cable carries DTR to the far end's DSR and RTS to its CTS.
TEST_P(PortContract, TheModemLinesReachTheFarEnd)
{
    if (!traits().modemLines) {
        differs("the ports have no modem lines: EscapeCommFunction and GetCommModemStatus "
                "fail with ERROR_NOT_SUPPORTED");
        for (const DWORD function : {SETDTR, CLRDTR, SETRTS, CLRRTS}) {
            EXPECT_FALSE(EscapeCommFunction(port, function)) << function;
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << function;
        }
        DWORD bits = 0x1234;
        EXPECT_FALSE(GetCommModemStatus(port, &bits));
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(bits, 0x1234u) << "a failed read leaves the status alone";
        Overlapped o;
        WriteFile(port, "still", 5, nullptr, &o.record);
        EXPECT_EQ(result(o), std::make_pair(ERROR_SUCCESS, DWORD{5}));
        EXPECT_EQ(pair->receive(5), "still") << "the port goes on working";
        return;
    }
    // Both lines start raised, from the DTR and RTS control that reopen set. Each is dropped
    // before it is raised, so a line that is stuck on or off fails one of its two steps.
    for (const auto& [function, shows] : {std::pair{CLRDTR, 0u}, std::pair{SETDTR, MS_DSR_ON},
                                          std::pair{CLRRTS, 0u}, std::pair{SETRTS, MS_CTS_ON}}) {
        ASSERT_TRUE(EscapeCommFunction(port, function)) << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        Sleep(20);
        // Only the line that was moved is compared: at CLRRTS, CTS must be 0 while DSR is still
        // on.
        const DWORD line = function == CLRDTR || function == SETDTR ? MS_DSR_ON : MS_CTS_ON;
        EXPECT_EQ(pair->farLines() & line, shows) << "function " << function;
    }
}

// What SetCommState answers is the driver's word, and GetCommState shows what
// the port has.
TEST_P(PortContract, TheLineFormatIsWhatTheDriverTook)
{
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    EXPECT_EQ(dcb.BaudRate, 115200u);
    EXPECT_EQ(dcb.ByteSize, 8);
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.BaudRate = 9600;
    // Clears any older code, so that the error read after SetCommState is its own; it is saved
    // before GetCommState can replace it.
    SetLastError(0);
    const BOOL taken = SetCommState(port, &dcb);
    const DWORD error = GetLastError();
    DCB now{};
    ASSERT_TRUE(GetCommState(port, &now));
    // Holds for all three kinds of backend: even one that refuses 7E1 has taken the new speed.
    EXPECT_EQ(now.BaudRate, 9600u) << "it runs at the speed it was given";
    switch (traits().sevenBits) {
    case Traits::SevenBits::Taken:
        EXPECT_TRUE(taken) << error;
        EXPECT_EQ(now.ByteSize, 7);
        EXPECT_EQ(now.Parity, EVENPARITY);
        break;
    case Traits::SevenBits::RefusedKeepsEightN1:
        differs("the port forces 8N1: SetCommState refuses 7E1 with ERROR_INVALID_PARAMETER "
                "and runs with the rest of what it took");
        EXPECT_FALSE(taken);
        EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
        EXPECT_EQ(now.ByteSize, 8) << "it runs with what it took";
        EXPECT_EQ(now.Parity, NOPARITY);
        break;
    case Traits::SevenBits::IgnoredKeepsEightN1:
        differs("the port takes 7E1 without a word and keeps 8N1; GetCommState shows the 8N1 "
                "it has");
        EXPECT_TRUE(taken) << error;
        EXPECT_EQ(now.ByteSize, 8);
        EXPECT_EQ(now.Parity, NOPARITY);
        break;
    }
}

// A stale code is left by many calls that succeed (a failed modem call's,
// here); the layer's last error is 0 after each.
TEST_P(PortContract, EverySuccessfulCallClearsTheLastError)
{
    DWORD bits = 0;
    (void)GetCommModemStatus(port, &bits);
    Overlapped o;
    COMMTIMEOUTS timeouts{5, 0, 0, 0, 0};
    DCB dcb{};
    DWORD count = 0;
    // The order counts: SetCommTimeouts stores the 5 ms that GetCommTimeouts reads back into the
    // same struct, and GetCommState fills the DCB that SetCommState hands over.
    const std::pair<const char*, std::function<BOOL()>> calls[] = {
        {"SetupComm as the programs ask", [&] { return SetupComm(port, 1026, 255); }},
        {"SetupComm with room", [&] { return SetupComm(port, 4096, 4096); }},
        {"SetCommTimeouts", [&] { return SetCommTimeouts(port, &timeouts); }},
        {"GetCommTimeouts", [&] { return GetCommTimeouts(port, &timeouts); }},
        {"GetCommState", [&] { return GetCommState(port, &dcb); }},
        {"SetCommState", [&] { return SetCommState(port, &dcb); }},
        {"WriteFile and its result",
         [&] {
             // ERROR_IO_PENDING is no failure here; the last call of the three is the one that
             // must leave the error at 0.
             return (WriteFile(port, "w", 1, nullptr, &o.record) ||
                     GetLastError() == ERROR_IO_PENDING) &&
                    GetOverlappedResult(port, &o.record, &count, TRUE);
         }},
        {"CancelIo", [&] { return CancelIo(port); }},
    };
    for (const auto& [what, call] : calls) {
        // A code that none of the calls sets, so a call that succeeds without touching the last
        // error is found out.
        SetLastError(1234);
        EXPECT_TRUE(call()) << what << ": " << GetLastError();
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << what;
    }
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 5u);
}

// Without overlapped transfers there is no record to ask, so the count has to be right when the
// call returns.
TEST_P(SynchronousPortContract, APortOpenedWithoutOverlappedTransfersBeforeTheCallReturns)
{
    setTimeouts(5);
    DWORD count = 0;
    ASSERT_TRUE(WriteFile(port, "hello", 5, &count, nullptr)) << GetLastError();
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(pair->receive(5), "hello");

    send("ok");
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(port, buffer, sizeof buffer, &count, nullptr)) << GetLastError();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::string(buffer, count), "ok");

    // A read that waits for bytes returns once they have come.
    setTimeouts(50);
    // The read below blocks this thread, so the bytes must come from another, after a pause that
    // lets the read start first.
    std::thread farSide([&] {
        Sleep(50);
        EXPECT_TRUE(pair->send("back"));
    });
    count = 0;
    // An EXPECT, because leaving the test before the join would end the program.
    EXPECT_TRUE(ReadFile(port, buffer, sizeof buffer, &count, nullptr)) << GetLastError();
    farSide.join();
    EXPECT_EQ(std::string(buffer, count), "back");
}

} // namespace portcontract
