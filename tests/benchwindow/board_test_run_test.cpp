// Whole PellixTest runs with the bench window beside them: a technician who
// breaks the board or re-cables it in the window while a cabling prompt
// waits makes the run fail exactly in the section that meets it.
#include "board_test_fixture.h"

#include "benchwindow/bench_window.h"
#include "case_name.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QTest>

#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using boardtest::testsupport::MainWindowTest;
using forms::testhooks::MessageBoxCall;
using testing::Contains;
using testing::ElementsAreArray;
using testing::Not;

namespace {

struct MidRun {
    const char* name;
    const char* prompt;                // what the technician waits for
    std::vector<const char*> controls; // clicked in the window, in turn
    std::vector<const char*> verdicts; // each section's, and the overall one
    const char* shows;                 // a line the log must hold
    const char* never;                 // and one it must not
};

using testsupport::operator<<;

class TechnicianMidRun : public MainWindowTest, public testing::WithParamInterface<MidRun> {
protected:
    void TearDown() override
    {
        window.reset();
        MainWindowTest::TearDown();
    }

    std::vector<std::string> verdicts() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log()) {
            if (line.find(" Test: ") != std::string::npos || line.starts_with("Overall: "))
                lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<benchwindow::BenchWindow> window;
};

TEST_P(TechnicianMidRun, FailsExactlyWhereTheChangeShows)
{
    const MidRun& run = GetParam();
    start();
    window = std::make_unique<benchwindow::BenchWindow>(bench);
    window->show();
    int clicked = 0;
    answerPrompts([&](const MessageBoxCall& call) {
        if (call.caption == run.prompt) {
            for (const char* control : run.controls) {
                auto* button = window->findChild<QAbstractButton*>(control);
                EXPECT_NE(button, nullptr) << control;
                if (button) {
                    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
                    ++clicked;
                }
            }
        }
        return forms::IDOK;
    });
    form->GoButton->Click();
    runToEnd();
    EXPECT_EQ(clicked, static_cast<int>(run.controls.size()));
    EXPECT_THAT(verdicts(), ElementsAreArray(run.verdicts));
    EXPECT_THAT(log(), Contains(run.shows));
    EXPECT_THAT(log(), Not(Contains(run.never)));
}

INSTANTIATE_TEST_SUITE_P(BoardTest, TechnicianMidRun,
                         testing::Values(
                             // The first pass ran on a good board; only the second meets input 2.
                             MidRun{"input2-off ticked at the second relay prompt",
                                    "0101 II/RO Cables",
                                    {"input2-off"},
                                    {"II/RO Test: FAIL", "232 Test: pass", "422 Test: pass",
                                     "485 Test: pass", "Overall: FAIL"},
                                    "Mismatch: Expected 0101, got 0001.",
                                    "Mismatch: Expected 1100, got 1000."},
                             MidRun{"noloopC ticked at the RS-232 prompt",
                                    "RS-232 Cables",
                                    {"noloopC"},
                                    {"II/RO Test: pass", "232 Test: FAIL", "422 Test: pass",
                                     "485 Test: pass", "Overall: FAIL"},
                                    "UART C did not get expected data from UART C.",
                                    "UART C did not get expected data from UART A."},
                             MidRun{"rxB-dead ticked at the RS-422 prompt",
                                    "RS-422 Cables",
                                    {"rxB-dead"},
                                    {"II/RO Test: pass", "232 Test: pass", "422 Test: FAIL",
                                     "485 Test: FAIL", "Overall: FAIL"},
                                    "UART B did not get expected data from UART A.",
                                    "UART C did not get expected data from UART A."},
                             // Follow off: the prompt is answered OK, the cables stay as they are.
                             MidRun{"the RS-232 cables left in place at the RS-422 prompt",
                                    "RS-422 Cables",
                                    {"follow"},
                                    {"II/RO Test: pass", "232 Test: pass", "422 Test: FAIL",
                                     "485 Test: FAIL", "Overall: FAIL"},
                                    // A still reaches B through the null modem, and only B.
                                    "UART C did not get expected data from UART A.",
                                    "UART B did not get expected data from UART A."},
                             MidRun{"RS-422 cabled by hand with follow off",
                                    "RS-422 Cables",
                                    {"follow", "fixture rs422", "jumper 422"},
                                    {"II/RO Test: pass", "232 Test: pass", "422 Test: pass",
                                     "485 Test: FAIL", "Overall: FAIL"},
                                    "485 Test: FAIL",
                                    "422 Test: FAIL"}),
                         testsupport::NameOfCase{});

} // namespace
