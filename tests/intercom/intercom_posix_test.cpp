// The serial port component as the board test uses it: on pseudo-terminal
// pairs whose far end the test drives, and on the simulated bench.
#include "forms/testing.h"
#include "intercom/InterCOMs.h"
#include "loopback_pattern.h"
#include "pty_port_posix.h"
#include "simulator/bench.h"
#include "wait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using intercom::TInterCOM;
using ptytest::ComFolder;
using ptytest::FarEnd;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using testsupport::loopbackPattern;

// The CreateFileA calls below spell this port out as COM5, so the number and those strings must
// change together. Ports 6 and 99 serve as the second port and the absent one and must stay
// different from it.
constexpr int PtyPort = 5;

// Runs the GUI thread's messages until the condition holds or a generous
// limit passes; then once more, so that anything already queued is handled.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms)
{
    // The result is taken before the last round of messages. A condition that only that round
    // makes true is still reported as false.
    const bool held = testsupport::waitUntil(done, limit);
    forms::testhooks::ProcessMessages();
    return held;
}

// Gives the reader time to see whatever is on its way, handling the messages.
void pumpFor(std::chrono::milliseconds time)
{
    testsupport::runFor(time);
    forms::testhooks::ProcessMessages();
}

// What a component hands to its events.
struct Events {
    // One element for each OnReadCOM call, so a test can check how the data was divided as well as
    // what it was. Tests that don't care about the division compare joined() instead.
    std::vector<std::string> reads;
    std::vector<win::DWORD> errors;
    std::string joined() const
    {
        std::string all;
        for (const auto& r : reads)
            all += r;
        return all;
    }
};

// The handlers hold a reference to the Events object, not a copy, so it must outlive the
// component. Both fixtures declare their events before their components for this reason, since
// members are destroyed in reverse order.
std::unique_ptr<TInterCOM> makeComponent(Events& events, bool lineMode)
{
    auto port = std::make_unique<TInterCOM>(nullptr);
    port->LineMode = lineMode;
    port->OnReadCOM = [&events](const std::string& data) { events.reads.push_back(data); };
    port->OnErrorCom = [&events](win::DWORD code) { events.errors.push_back(code); };
    return port;
}

// What the reader has collected and the GUI thread has not taken yet.
std::string pending(TInterCOM& port)
{
    // There is no null check: ReadThread is null until a port has been opened, so this may be
    // called only on an open component.
    auto& reader = *port.ReadThread;
    // The reader's own thread fills the buffer, so the copy is made while holding its mutex.
    // Nothing is removed, and the notification handled later still finds all the bytes.
    win::WaitForSingleObject(reader.DataMutex, win::INFINITE);
    std::string data = reader.ReceivedData;
    win::ReleaseMutex(reader.DataMutex);
    return data;
}

// One component on COM5, a pseudo-terminal whose far end the test drives.
class PtyComponent : public testing::Test {
protected:
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its far end.
    void SetUp() override { ASSERT_TRUE(far.ok()); }

    void open(bool lineMode)
    {
        // On a second call the assignment destroys the previous component before Open runs, so an
        // exclusive port still held by it is free again in time.
        port = makeComponent(events, lineMode);
        ASSERT_TRUE(port->Open(PtyPort, 115200));
    }

    // The order of these members matters. The far end is built with the folder, and the handlers
    // in port refer to events. Destruction runs backwards, so the component goes first, while
    // everything it uses still exists.
    ComFolder folder;
    FarEnd far{folder, PtyPort};
    Events events;
    std::unique_ptr<TInterCOM> port;
};

TEST_F(PtyComponent, ConstructionOpensNothing)
{
    TInterCOM component(nullptr);
    EXPECT_FALSE(component.bActive());
    EXPECT_TRUE(component.LineMode);
    EXPECT_EQ(component.Terminator, 13);
    EXPECT_EQ(component.ReadThread, nullptr);
    EXPECT_EQ(intercom::WM_INTERCOM, 0x04C0u);
}

TEST_F(PtyComponent, AMissingPortDoesNotOpenAndLeavesTheComponentClosed)
{
    // Linux keeps one entry in this directory for each thread of the process, so comparing two
    // counts shows whether a reader was started or left behind.
    const int threads = ptytest::countEntries("/proc/self/task");
    port = makeComponent(events, false);
    EXPECT_FALSE(port->Open(99, 115200));
    EXPECT_FALSE(port->bActive());
    EXPECT_EQ(port->ComHandle, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(port->ReadThread, nullptr);
    EXPECT_EQ(port->Write("lost"), 0u);
    port->Close();
    EXPECT_FALSE(port->bActive());
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads) << "no reader was made";
}

TEST_F(PtyComponent, AFailedOpenOfAnActiveComponentLeavesItClosed)
{
    open(false);
    EXPECT_FALSE(port->Open(99, 115200));
    EXPECT_FALSE(port->bActive());
    // The port of the earlier opening was closed on the way.
    const win::HANDLE again = win::CreateFileA("\\\\.\\COM5", win::GENERIC_READ, 0, nullptr,
                                               win::OPEN_EXISTING, 0, nullptr);
    // A port still held by the component would refuse this second opening, so a valid handle
    // proves that it was released.
    EXPECT_NE(again, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(again);
}

TEST_F(PtyComponent, ReopeningTheSamePortClosesTheOldReaderFirst)
{
    open(false);
    far.send("first");
    ASSERT_TRUE(pumpUntil([&] { return events.joined() == "first"; }));
    // This baseline already includes one running reader. The count at the end is also taken with
    // one reader running, so an old reader that survived would make it one higher.
    const int threads = ptytest::countEntries("/proc/self/task"); // reading, as below

    ASSERT_TRUE(port->Open(PtyPort, 115200)) << "the exclusive port was freed before reopening";
    EXPECT_TRUE(port->bActive());
    far.send("once");
    ASSERT_TRUE(pumpUntil([&] { return events.joined() == "firstonce"; })) << events.joined();
    pumpFor(30ms);
    EXPECT_THAT(events.reads, ElementsAre("first", "once")) << "only one reader reads the port";
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads) << "the old reader has ended";
}

TEST_F(PtyComponent, OpeningAnotherPortFreesTheFirst)
{
    FarEnd other(folder, 6);
    ASSERT_TRUE(other.ok());
    open(false);
    // The component is still active on COM5 here. Open has to end that opening by itself, without
    // a call to Close.
    ASSERT_TRUE(port->Open(6, 115200));
    const win::HANDLE first = win::CreateFileA("\\\\.\\COM5", win::GENERIC_READ, 0, nullptr,
                                               win::OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(first, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(first);
    other.send("six");
    ASSERT_TRUE(pumpUntil([&] { return events.joined() == "six"; }));
}

TEST_F(PtyComponent, ReadsCollectedBeforeTheGuiRunsComeAsOneEventWhenNotInLineMode)
{
    open(false);
    far.send("AB");
    // No message is handled until both reads have been collected.
    const auto collected = [&](const std::string& want) {
        return testsupport::waitOffTheLoop([&] { return pending(*port) == want; });
    };
    ASSERT_TRUE(collected("AB"));
    std::this_thread::sleep_for(20ms); // the first read has ended: the next is a new one
    far.send("CD");
    ASSERT_TRUE(collected("ABCD"));
    pumpFor(30ms);
    // The first notification handled takes all four bytes. If a second one is queued it finds the
    // buffer empty and must not raise an event with an empty string.
    EXPECT_THAT(events.reads, ElementsAre("ABCD"));
}

TEST_F(PtyComponent, ZeroBytesAreDeliveredLikeAnyOther)
{
    open(false);
    // The length is given because the constructor without it would stop at the first zero byte and
    // produce an empty string.
    const std::string bytes("\0A\0", 3);
    far.send(bytes);
    ASSERT_TRUE(pumpUntil([&] { return events.joined().size() >= 3; }));
    EXPECT_EQ(events.joined(), bytes);
}

// Line mode: each step sends bytes and lists the lines that must have come
// by the time the GUI thread has handled what they caused.
struct LineStep {
    std::string send;
    std::vector<std::string> lines; // all lines delivered so far
};

// The name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
struct LineCase {
    const char* name;
    char terminator;
    std::vector<LineStep> steps;
};

// In the first case "AB\rCD" completes only AB; CD is held until the next step sends its "\r". In
// the last case the terminator is "\n", so "\r" is an ordinary byte: "a\rb" is one line and c
// stays undelivered.
const LineCase lineCases[] = {
    {"LineWaitsForItsTerminator", 13, {{"AB\rCD", {"AB"}}, {"\r", {"AB", "CD"}}}},
    {"TwoTerminatorsGiveAnEmptyLine", 13, {{"X\r\r", {"X", ""}}}},
    {"AFinalTerminatorIsDeliveredAtOnce", 13, {{"END\r", {"END"}}}},
    {"SeveralLinesOfOneReadComeTogether", 13, {{"1\r2\r3\r4", {"1", "2", "3"}}}},
    {"AZeroByteIsPartOfALine", 13, {{std::string("\0z\r", 3), {std::string("\0z", 2)}}}},
    {"AnotherTerminator", '\n', {{"a\rb\nc", {"a\rb"}}}},
};

class LineModeTest : public PtyComponent, public testing::WithParamInterface<LineCase> {};

TEST_P(LineModeTest, DeliversEveryCompleteLine)
{
    open(true);
    // The terminator is set before the first byte is sent, so no line can be cut at the default
    // value 13.
    port->Terminator = GetParam().terminator;
    for (const LineStep& step : GetParam().steps) {
        far.send(step.send);
        // The wait ends once enough lines have come. The further 20 ms and the exact comparison
        // below then catch a line too many, such as an unfinished one delivered early.
        ASSERT_TRUE(pumpUntil([&] { return events.reads.size() >= step.lines.size(); }))
            << step.send;
        pumpFor(20ms);
        EXPECT_EQ(events.reads, step.lines) << step.send;
    }
}

std::string lineCaseName(const testing::TestParamInfo<LineCase>& param)
{
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Lines, LineModeTest, testing::ValuesIn(lineCases), lineCaseName);

TEST_F(PtyComponent, AHungUpPortGivesItsDataThenOneErrorAndNothingAfter)
{
    open(false);
    far.send("before");
    // The bytes must be in the reader's buffer before the hang-up, otherwise the test could not
    // tell lost data from data that was never read. No message is handled meanwhile, so delivery
    // happens only after the port has gone.
    ASSERT_TRUE(testsupport::waitOffTheLoop([&] { return pending(*port) == "before"; }));
    far.hangUp();
    ASSERT_TRUE(pumpUntil([&] { return !events.errors.empty(); }));
    pumpFor(50ms);
    EXPECT_THAT(events.reads, ElementsAre("before")) << "the data came first";
    EXPECT_THAT(events.errors, ElementsAre(win::ERROR_DEVICE_NOT_CONNECTED)) << "exactly once";
    EXPECT_TRUE(port->bActive()) << "only Close ends an opening";
    EXPECT_EQ(port->Write("x"), 0u) << "a port that has gone takes nothing";
    port->Close();
    EXPECT_FALSE(port->bActive());
    pumpFor(20ms);
    EXPECT_EQ(events.errors.size(), 1u);
}

TEST_F(PtyComponent, AnErrorStillQueuedAtCloseIsDropped)
{
    open(false);
    far.hangUp();
    // The reader posts its error and ends; Close comes before the GUI
    // thread has seen the error.
    EXPECT_EQ(port->ReadThread->WaitFor(), win::ERROR_DEVICE_NOT_CONNECTED);
    // WaitFor has returned, so the reader has finished, but this thread has handled no messages
    // since the hang-up. The error is therefore still in the queue when Close runs.
    port->Close();
    pumpFor(30ms);
    EXPECT_THAT(events.errors, IsEmpty()) << "it spoke of an opening that has ended";
}

TEST_F(PtyComponent, DataPostedJustBeforeCloseReachesNoReleasedReader)
{
    // The outcome depends on how the two threads interleave, so the sequence is repeated.
    for (int round = 0; round < 20; ++round) {
        open(false);
        far.send("late");
        ASSERT_TRUE(testsupport::waitOffTheLoop([&] { return !pending(*port).empty(); }));
        port->Close();
        pumpFor(5ms);
        EXPECT_THAT(events.reads, IsEmpty()) << "round " << round;

        // A new opening is not confused by what the old one posted.
        ASSERT_TRUE(port->Open(PtyPort, 115200));
        far.send("new");
        ASSERT_TRUE(pumpUntil([&] { return events.joined() == "new"; })) << events.joined();
        port->Close();
        // The next round compares the joined reads with "new" alone, so nothing may be left from
        // this one.
        events.reads.clear();
        far.receive(SIZE_MAX, 1ms);
    }
}

TEST_F(PtyComponent, CloseWhileDataFloodsInEndsAtOnce)
{
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        // Big blocks keep the port full: every read of the reader can end
        // at once, and Close must still get through.
        const std::string chunk(64 << 10, 'f');
        // The poll gives up after 10 ms, so a full port that nobody reads does not keep it waiting
        // and the flag is looked at again.
        while (sending.load()) {
            pollfd fd{far.master(), POLLOUT, 0};
            if (::poll(&fd, 1, 10) > 0) [[maybe_unused]]
                auto put = ::write(far.master(), chunk.data(), chunk.size());
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Even rounds use line mode and odd ones do not, while the delay before Close runs from 0
        // to 4 ms. Round 0 closes straight after opening; round 7 closes after 2 ms without line
        // mode. The flood holds no terminator, so in line mode the data never completes a line.
        open(round % 2 == 0);
        pumpFor(std::chrono::milliseconds(round % 5));
        port->Close();
        EXPECT_FALSE(port->bActive());
        pumpFor(2ms);
    }
    // The flag must be cleared before the join, or the sender would loop for ever and the join
    // would never return.
    sending = false;
    sender.join();
}

TEST_F(PtyComponent, DestroyingAnOpenComponentClosesThePortAndEndsTheReader)
{
    // Taken before the component exists, so unlike the count in the reopening test it includes no
    // reader. The count after the destruction must return to exactly this.
    const int threads = ptytest::countEntries("/proc/self/task");
    open(false);
    far.send("queued");
    ASSERT_TRUE(testsupport::waitOffTheLoop([&] { return !pending(*port).empty(); }));
    port.reset(); // with a notification still queued
    pumpFor(10ms);
    EXPECT_THAT(events.reads, IsEmpty());
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads);
    const win::HANDLE again = win::CreateFileA("\\\\.\\COM5", win::GENERIC_READ, 0, nullptr,
                                               win::OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, win::INVALID_HANDLE_VALUE);
    win::CloseHandle(again);
}

TEST_F(PtyComponent, TheHandlerGivesAnErrorCodeToOnErrorComInEitherModeAndIgnoresAClosedPort)
{
    for (const bool lineMode : {false, true}) {
        // This assigns to the same object, so handlers that refer to it stay valid.
        events = {};
        open(lineMode);
        // The second field carries the error code, and zero there means that data is waiting.
        // Calling the handler directly bypasses the queue, so any nonzero code will do.
        intercom::TMessage error{intercom::WM_INTERCOM, 31, 0, 0};
        port->WMInterCom(error);
        EXPECT_THAT(events.errors, ElementsAre(31u));
        port->Close();
        intercom::TMessage data{intercom::WM_INTERCOM, 0, 0, 0};
        port->WMInterCom(data);
        port->WMInterCom(error);
        EXPECT_THAT(events.errors, ElementsAre(31u)) << "a closed component has nothing to say";
        EXPECT_THAT(events.reads, IsEmpty());
    }
}

TEST_F(PtyComponent, WriteSendsAllBytesAndReturnsTheirCount)
{
    open(false);
    // The nine bytes are three control bytes, the five of " text" and the literal's own closing
    // zero. A larger count would read past the literal. All values are below 0x80 and so fit a
    // line with seven data bits.
    const std::string bytes("\x01\x00\x7F text", 9);
    EXPECT_EQ(port->Write(bytes), bytes.size());
    EXPECT_EQ(far.receive(bytes.size(), 1000ms), bytes);
    EXPECT_EQ(port->Write(""), 0u);
}

TEST_F(PtyComponent, EventsMayCloseTheComponent)
{
    open(true);
    // This replaces the handler set by makeComponent. Both lines can already be in the buffer when
    // the first is delivered, so the component has to notice, after each event, that the handler
    // closed it.
    port->OnReadCOM = [&](const std::string& line) {
        events.reads.push_back(line);
        port->Close();
    };
    far.send("one\rtwo\r");
    ASSERT_TRUE(pumpUntil([&] { return !events.reads.empty(); }));
    pumpFor(20ms);
    EXPECT_THAT(events.reads, ElementsAre("one")) << "nothing after the close";
    EXPECT_FALSE(port->bActive());
}

TEST_F(PtyComponent, AFloodArrivesCompleteAndInOrder)
{
    open(false);
    // The mask keeps each byte within seven bits. i * 13 alone would repeat every 128 bytes,
    // hiding a lost block of that size; adding i / 509 shifts the sequence. At i = 509 the value
    // is 90, where it would otherwise be 89.
    std::string flood(4 << 20, '\0');
    for (std::size_t i = 0; i < flood.size(); ++i)
        flood[i] = static_cast<char>((i * 13 + i / 509) & 0x7F);
    std::size_t calls = 0;
    port->OnReadCOM = [&](const std::string& data) {
        ++calls;
        EXPECT_FALSE(data.empty());
        events.reads.push_back(data);
    };
    // Sending needs its own thread, because this one must handle messages to take the data while
    // it is still arriving.
    std::thread sender([&] { far.send(flood); });
    std::size_t got = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The condition is evaluated many times, so the total is counted afresh each time.
            got = 0;
            for (const auto& r : events.reads)
                got += r.size();
            return got >= flood.size();
        },
        60s));
    sender.join();
    pumpFor(20ms);
    EXPECT_TRUE(events.joined() == flood) << "lost, doubled or reordered bytes";
    // 4194304 / 261630 gives 16, so at least 16 events are required. Holding the whole flood back
    // for one event would fail here.
    EXPECT_GE(calls, flood.size() / (255 * 1026)) << "delivered as it came";
}

TEST(ComponentCycles, ThousandsOfOpenWriteCloseCyclesLeaveNothingBehind)
{
    ComFolder folder;
    FarEnd far(folder, PtyPort);
    ASSERT_TRUE(far.ok());
    Events events;
    auto port = makeComponent(events, false);
    // The notification window comes with the first opening and stays.
    ASSERT_TRUE(port->Open(PtyPort, 115200));
    port->Close();
    const int descriptors = ptytest::countEntries("/proc/self/fd");
    const int threads = ptytest::countEntries("/proc/self/task");
    // Even cycles close the port and odd ones leave it open, so each even cycle after the first
    // reopens an active component. Cycle 0 writes and closes, cycle 1 stays open, cycle 2 reopens
    // and closes.
    for (int cycle = 0; cycle < 2000; ++cycle) {
        ASSERT_TRUE(port->Open(PtyPort, 115200)) << "cycle " << cycle;
        if (cycle % 4 == 0)
            port->Write("c");
        if (cycle % 2 == 0)
            port->Close();
    }
    // The last cycle, 1999, is odd and leaves the port open. Without this call its descriptor and
    // reader would be counted as left behind.
    port->Close();
    pumpFor(10ms);
    far.receive(SIZE_MAX, 10ms);
    EXPECT_EQ(ptytest::countEntries("/proc/self/fd"), descriptors);
    EXPECT_EQ(ptytest::countEntries("/proc/self/task"), threads);
}

// On the simulated bench -----------------------------------------------------

class BenchComponents : public testing::Test {
protected:
    void SetUp() override
    {
        simulator::Config config;
        config.fixture = simulator::Fixture::Rs422;
        bench = simulator::installBench(config);
        for (int uart = 0; uart < 4; ++uart)
            ports.push_back(makeComponent(events[uart], false));
    }
    void TearDown() override
    {
        // The components must be destroyed while the bench is still installed, because closing
        // their ports goes through it.
        ports.clear();
        platform::installBackend(nullptr);
    }

    bool openAll()
    {
        bool ok = true;
        // UART 0 is COM1 and UART 3 is COM4. Open stands before "&& ok", so the remaining ports
        // are still tried after one fails.
        for (int uart = 0; uart < 4; ++uart)
            ok = ports[uart]->Open(uart + 1, 115200) && ok;
        return ok;
    }

    std::shared_ptr<simulator::Bench> bench;
    Events events[4];
    std::vector<std::unique_ptr<TInterCOM>> ports;
};

TEST_F(BenchComponents, TheRs422SectionDeliversEachPatternWhereTheCablesGo)
{
    ASSERT_TRUE(openAll());
    pumpFor(100ms);
    for (const auto& e : events)
        EXPECT_THAT(e.reads, IsEmpty()) << "nothing arrives on opening";
    for (int uart = 0; uart < 4; ++uart) {
        EXPECT_EQ(ports[uart]->Write(loopbackPattern(static_cast<char>('A' + uart))), 128u);
        // With a start bit, seven data bits, parity and a stop bit, 128 bytes take 1280 bits,
        // about 11 ms at 115200 baud. Each pattern is therefore through before the next begins,
        // which fixes the order in which UART 0 receives B and C.
        win::Sleep(32);
    }
    // The fourth UART is left out of the condition because it must receive nothing. The extra 20
    // ms below gives stray bytes the chance to show up.
    ASSERT_TRUE(pumpUntil([&] {
        return events[0].joined().size() >= 256 && events[1].joined().size() >= 128 &&
               events[2].joined().size() >= 128;
    }));
    pumpFor(20ms);
    EXPECT_EQ(events[0].joined(), loopbackPattern('B') + loopbackPattern('C'));
    EXPECT_EQ(events[1].joined(), loopbackPattern('A'));
    EXPECT_EQ(events[2].joined(), loopbackPattern('A'));
    EXPECT_EQ(events[3].joined(), "");
}

TEST_F(BenchComponents, SevenBitsEvenParityIsWhatGoesOnTheLine)
{
    // The fixture and its jumper are set before the ports open. With them UART 2 hears its own
    // output, which the end of this test relies on.
    bench->setFixture(simulator::Fixture::Rs232);
    bench->setJumper(simulator::Jumper::Rs232);
    ASSERT_TRUE(openAll());
    for (const auto& port : ports) {
        EXPECT_EQ(port->PortDcb.ByteSize, 7);
        EXPECT_EQ(port->PortDcb.Parity, win::EVENPARITY);
        EXPECT_EQ(port->PortDcb.StopBits, win::ONESTOPBIT);
        EXPECT_EQ(port->PortDcb.BaudRate, 115200u);
    }
    // An 8-bit byte loses its top bit on a 7-bit line.
    EXPECT_EQ(ports[2]->Write("\xC1"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !events[2].reads.empty(); }));
    // 0xC1 is 1100 0001 in binary; without the top bit it is 0x41, the letter A.
    EXPECT_EQ(events[2].joined(), "A");
}

// The bench takes the port away as an adapter pulled out goes: the reader
// ends, and OnErrorCom hears of it once.
TEST_F(BenchComponents, AnAdapterPulledOutReachesOnErrorComOnce)
{
    ASSERT_TRUE(openAll());
    bench->changeFaults([](simulator::Faults& f) { f.missing[1] = true; });
    ASSERT_TRUE(pumpUntil([&] { return !events[1].errors.empty(); }));
    pumpFor(50ms);
    EXPECT_THAT(events[1].errors, ElementsAre(win::ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(ports[1]->Write("x"), 0u) << "a port that has gone takes nothing";
    for (int uart : {0, 2, 3})
        EXPECT_THAT(events[uart].errors, IsEmpty()) << "only UART B went";
    // Closing after the loss must not report the error a second time.
    ports[1]->Close();
    pumpFor(20ms);
    EXPECT_EQ(events[1].errors.size(), 1u);
}

TEST_F(BenchComponents, NoiseOnOpeningIsDeliveredAsSpuriousData)
{
    simulator::Faults faults;
    faults.noise[1] = true;
    // The noise comes with the opening of the port, so the fault must be in place before openAll.
    bench->setFaults(faults);
    ASSERT_TRUE(openAll());
    ASSERT_TRUE(pumpUntil([&] { return !events[1].reads.empty(); }));
    EXPECT_EQ(events[1].joined(), std::string(simulator::noiseBytes));
}

} // namespace
