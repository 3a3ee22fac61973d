// The test sequencer and the relay and input test, run through the window on
// the simulated bench from Go to the overall verdict.
#include "board_test_fixture.h"

#include <gmock/gmock.h>

using namespace boardtest;
using boardtest::testsupport::MainWindowTest;
using forms::IDCANCEL;
using forms::IDOK;
using forms::testhooks::MessageBoxCall;
using testing::Contains;
using testing::ElementsAre;
using testing::Not;

namespace {

// Each pass opens its part of the log with one of these lines, so they serve both as expected text
// and as the marks between which a pass's mismatches are counted.
const std::string FirstHeader = "Testing relays and inputs, 1100...";
const std::string SecondHeader = "Testing relays and inputs, 1010...";

class SequencerTest : public MainWindowTest {
protected:
    std::vector<std::string> firstPass() const { return logBetween(FirstHeader, SecondHeader); }
    // Both verdict lines begin with "II/RO", so the second pass's part of the log ends there
    // whether the test passed or failed.
    std::vector<std::string> secondPass() const { return logBetween(SecondHeader, "II/RO"); }
};

TEST(BinStr, GivesAtLeastTheDigitsAskedForAndNeverDropsOne)
{
    struct Case {
        DWORD value, minDigits;
        const char* text;
    };
    // The cases pin the edges: 3 is padded to 0011, 5 asked for in two digits still gives all of
    // 101, zero with no minimum still gives one digit, and a value with the top bit set gives all
    // 32.
    for (const Case& c : {Case{12, 4, "1100"}, Case{3, 4, "0011"}, Case{0, 4, "0000"},
                          Case{0, 0, "0"}, Case{5, 2, "101"}, Case{0x1F, 4, "11111"},
                          Case{0x80000000u, 1, "10000000000000000000000000000000"}})
        EXPECT_EQ(BinStr(c.value, c.minDigits), c.text);
}

TEST_F(SequencerTest, AGoodBoardPassesTheRelayAndInputTest)
{
    // A board's relays take some milliseconds to switch, most of the 5 ms
    // that each comparison waits for them: a wait shorter by a millisecond
    // reads the inputs before the contacts have moved.
    simulator::Config config;
    config.relayOperateTime = std::chrono::microseconds(4500);
    // Cancelling the serial sections keeps the run to the relay part. Each cancelled one counts
    // against the board, so the log ends in "Overall: FAIL" even after a relay verdict of pass;
    // the flags checked below show that the relay part itself was good.
    answerPrompts(cancelSerialSections);
    go(config);
    runToEnd();
    EXPECT_THAT(log(), ElementsAre(FirstHeader, SecondHeader, "II/RO Test: pass",
                                   "232 test cancelled by user.", "422 test cancelled by user.",
                                   "485 test cancelled by user.", "Overall: FAIL"));
    EXPECT_FALSE(IiroFail1 || IiroFail2);
    // A finished run rests at step 25 with StepBusy clear, ready for another Go.
    EXPECT_EQ(TestStep, 25);
    EXPECT_FALSE(StepBusy);
    const auto& calls = forms::testhooks::MessageBoxCalls();
    EXPECT_EQ(calls[0].text, "Please connect inputs 0 and 1 through relay 0 to power, and "
                             "inputs 2 and 3 through relay 1 to power.");
    EXPECT_EQ(calls[1].text, "Please connect inputs 0 and 2 through relay 0 to power, and "
                             "inputs 1 and 3 through relay 1 to power.");
    // 0x21 is MB_OKCANCEL (0x01) with MB_ICONQUESTION (0x20): the box must offer Cancel, since
    // that is how the operator skips a section.
    EXPECT_EQ(calls[0].type, 0x21u);
}

TEST_F(SequencerTest, OnePassIterationDrivesBothRelaysThenOneStrobeThenReads)
{
    answerPrompts();
    go();
    form->ReadTime->Tick(); // the first prompt
    // Calls made before the pass are dropped, so that index 0 below is the first call of the first
    // iteration.
    bench->clearCallLog();
    form->ReadTime->Tick(); // the first pass
    const auto calls = bench->describedCalls();
    // The range below takes ten calls from the front; with fewer than ten it would run past the
    // end of the vector, so the test has to stop here.
    ASSERT_GE(calls.size(), 10u);
    // Two iterations of five calls each. UART C's lines choose the relays, UART D's RTS going off
    // and on again is the strobe that latches the choice, and the status is read only after that.
    // A read before the strobe would see the previous setting.
    EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 10),
                ElementsAre("C SETDTR", "C SETRTS", "D CLRRTS", "D SETRTS", "D status", "C CLRDTR",
                            "C SETRTS", "D CLRRTS", "D SETRTS", "D status"));
    // The pass has 32 iterations and a closing one that switches both relays off, each making five
    // calls: 165 in all, within a single tick.
    EXPECT_EQ(calls.size(), 33u * 5u);
    EXPECT_EQ(boardio::PendingRelays, 0u);
    EXPECT_EQ(boardio::LatchedRelays, 0u) << "a pass ends with both relays latched off";
    EXPECT_FALSE(bench->relayEnergised(0) || bench->relayEnergised(1));
}

TEST_F(SequencerTest, InputsThatNeverComeOnFailEveryIterationWithARelayOn)
{
    simulator::Config config;
    config.faults.inputOff = {true, true, true, true};
    answerPrompts(cancelSerialSections);
    go(config);
    runToEnd();
    const auto pass = firstPass();
    // The four relay settings come up eight times each in the 32 iterations. With both relays off
    // the expected value is 0000, which dead inputs also give, so only the other three settings
    // fail: 3 * 8 = 24.
    EXPECT_EQ(countStartingWith(pass, "Mismatch: "), 24);
    EXPECT_THAT(pass, Contains("Mismatch: Expected 0011, got 0000."));
    EXPECT_THAT(pass, Contains("Mismatch: Expected 1111, got 0000."));
    EXPECT_TRUE(IiroFail1);
    EXPECT_THAT(log(), Contains("II/RO Test: FAIL"));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

TEST_F(SequencerTest, TheFirstCablingLeftInPlaceFailsWhereExactlyOneRelayIsOn)
{
    answerPrompts([this](const MessageBoxCall& call) {
        if (call.caption == "0101 II/RO Cables")
            bench->setFollow(false); // the operator says OK but does not re-cable
        return cancelSerialSections(call);
    });
    go();
    runToEnd();
    EXPECT_EQ(countStartingWith(firstPass(), "Mismatch: "), 0);
    const auto pass = secondPass();
    // With relay 0 alone the second pass expects inputs 0 and 2 (0101) but the old cabling gives 0
    // and 1 (0011); relay 1 alone goes wrong the same way. Both relays on give 1111 and both off
    // 0000 under either cabling, so 2 * 8 = 16 iterations fail.
    EXPECT_EQ(countStartingWith(pass, "Mismatch: "), 16);
    EXPECT_THAT(pass, Contains("Mismatch: Expected 0101, got 0011."));
    EXPECT_THAT(pass, Contains("Mismatch: Expected 1010, got 1100."));
    EXPECT_THAT(pass, Not(Contains(testing::HasSubstr("Expected 1111"))));
    EXPECT_FALSE(IiroFail1);
    EXPECT_TRUE(IiroFail2);
}

TEST_F(SequencerTest, AWrongFirstCablingFailsTheTestThoughTheSecondPassPasses)
{
    simulator::Config config;
    config.fixture = simulator::Fixture::Cabling0101; // left from the board before
    answerPrompts([this](const MessageBoxCall& call) {
        // The operator says OK at the first prompt without re-cabling, and
        // cables as asked at the second.
        bench->setFollow(call.caption != "0011 II/RO Cables");
        return cancelSerialSections(call);
    });
    go(config);
    runToEnd();
    EXPECT_EQ(countStartingWith(firstPass(), "Mismatch: "), 16);
    EXPECT_EQ(countStartingWith(secondPass(), "Mismatch: "), 0);
    // Each pass keeps its own flag, and the verdict needs both of them clear. A second pass
    // without a mismatch must not wipe out the first one's failure.
    EXPECT_TRUE(IiroFail1);
    EXPECT_FALSE(IiroFail2);
    EXPECT_THAT(log(), Contains("II/RO Test: FAIL"));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

struct BoardFault {
    const char* name;
    // Applied to the configuration before the bench starts, so the fault is there from the first
    // reading.
    std::function<void(simulator::Faults&)> fault;
    int firstPassMismatches; // -1: depends on the relay's timing
    // One whole log line that must be among the mismatches; it shows which inputs the fault
    // changed.
    const char* example;
};

using ::testsupport::operator<<;

class BoardFaults : public SequencerTest, public testing::WithParamInterface<BoardFault> {};

TEST_P(BoardFaults, NeverPassTheRelayAndInputTest)
{
    simulator::Config config;
    GetParam().fault(config.faults);
    answerPrompts(cancelSerialSections);
    go(config);
    runToEnd();
    const auto pass = firstPass();
    const int mismatches = countStartingWith(pass, "Mismatch: ");
    // A steady fault gives an exact count. With a slow relay, how many later readings also go
    // wrong depends on when the contacts move, so only a lower limit can be checked.
    if (GetParam().firstPassMismatches >= 0) {
        EXPECT_EQ(mismatches, GetParam().firstPassMismatches);
    } else {
        // At least the reading right after each switch of relay 1, on and
        // off, four times each.
        EXPECT_GE(mismatches, 8);
    }
    EXPECT_THAT(pass, Contains(GetParam().example));
    EXPECT_THAT(log(), Contains("II/RO Test: FAIL"));
    EXPECT_THAT(log(), Not(Contains("II/RO Test: pass")));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

// The counts follow from the first cabling. Input 2 is reached through relay 1, which is on in 16
// of the 32 iterations. A stuck relay 0 stays off and spoils the 16 that want it on. A dead enable
// spoils all 24 with a relay on, and so does a failing status read, because it is compared as
// 0000.
INSTANTIATE_TEST_SUITE_P(
    Sequencer, BoardFaults,
    testing::Values(BoardFault{"input 2 stuck off", [](auto& f) { f.inputOff[2] = true; }, 16,
                               "Mismatch: Expected 1100, got 1000."},
                    // Every setting with relay 0 off, the closing one too.
                    BoardFault{"input 0 stuck on", [](auto& f) { f.inputOn[0] = true; }, 17,
                               "Mismatch: Expected 0000, got 0001."},
                    BoardFault{"relay 0 stuck", [](auto& f) { f.relayStuck[0] = true; }, 16,
                               "Mismatch: Expected 1111, got 1100."},
                    BoardFault{"relay enable dead", [](auto& f) { f.enableDead = true; }, 24,
                               "Mismatch: Expected 1100, got 0000."},
                    BoardFault{"status reads fail", [](auto& f) { f.statusError = 31; }, 24,
                               "Mismatch: Expected 0011, got 0000."},
                    BoardFault{"relay 1 slow", [](auto& f) { f.relaySlow[1] = true; }, -1,
                               "Mismatch: Expected 1100, got 0000."}),
    ::testsupport::NameOfCase{});

TEST_F(SequencerTest, CancelAtTheFirstPromptSkipsBothPassesAndTheVerdict)
{
    answerPrompts([](const MessageBoxCall&) { return IDCANCEL; });
    go();
    form->ReadTime->Tick();
    EXPECT_THAT(log(), ElementsAre("II/RO test cancelled by user."));
    // Cancel jumps from the prompt straight to step 4, past both passes and the verdict. The ports
    // are still open here because closing them is the work of the next tick.
    EXPECT_EQ(TestStep, 4);
    EXPECT_TRUE(bench->isOpen(simulator::Uart::D));
    form->ReadTime->Tick(); // closes the raw handles
    for (int uart = 0; uart < 4; ++uart) {
        EXPECT_FALSE(bench->isOpen(static_cast<simulator::Uart>(uart)));
        EXPECT_EQ(boardio::PortHandles[uart], win::INVALID_HANDLE_VALUE);
    }
    answerPrompts(); // the serial sections go ahead, and pass
    runToEnd();
    EXPECT_THAT(promptCaptions(), ElementsAre("0011 II/RO Cables", "RS-232 Cables", "RS-422 Cables",
                                              "RS-485 Cables"));
    EXPECT_THAT(log(), ElementsAre("II/RO test cancelled by user.", "232 Test: pass",
                                   "422 Test: pass", "485 Test: pass", "Overall: pass"))
        << "a cancelled relay and input section is no failure";
}

TEST_F(SequencerTest, AMismatchThenACancelAtTheSecondPromptEndsInFail)
{
    simulator::Config config;
    config.faults.inputOff[3] = true;
    answerPrompts([](const MessageBoxCall& call) {
        return call.caption == "0101 II/RO Cables" ? IDCANCEL : cancelSerialSections(call);
    });
    go(config);
    runToEnd();
    EXPECT_THAT(log(), Contains("II/RO test cancelled by user."));
    EXPECT_THAT(log(), Not(Contains(SecondHeader)));
    // The match is case-sensitive: the verdict lines say "II/RO Test", the cancel line "II/RO
    // test", so the cancel line expected above does not trip this check.
    EXPECT_THAT(log(), Not(Contains(testing::StartsWith("II/RO Test"))));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

TEST_F(SequencerTest, TicksDuringAPromptChangeNothingAndGoThereStartsTheRunAgain)
{
    int ticksDuringPrompt = 0;
    answerPrompts([&](const MessageBoxCall& call) {
        // The counter also limits this block to the first time the prompt appears, so the ticks
        // and the Go happen once.
        if (call.caption == "0101 II/RO Cables" && ticksDuringPrompt == 0) {
            const auto before = log();
            for (; ticksDuringPrompt < 5; ++ticksDuringPrompt)
                form->ReadTime->Tick();
            EXPECT_EQ(TestStep, 1);
            EXPECT_EQ(log(), before);
            // The operator presses Go while the box is open.
            form->GoButton->Click();
            // Go resets the step and the flags at once, while the step that opened the box is
            // still waiting for its answer.
            EXPECT_EQ(TestStep, -1);
            EXPECT_FALSE(IiroFail1);
        }
        return IDOK;
    });
    simulator::Config config;
    config.faults.inputOff[1] = true;
    go(config);
    form->ReadTime->Tick(); // first prompt
    form->ReadTime->Tick(); // first pass: fails
    ASSERT_TRUE(IiroFail1);
    // The box answers OK after Go has set the step to -1. Had the interrupted step then moved on
    // as usual, the new run would have begun at the second pass.
    form->ReadTime->Tick(); // second prompt, with ticks and Go inside
    EXPECT_EQ(ticksDuringPrompt, 5);
    EXPECT_EQ(TestStep, -1) << "the step left Go's restart in place";
    EXPECT_FALSE(OverallFail || IiroFail1) << "Go cleared the flags";
    form->ReadTime->Tick();
    EXPECT_EQ(forms::testhooks::MessageBoxCalls().back().caption, "0011 II/RO Cables");
    EXPECT_EQ(TestStep, 0);
}

TEST_F(SequencerTest, ASecondRunStartsWithCleanFlags)
{
    simulator::Config config;
    config.faults.inputOff[0] = true;
    answerPrompts();
    go(config);
    runToEnd();
    ASSERT_EQ(log().back(), "Overall: FAIL");

    bench->setFaults({});
    bench->setFixture(simulator::Fixture::None);
    form->GoButton->Click();
    runToEnd();
    const auto lines = log();
    // The log keeps the first run's lines, so only the last five are compared.
    EXPECT_THAT(std::vector(lines.end() - 5, lines.end()),
                ElementsAre("II/RO Test: pass", "232 Test: pass", "422 Test: pass",
                            "485 Test: pass", "Overall: pass"));
    EXPECT_EQ(TestStep, 25);
}

TEST_F(SequencerTest, AStepThatFailsUnexpectedlyEndsTheRunInsteadOfHanging)
{
    answerPrompts([](const MessageBoxCall&) -> int { throw std::bad_alloc(); });
    go();
    form->ReadTime->Tick();
    // The exception leaves the step halfway. The timer must stop, StepBusy must be cleared all the
    // same, and the run must still get a verdict, with one error box to tell the operator.
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_FALSE(StepBusy);
    EXPECT_THAT(log(), ElementsAre("Overall: FAIL"));
    EXPECT_EQ(forms::testhooks::ErrorBoxes().size(), 1u);
}

} // namespace
