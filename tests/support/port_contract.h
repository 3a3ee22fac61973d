// What a COM port promises whatever lies under it: how reads end (on bytes,
// on the interval, on the total time-out, at once with MAXDWORD), what
// CancelIo and CloseHandle end, that a call that succeeds clears the last
// error, the modem lines and the line format. One suite, run on each backend
// through a pair of joined ports: the near port, opened as the programs open
// theirs, and the far end of its cable, driven by the test.
//
// A backend whose ports differ by design (a pseudo-terminal keeps 8N1, Wine's
// ports have no modem lines) says so in its Traits, and the tests expect the
// difference there and nowhere else. A suite runs the contract with
//
//   INSTANTIATE_TEST_SUITE_P(Bench, PortContract, testing::Values(portcontract::Backend{...}),
//                            portcontract::BackendName{});
#pragma once

#include "com_port.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace portcontract {

// How a backend's ports answer where they differ from a Windows driver's.
// The defaults are Windows's own.
struct Traits {
    // Shown at the start of a line of the test's output where the backend
    // differs: "[ WINE     ] ...".
    const char* tag = "WINDOWS";

    // What a format of 7 data bits and even parity becomes.
    enum class SevenBits {
        Taken,               // the port runs 7E1
        RefusedKeepsEightN1, // SetCommState fails with 87, takes the speed, keeps 8N1
        IgnoredKeepsEightN1, // SetCommState succeeds, the port keeps 8N1
    };
    SevenBits sevenBits = SevenBits::Taken;

    // DTR and RTS reach the far end's DSR and CTS. Without modem lines every
    // modem call fails with ERROR_NOT_SUPPORTED and the port goes on working.
    bool modemLines = true;

    // A second open of an open port is refused with ERROR_ACCESS_DENIED.
    bool secondOpenRefused = true;

    // The status of a read that its total time-out ended without a byte.
    win::DWORD emptyTotalTimeOut = win::ERROR_SUCCESS;

    // A read with ReadIntervalTimeout MAXDWORD and no byte waiting waits for
    // one, where Windows ends it at once with none.
    bool maxIntervalWaitsForAByte = false;

    // A read that the bytes already waiting fill, and a read that MAXDWORD
    // ends at once, end in the ReadFile call (TRUE) rather than as a pending
    // transfer. Windows lets a driver do either; false takes either.
    bool filledReadsEndInTheCall = true;
    bool maxIntervalReadsEndInTheCall = true;

    // A write of a few bytes stays pending until its bytes have gone.
    // Windows lets a driver end it in the call; false takes either.
    bool writesPend = true;

    // The read interval of the interval test, long beside the 5 ms between
    // its two bytes: a cable of software may hold a byte back for tens of
    // milliseconds on a busy machine, which a real cable never does.
    win::DWORD interval = 100;
};

// Two ports joined by a cable, on one backend, for one test: installs the
// backend while it lives.
class PortPair {
public:
    virtual ~PortPair() = default;

    // Opens the near port (again, once closed), nothing set.
    virtual win::HANDLE open(win::DWORD flags) = 0;

    // The far end: sends all bytes and waits until they have gone; reads
    // until `count` bytes have come or none came for half a second.
    virtual bool send(std::string_view bytes) = 0;
    virtual std::string receive(std::size_t count) = 0;

    // The far end's DSR and CTS, for a backend with modem lines.
    virtual win::DWORD farLines() = 0;
};

// A backend's ports as the contract runs them. `pair` may give nothing, with
// the reason in `why`: the suite has no joined ports where it runs.
struct Backend {
    const char* name;
    Traits traits;
    std::function<std::unique_ptr<PortPair>(std::string& why)> pair;
};

inline void PrintTo(const Backend& backend, std::ostream* out)
{
    *out << backend.name;
}

struct BackendName {
    std::string operator()(const testing::TestParamInfo<Backend>& info) const
    {
        return info.param.name;
    }
};

// The far end's calls on a port of the OS layer: sends all bytes and waits
// until they have gone; reads until `count` bytes have come or none came for
// half a second; takes what is waiting.
bool sendAll(win::HANDLE port, std::string_view bytes);
std::string receiveFrom(win::HANDLE port, std::size_t count);
void drain(win::HANDLE port);

bool setTimeouts(win::HANDLE port, win::DWORD interval, win::DWORD totalConstant = 0);

// 115200 baud, 8N1, every byte passed as it came: no flow control, nothing
// replaced or dropped, whatever an earlier program (or test) left set.
bool setEightNoneOne(win::HANDLE port);

// The outcome of a transfer that has ended: its status and bytes.
std::pair<win::DWORD, win::DWORD> result(win::HANDLE port, testsupport::Overlapped& o);

// The far end as a COM port of the same backend, opened once the backend is
// installed: the bench's second UART, or the far port of a Windows cable.
class ComFarEnd {
public:
    explicit ComFarEnd(const std::string& name);
    ~ComFarEnd();
    ComFarEnd(const ComFarEnd&) = delete;
    ComFarEnd& operator=(const ComFarEnd&) = delete;

    bool isOpen() const { return handle_ != win::INVALID_HANDLE_VALUE; }
    win::DWORD error() const { return error_; }
    win::HANDLE handle() const { return handle_; }

    bool send(std::string_view bytes) { return sendAll(handle_, bytes); }
    std::string receive(std::size_t count) { return receiveFrom(handle_, count); }
    win::DWORD lines();
    // Takes what an earlier test left in the cable.
    void drain() { portcontract::drain(handle_); }

private:
    win::HANDLE handle_;
    win::DWORD error_;
};

class PortContract : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override;
    void TearDown() override;

    const Traits& traits() const { return GetParam().traits; }
    // Says, in the test's output, where the backend answers otherwise than
    // Windows.
    void differs(const char* how) const;

    // Opens the near port again, in 8N1, with nothing waiting in it.
    void reopen(win::DWORD flags);
    void setTimeouts(win::DWORD interval, win::DWORD totalConstant = 0);
    // Starts a read that must stay pending.
    void startRead(testsupport::Overlapped& o, char* buffer, win::DWORD length);
    std::pair<win::DWORD, win::DWORD> result(testsupport::Overlapped& o);
    void send(std::string_view bytes) { ASSERT_TRUE(pair->send(bytes)); }
    // Sends the bytes from the far end and reads the first of them, once
    // they are all in the port: what a read meets next is there at once.
    char sendAndTakeTheFirst(std::string_view bytes);

    virtual win::DWORD flags() const { return win::FILE_FLAG_OVERLAPPED; }

    std::unique_ptr<PortPair> pair;
    win::HANDLE port = win::INVALID_HANDLE_VALUE;
};

// The near port opened without FILE_FLAG_OVERLAPPED.
class SynchronousPortContract : public PortContract {
protected:
    win::DWORD flags() const override { return 0; }
};

} // namespace portcontract
