// Whole board test runs on the simulated bench, through the window and on its
// own timer: the serial loopback sections after the relay and input test.
#include "board_test_fixture.h"

#include <gmock/gmock.h>

using namespace boardtest;
using boardtest::testsupport::GoodRun;
using boardtest::testsupport::MainWindowTest;
using forms::IDCANCEL;
using forms::IDOK;
using forms::testhooks::MessageBoxCall;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

class LoopbackTest : public MainWindowTest {
protected:
    void runBoardTest(simulator::Config config = {})
    {
        start(config);
        form->GoButton->Click();
        runToEnd();
    }

    // The log lines of one section, from the line after the previous
    // section's verdict (or cancel) to its own verdict.
    std::vector<std::string> section(const std::string& name) const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log()) {
            if (line.starts_with("II/RO") || line.find(" Test: ") != std::string::npos ||
                line.find("cancelled by user") != std::string::npos) {
                if (line.starts_with(name))
                    break;
                lines.clear();
                continue;
            }
            lines.push_back(line);
        }
        return lines;
    }
};

TEST(Patterns, EachUartSendsARotationOfTheSevenBitValues)
{
    for (const char start : {'A', 'B', 'C', 'D'}) {
        const std::string pattern = MakePattern(start);
        ASSERT_EQ(pattern.size(), 128u);
        for (std::size_t i = 0; i < pattern.size(); ++i)
            EXPECT_EQ(static_cast<unsigned char>(pattern[i]), (start + i) & 0x7F) << start << i;
    }
    EXPECT_EQ(MakePattern('A')[0x3E], '\x7F');
    EXPECT_EQ(MakePattern('A')[0x3F], '\0') << "the patterns hold the zero byte";
}

TEST(Patterns, HexDumpGivesTwoDigitsAndABlankPerByte)
{
    EXPECT_EQ(HexDump(""), "");
    EXPECT_EQ(HexDump("\x41\x0A"), "41 0A ");
    EXPECT_EQ(HexDump(std::string("\x00\xFF\x7F", 3)), "00 FF 7F ");
    EXPECT_EQ(HexDigit(0x0A), 'A');
    EXPECT_EQ(HexDigit(0xF3), '3') << "only the low four bits";
}

TEST_F(LoopbackTest, AGoodBoardPassesEverySection)
{
    answerPrompts();
    runBoardTest();
    EXPECT_EQ(log(), GoodRun);
    EXPECT_THAT(promptCaptions(), ElementsAre("0011 II/RO Cables", "0101 II/RO Cables",
                                              "RS-232 Cables", "RS-422 Cables", "RS-485 Cables"));
    const auto& calls = forms::testhooks::MessageBoxCalls();
    EXPECT_EQ(calls[3].text, "Please jumper the device for RS-422, and connect the RS-422 "
                             "\"null modem\" cables(A to B and A to C).");
    EXPECT_EQ(TestStep, 25);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(form->Ports[i], nullptr) << "released at the end of the run";
        EXPECT_FALSE(bench->isOpen(static_cast<simulator::Uart>(i)));
    }
    // Both ends at the same wrong speed would pass on any bench; a board's
    // ports are tested at 115200, 7E1.
    for (const simulator::LineTraffic& entry : bench->lineLog())
        EXPECT_EQ(entry.format, "115200 7E1") << entry.bytes.size() << " bytes";
}

// After sending, a section waits 32 ms before the next turn where a receiver
// hears two senders (RS-422: UART A hears B and C; RS-485: all share one
// line), and before it goes on, so that the last bytes are in before they
// are looked at. RS-232 has one sender per receiver: all four go at once.
TEST_F(LoopbackTest, EverySendingStepWaitsAfterItsWrites)
{
    struct Step {
        int testStep;
        std::chrono::steady_clock::time_point start, end;
    };
    std::vector<Step> steps;
    start();
    auto step = form->ReadTime->OnTimer;
    form->ReadTime->OnTimer = [&](forms::TObject* sender) {
        const int testStep = TestStep;
        const auto begin = std::chrono::steady_clock::now();
        step(sender);
        steps.push_back({testStep, begin, std::chrono::steady_clock::now()});
    };
    answerPrompts();
    form->GoButton->Click();
    runToEnd();
    ASSERT_EQ(log(), GoodRun);

    // A pattern's 128 frames of 10 bits at 115200 baud; a write ends with
    // its last stop bit.
    const auto lineTime = std::chrono::microseconds(128 * 10 * 1'000'000 / 115200);
    const auto pause = std::chrono::milliseconds(32);
    constexpr int Rs422Send = 15; // the fourth step of the second section
    constexpr int Rs485Send = 21; // and of the third
    const auto lines = bench->lineLog();
    int sendingSteps = 0;
    for (const Step& s : steps) {
        std::vector<std::chrono::steady_clock::time_point> sends;
        for (const simulator::LineTraffic& entry : lines) {
            if (entry.direction == simulator::LineTraffic::Direction::Sent &&
                entry.time >= s.start && entry.time <= s.end)
                sends.push_back(entry.time);
        }
        if (sends.empty())
            continue;
        ++sendingSteps;
        ASSERT_EQ(sends.size(), 4u) << "step " << s.testStep;
        EXPECT_GE(s.end - sends.back(), lineTime + pause) << "step " << s.testStep;
        if (s.testStep == Rs422Send || s.testStep == Rs485Send) { // one sender at a time
            for (std::size_t i = 1; i < sends.size(); ++i)
                EXPECT_GE(sends[i] - sends[i - 1], lineTime + pause)
                    << "step " << s.testStep << ", turn " << i;
        }
    }
    EXPECT_EQ(sendingSteps, 3);
}

TEST_F(LoopbackTest, UartDLoopedToItselfIsReportedInEverySection)
{
    simulator::Config config;
    config.faults.loopD = true;
    answerPrompts();
    runBoardTest(config);
    const std::string patternD = "Got 128 Bytes: " + HexDump(MakePattern('D'));
    for (const char* name : {"232", "422", "485"}) {
        EXPECT_THAT(section(name),
                    ElementsAre("UART D got spurious data. Looped back to itself?", patternD))
            << name;
    }
    EXPECT_THAT(log(), Contains("485 Test: FAIL"));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

TEST_F(LoopbackTest, AMissingLoopOnUartCShowsItGotNothing)
{
    simulator::Config config;
    config.faults.noLoopC = true;
    answerPrompts();
    runBoardTest(config);
    EXPECT_THAT(section("232"),
                ElementsAre("UART C did not get expected data from UART C.",
                            "Expected 128 Bytes: " + HexDump(MakePattern('C')), "Got 0 Bytes: "));
    EXPECT_THAT(log(), Contains("232 Test: FAIL"));
    EXPECT_THAT(log(), Contains("422 Test: pass"));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

TEST_F(LoopbackTest, NoiseOnOpenIsQuotedWithItsTrailingBlank)
{
    simulator::Config config;
    config.faults.noise[2] = true;
    answerPrompts();
    runBoardTest(config);
    const auto lines = section("232");
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], StartsWith("UART C got spurious data on open: \""));
    EXPECT_THAT(lines[0], testing::EndsWith(" \"."));
}

TEST_F(LoopbackTest, TwoPatternsInTheWrongOrderAreAMismatch)
{
    start();
    const std::string expected = MakePattern('B') + MakePattern('C');
    EXPECT_FALSE(form->CheckReception('A', expected, "B & C", expected));
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(OverallFail);

    EXPECT_TRUE(form->CheckReception('A', MakePattern('C') + MakePattern('B'), "B & C", expected));
    EXPECT_THAT(log(),
                ElementsAre("UART A did not get expected data from UART B & C.",
                            "Expected 256 Bytes: " + HexDump(expected),
                            "Got 256 Bytes: " + HexDump(MakePattern('C') + MakePattern('B'))));
    EXPECT_TRUE(OverallFail);
}

TEST_F(LoopbackTest, APortThatCannotBeOpenedSkipsTheRestOfItsSection)
{
    answerPrompts([this](const MessageBoxCall& call) {
        if (call.caption == "RS-485 Cables") {
            // Another program takes UART B's port.
            bench->changeFaults([](simulator::Faults& f) { f.held[1] = true; });
            bench->clearCallLog();
        }
        return IDOK;
    });
    start();
    form->GoButton->Click();
    runToEnd();
    EXPECT_THAT(section("485"), ElementsAre("Failed to open UART B in 485."));
    EXPECT_THAT(log(), Contains("485 Test: FAIL"));
    EXPECT_EQ(log().back(), "Overall: FAIL");
    std::vector<std::string> portCalls;
    for (const std::string& call : bench->describedCalls())
        if (call.ends_with("open") || call.find("open error") != std::string::npos ||
            call.ends_with("close"))
            portCalls.push_back(call);
    EXPECT_THAT(portCalls, ElementsAre("A open", "B open error 5", "C open", "D open", "A close",
                                       "C close", "D close"))
        << "the other three are opened and closed, and nothing is sent";
    EXPECT_THAT(bench->describedCalls(), Not(Contains(HasSubstr("sent"))));
}

struct SerialCancel {
    const char* name; // the caption of the prompt cancelled
    const char* cancelLine;
    const char* skipped;
    const char* nextCaption; // nullptr: the end of the run
};

class SerialCancels : public LoopbackTest, public testing::WithParamInterface<SerialCancel> {};

TEST_P(SerialCancels, EachSkipsItsSection)
{
    const SerialCancel& c = GetParam();
    answerPrompts(
        [&](const MessageBoxCall& call) { return call.caption == c.name ? IDCANCEL : IDOK; });
    runBoardTest();
    EXPECT_THAT(log(), Contains(c.cancelLine));
    EXPECT_THAT(log(), Not(Contains(StartsWith(c.skipped))));
    const auto captions = promptCaptions();
    const auto at = std::find(captions.begin(), captions.end(), c.name);
    ASSERT_NE(at, captions.end());
    if (c.nextCaption)
        EXPECT_EQ(*(at + 1), c.nextCaption);
    else
        EXPECT_EQ(at + 1, captions.end());
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

INSTANTIATE_TEST_SUITE_P(
    Loopback, SerialCancels,
    testing::Values(
        SerialCancel{"RS-232 Cables", "232 test cancelled by user.", "232 Test", "RS-422 Cables"},
        SerialCancel{"RS-422 Cables", "422 test cancelled by user.", "422 Test", "RS-485 Cables"},
        SerialCancel{"RS-485 Cables", "485 test cancelled by user.", "485 Test", nullptr}),
    ::testsupport::NameOfCase{});

TEST_F(LoopbackTest, CancellingEveryPromptLogsOnlyTheCancelLines)
{
    answerPrompts([](const MessageBoxCall&) { return IDCANCEL; });
    runBoardTest();
    EXPECT_THAT(log(), ElementsAre("II/RO test cancelled by user.", "232 test cancelled by user.",
                                   "422 test cancelled by user.", "485 test cancelled by user.",
                                   "Overall: FAIL"));
}

TEST_F(LoopbackTest, BytesAfterAVerifyStepAreReportedByTheNextSection)
{
    answerPrompts();
    start();
    form->GoButton->Click();
    ASSERT_TRUE(::testsupport::waitUntil([] { return TestStep == 11; }))
        << "the RS-232 verdict step is next";
    form->ReceiveA("\x41\x42"); // late bytes, as UART A's component hands them over
    runToEnd();
    EXPECT_THAT(section("422"), ElementsAre("UART A got spurious data on open: \"41 42 \"."));
    EXPECT_THAT(log(), Contains("232 Test: pass"));
    EXPECT_THAT(log(), Contains("422 Test: FAIL"));
}

TEST_F(LoopbackTest, GoAfterTheComponentsWereMadeReleasesThemBeforeMakingNewOnes)
{
    // The components of the first run are marked through a member the program
    // leaves alone: a new component may take a freed one's address, but not
    // its mark.
    constexpr char Mark = '\x01';
    answerPrompts([&](const MessageBoxCall& call) {
        // The operator restarts while the RS-232 prompt is open: the
        // components of this run exist, their ports are closed.
        if (call.caption == "RS-232 Cables" && forms::testhooks::MessageBoxCalls().size() == 3) {
            for (auto& port : form->Ports)
                port->Terminator = Mark;
            form->GoButton->Click();
        }
        if (call.caption == "RS-232 Cables" && forms::testhooks::MessageBoxCalls().size() == 6) {
            for (const auto& port : form->Ports)
                EXPECT_NE(port->Terminator, Mark) << "new components for the new run";
        }
        return IDOK;
    });
    start();
    form->GoButton->Click();
    runToEnd();
    EXPECT_THAT(log(), Not(Contains(StartsWith("Failed to open"))));
    EXPECT_EQ(log().back(), "Overall: pass");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(form->Ports[i], nullptr);
}

TEST_F(LoopbackTest, AGoThatCannotOpenItsPortsLeavesTheBytesOfAnOpenToBeReported)
{
    simulator::Config config;
    config.faults.noise[0] = true;
    answerPrompts();
    start(config);
    form->GoButton->Click();
    ASSERT_TRUE(::testsupport::waitUntil([] { return TestStep == 8; }))
        << "the RS-232 ports are open";
    // The tick after the opens comes late, as on a loaded machine, and A's
    // noise arrives before it.
    form->ReadTime->SetEnabled(false);
    ASSERT_TRUE(::testsupport::waitUntil([] { return !RxBuffers[0].empty(); }))
        << "A's noise has arrived";
    form->ReadTime->SetEnabled(true);
    // The components hold the ports: every raw open fails, and the run goes
    // on with what it has received.
    form->GoButton->Click();
    EXPECT_THAT(log(), Contains("Error 5 opening UART A."));
    runToEnd();
    EXPECT_THAT(section("232"), Contains(StartsWith("UART A got spurious data on open: \"")));
    EXPECT_EQ(log().back(), "Overall: FAIL");
}

// The fault campaign: every fault the bench offers, alone and in a few
// pairs, must keep a board from passing; a good board must pass every time.
// Where a fault has a line of its own, the section that must show it.
struct Fault {
    const char* name; // as PELLIX_SIM gives it
    const char* section = nullptr;
    const char* line = nullptr; // a line of that section, or the start of one
};

using ::testsupport::operator<<;

class FaultCampaign : public LoopbackTest, public testing::WithParamInterface<Fault> {};

TEST_P(FaultCampaign, NoFaultEndsInAPass)
{
    std::string error;
    const auto config = simulator::parseConfig(GetParam().name, simulator::Fixture::None, error);
    ASSERT_TRUE(config) << error;
    answerPrompts();
    runBoardTest(*config);
    EXPECT_THAT(log(), Not(Contains("Overall: pass")));
    // Either the run ended in its verdict, or Go refused to start it: an
    // open error for a port held elsewhere, the error box for a UART whose
    // port is not there at all.
    const bool ended = !log().empty() && log().back() == "Overall: FAIL";
    const bool refused = log().empty() ? !forms::testhooks::ErrorBoxes().empty()
                                       : log().front().starts_with("Error ");
    EXPECT_TRUE(ended || refused);
    if (GetParam().section) {
        EXPECT_THAT(section(GetParam().section), Contains(StartsWith(GetParam().line)));
        EXPECT_THAT(log(), Contains(std::string(GetParam().section) + " Test: FAIL"));
        EXPECT_TRUE(ended);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFault, FaultCampaign,
    testing::Values(
        Fault{"fault=input0-off"}, Fault{"fault=input1-off"}, Fault{"fault=input2-off"},
        Fault{"fault=input3-off"}, Fault{"fault=input0-on"}, Fault{"fault=input1-on"},
        Fault{"fault=input2-on"}, Fault{"fault=input3-on"}, Fault{"fault=relay0-stuck"},
        Fault{"fault=relay1-stuck"}, Fault{"fault=relay0-slow"}, Fault{"fault=relay1-slow"},
        Fault{"fault=enable-dead"}, Fault{"fault=status-error=31"}, Fault{"fault=status-error=0"},
        Fault{"fault=txA-dead"},
        Fault{"fault=txB-dead", "232", "UART A did not get expected data from UART B."},
        Fault{"fault=txC-dead"},
        Fault{"fault=rxA-dead", "422", "UART A did not get expected data from UART B & C."},
        Fault{"fault=rxB-dead"}, Fault{"fault=rxC-dead"}, Fault{"fault=loopD"},
        Fault{"fault=noloopC"},
        Fault{"fault=jumper=232", "422", "UART B did not get expected data from UART A."},
        Fault{"fault=jumper=422"}, Fault{"fault=jumper=485"},
        Fault{"fault=noiseA", "232", "UART A got spurious data on open: \""}, Fault{"fault=noiseB"},
        Fault{"fault=noiseC"}, Fault{"fault=noiseD"}, Fault{"fault=corruptA"},
        Fault{"fault=corruptB", "485", "UART B did not get expected data from UART A & C."},
        Fault{"fault=corruptC"}, Fault{"fault=heldA"}, Fault{"fault=heldB"}, Fault{"fault=heldC"},
        Fault{"fault=heldD"}, Fault{"fault=missingA"}, Fault{"fault=missingB"},
        Fault{"fault=missingC"}, Fault{"fault=missingD"}, Fault{"fault=input1-off,txC-dead"},
        Fault{"fault=relay1-slow,noiseB"}, Fault{"fault=corruptA,jumper=485"},
        Fault{"fault=loopD,noloopC"}),
    ::testsupport::NameOfCase{});

// UART D is cabled to nothing in every section, so the board test cannot see
// its data path: these faults pass it. Kept here so that the gap stays known.
class UnseenFault : public LoopbackTest, public testing::WithParamInterface<Fault> {};

TEST_P(UnseenFault, PassesBecauseUartDCarriesNoDataInAnySection)
{
    std::string error;
    const auto config = simulator::parseConfig(GetParam().name, simulator::Fixture::None, error);
    ASSERT_TRUE(config) << error;
    answerPrompts();
    runBoardTest(*config);
    EXPECT_EQ(log(), GoodRun);
}

INSTANTIATE_TEST_SUITE_P(UartDData, UnseenFault,
                         testing::Values(Fault{"fault=txD-dead"}, Fault{"fault=rxD-dead"},
                                         Fault{"fault=corruptD"}),
                         ::testsupport::NameOfCase{});

class GoodBoard : public LoopbackTest, public testing::WithParamInterface<int> {};

TEST_P(GoodBoard, PassesEveryTime)
{
    answerPrompts();
    runBoardTest();
    EXPECT_EQ(log(), GoodRun);
}

INSTANTIATE_TEST_SUITE_P(TwentyRuns, GoodBoard, testing::Range(0, 20));

} // namespace
