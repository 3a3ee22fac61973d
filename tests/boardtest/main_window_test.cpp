// The main window of PellixTest: the port list, Go and its failures.
#include "board_test_fixture.h"
#include "operator_input.h"

#include <gmock/gmock.h>

using namespace boardtest;
using boardtest::testsupport::MainWindowTest;
using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using Uart = simulator::Uart;

// Checks the port scan made at start and what Go does with the selected ports: open all four,
// switch the relay enable on and start the timer, or report the failure and close whatever was
// opened. Each test calls start() itself, because the bench's ports and faults must be set before
// the scan; faults changed later meet only Go. Results are read from the log, the error boxes, the
// bench's call log, boardio::PortHandles and ReadTime.
TEST_F(MainWindowTest, OffersThePortsFoundToEveryUartAndSelectsThemInTurn)
{
    const struct {
        std::array<unsigned, 4> ports;
        std::vector<std::string> offered;
    } cases[] = {
        {{1, 3, 4, 7}, {"COM1", "COM3", "COM4", "COM7"}},
        // The first and the last of the names tried.
        {{1, 2, 254, 255}, {"COM1", "COM2", "COM254", "COM255"}},
        // A port beyond them is never offered.
        {{2, 3, 255, 256}, {"COM2", "COM3", "COM255"}},
    };
    for (const auto& k : cases) {
        simulator::Config config;
        config.ports = k.ports;
        // Each case replaces the bench and the window, so form and bench must be read after this
        // call, not kept from the case before.
        start(config);
        EXPECT_EQ(form->Caption(), "PellixTest");
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(items(form->PortRadios[i]), k.offered) << "UART " << i;
            // UART i selects entry i while there is one. The third case offers three ports, so
            // UARTs 0 to 2 select 0, 1 and 2, and UART 3 is left at -1.
            EXPECT_EQ(form->PortRadios[i]->ItemIndex(), i < int(k.offered.size()) ? i : -1)
                << "UART " << i;
            EXPECT_FALSE(bench->isOpen(static_cast<Uart>(i))) << "the scan closes what it opened";
        }
    }
}

TEST_F(MainWindowTest, APortHeldElsewhereIsListedAndFailsAtGo)
{
    simulator::Config config;
    config.faults.held[1] = true;
    start(config);
    EXPECT_THAT(items(form->ComRadiosA), ElementsAre("COM1", "COM2", "COM3", "COM4"));

    form->GoButton->Click();
    EXPECT_THAT(log(), ElementsAre("Error 5 opening UART B."));
    EXPECT_FALSE(form->ReadTime->Enabled());
    // Covers A, C and D as well: one port that fails must not leave the others open or their
    // handles set.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(boardio::PortHandles[i], win::INVALID_HANDLE_VALUE);
        EXPECT_FALSE(bench->isOpen(static_cast<Uart>(i)));
    }
}

TEST_F(MainWindowTest, TheSamePortForTwoUartsFailsForTheSecondOnly)
{
    start();
    // Entry 0 is COM1, which UART A has selected too.
    form->ComRadiosB->SetItemIndex(0);
    // Drops the calls made by the scan, so that the list below holds those of Go alone.
    bench->clearCallLog();
    form->GoButton->Click();
    EXPECT_THAT(log(), ElementsAre("Error 5 opening UART B."));
    // The bench names the port by the UART behind it, so UART B's attempt on COM1 shows as "A open
    // error 5". C and D are still tried after that failure, and only the three that opened are
    // closed.
    EXPECT_THAT(bench->describedCalls(), ElementsAre("A open", "A open error 5", "C open", "D open",
                                                     "A close", "C close", "D close"))
        << "the relay enable is not touched";
    EXPECT_FALSE(form->ReadTime->Enabled());
}

TEST_F(MainWindowTest, EveryFailedUartIsLoggedInOrderWithItsCode)
{
    start();
    // Changed after start(), so the scan still found four ports and every group has a selection. A
    // held port gives error 5 and a missing one error 2; A's failure does not keep C from being
    // tried.
    bench->changeFaults([](simulator::Faults& f) {
        f.held[0] = true;
        f.missing[2] = true; // unplugged after the scan
    });
    form->GoButton->Click();
    EXPECT_THAT(log(), ElementsAre("Error 5 opening UART A.", "Error 2 opening UART C."));
}

using ::testsupport::operator<<;

// One shortage of ports: missing is indexed by UART, ports is the list each group must then offer,
// and groupsSelected is how many groups, counted from UART A, get a selection.
struct TooFewPorts {
    const char* name;
    std::array<bool, 4> missing;
    std::vector<std::string> ports;
    int groupsSelected;
};

class GoWithAGroupWithoutAPort : public MainWindowTest,
                                 public testing::WithParamInterface<TooFewPorts> {};

TEST_P(GoWithAGroupWithoutAPort, ShowsTheListIndexErrorAndLeavesNothingOpen)
{
    const TooFewPorts& c = GetParam();
    simulator::Config config;
    config.faults.missing = c.missing;
    start(config);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items(form->PortRadios[i]), c.ports);
        EXPECT_EQ(form->PortRadios[i]->ItemIndex(), i < c.groupsSelected ? i : -1);
    }

    form->GoButton->Click();
    // An assertion, because the lines below index the first box. The failure comes as an error box
    // and not as a log line, since the missing selection, -1, is used as a list index.
    ASSERT_EQ(forms::testhooks::ErrorBoxes().size(), 1u);
    EXPECT_EQ(forms::testhooks::ErrorBoxes()[0].caption, "PellixTest");
    EXPECT_EQ(forms::testhooks::ErrorBoxes()[0].text, "List index out of bounds (-1).");
    EXPECT_THAT(log(), IsEmpty());
    EXPECT_FALSE(form->ReadTime->Enabled());
    // With two ports, UARTs A and B have valid selections, so this also shows that nothing stays
    // open for them when C has none.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(boardio::PortHandles[i], win::INVALID_HANDLE_VALUE);
        EXPECT_FALSE(bench->isOpen(static_cast<Uart>(i)));
    }

    // A second Go meets the same group and closes nothing twice.
    form->GoButton->Click();
    // The boxes add up over both clicks, one for each Go.
    EXPECT_EQ(forms::testhooks::ErrorBoxes().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, GoWithAGroupWithoutAPort,
    testing::Values(TooFewPorts{"two ports", {false, false, true, true}, {"COM1", "COM2"}, 2},
                    TooFewPorts{"no port", {true, true, true, true}, {}, 0}),
    ::testsupport::NameOfCase{});

TEST_F(MainWindowTest, GoOpensAllFourSwitchesTheRelayEnableOnAndStartsTheSequencer)
{
    start();
    // Values as a run broken off midway could leave them; Go must reset all of them, or the new
    // run would start with old failures and old bytes.
    TestStep = 17;
    OverallFail = IiroFail1 = IiroFail2 = Rs232Fail = Rs422Fail = Rs485Fail = true;
    RxBuffers[2] = "left over";
    bench->clearCallLog();

    form->GoButton->Click();
    // The relay enable is DTR on UART D, so it can only be switched once D is open, and it comes
    // after all four opens.
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("A open", "B open", "C open", "D open", "D SETDTR"));
    // The step before the first; the timer's ticks move the run on from here.
    EXPECT_EQ(TestStep, -1);
    EXPECT_FALSE(OverallFail || IiroFail1 || IiroFail2 || Rs232Fail || Rs422Fail || Rs485Fail);
    EXPECT_TRUE(RxBuffers[2].empty());
    EXPECT_TRUE(form->ReadTime->Enabled());
    EXPECT_EQ(form->ReadTime->Interval(), 100u);
    EXPECT_THAT(log(), IsEmpty());
}

TEST_F(MainWindowTest, GoAgainReopensThePortsAndKeepsTheLog)
{
    start();
    form->GoButton->Click();
    form->Log("Overall: pass");
    // A copy of the handles, taken before the second Go replaces them.
    const auto first = boardio::PortHandles;
    bench->clearCallLog();

    form->GoButton->Click();
    // All four are closed before any is opened, as a port that is still open would refuse the
    // second open with error 5.
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("A close", "B close", "C close", "D close", "A open", "B open",
                            "C open", "D open", "D SETDTR"));
    EXPECT_NE(boardio::PortHandles, first);
    EXPECT_THAT(log(), ElementsAre("Overall: pass"));
}

TEST_F(MainWindowTest, TheMainWindowIsTheDefaultButtonsAndStaysUsable)
{
    start();
    EXPECT_TRUE(form->GoButton->Default());
    EXPECT_EQ(form->DebugButton->Caption(), "Debug");
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_EQ(forms::Application().MainForm(), form);
}

TEST_F(MainWindowTest, TabFollowsTheLayoutAndReturnStartsARunOnlyFromThePortGroups)
{
    start();
    ::testsupport::showActive(form->widget());
    QWidget* firstPort = form->ComRadiosA->widget()->findChildren<QWidget*>().at(0);
    EXPECT_THAT(::testsupport::tabChain(firstPort),
                ElementsAre("ComRadiosA", "ComRadiosB", "ComRadiosC", "ComRadiosD", "GoButton",
                            "DebugButton", "LogMemo"));

    form->LogMemo->Lines.Add("Overall: FAIL");
    form->LogMemo->widget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->LogMemo->widget(), Qt::Key_Return);
    // An enabled timer is the sign of a started run, so it must still be off after each key press
    // that is not meant for Go.
    EXPECT_FALSE(form->ReadTime->Enabled()) << "Return in the log";

    form->DebugButton->widget()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(form->DebugButton->widget(), Qt::Key_Return);
    ASSERT_NE(DebugForm, nullptr);
    EXPECT_TRUE(DebugForm->widget()->isVisible()) << "Return on Debug opens the debug window";
    EXPECT_FALSE(form->ReadTime->Enabled()) << "and starts no run";
    EXPECT_EQ(boardio::PortHandles[0], win::INVALID_HANDLE_VALUE);

    // Comes last because this Return does start a run, after which the checks for a stopped timer
    // could not hold.
    firstPort->setFocus(Qt::TabFocusReason);
    QTest::keyClick(firstPort, Qt::Key_Return);
    EXPECT_TRUE(form->ReadTime->Enabled()) << "Go is the default button for the port groups";
}

} // namespace
