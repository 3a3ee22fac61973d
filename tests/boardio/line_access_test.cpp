// The board test's line operations, driven against the simulated bench and
// checked through its call log and board model.
#include "boardio/boardio.h"
#include "simulator/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace boardio;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// Opens the four ports on a fresh bench with the 0011 cabling and keeps their handles in the
// global PortHandles, where the line operations find them. A test then acts through those
// operations and checks the result through the bench and the global relay and input variables.
class LineAccess : public testing::Test {
protected:
    void SetUp() override
    {
        simulator::Config config;
        config.fixture = simulator::Fixture::Cabling0011;
        bench = simulator::installBench(config);
        // The line state is global and outlives a test, so what the previous one left in it must
        // not reach this one.
        ResetLineState();
        for (int uart = UartA; uart <= UartD; ++uart) {
            PortHandles[uart] = OpenComPort("COM" + std::to_string(uart + 1));
            ASSERT_NE(PortHandles[uart], win::INVALID_HANDLE_VALUE);
        }
        // Drops whatever opening the ports logged, so that an exact match on the log sees only the
        // test's own calls.
        bench->clearCallLog();
    }

    void TearDown() override
    {
        // Taken by reference so that the global slot itself is overwritten; a copy would leave a
        // closed handle behind for the next test.
        for (HANDLE& handle : PortHandles) {
            win::CloseHandle(handle);
            handle = win::INVALID_HANDLE_VALUE;
        }
    }

    std::shared_ptr<simulator::Bench> bench;
};

TEST(OpenComPort, PrefixesTheNameWithTheDeviceNamespace)
{
    simulator::Config config;
    // UARTs A to D take these ports in order, so COM12 must open D. Windows opens COM10 and above
    // only through the device namespace prefix, which a one-digit port would not prove.
    config.ports = {9, 10, 11, 12};
    auto bench = simulator::installBench(config);

    const HANDLE handle = OpenComPort("COM12");
    ASSERT_NE(handle, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), 0u);
    EXPECT_TRUE(bench->isOpen(simulator::Uart::D));
    win::CloseHandle(handle);
}

TEST(OpenComPort, LeavesTheReasonOfAFailureInTheLastError)
{
    simulator::Config config;
    config.faults.held[2] = true; // another program holds COM3
    simulator::installBench(config);

    struct Case {
        const char* name;
        DWORD error;
    };
    // Code 2 is file not found and 5 is access denied. COM3 and com3 both give 5, so case does not
    // matter, while COM01 is not another spelling of COM1.
    for (const Case& c : {Case{"COM", 2}, Case{"COM9", 2}, Case{"com9", 2}, Case{"COM3", 5},
                          Case{"com3", 5}, Case{"COM01", 2}, Case{"..\\COM1", 2}, Case{"", 2}}) {
        // A value no case expects, so an open that sets no error cannot pass on the code left by
        // the case before.
        win::SetLastError(12345);
        EXPECT_EQ(OpenComPort(c.name), win::INVALID_HANDLE_VALUE) << c.name;
        EXPECT_EQ(win::GetLastError(), c.error) << c.name;
    }
}

TEST(OpenComPort, IsExclusiveEvenForTheSameProgram)
{
    simulator::installBench({});
    const HANDLE first = OpenComPort("COM2");
    ASSERT_NE(first, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenComPort("COM2"), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    win::CloseHandle(first);

    // Closing the first handle ends the exclusive hold, so the same name opens again.
    const HANDLE again = OpenComPort("COM2");
    EXPECT_NE(again, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(again);
}

TEST_F(LineAccess, EnableRelaysDrivesDtrOfUartD)
{
    EnableRelays(true);
    EnableRelays(false);
    EXPECT_THAT(bench->describedCalls(), ElementsAre("D SETDTR", "D CLRDTR"));
    EXPECT_FALSE(bench->dtr(simulator::Uart::D));
}

TEST_F(LineAccess, SetRelayClearsTheLineOfARelayThatIsOn)
{
    struct Case {
        int relay;
        bool on;
        const char* call;
        DWORD pendingAfter; // starting from 0b01
    };
    // The lines are inverted: on clears, off sets. Relay 0 sits on DTR and relay 1 on RTS of UART
    // C. From 0b01, relay 1 on gives 0b11, or 3, and relay 0 off gives 0.
    for (const Case& c : {Case{0, true, "C CLRDTR", 1}, Case{0, false, "C SETDTR", 0},
                          Case{1, true, "C CLRRTS", 3}, Case{1, false, "C SETRTS", 1}}) {
        PendingRelays = 1;
        // Differs from every pendingAfter value, so a SetRelay that also latched would show.
        LatchedRelays = 2;
        bench->clearCallLog();
        SetRelay(c.relay, c.on);
        EXPECT_THAT(bench->describedCalls(), ElementsAre(c.call));
        EXPECT_EQ(PendingRelays, c.pendingAfter) << c.call;
        EXPECT_EQ(LatchedRelays, 2u) << "only a strobe changes the latched relays";
    }
}

TEST_F(LineAccess, LatchRelaysPulsesTheStrobeAndCopiesThePendingRelays)
{
    // Written directly, so no line call is logged for it. Switching relay 1 off then takes 0b11 to
    // 0b01, the value the strobe must copy.
    PendingRelays = 3;
    SetRelay(1, false);
    LatchRelays();
    EXPECT_EQ(PendingRelays, 1u);
    EXPECT_EQ(LatchedRelays, 1u);
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C SETRTS", "D CLRRTS", "D SETRTS"));
    EXPECT_TRUE(bench->rts(simulator::Uart::D)) << "the strobe line rests set";
}

TEST_F(LineAccess, LatchedRelaysMoveTheBoardsRelays)
{
    EnableRelays(true);
    SetRelay(0, true);
    SetRelay(1, false);
    EXPECT_FALSE(bench->relayEnergised(0)) << "no strobe yet";
    LatchRelays();
    // Gives the relays time to act on the strobe before their state and the inputs are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(bench->relayEnergised(0));
    EXPECT_FALSE(bench->relayEnergised(1));
    ReadInputs();
    EXPECT_EQ(InputError, 0u);
    EXPECT_EQ(InputBits, 3u) << "relay 0 powers inputs 0 and 1 in the 0011 cabling";
}

TEST_F(LineAccess, ReadInputsMapsEachStatusLineToItsInputBit)
{
    struct Case {
        std::array<bool, 4> on; // DCD, DSR, CTS, RI of UART D
        DWORD bits;
    };
    // DCD is bit 0, DSR bit 1, CTS bit 2 and RI bit 3, so DCD with RI gives 1 + 8 = 9.
    for (const Case& c :
         {Case{{true, false, false, true}, 9}, Case{{false, false, true, false}, 4},
          Case{{false, true, false, false}, 2}, Case{{true, false, false, false}, 1},
          Case{{false, false, false, true}, 8}, Case{{true, true, true, true}, 15},
          Case{{false, false, false, false}, 0}}) {
        bench->changeFaults([&](simulator::Faults& f) { f.inputOn = c.on; });
        // Stale values that no case expects. 0xA5 also has bits above the four inputs, so merging
        // into the old value instead of replacing it would fail.
        InputBits = 0xA5;
        InputError = 7;
        ReadInputs();
        EXPECT_EQ(InputError, 0u);
        EXPECT_EQ(InputBits, c.bits);
    }
    EXPECT_EQ(bench->describedCalls().back(), "D status");
}

TEST_F(LineAccess, AFailedReadKeepsTheInputsAndRecordsTheCode)
{
    bench->changeFaults([](simulator::Faults& f) { f.inputOn = {false, false, true, false}; });
    ReadInputs();
    ASSERT_EQ(InputBits, 4u);

    struct Case {
        DWORD code;
        DWORD inputError;
    };
    // A failure that reports code 0 is recorded as ERROR_GEN_FAILURE, because an InputError of 0
    // means the read succeeded.
    for (const Case& c : {Case{0, win::ERROR_GEN_FAILURE}, Case{1167, 1167}, Case{5, 5}}) {
        bench->changeFaults([&](simulator::Faults& f) { f.statusError = c.code; });
        ReadInputs();
        EXPECT_EQ(InputError, c.inputError) << "code " << c.code;
        EXPECT_EQ(InputBits, 4u) << "a failed read keeps the previous inputs";
    }

    bench->changeFaults([](simulator::Faults& f) {
        // Reset, not set to 0, since 0 is itself one of the failing cases above.
        f.statusError.reset();
        f.inputOn = {true, false, false, false};
    });
    ReadInputs();
    EXPECT_EQ(InputError, 0u);
    EXPECT_EQ(InputBits, 1u);
}

TEST_F(LineAccess, OperationsOnClosedPortsStillKeepTheRelayState)
{
    for (HANDLE& handle : PortHandles) {
        win::CloseHandle(handle);
        handle = win::INVALID_HANDLE_VALUE;
    }
    bench->clearCallLog();

    // Both bits are recorded although no line can be driven, so pending becomes 0b11 and the
    // strobe still copies it to the latched relays.
    SetRelay(0, true);
    SetRelay(1, true);
    LatchRelays();
    EnableRelays(true);
    InputBits = 6;
    ReadInputs();

    EXPECT_EQ(PendingRelays, 3u);
    EXPECT_EQ(LatchedRelays, 3u);
    EXPECT_EQ(InputError, win::ERROR_INVALID_HANDLE);
    EXPECT_EQ(InputBits, 6u);
    EXPECT_THAT(bench->describedCalls(), IsEmpty()) << "nothing reaches the board";
}

} // namespace
