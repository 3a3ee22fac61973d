// Go pressed while a cabling prompt is open: the run starts over, and nothing
// of the abandoned run, whatever the operator answers, reaches the new one.
#include "board_test_fixture.h"
#include "case_name.h"

#include <gmock/gmock.h>

using namespace boardtest;
using boardtest::testsupport::MainWindowTest;
using forms::IDCANCEL;
using forms::IDOK;
using forms::testhooks::MessageBoxCall;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::StartsWith;

namespace {

struct Restart {
    const char* prompt; // the prompt that is open when Go is pressed
    int answer;         // what the operator then answers it
};

std::ostream& operator<<(std::ostream& out, const Restart& restart)
{
    return out << restart.prompt << (restart.answer == IDOK ? ", OK" : ", Cancel");
}

class GoDuringAPrompt : public MainWindowTest, public testing::WithParamInterface<Restart> {};

TEST_P(GoDuringAPrompt, AbandonsTheRunAndTheNextRunEarnsItsOwnVerdict)
{
    // Input 1 stuck off fails the first relay and input pass. At the prompt
    // the technician mends it and presses Go, then answers the old prompt.
    std::size_t linesBeforeGo = 0;
    std::size_t promptsBeforeGo = 0;
    answerPrompts([&](const MessageBoxCall& call) {
        if (promptsBeforeGo == 0 && call.caption == GetParam().prompt) {
            promptsBeforeGo = forms::testhooks::MessageBoxCalls().size();
            bench->changeFaults([](simulator::Faults& faults) { faults.inputOff[1] = false; });
            linesBeforeGo = log().size();
            form->GoButton->Click();
            return GetParam().answer;
        }
        return IDOK;
    });
    simulator::Config config;
    config.faults.inputOff[1] = true;
    start(config);
    form->GoButton->Click();
    runToEnd();

    ASSERT_GT(promptsBeforeGo, 0u);
    const auto lines = log();
    EXPECT_THAT(std::vector(lines.begin(), lines.begin() + static_cast<long>(linesBeforeGo)),
                Contains(StartsWith("Mismatch: ")))
        << "the abandoned run had failed";
    EXPECT_THAT(std::vector(lines.begin() + static_cast<long>(linesBeforeGo), lines.end()),
                testing::ElementsAreArray(boardtest::testsupport::GoodRun))
        << "no cancel line, open, send or verdict of the abandoned run";
    const auto& calls = forms::testhooks::MessageBoxCalls();
    std::vector<std::string> after;
    for (std::size_t i = promptsBeforeGo; i < calls.size(); ++i)
        after.push_back(calls[i].caption);
    EXPECT_THAT(after, ElementsAre("0011 II/RO Cables", "0101 II/RO Cables", "RS-232 Cables",
                                   "RS-422 Cables", "RS-485 Cables"));
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, GoDuringAPrompt,
    testing::Values(Restart{"0101 II/RO Cables", IDOK}, Restart{"0101 II/RO Cables", IDCANCEL},
                    Restart{"RS-232 Cables", IDOK}, Restart{"RS-232 Cables", IDCANCEL},
                    Restart{"RS-485 Cables", IDOK}, Restart{"RS-485 Cables", IDCANCEL}),
    [](const testing::TestParamInfo<Restart>& restart) {
        return ::testsupport::caseName(std::string(restart.param.prompt) +
                                       (restart.param.answer == IDOK ? " OK" : " Cancel"));
    });

} // namespace
