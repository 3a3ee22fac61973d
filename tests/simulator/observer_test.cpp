// The bench as its window watches it: one counter that moves with every
// change, and a view of the whole board taken at one moment, from any thread.
#include "com_port.h"
#include "simulator/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace simulator;
using namespace std::chrono_literals;
using testing::ElementsAre;
using win::DWORD;
using win::HANDLE;

namespace {

using testsupport::openCom;

// Drives the simulated board through the Win32 calls a program would make and compares what the
// bench's view reports after them. The fixture installs a bench, puts it on a hand-moved clock and
// keeps the open handles, so that teardown can close them before the backend goes. Tests that need
// another configuration install it before they open any port. The first two tests check the
// content of a view, the third the change counter, and the last takes views while other threads
// are calling.
std::vector<std::string> texts(const BenchView& view)
{
    std::vector<std::string> calls;
    for (const auto& call : view.calls)
        calls.push_back(call.text);
    return calls;
}

// A bench whose relays run on a clock that moves only when the test moves it.
class Observing : public testing::Test {
protected:
    void SetUp() override { install({}); }
    void TearDown() override
    {
        // Closed while the bench is still the installed backend, which is what answers these
        // calls.
        for (HANDLE handle : handles)
            win::CloseHandle(handle);
        platform::installBackend(nullptr);
    }

    void install(Config config)
    {
        bench = installBench(std::move(config));
        // The lambda holds its own reference to the shared time, so the bench can still read its
        // clock if it outlives the test object. Moving *clock moves the bench's time at once.
        bench->setClock([clock = clock] { return *clock; });
    }

    HANDLE open(Uart uart, DWORD flags = 0)
    {
        // Uart counts from 0 and COM numbers from 1, so Uart::C opens COM3. This fits only a bench
        // with its ports on COM1 to COM4; a test with other ports calls openCom itself.
        handles.push_back(openCom(static_cast<unsigned>(uart) + 1, flags));
        EXPECT_NE(handles.back(), win::INVALID_HANDLE_VALUE) << uartLetter(uart);
        return handles.back();
    }

    static void escape(HANDLE port, DWORD function)
    {
        EXPECT_TRUE(win::EscapeCommFunction(port, function)) << win::GetLastError();
    }

    // Sends bytes and waits until their last stop bit is on the line.
    static void send(HANDLE port, const std::string& bytes)
    {
        // Manual reset and not signalled at first, so the event stays set once the write is done.
        const HANDLE event = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
        win::OVERLAPPED write{};
        write.hEvent = event;
        // The result is not checked here, because an overlapped write that is still pending
        // returns FALSE. The port must have been opened with FILE_FLAG_OVERLAPPED.
        win::WriteFile(port, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write);
        DWORD count = 0;
        // Waits for the end of the write, which also keeps the OVERLAPPED and the event, both
        // local to this call, alive for as long as they are in use.
        EXPECT_TRUE(win::GetOverlappedResult(port, &write, &count, win::TRUE));
        EXPECT_EQ(count, bytes.size());
        win::CloseHandle(event);
    }

    std::shared_ptr<Clock::time_point> clock =
        std::make_shared<Clock::time_point>(Clock::time_point{} + 1h);
    std::shared_ptr<Bench> bench;
    std::vector<HANDLE> handles;
};

TEST_F(Observing, TheViewShowsLinesRelaysInputsAndTheLatestCalls)
{
    Config config;
    config.fixture = Fixture::Cabling0011;
    config.ports = {5, 6, 7, 8};
    config.follow = false;
    config.faults.relayStuck[1] = true;
    install(config);
    // The ports are 5 to 8 here, so C is COM7 and D is COM8.
    const HANDLE c = openCom(7, 0), d = openCom(8, 0);
    handles = {c, d};
    // Relay 0 on, relay 1 commanded on but stuck.
    escape(c, win::CLRDTR);
    escape(c, win::CLRRTS);
    escape(d, win::CLRRTS);
    escape(d, win::SETRTS);

    BenchView view = bench->view(3);
    // Of the calls so far the view holds the latest three, oldest first; both opens and C CLRDTR
    // are cut off.
    EXPECT_THAT(texts(view), ElementsAre("C CLRRTS", "D CLRRTS", "D SETRTS"));
    EXPECT_EQ(view.calls.back().time, *clock);
    EXPECT_EQ(view.fixture, Fixture::Cabling0011);
    EXPECT_FALSE(view.follow);
    EXPECT_TRUE(view.faults.relayStuck[1]);
    EXPECT_EQ(view.ports[0].com, 5u);
    EXPECT_EQ(view.ports[3].com, 8u);
    EXPECT_FALSE(view.ports[0].open);
    // The ports are indexed by Uart: 0 is A, 3 is D.
    EXPECT_TRUE(view.ports[2].open && view.ports[3].open);
    EXPECT_FALSE(view.ports[2].dtr || view.ports[2].rts);
    EXPECT_TRUE(view.ports[3].dtr && view.ports[3].rts);
    EXPECT_TRUE(view.relayEnable);
    // Latched is the command the relay was given, energised is where its contacts are. The clock
    // has not moved since the calls, so relay 0 is latched but not yet energised.
    EXPECT_TRUE(view.relays[0].latched && view.relays[1].latched);
    EXPECT_FALSE(view.relays[0].energised) << "within the operate time";
    EXPECT_TRUE(view.settling) << "relay 0 is on its way";
    EXPECT_EQ(view.inputs, 0u);

    *clock += 2ms;
    view = bench->view(3);
    EXPECT_TRUE(view.relays[0].energised);
    EXPECT_FALSE(view.relays[1].energised) << "stuck";
    // The stuck relay does not count as on its way, or the board would never settle.
    EXPECT_FALSE(view.settling);
    EXPECT_EQ(view.inputs, 0b0011u);

    escape(d, win::CLRDTR); // the enable off: both relays drop
    *clock += 2ms;
    view = bench->view(100);
    EXPECT_FALSE(view.relayEnable);
    EXPECT_FALSE(view.relays[0].energised);
    EXPECT_TRUE(view.relays[0].latched) << "the latch keeps what it took";
    EXPECT_EQ(view.inputs, 0u);
    // Asked for 100 calls, the view gives the seven there are, from the first open on.
    EXPECT_THAT(texts(view), ElementsAre("C open", "D open", "C CLRDTR", "C CLRRTS", "D CLRRTS",
                                         "D SETRTS", "D CLRDTR"));
}

TEST_F(Observing, TheViewCountsTheBytesOfEachUartAndKeepsTheLastOnes)
{
    Config config;
    config.fixture = Fixture::Rs232;
    install(config);
    const HANDLE a = open(Uart::A, win::FILE_FLAG_OVERLAPPED);
    open(Uart::B, win::FILE_FLAG_OVERLAPPED);

    send(a, "xyz");
    BenchView view = bench->view(0);
    EXPECT_EQ(view.ports[0].sent, 3u);
    EXPECT_EQ(view.ports[0].lastSent, "xyz");
    // B never reads, yet its count and its last bytes follow what A sent.
    EXPECT_EQ(view.ports[1].received, 3u) << "arrived bytes count, read or not";
    EXPECT_EQ(view.ports[1].lastReceived, "xyz");
    EXPECT_EQ(view.ports[0].received, 0u);
    // A limit of 0 leaves out the calls but not the rest of the view.
    EXPECT_TRUE(view.calls.empty());

    send(a, "0123456789");
    bench->clearLineLog(); // the counts are the bench's, not the log's
    view = bench->view(0);
    EXPECT_EQ(view.ports[0].sent, 13u);
    // Only the last eight bytes are kept: of "xyz" and "0123456789" together, "23456789" remains.
    EXPECT_EQ(view.ports[0].lastSent, "23456789");
    EXPECT_EQ(view.ports[1].lastReceived, "23456789");

    send(a, "ab");
    view = bench->view(0);
    // The eight run across writes: six bytes of the earlier one, then "ab".
    EXPECT_EQ(view.ports[0].lastSent, "456789ab");
    EXPECT_EQ(view.ports[1].received, 15u);
    EXPECT_EQ(view.ports[1].lastReceived, "456789ab");
    EXPECT_EQ(view.ports[2].sent + view.ports[2].received, 0u);
}

// Every change that the window shows moves the counter, and taking a view
// does not: a window that looks only when it moved misses nothing.
TEST_F(Observing, EveryChangeMovesTheCounterAndLookingDoesNot)
{
    const HANDLE c = open(Uart::C);
    const HANDLE a = open(Uart::A, win::FILE_FLAG_OVERLAPPED);
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    // These run in order on one bench, and some build on others: clearing all faults has loopD to
    // clear, and the operator's Rs232 differs from the Rs422 set before it. C is closed last
    // because earlier changes use it.
    const Change changes[] = {
        {"a line call", [&] { escape(c, win::CLRDTR); }},
        {"a status read",
         [&] {
             DWORD bits = 0;
             win::GetCommModemStatus(c, &bits);
         }},
        {"bytes sent", [&] { send(a, "q"); }},
        {"a port opened", [&] { open(Uart::D); }},
        {"the fixture", [&] { bench->setFixture(Fixture::Rs422); }},
        {"the jumper", [&] { bench->setJumper(Jumper::Rs485); }},
        {"the operator's cabling", [&] { bench->followOperator(Fixture::Rs232, std::nullopt); }},
        {"follow", [&] { bench->setFollow(false); }},
        {"a fault", [&] { bench->changeFaults([](Faults& f) { f.loopD = true; }); }},
        {"all faults", [&] { bench->setFaults({}); }},
        {"a port closed",
         [&] {
             win::CloseHandle(c);
             // Taken out of the list so that TearDown does not close the handle a second time.
             std::erase(handles, c);
         }},
    };
    for (const Change& change : changes) {
        const std::uint64_t before = bench->changes();
        EXPECT_EQ(bench->view(5).changes, before) << change.name;
        EXPECT_EQ(bench->changes(), before)
            << "looking at the bench changed it, before " << change.name;
        change.make();
        EXPECT_GT(bench->changes(), before) << change.name;
        // Compares two separate looks at the counter, so nothing may still be moving on the bench;
        // send() therefore waits for its bytes to be out.
        EXPECT_EQ(bench->view(5).changes, bench->changes()) << change.name;
    }
}

// Reader threads change the bench while the window looks: every view is one
// moment, where the lines agree with the last call that set them.
TEST_F(Observing, AViewTakenWhileThreadsCallIsOneMoment)
{
    const HANDLE c = open(Uart::C);
    const HANDLE d = open(Uart::D);
    std::atomic<bool> done = false;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i)
            win::EscapeCommFunction(c, i % 2 ? win::SETDTR : win::CLRDTR);
        done = true;
    });
    threads.emplace_back([&] {
        while (!done) {
            DWORD bits = 0;
            win::GetCommModemStatus(d, &bits);
        }
    });
    std::uint64_t last = 0;
    while (!done) {
        const BenchView view = bench->view(64);
        // Equal is allowed, since two views may be taken with no change between them; the counter
        // must only never go back.
        EXPECT_GE(view.changes, last);
        last = view.changes;
        // Searches from the newest call back to the last one that set C's DTR, then stops, as
        // older ones say nothing about the line now. If D's status reads fill all 64 places, this
        // view has nothing to compare.
        for (auto call = view.calls.rbegin(); call != view.calls.rend(); ++call) {
            if (call->text == "C SETDTR" || call->text == "C CLRDTR") {
                EXPECT_EQ(view.ports[2].dtr, call->text == "C SETDTR") << "a torn view";
                break;
            }
        }
    }
    // Joined before the final check, and before the handles and done, which the threads use, go
    // away.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(bench->view(0).ports[2].dtr) << "the last call set it";
}

} // namespace
