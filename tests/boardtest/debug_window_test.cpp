// The debug window: a snapshot of the line state at each press of Debug, and
// the relays switched by hand.
#include "board_test_fixture.h"
#include "operator_input.h"

#include <gmock/gmock.h>

#include <QPointer>

using namespace boardtest;
using boardtest::testsupport::MainWindowTest;
using forms::clBlack;
using forms::clRed;
using testing::ElementsAre;

namespace {

// Drives the debug window through the main window's Debug button and checks what it shows against
// the boardio state. The window copies that state only when Debug is pressed, so a test sets
// InputError, InputBits or LatchedRelays first, then calls pressDebug, then reads looks() and the
// relay buttons. Relay clicks run the other way, from the window into boardio, and the bench's
// call log tells what reached the board. Ports stay closed until a test clicks Go.
class DebugWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        // The base SetUp only installs the prompt script; form stays null until start() has made
        // the windows.
        start();
    }

    void pressDebug() { form->DebugButton->Click(); }

    std::array<forms::TLabel*, 4> squares() const
    {
        // DebugForm is read anew on every call, because closing the window sets it to null and the
        // next Debug makes another one with other labels.
        return {DebugForm->InLabel0, DebugForm->InLabel1, DebugForm->InLabel2, DebugForm->InLabel3};
    }

    // "R" red, "K" black, "-" blank, for the four squares in order.
    std::string looks() const
    {
        std::string text;
        for (const forms::TLabel* square : squares()) {
            // ParentColor is asked first, so a square counts as blank whatever its own Color
            // returns. A colour other than red or black gives '?', which matches no expected
            // string.
            if (square->ParentColor())
                text += '-';
            else
                text += square->Color() == clRed ? 'R' : square->Color() == clBlack ? 'K' : '?';
        }
        return text;
    }
};

TEST_F(DebugWindowTest, IsMadeHiddenAtStartAndNeverBecomesTheMainWindow)
{
    ASSERT_NE(DebugForm, nullptr);
    EXPECT_FALSE(DebugForm->Visible());
    EXPECT_EQ(forms::Application().MainForm(), form);
    EXPECT_EQ(DebugForm->Caption(), "Debug - PellixTest");
    EXPECT_EQ(DebugForm->Label8->Caption(), "Relay 0 (DTR C)");
    EXPECT_EQ(DebugForm->Label6->Caption(), "Input 3 (RI D)");
    EXPECT_TRUE(DebugForm->RelayButton0->Down()) << "down as designed, until the first Debug";
}

TEST_F(DebugWindowTest, BeforeAnyPassAllInputsAreBlackAndBothRelaysUp)
{
    pressDebug();
    EXPECT_TRUE(DebugForm->Visible());
    EXPECT_EQ(looks(), "KKKK");
    for (const forms::TLabel* square : squares())
        EXPECT_FALSE(square->ShowHint());
    EXPECT_FALSE(DebugForm->RelayButton0->Down());
    EXPECT_FALSE(DebugForm->RelayButton1->Down());
}

TEST_F(DebugWindowTest, ShowsTheLastReadingAndTheLatchedRelays)
{
    struct Case {
        DWORD inputError, inputBits, latched;
        const char* looks;
        bool relay0, relay1;
    };
    // Bit n of inputBits belongs to square n, and a set bit is red: 5 is binary 0101, so squares 0
    // and 2 are red, "RKRK". Bit n of latched is relay n in the same way, so 2 means relay 1
    // alone. The rows share one window and their order matters: the last must clear the blanks and
    // hints left by the error row.
    const Case cases[] = {
        {0, 5, 0, "RKRK", false, false},
        {0, 10, 2, "KRKR", false, true},
        {31, 5, 1, "----", true, false}, // the buttons still show the relays
        {0, 15, 3, "RRRR", true, true},  // a good read after the error
    };
    for (const Case& c : cases) {
        boardio::InputError = c.inputError;
        boardio::InputBits = c.inputBits;
        boardio::LatchedRelays = c.latched;
        pressDebug();
        EXPECT_EQ(looks(), c.looks) << "bits " << c.inputBits << " error " << c.inputError;
        for (const forms::TLabel* square : squares()) {
            EXPECT_EQ(square->ShowHint(), c.inputError != 0);
            if (c.inputError != 0) {
                // The text is fixed because 31 is the only error code in the table; a row with
                // another code needs its own text here.
                EXPECT_EQ(square->Hint(), "Error 31 from GetCommModemStatus.");
            }
        }
        EXPECT_EQ(DebugForm->RelayButton0->Down(), c.relay0);
        EXPECT_EQ(DebugForm->RelayButton1->Down(), c.relay1);
    }
}

TEST_F(DebugWindowTest, RelayButtonsSwitchTheirRelayAndLatchIt)
{
    // Go opens the ports; with them closed a relay click makes no calls on the bench.
    form->GoButton->Click();
    boardio::InputBits = 6;
    pressDebug();
    ASSERT_EQ(looks(), "KRRK");
    bench->clearCallLog();

    DebugForm->RelayButton1->Click(); // up to down
    // Clearing the line on C switches the relay on and setting it switches it off. The clear and
    // set of RTS on D follow either change.
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C CLRRTS", "D CLRRTS", "D SETRTS"));
    EXPECT_EQ(boardio::PendingRelays, 2u);
    EXPECT_EQ(boardio::LatchedRelays, 2u);
    EXPECT_TRUE(DebugForm->RelayButton1->Down());
    EXPECT_EQ(looks(), "KRRK") << "the window never reads the inputs itself";

    DebugForm->RelayButton0->SetDown(true); // as if relay 0 had been on
    bench->clearCallLog();
    // The click goes by the button's position: from down it comes up, so DTR on C is set, which is
    // relay 0 off.
    DebugForm->RelayButton0->Click(); // down to up
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C SETDTR", "D CLRRTS", "D SETRTS"));
    EXPECT_EQ(boardio::LatchedRelays & 1u, 0u);
}

TEST_F(DebugWindowTest, RelayButtonsActAlikeForTheMouseAndAssistiveTechnology)
{
    using ::testsupport::Path;
    // Both paths use the same button in turn, so each pass must switch relay 1 on and off again to
    // leave the button up for the next.
    const Path paths[] = {Path::Mouse, Path::AccessibleToggle};
    form->GoButton->Click();
    pressDebug();
    EXPECT_EQ(DebugForm->RelayButton1->widget()->focusPolicy(), Qt::NoFocus);
    for (const Path path : paths) {
        SCOPED_TRACE(::testsupport::nameOf(path));
        ASSERT_FALSE(DebugForm->RelayButton1->Down());
        bench->clearCallLog();
        ::testsupport::press(DebugForm->RelayButton1->widget(), path); // up to down: relay 1 on
        EXPECT_TRUE(DebugForm->RelayButton1->Down());
        EXPECT_THAT(bench->describedCalls(), ElementsAre("C CLRRTS", "D CLRRTS", "D SETRTS"));
        // The mask picks out relay 1, so the bit of relay 0 has no say here.
        EXPECT_EQ(boardio::LatchedRelays & 2u, 2u);
        bench->clearCallLog();
        ::testsupport::press(DebugForm->RelayButton1->widget(), path);
        EXPECT_FALSE(DebugForm->RelayButton1->Down());
        EXPECT_THAT(bench->describedCalls(), ElementsAre("C SETRTS", "D CLRRTS", "D SETRTS"));
        EXPECT_EQ(boardio::LatchedRelays & 2u, 0u);
    }
}

TEST_F(DebugWindowTest, DebugWhileOpenRefreshesTheSameWindow)
{
    pressDebug();
    TDebugForm* first = DebugForm;
    boardio::InputBits = 1;
    pressDebug();
    EXPECT_EQ(DebugForm, first);
    EXPECT_EQ(looks(), "RKKK");
}

TEST_F(DebugWindowTest, CloseThenDebugMakesAFreshWindowWithTheCurrentState)
{
    pressDebug();
    // A QPointer turns null when its widget is destroyed, so the test can watch for that without
    // touching freed memory. DebugForm is null right after Close, while the widget may go later,
    // hence the wait.
    QPointer<QWidget> firstWindow = DebugForm->widget();
    DebugForm->Close();
    EXPECT_EQ(DebugForm, nullptr);
    EXPECT_TRUE(::testsupport::waitUntil([&] { return firstWindow.isNull(); }))
        << "a closed debug window is freed";
    EXPECT_EQ(forms::Application().MainForm(), form) << "closing it does not end the program";

    boardio::InputBits = 8;
    boardio::LatchedRelays = 1;
    pressDebug();
    ASSERT_NE(DebugForm, nullptr);
    EXPECT_TRUE(DebugForm->Visible());
    EXPECT_EQ(looks(), "KKKR");
    EXPECT_TRUE(DebugForm->RelayButton0->Down());
}

TEST_F(DebugWindowTest, APassAfterAClickLeavesTheWindowAsClickedUntilDebug)
{
    // Must come before the first tick, whose prompt would otherwise meet the script from SetUp and
    // fail the test.
    answerPrompts();
    form->GoButton->Click();
    pressDebug();
    DebugForm->RelayButton1->Click();
    ASSERT_TRUE(DebugForm->RelayButton1->Down());

    form->ReadTime->Tick(); // first prompt
    form->ReadTime->Tick(); // first pass: ends with both relays latched off
    // Proves that the latch and the button now differ; without that, the next check could not show
    // that the window was left alone.
    ASSERT_EQ(boardio::LatchedRelays, 0u);
    EXPECT_TRUE(DebugForm->RelayButton1->Down());
    EXPECT_EQ(looks(), "KKKK");

    pressDebug();
    EXPECT_FALSE(DebugForm->RelayButton1->Down());
    EXPECT_EQ(looks(), "KKKK") << "the pass's last reading: both relays off";
}

TEST_F(DebugWindowTest, ButtonsStillKeepTheStateWhenThePortsAreClosed)
{
    pressDebug();
    bench->clearCallLog();
    DebugForm->RelayButton0->Click();
    // The click is latched without a port, as bit 0 for relay 0.
    EXPECT_EQ(boardio::LatchedRelays, 1u);
    EXPECT_TRUE(bench->describedCalls().empty()) << "no port open: nothing reaches the board";
}

} // namespace
