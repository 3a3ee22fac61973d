// Fennow on the simulated bench with the burn-in fixture, driven as the
// operator drives it: Start, ticks of the poll timer, Stop.
#include "burnin_fixture.h"

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace burnin;
using burnin::testsupport::BurninTest;
using burnin::testsupport::counterNow;
using burnin::testsupport::FennowProgram;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Uart = simulator::Uart;
using namespace std::chrono_literals;

// year:month:day::hour:minute:second, two-digit fields padded with a blank.
constexpr const char* Stamp = "[0-9]+:[ 1][0-9]:[ 123][0-9]::[0-9]+:[ 0-5][0-9]:[ 0-5][0-9]";

// The whole line against the pattern. GoogleTest's own patterns are POSIX
// ones on Linux but a small subset without brackets on Windows.
MATCHER_P(MatchesPattern, pattern, "matches " + testing::PrintToString(pattern))
{
    return std::regex_match(arg, std::regex(pattern));
}

// This is a pattern for MatchesPattern, not literal text: the time varies, and the final period is
// escaped so that it matches only a period.
std::string stopLine()
{
    return std::string("Burnin stopped at ") + Stamp + "\\.";
}

// The steps of the pattern: the levels of DTR and RTS of UART C and the
// inputs that the burn-in fixture then shows.
struct Step {
    bool dtr;
    bool rts;
    // The modem status bits of GetCommModemStatus: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80. Step 0
    // expects DSR and CTS, 0x20 + 0x10 = 0x30.
    DWORD expected;
    const char* names;
};
// DTR chooses between DSR (set) and DCD (clear), RTS between RI (set) and CTS (clear), so exactly
// two inputs are on in every step. Each of the four settings comes up twice, and from one step to
// the next, also from 7 back to 0, just one line changes.
constexpr Step Steps[8] = {
    {true, false, 0x30, "DSR CTS"},  // 0
    {true, true, 0x60, "DSR RI"},    // 1
    {false, true, 0xC0, "DCD RI"},   // 2
    {false, false, 0x90, "DCD CTS"}, // 3
    {false, true, 0xC0, "DCD RI"},   // 4
    {true, true, 0x60, "DSR RI"},    // 5
    {true, false, 0x30, "DSR CTS"},  // 6
    {false, false, 0x90, "DCD CTS"}, // 7
};

// Window ---------------------------------------------------------------------

TEST_F(BurninTest, TheWindowStartsIdleWithItsControlsInPlace)
{
    start();
    EXPECT_EQ(form->Caption(), "Fennow");
    EXPECT_EQ(forms::Application().MainForm(), form);
    EXPECT_EQ(form->Label1->Caption(), "UART C");
    EXPECT_EQ(form->Label2->Caption(), "UART D");
    EXPECT_EQ(form->Label5->Caption(), "Delay(ms)");
    EXPECT_EQ(form->Label3->Caption(), "Pass:");
    EXPECT_EQ(form->Label4->Caption(), "Fail:");
    EXPECT_EQ(form->CtPassLabel->Caption(), "");
    EXPECT_EQ(form->CtFailLabel->Caption(), "");
    EXPECT_EQ(form->DelayEdit->Text(), "17");
    for (const forms::TEdit* edit : {form->ComCEdit, form->ComDEdit}) {
        EXPECT_EQ(edit->Text(), "COM");
        EXPECT_EQ(edit->SelStart(), 3) << "the operator types only the number";
    }
    // Selecting the whole text on focus would let the first digit typed replace "COM".
    for (const forms::TEdit* edit : {form->ComCEdit, form->ComDEdit, form->DelayEdit})
        EXPECT_FALSE(edit->AutoSelect);
    EXPECT_EQ(form->StartStopButton->Caption(), "Start");
    EXPECT_FALSE(form->PollTime->Enabled());
    EXPECT_EQ(form->PollTime->Interval(), 17u);
    EXPECT_EQ(form->LogMemo->Lines.Count(), 0);
    EXPECT_THAT(bench->describedCalls(), IsEmpty()) << "no port is touched before Start";

    // Tab goes from the edits to the button, then to the log.
    std::vector<std::string> tabOrder;
    // The focus chain is a ring that also holds widgets Tab does not stop at, hence the filter on
    // the focus policy. The walk ends when it is back at the first edit; the limit of ten names
    // ends it if that does not happen.
    QWidget* widget = form->ComCEdit->widget();
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            tabOrder.push_back(widget->objectName().toStdString());
        widget = widget->nextInFocusChain();
    } while (widget != form->ComCEdit->widget() && tabOrder.size() < 10);
    EXPECT_THAT(tabOrder,
                ElementsAre("ComCEdit", "ComDEdit", "DelayEdit", "StartStopButton", "LogMemo"));
}

// Start and Stop -------------------------------------------------------------

TEST_F(BurninTest, StartOpensBothPortsSwitchesTheRelayEnableOnAndStartsTheTimer)
{
    start();
    // Left-over values, so that the checks below can tell a reset from a state that was clean to
    // begin with.
    CtPass = CtFail = CtError = 5;
    PatternStep = 3;
    form->ComCEdit->SetText("COM3");
    form->ComDEdit->SetText("COM4");
    form->StartStopButton->Click();

    // Both ports are opened before any line is driven. Then UART D's DTR switches the relay enable
    // on and its RTS, the strobe, is put at its resting level.
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C open", "D open", "D SETDTR", "D CLRRTS"))
        << "the relay lines wait for the first tick";
    EXPECT_TRUE(form->PollTime->Enabled());
    EXPECT_EQ(form->PollTime->Interval(), 17u);
    EXPECT_FALSE(form->ComCEdit->Enabled() || form->ComDEdit->Enabled() ||
                 form->DelayEdit->Enabled());
    EXPECT_EQ(form->StartStopButton->Caption(), "Stop");
    EXPECT_THAT(
        log(), ElementsAre(MatchesPattern(std::string("17ms burnin started at ") + Stamp + "\\.")));
    EXPECT_EQ(PatternStep, -1);
    EXPECT_EQ(CtPass + CtFail + CtError, 0);
    EXPECT_EQ(form->CtPassLabel->Caption(), "") << "the labels wait for their counts to change";
    const std::int64_t sinceLast = counterNow() - LastPollCount;
    // Start dates the last poll a second back, far more than the 17 ms period, so the first tick
    // does not have to wait. The upper limit shows that it is one second and not some arbitrary
    // old value.
    EXPECT_GE(sinceLast, CounterFrequency) << "the first tick acts at once";
    EXPECT_LT(sinceLast, 2 * CounterFrequency);
}

TEST_F(BurninTest, StopClosesBothPortsWithoutDrivingALineAndALateTickDoesNothing)
{
    start();
    startRun();
    actTimes(3);
    calls();

    form->StartStopButton->Click();
    EXPECT_THAT(calls(), ElementsAre("C close", "D close"));
    EXPECT_THAT(log().back(), MatchesPattern(stopLine()));
    expectIdle();
    EXPECT_EQ(HandleC, win::INVALID_HANDLE_VALUE) << "no closed handle kept as if open";
    EXPECT_EQ(HandleD, win::INVALID_HANDLE_VALUE);

    const auto lines = log().size();
    // act() also moves LastPollCount far into the past, so it is not the period that holds this
    // tick back: a stopped run has to ignore it.
    act(); // a tick queued before the stop
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(log().size(), lines);
    // Three ticks drove steps 0, 1 and 2; the late tick must not go on to step 3.
    EXPECT_EQ(PatternStep, 2);

    form->StartStopButton->Click(); // Start again
    EXPECT_THAT(calls(), ElementsAre("C open", "D open", "D SETDTR", "D CLRRTS"));
    EXPECT_EQ(form->StartStopButton->Caption(), "Stop");
}

using ::testsupport::operator<<;

struct FailedStart {
    const char* name;
    std::string nameC, nameD;
    std::function<void(simulator::Faults&)> faults;
    // Bench calls in the exact order expected, including the close of a port that had opened
    // before the other one failed.
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

class FailedStarts : public BurninTest, public testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStarts, LogEachPortThatDoesNotOpenWithItsCodeAndStartNothing)
{
    const FailedStart& k = GetParam();
    start();
    bench->changeFaults(k.faults);
    form->ComCEdit->SetText(k.nameC);
    form->ComDEdit->SetText(k.nameD);
    form->DelayEdit->SetText("250");
    form->StartStopButton->Click();

    EXPECT_EQ(bench->describedCalls(), k.calls);
    EXPECT_EQ(log(), k.log);
    expectIdle();
    // The delay is taken over even though the start fails; only a text that cannot be read as a
    // number leaves the old interval.
    EXPECT_EQ(form->PollTime->Interval(), 250u);
    EXPECT_EQ(HandleC, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(HandleD, win::INVALID_HANDLE_VALUE);
}

// Both ports are tried even when UART C fails, so each failure gets its line, and a port that did
// open is closed again. Index 2 is UART C and 3 is UART D. With COM3 in both edits the bench
// reports a second open of its port C, while the log blames UART D, the edit that asked for it.
// The bare "COM" names no port, so the bench sees no call for it.
INSTANTIATE_TEST_SUITE_P(
    Fennow, FailedStarts,
    testing::Values(FailedStart{"C held",
                                "COM3",
                                "COM4",
                                [](auto& f) { f.held[2] = true; },
                                {"C open error 5", "D open", "D close"},
                                {"Error 5 opening UART C."}},
                    FailedStart{"both missing",
                                "COM3",
                                "COM4",
                                [](auto& f) { f.missing[2] = f.missing[3] = true; },
                                {"C open error 2", "D open error 2"},
                                {"Error 2 opening UART C.", "Error 2 opening UART D."}},
                    FailedStart{"the same port twice",
                                "COM3",
                                "COM3",
                                [](auto&) {},
                                {"C open", "C open error 5", "C close"},
                                {"Error 5 opening UART D."}},
                    FailedStart{"an edit left at COM",
                                "COM",
                                "COM4",
                                [](auto&) {},
                                {"D open", "D close"},
                                {"Error 2 opening UART C."}}),
    ::testsupport::NameOfCase{});

class DelaysThatAreNoInteger : public BurninTest,
                               public testing::WithParamInterface<std::string> {};

TEST_P(DelaysThatAreNoInteger, ShowOnlyTheErrorBox)
{
    const std::string text = GetParam();
    start();
    form->ComCEdit->SetText("COM3");
    form->ComDEdit->SetText("COM4");
    form->DelayEdit->SetText(text);
    // Stale values again: they show that the run state is reset even though this start gets no
    // further than the delay.
    CtPass = 7;
    PatternStep = 4;

    form->StartStopButton->Click();
    ASSERT_EQ(forms::testhooks::ErrorBoxes().size(), 1u);
    EXPECT_EQ(forms::testhooks::ErrorBoxes()[0].caption, "Fennow");
    EXPECT_EQ(forms::testhooks::ErrorBoxes()[0].text,
              "'" + text + "' is not a valid integer value.");
    // The delay is read before a port is opened, so a bad text leaves nothing to close.
    EXPECT_THAT(bench->describedCalls(), IsEmpty());
    EXPECT_THAT(log(), IsEmpty());
    expectIdle();
    EXPECT_EQ(form->PollTime->Interval(), 17u);
    EXPECT_EQ(CtPass, 0) << "the counts were reset before the delay was read";
    EXPECT_EQ(PatternStep, -1);

    form->DelayEdit->SetText("20");
    form->StartStopButton->Click();
    EXPECT_TRUE(form->PollTime->Enabled()) << "a later Start with a good text works";
}

// A trailing blank is refused, though a leading one is accepted in the list further down.
// 2147483648 is one more than a signed 32-bit integer holds.
INSTANTIATE_TEST_SUITE_P(Fennow, DelaysThatAreNoInteger,
                         testing::Values("", "abc", "12 ", "2147483648", "1.5"));

struct DelayText {
    const char* name; // what the operator types
    // The interval expected on the timer and, printed as an unsigned number, at the start of the
    // log line.
    std::uint32_t period;
};

class DelayTexts : public BurninTest, public testing::WithParamInterface<DelayText> {};

TEST_P(DelayTexts, AreTakenAsAnUnsignedPeriod)
{
    const DelayText& k = GetParam();
    start();
    startRun(k.name);
    EXPECT_EQ(form->PollTime->Interval(), k.period);
    EXPECT_THAT(log(),
                ElementsAre(MatchesPattern(std::to_string(k.period) + "ms burnin started at .*")));
    form->StartStopButton->Click();
    expectIdle();
}

// The text is read as a signed number and then used as an unsigned one, so -1 becomes 4294967295.
// A leading blank and a plus sign are accepted, and both "$" and "0x" introduce hexadecimal: "$10"
// is 16.
INSTANTIATE_TEST_SUITE_P(Fennow, DelayTexts,
                         testing::Values(DelayText{"-1", 4294967295u}, DelayText{"0", 0u},
                                         DelayText{" +25", 25u}, DelayText{"$10", 16u},
                                         DelayText{"0x7FFFFFFF", 2147483647u}));

// Ticks ----------------------------------------------------------------------

TEST_F(BurninTest, TheFirstTickDrivesStepZeroAndComparesNothing)
{
    start();
    startRun();
    act();
    // The status is read first on every acting tick, even this one. PatternStep is still -1, so
    // there is no driven step to compare it with; the tick then sets UART C's lines for step 0 and
    // strobes UART D's RTS.
    EXPECT_THAT(calls(), ElementsAre("D status", "C SETDTR", "C CLRRTS", "D SETRTS", "D CLRRTS"));
    EXPECT_EQ(PatternStep, 0);
    EXPECT_EQ(CtPass + CtFail + CtError, 0);
    EXPECT_FALSE(bench->rts(Uart::D)) << "the strobe line rests cleared";
    EXPECT_THAT(log().size(), 1u);
}

TEST_F(BurninTest, OnAGoodBoardEveryStepPasses)
{
    start();
    startRun();
    act();
    advance(1s);
    // A line that is clear energises its relay. Step 0 sets DTR and clears RTS, so relay 0 stays
    // off and relay 1 switches on.
    EXPECT_TRUE(bench->relayEnergised(1)) << "the first strobe latched step 0";
    EXPECT_FALSE(bench->relayEnergised(0));
    act();
    EXPECT_EQ(CtFail, 0);
    EXPECT_EQ(CtPass, 1) << "step 0 tested: DSR CTS";
    calls();

    // Sixteen ticks go through the pattern twice, so the wrap from step 7 to step 0 is covered.
    for (int tick = 0; tick < 16; ++tick) {
        // A tick tests the step driven by the tick before it and then drives the next one, so the
        // step must be noted before act() moves it on.
        const int tested = PatternStep;
        const int driven = (tested + 1) % 8;
        const Step& step = Steps[driven];
        act();
        EXPECT_THAT(calls(),
                    ElementsAre("D status", step.dtr ? "C SETDTR" : "C CLRDTR",
                                step.rts ? "C SETRTS" : "C CLRRTS", "D SETRTS", "D CLRRTS"))
            << "tick " << tick;
        EXPECT_EQ(PatternStep, driven);
        // The bench needs time to pass before its relays show the new setting.
        advance(1s);
        EXPECT_EQ(bench->relayEnergised(0), !step.dtr) << "the strobe latched step " << driven;
        EXPECT_EQ(bench->relayEnergised(1), !step.rts) << "the strobe latched step " << driven;
    }
    EXPECT_EQ(CtFail, 0);
    // One pass from before the loop and sixteen from within it.
    EXPECT_EQ(CtPass, 17);
    EXPECT_EQ(form->CtPassLabel->Caption(), "17");
    EXPECT_EQ(form->CtFailLabel->Caption(), "");
    EXPECT_EQ(log().size(), 1u) << "passes are counted, not logged";
}

struct Mismatch {
    const char* name;
    std::function<void(simulator::Faults&)> faults;
    const char* line;
};

class Mismatches : public BurninTest, public testing::WithParamInterface<Mismatch> {};

TEST_P(Mismatches, AreLoggedWithTheInputNamesAndCounted)
{
    const Mismatch& k = GetParam();
    start();
    startRun();
    // The first tick drives step 0 and the next eight drive 1 to 7 and then 0 again, so the next
    // read is compared with step 0, whose inputs are DSR CTS.
    actTimes(9); // step 0 driven again, and latched this time
    ASSERT_EQ(PatternStep, 0);
    const auto passes = CtPass;
    const auto failures = CtFail;
    // The fault comes after step 0 was driven and before it is read, so exactly one comparison
    // sees it.
    bench->changeFaults(k.faults);

    act();
    EXPECT_EQ(log().back(), k.line);
    EXPECT_EQ(CtFail, failures + 1);
    EXPECT_EQ(form->CtFailLabel->Caption(), std::to_string(CtFail));
    EXPECT_EQ(CtPass, passes);
    EXPECT_EQ(PatternStep, 1) << "the run goes on";
    EXPECT_TRUE(form->PollTime->Enabled());
}

// All cases are read against step 0. Without input 2, CTS is missing. Step 0 needs relay 1 on and
// relay 0 off, so a stuck relay 1 and a dead enable look the same: RI in place of CTS. With no
// input on, the list of names is empty and the line ends in "got .".
INSTANTIATE_TEST_SUITE_P(
    Fennow, Mismatches,
    testing::Values(Mismatch{"input 2 stuck off", [](auto& f) { f.inputOff[2] = true; },
                             "Expected DSR CTS, got DSR."},
                    Mismatch{"no input on",
                             [](auto& f) {
                                 f.inputOff = {true, true, true, true};
                             },
                             "Expected DSR CTS, got ."},
                    Mismatch{"every input on",
                             [](auto& f) {
                                 f.inputOn = {true, true, true, true};
                             },
                             "Expected DSR CTS, got DCD DSR CTS RI."},
                    Mismatch{"relay 1 stuck", [](auto& f) { f.relayStuck[1] = true; },
                             "Expected DSR CTS, got DSR RI."},
                    Mismatch{"dead relay enable", [](auto& f) { f.enableDead = true; },
                             "Expected DSR CTS, got DSR RI."}),
    ::testsupport::NameOfCase{});

TEST_F(BurninTest, AFailedReadIsLoggedAndTheSameStepIsTestedAtTheNextGoodRead)
{
    start();
    startRun();
    actTimes(5);
    const auto step = PatternStep;
    const auto passes = CtPass;
    calls();

    bench->changeFaults([](auto& f) { f.statusError = 1167; });
    act();
    EXPECT_THAT(calls(), ElementsAre("D status error 1167")) << "no line is driven";
    EXPECT_EQ(log().back(), "Error 1167 from GetCommModemStatus.");
    EXPECT_EQ(CtError, 1);
    // No line was driven, so the relays still hold this step and the next good read can be
    // compared with it. Moving on here would leave the step untested.
    EXPECT_EQ(PatternStep, step);

    bench->changeFaults([](auto& f) { f.statusError.reset(); });
    act();
    EXPECT_EQ(CtPass, passes + 1) << "step " << step << " tested after the failed read";
    EXPECT_EQ(PatternStep, (step + 1) % 8);
}

TEST_F(BurninTest, TheThirtyThirdFailedReadOfARunEndsIt)
{
    start();
    startRun();
    // The fault is taken away again at the end, so that ticks between two calls read normally.
    const auto failReads = [&](int count) {
        bench->changeFaults([](auto& f) { f.statusError = 31; });
        actTimes(count);
        bench->changeFaults([](auto& f) { f.statusError.reset(); });
    };
    failReads(20);
    actTimes(3); // good reads between do not reset the count
    failReads(12);
    // 20 + 12 = 32 failed reads, the most a run survives.
    EXPECT_EQ(CtError, 32);
    EXPECT_TRUE(form->PollTime->Enabled()) << "32 failed reads are logged and the run goes on";
    calls();

    failReads(1);
    // The read that goes over the limit is followed directly by the closing of both ports; the
    // relay lines are left as they were.
    EXPECT_THAT(calls(), ElementsAre("D status error 31", "C close", "D close"));
    const auto lines = log();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Error 31 from GetCommModemStatus.");
    EXPECT_EQ(lines[lines.size() - 2], "Too many errors, stopping...");
    EXPECT_THAT(lines.back(), MatchesPattern(stopLine()));
    // Each failed read is logged, the one that ends the run included.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Error 31 from GetCommModemStatus."), 33);
    expectIdle();
}

// The parameter chooses the count under test: true for failures, false for passes.
class CountLimits : public BurninTest, public testing::WithParamInterface<bool> {};

TEST_P(CountLimits, EndTheRunWithoutDrivingALine)
{
    const bool failing = GetParam();
    start();
    startRun();
    // Nine ticks leave step 0 waiting to be tested. It expects DSR, so switching input 1 off makes
    // the next comparison fail.
    actTimes(9);
    if (failing)
        bench->changeFaults([](auto& f) { f.inputOff[1] = true; });
    std::int32_t& count = failing ? CtFail : CtPass;
    forms::TLabel* label = failing ? form->CtFailLabel : form->CtPassLabel;
    const std::string shown = label->Caption();
    // The count is put at its largest value by hand; one more would overflow it. The run has to
    // end instead of counting the next result.
    count = std::numeric_limits<std::int32_t>::max();
    calls();

    act();
    EXPECT_THAT(calls(), ElementsAre("D status", "C close", "D close"));
    EXPECT_EQ(count, std::numeric_limits<std::int32_t>::max()) << "the count never wraps";
    EXPECT_EQ(label->Caption(), shown);
    auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], failing ? "Too many failures to count, stopping..."
                                               : "Too many passes to count, stopping...");
    EXPECT_THAT(lines.back(), MatchesPattern(stopLine()));
    if (failing) {
        EXPECT_EQ(lines[lines.size() - 3], "Expected DSR CTS, got CTS.")
            << "the mismatch is logged first";
    }
    expectIdle();
}

INSTANTIATE_TEST_SUITE_P(Fennow, CountLimits, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& count) {
                             return std::string(count.param ? "Failures" : "Passes");
                         });

TEST_F(BurninTest, ARestartKeepsEachCountLabelUntilItsCountChanges)
{
    start();
    startRun();
    // Nine ticks give eight passes, since the first one has nothing to compare.
    actTimes(9);
    bench->changeFaults([](auto& f) { f.inputOff[1] = true; });
    // These two ticks test steps 0 and 1, which both expect DSR, the input switched off. A third
    // would test step 2, DCD RI, which does not need it and would pass.
    actTimes(2);
    bench->changeFaults([](auto& f) { f.inputOff[1] = false; });
    form->StartStopButton->Click();
    ASSERT_EQ(form->CtPassLabel->Caption(), "8");
    ASSERT_EQ(form->CtFailLabel->Caption(), "2");

    form->StartStopButton->Click();
    EXPECT_EQ(CtPass, 0);
    EXPECT_EQ(CtFail, 0);
    act(); // compares nothing
    EXPECT_EQ(form->CtPassLabel->Caption(), "8");
    EXPECT_EQ(form->CtFailLabel->Caption(), "2");
    act();
    // A label is written only when its own count changes, so the pass label shows the new run
    // while the failure label still shows the old one.
    EXPECT_EQ(form->CtPassLabel->Caption(), "1");
    EXPECT_EQ(form->CtFailLabel->Caption(), "2") << "no failure in the new run yet";
    bench->changeFaults([](auto& f) { f.inputOff = {true, true, true, true}; });
    act();
    EXPECT_EQ(form->CtFailLabel->Caption(), "1") << "the new run's first failure";
    EXPECT_EQ(form->CtPassLabel->Caption(), "1");
}

TEST_F(BurninTest, ATickActsOnlyOnceThePeriodHasPassedOnTheCounter)
{
    start();
    startRun("1000");
    act();
    calls();

    LastPollCount = counterNow();
    const auto last = LastPollCount;
    form->PollTime->Tick();
    EXPECT_THAT(calls(), IsEmpty()) << "the timer only paces";
    // An early tick must leave LastPollCount alone too. If it stored its own time, a timer ticking
    // faster than the period would put the next step off again and again.
    EXPECT_EQ(LastPollCount, last);

    LastPollCount = counterNow() - 2 * CounterFrequency;
    form->PollTime->Tick();
    // One status read and four line changes: a complete step.
    EXPECT_EQ(calls().size(), 5u);
    EXPECT_GE(LastPollCount, last) << "the acting tick's own counter value";

    // A tick that comes exactly a period later acts: a timer that keeps its
    // period must not make every step wait a second period.
    LastPollCount = counterNow() - CounterFrequency;
    form->PollTime->Tick();
    EXPECT_EQ(calls().size(), 5u) << "a tick 1000 ms after the last step";
}

TEST_F(BurninTest, ClosingTheWindowMidRunLogsNothingAndLeavesThePortsOpen)
{
    start();
    startRun();
    actTimes(3);
    calls();
    const auto lines = log();

    form->Close();
    // Closing the window does not take the way of the Stop button: no port is closed and no stop
    // line is logged.
    EXPECT_THAT(calls(), IsEmpty());
    EXPECT_EQ(log(), lines);
    EXPECT_TRUE(bench->isOpen(Uart::C) && bench->isOpen(Uart::D));
}

// The run on the window's own timer, as the program runs it: with relays
// that take 20 ms to switch, a period of 30 ms is always long enough.
TEST_F(BurninTest, TheTimerRunsTheBurninAndNeverTestsBeforeThePeriod)
{
    simulator::Config config;
    config.faults.relaySlow = {true, true};
    start(config);
    // The bench stamps a read when it comes in, a moment after the program
    // read its counter to judge the period; a tick held up between the two
    // (a busy machine) makes the next gap between stamps look short by as
    // much. So each read is dated by the counter value it was judged by.
    std::map<simulator::Clock::time_point, std::int64_t> judgedAt;
    // The clock is replaced before the run starts, so every read in the call log has an entry in
    // judgedAt; at() below throws for a stamp without one.
    bench->setClock([&judgedAt] {
        const auto now = simulator::Clock::now();
        judgedAt[now] = LastPollCount;
        return now;
    });
    startRun("30");

    (void)::testsupport::waitUntil([] { return CtPass >= 10; }, 20s);
    // Stopped before the counts are checked, so that no further tick changes them or adds reads.
    form->StartStopButton->Click();
    EXPECT_GE(CtPass, 10);
    EXPECT_EQ(CtFail, 0);
    EXPECT_EQ(CtError, 0);

    std::vector<std::int64_t> reads;
    // An acting tick reads the status exactly once, so the status calls alone mark when each step
    // was tested.
    for (const simulator::Call& call : bench->callLog()) {
        if (call.kind == simulator::Call::Kind::ModemStatus)
            reads.push_back(judgedAt.at(call.time));
    }
    ASSERT_GE(reads.size(), 10u);
    // 29.5 ms is 30 in the program's whole milliseconds.
    for (std::size_t i = 1; i < reads.size(); ++i) {
        // Multiplying before dividing keeps the fraction of a millisecond. At 10,000,000 counts
        // per second, 300,000 counts give 30,000,000 ns, which is 30 ms.
        const std::chrono::nanoseconds gap{(reads[i] - reads[i - 1]) * 1'000'000'000 /
                                           CounterFrequency};
        // The program rounds halves to the even number, so exactly 29.5 ms already counts as 30
        // and anything shorter as 29 at most.
        EXPECT_GE(gap, 29500us) << "read " << i << " came early";
    }
}

// Helpers --------------------------------------------------------------------

TEST(BurninHelpers, ThePatternAndItsExpectedInputs)
{
    // PatternBits takes the step from the global PatternStep and returns DTR in bit 0 and RTS in
    // bit 1. Step 2 gives 2, which ExpectedStatus turns into 0xC0 and StatusNames into "DCD RI".
    for (int s = 0; s < 8; ++s) {
        PatternStep = s;
        const unsigned bits = PatternBits();
        EXPECT_EQ((bits & 1) != 0, Steps[s].dtr) << "step " << s;
        EXPECT_EQ((bits & 2) != 0, Steps[s].rts) << "step " << s;
        EXPECT_EQ(ExpectedStatus(bits), Steps[s].expected) << "step " << s;
        EXPECT_EQ(StatusNames(ExpectedStatus(bits)), Steps[s].names) << "step " << s;
    }
    // There is no fixture here to put the global step back, so the test does it itself for those
    // that run after it.
    ResetUnitState();
}

TEST(BurninHelpers, StatusNamesNameTheInputLinesInTheirOrder)
{
    struct Case {
        DWORD status;
        const char* names;
    };
    // Only bits 0x10 to 0x80 have names; anything below or above them is ignored, so 0xFFFFFF20 is
    // just DSR. The names come in a fixed order that does not follow the bit values: RI is 0x40,
    // yet it stands last, after CTS at 0x10.
    for (const Case& k : {Case{0x00, ""}, Case{0xF0, "DCD DSR CTS RI"}, Case{0x50, "CTS RI"},
                          Case{0x80, "DCD"}, Case{0x0F, ""}, Case{0xFFFFFF20, "DSR"}})
        EXPECT_EQ(StatusNames(k.status), k.names) << std::hex << k.status;
}

TEST(BurninHelpers, TheTimeStampPadsWithBlanks)
{
    // The third number is the day of the week and is not printed; the fourth is the day. The 999
    // milliseconds are dropped, not rounded up into the next second.
    EXPECT_EQ(FormatTimeStamp({2024, 11, 6, 23, 14, 35, 59, 999}), "2024:11:23::14:35:59");
    EXPECT_EQ(FormatTimeStamp({2024, 3, 4, 7, 9, 5, 1, 0}), "2024: 3: 7::9: 5: 1");
    EXPECT_EQ(FormatTimeStamp({2025, 1, 3, 1, 0, 0, 0, 0}), "2025: 1: 1::0: 0: 0");
}

TEST(BurninHelpers, ElapsedMillisecondsRoundHalvesToEvenAndHoldAtTheTop)
{
    constexpr std::int64_t ns = 1'000'000'000;
    struct Case {
        std::int64_t counts;
        std::int64_t frequency;
        DWORD milliseconds;
    };
    // 16.5 ms goes down to 16 and 17.5 ms up to 18, at either frequency. Results too large for 32
    // bits stay at 4294967295 and do not wrap to a short time. The largest count would overflow 64
    // bits if it were simply multiplied by 1000, and a frequency of zero gives the top value
    // instead of a division by zero.
    for (const Case& k :
         {Case{16'999'999, ns, 17}, Case{16'500'000, ns, 16}, Case{17'500'000, ns, 18},
          Case{16'400'000, ns, 16}, Case{0, ns, 0}, Case{33, 2000, 16}, Case{35, 2000, 18},
          Case{ns, ns, 1000}, Case{4'294'967'295'000'000, ns, 4294967295u},
          Case{4'294'967'296'000'000, ns, 4294967295u},
          Case{std::numeric_limits<std::int64_t>::max(), ns, 4294967295u}, Case{5, 0, 4294967295u}})
        EXPECT_EQ(ElapsedMilliseconds(k.counts, k.frequency), k.milliseconds)
            << k.counts << " counts at " << k.frequency << " per second";
}

} // namespace
