// Dorrik's window on the simulated bench: Go and its failures in the caption,
// the relay buttons, and the input poll that toggles relay 1.
#include "operator_input.h"
#include "relay_switch_fixture.h"

#include "boardio/boardio.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QScreen>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <array>

using namespace relayswitch;
using relayswitch::testsupport::RelaySwitchTest;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Uart = simulator::Uart;

namespace {

// Input 0 comes first. The colour strings and the caption table in the first test both index by
// this order, so changing it would silently shift every expected reading.
std::array<forms::TLabel*, 4> indicators(const TMainForm* form)
{
    return {form->InLabel0, form->InLabel1, form->InLabel2, form->InLabel3};
}

// "R" red, "B" black, "-" blank (the panel's colour), input 0 first.
std::string colours(const TMainForm* form)
{
    // One character is added per indicator, so relay 1's pair of inputs is the last two characters
    // of a string such as "BRBR". A colour outside the three expected ones becomes "?", which
    // matches no expected text and so fails the comparison instead of passing for a blank.
    std::string text;
    for (const forms::TLabel* indicator : indicators(form)) {
        // ParentColor is tested before the colour itself, because a blank indicator follows the
        // panel. The panel comparison then confirms that the inherited colour really arrived.
        if (indicator->ParentColor())
            text += indicator->Color() == form->MainPanel->Color() ? '-' : '?';
        else if (indicator->Color() == forms::clRed)
            text += 'R';
        else if (indicator->Color() == forms::clBlack)
            text += 'B';
        else
            text += '?';
    }
    return text;
}

// Covers the state before any Go: both handles are invalid, the panel is hidden, the poll timer is
// off and the bench has logged no call.
TEST_F(RelaySwitchTest, StartsWithOnlyThePortChoiceAndTouchesNoPort)
{
    start();
    EXPECT_EQ(form->Caption(), "Dorrik");
    EXPECT_EQ(forms::Application().MainForm(), form);
    EXPECT_FALSE(form->MainPanel->Visible());
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_EQ(form->ReadTime->Interval(), 100u);
    EXPECT_FALSE(form->ReadCheck->Checked());
    EXPECT_EQ(form->ReadCheck->Caption(), "Read Inputs");
    EXPECT_EQ(form->GoButton->Caption(), "Go");
    EXPECT_EQ(form->GoButton->Width(), 41);
    EXPECT_EQ(form->GoButton->Height(), 41);
    EXPECT_EQ(HandleC, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(HandleD, win::INVALID_HANDLE_VALUE);
    EXPECT_THAT(bench->describedCalls(), IsEmpty());

    EXPECT_EQ(form->Label1->Caption(), "UART C");
    EXPECT_EQ(form->Label2->Caption(), "UART D");
    for (const forms::TEdit* edit : {form->UARTEditC, form->UARTEditD}) {
        // The caret position 3 is just behind the three letters of "COM". With AutoSelect off,
        // entering the edit does not select the prefix, so a typed digit is appended to it.
        EXPECT_EQ(edit->Text(), "COM");
        EXPECT_FALSE(edit->AutoSelect);
        EXPECT_EQ(edit->SelStart(), 3);
    }

    const char* inputCaptions[] = {"0 (DCD)", "1 (DSR)", "2 (CTS)", "3 (RI)"};
    // The label numbers do not follow the inputs: Label4 belongs to input 0 and Label3 to input 1.
    // Sorting this list would pair captions with the wrong inputs.
    const forms::TLabel* inputLabels[] = {form->Label4, form->Label3, form->Label5, form->Label6};
    for (int i = 0; i < 4; ++i) {
        const forms::TLabel* indicator = indicators(form)[i];
        EXPECT_EQ(indicator->Caption(), "");
        EXPECT_EQ(indicator->Width(), 16);
        EXPECT_EQ(indicator->Height(), 16);
        EXPECT_TRUE(indicator->widget()->autoFillBackground()) << "opaque";
        EXPECT_EQ(indicator->widget()->accessibleName(), QString("Input ") + inputCaptions[i]);
        EXPECT_EQ(inputLabels[i]->Caption(), inputCaptions[i]);
    }

    struct Output {
        const forms::TSpeedButton* button;
        const forms::TLabel* label;
        const char* caption;
        int groupIndex;
        bool shown;
    };
    // Each button has a group of its own and AllowAllUp, so it toggles independently of the others
    // and can be released by a second click. The two relay buttons start down and visible; Relay
    // Enable and Relay Write start up and hidden.
    for (const Output& o :
         {Output{form->OutButton0, form->Label8, "Relay 0 (DTR C)", 1, true},
          Output{form->OutButton1, form->Label9, "Relay 1 (RTS C)", 2, true},
          Output{form->OutButton2, form->Label10, "Relay Enable (DTR D)", 3, false},
          Output{form->OutButton3, form->Label11, "Relay Write (RTS D)", 4, false}}) {
        SCOPED_TRACE(o.caption);
        EXPECT_EQ(o.button->Width(), 25);
        EXPECT_EQ(o.button->Height(), 25);
        EXPECT_EQ(o.button->GroupIndex, o.groupIndex);
        EXPECT_TRUE(o.button->AllowAllUp);
        EXPECT_EQ(o.button->Down(), o.shown);
        EXPECT_EQ(o.button->Visible(), o.shown);
        EXPECT_EQ(o.label->Visible(), o.shown);
        EXPECT_EQ(o.label->Caption(), o.caption);
        EXPECT_EQ(o.button->widget()->accessibleName(), o.caption);
    }
}

TEST_F(RelaySwitchTest, TheTechnicianTypesThePortNumbersStraightAfterCom)
{
    start();
    form->Show();
    QApplication::processEvents();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres are whole pixels, so odd sizes can round either way; a total offset of two pixels is
    // accepted.
    EXPECT_LE((form->widget()->frameGeometry().center() - screen.center()).manhattanLength(), 2)
        << "centred on the screen";
    for (forms::TEdit* edit : {form->UARTEditC, form->UARTEditD}) {
        // Focus arrives as it does with the Tab key, the case in which a line edit normally
        // selects its whole text. Were "COM" selected, the digit would replace it and the text
        // would read "3" instead of "COM3".
        edit->widget()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        QTest::keyClicks(edit->widget(), edit == form->UARTEditC ? "3" : "4");
    }
    EXPECT_EQ(form->UARTEditC->Text(), "COM3");
    EXPECT_EQ(form->UARTEditD->Text(), "COM4");

    form->GoButton->Click();
    EXPECT_EQ(form->Caption(), "Dorrik");
    EXPECT_TRUE(form->MainPanel->Visible());
}

using ::testsupport::operator<<;

// One Go that must fail: the two port texts, the faults set beforehand, and the caption and bench
// calls expected afterwards. The calls cover the first Go alone, since they are checked before the
// test repeats it.
struct FailedGo {
    const char* name;
    std::string portC, portD;
    std::function<void(simulator::Faults&)> faults;
    std::string caption;
    std::vector<std::string> calls;
};

// Joins the bench fixture to a FailedGo parameter, so each case gets a freshly set up fixture.
class FailedGos : public RelaySwitchTest, public testing::WithParamInterface<FailedGo> {};

TEST_P(FailedGos, NameEachPortThatFailedAndLeaveNothingOpen)
{
    // The faults are in place before Go and stay in place for the repeat at the end, so both
    // attempts meet the same conditions and must give the same caption.
    const FailedGo& c = GetParam();
    start();
    bench->changeFaults(c.faults);
    go(c.portC, c.portD);

    EXPECT_EQ(form->Caption(), c.caption);
    EXPECT_FALSE(form->MainPanel->Visible());
    EXPECT_FALSE(form->ReadTime->Enabled());
    // The list is compared whole and in order. A stray "D SETDTR" after a failed open would
    // therefore fail here, as would a missing close of the port that did open.
    EXPECT_THAT(bench->describedCalls(), ElementsAreArray(c.calls))
        << "the relay enable is not touched";
    EXPECT_EQ(HandleC, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(HandleD, win::INVALID_HANDLE_VALUE);
    // All four simulated ports are checked, not just C and D, and independently of the handles: a
    // handle variable could be reset while its port stayed open.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(bench->isOpen(static_cast<Uart>(i)));

    // A second failed Go repeats the texts, it does not pile them up.
    go(c.portC, c.portD);
    EXPECT_EQ(form->Caption(), c.caption);
}

const auto noFault = [](simulator::Faults&) {};

// Both opens are attempted before Go gives up, which is why "C fails, D opens" logs "D open" and
// then "D close". The log names the bench's port while the caption names the edit: with COM3 in
// both, the second open is logged as "C open error 5" but reported as UART D. Texts that match no
// bench port, such as "COM" or "COM9", give error 2 without a log entry.
INSTANTIATE_TEST_SUITE_P(
    Dorrik, FailedGos,
    testing::Values(FailedGo{"both edits left at COM",
                             "COM",
                             "COM",
                             noFault,
                             "Dorrik, error 2 opening UART C, error 2 opening UART D",
                             {}},
                    FailedGo{"the same port twice",
                             "COM3",
                             "COM3",
                             noFault,
                             "Dorrik, error 5 opening UART D",
                             {"C open", "C open error 5", "C close"}},
                    FailedGo{"C fails, D opens",
                             "COM9",
                             "COM4",
                             noFault,
                             "Dorrik, error 2 opening UART C",
                             {"D open", "D close"}},
                    FailedGo{"D held by another program",
                             "COM3",
                             "COM4",
                             [](simulator::Faults& f) { f.held[3] = true; },
                             "Dorrik, error 5 opening UART D",
                             {"C open", "D open error 5", "C close"}},
                    FailedGo{"both ports held and missing",
                             "COM3",
                             "COM4",
                             [](simulator::Faults& f) {
                                 // The fault arrays are indexed by UART: 2 is C and 3 is D. A held
                                 // port answers with error 5 and a missing one with error 2, so
                                 // the caption must keep the two codes apart.
                                 f.held[2] = true;
                                 f.missing[3] = true;
                             },
                             "Dorrik, error 5 opening UART C, error 2 opening UART D",
                             {"C open error 5", "D open error 2"}}),
    ::testsupport::NameOfCase{});

// A failure must leave nothing behind that spoils the next attempt: the error text has to go from
// the caption and the panel has to appear.
TEST_F(RelaySwitchTest, AGoodGoAfterAFailedOneRestoresTheCaptionAndShowsThePanel)
{
    start();
    go("COM", "COM");
    ASSERT_EQ(form->Caption(), "Dorrik, error 2 opening UART C, error 2 opening UART D");
    bench->clearCallLog();

    goOnTheBench();
    EXPECT_EQ(form->Caption(), "Dorrik");
    EXPECT_TRUE(form->MainPanel->Visible());
    // The one line call after the opens is the relay enable. Any write to DTR or RTS of UART C
    // here could move a relay merely because the ports were opened.
    EXPECT_THAT(bench->describedCalls(), ElementsAre("C open", "D open", "D SETDTR"))
        << "the UART C lines are left as the open set them";
    EXPECT_TRUE(bench->dtr(Uart::D)) << "relay enable on";
    // The relay enable button was up at start, so Go itself has to press it when it sets the line.
    EXPECT_TRUE(form->OutButton2->Down()) << "in step with the relay enable";
    EXPECT_NE(HandleC, win::INVALID_HANDLE_VALUE);
    EXPECT_NE(HandleD, win::INVALID_HANDLE_VALUE);
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_THAT(forms::testhooks::ErrorBoxes(), IsEmpty());
}

TEST_F(RelaySwitchTest, GoAgainReopensThePortsAndTheRelayButtonsShowTheLinesAsOpened)
{
    start();
    goOnTheBench();
    // The technician switches both relays on, then opens the ports again.
    form->OutButton0->Click();
    // After Go the buttons are down, their lines set and the relays off. A click lifts the button
    // and clears the line, which energises the relay, so button and relay run opposite to each
    // other.
    form->OutButton1->Click();
    // The simulated relays need time to move; five milliseconds on the bench clock let them settle
    // before their contacts are examined.
    advance(std::chrono::milliseconds(5));
    ASSERT_TRUE(bench->relayEnergised(0) && bench->relayEnergised(1));
    bench->clearCallLog();

    goOnTheBench();
    // Both old handles are closed before either port is opened again. A port still held would
    // refuse the new open with error 5, as in the case with the same port twice.
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("C close", "D close", "C open", "D open", "D SETDTR"));
    advance(std::chrono::milliseconds(5));
    // Opening set both UART C lines and latched them: the relays are off, and
    // a button left up would claim the opposite.
    EXPECT_TRUE(bench->dtr(Uart::C) && bench->rts(Uart::C));
    EXPECT_FALSE(bench->relayEnergised(0) || bench->relayEnergised(1));
    EXPECT_TRUE(form->OutButton0->Down());
    EXPECT_TRUE(form->OutButton1->Down());

    // So the first click switches the relay on again.
    form->OutButton0->Click();
    advance(std::chrono::milliseconds(5));
    EXPECT_TRUE(bench->relayEnergised(0));
}

// One output button with the calls expected from two clicks in a row, starting from its state
// after a successful Go.
struct LineButton {
    const char* name;
    // A pointer to member, because the table is built before any form exists; the test applies it
    // to the form once start() has made one.
    forms::TSpeedButton* TMainForm::*button;
    std::vector<std::string> firstClick, secondClick;
};

class LineButtons : public RelaySwitchTest, public testing::WithParamInterface<LineButton> {};

// A button going down sets its line and one going up clears it. Two clicks must bring the button
// back to its first state, which exercises both directions whichever way it started.
TEST_P(LineButtons, EachDrivesItsLineFromItsNewStateAndTheRelaysAreLatched)
{
    const LineButton& c = GetParam();
    start();
    goOnTheBench();
    forms::TSpeedButton* button = form->*c.button;
    // The starting state differs between cases: relay write starts up, so its first click sets the
    // line, while the other three start down and first clear theirs.
    const bool wasDown = button->Down();

    bench->clearCallLog();
    // Through the widget, as the technician's click arrives.
    static_cast<QAbstractButton*>(button->widget())->click();
    EXPECT_EQ(button->Down(), !wasDown);
    EXPECT_THAT(bench->describedCalls(), ElementsAreArray(c.firstClick));

    bench->clearCallLog();
    // The second click goes through the form's own Click() instead of the widget, so both routes
    // are shown to toggle the button and drive the line.
    button->Click();
    EXPECT_EQ(button->Down(), wasDown);
    EXPECT_THAT(bench->describedCalls(), ElementsAreArray(c.secondClick));
}

// For relay 0 the first click lifts the button, giving "C CLRDTR", and then RTS of D goes low and
// high to latch the new state. The data line must change before that pulse, or the relays would
// latch the old value. Relay enable and relay write drive their own line with no pulse after it.
INSTANTIATE_TEST_SUITE_P(
    Dorrik, LineButtons,
    testing::Values(LineButton{"relay 0",
                               &TMainForm::OutButton0,
                               {"C CLRDTR", "D CLRRTS", "D SETRTS"},
                               {"C SETDTR", "D CLRRTS", "D SETRTS"}},
                    LineButton{"relay 1",
                               &TMainForm::OutButton1,
                               {"C CLRRTS", "D CLRRTS", "D SETRTS"},
                               {"C SETRTS", "D CLRRTS", "D SETRTS"}},
                    LineButton{"relay enable", &TMainForm::OutButton2, {"D CLRDTR"}, {"D SETDTR"}},
                    LineButton{"relay write", &TMainForm::OutButton3, {"D SETRTS"}, {"D CLRRTS"}}),
    ::testsupport::NameOfCase{});

// One reading: the wanted button positions, the input faults and the colours expected in the form
// that colours() returns.
struct Reading {
    const char* name;
    bool relay0Button, relay1Button; // Down after the technician's clicks
    std::function<void(simulator::Faults&)> faults;
    std::string colours;
};

class Readings : public RelaySwitchTest, public testing::WithParamInterface<Reading> {};

TEST_P(Readings, EachIndicatorShowsItsInputRedWhenOnAndBlackWhenOff)
{
    const Reading& c = GetParam();
    start();
    bench->changeFaults(c.faults);
    goOnTheBench();
    // Both buttons are down after Go, so a click is needed just for those that should be up.
    if (!c.relay0Button)
        form->OutButton0->Click();
    if (!c.relay1Button)
        form->OutButton1->Click();
    form->ReadCheck->Click();
    // A tick reads the inputs before it flips relay 1, so this first reading still shows the
    // relays as the clicks above left them.
    tick();
    EXPECT_EQ(colours(form), c.colours);
    for (const forms::TLabel* indicator : indicators(form)) {
        EXPECT_FALSE(indicator->ShowHint());
        EXPECT_TRUE(indicator->widget()->autoFillBackground());
        // The palette is checked as well as the Color property, since a property that changed
        // without reaching the widget would leave the technician looking at the old colour.
        const QColor painted = indicator->widget()->palette().color(QPalette::Window);
        EXPECT_EQ(painted,
                  indicator->Color() == forms::clRed ? QColor(Qt::red) : QColor(Qt::black));
    }
}

const auto noInputFault = [](simulator::Faults&) {};

// Relay 0 feeds inputs 0 and 1, relay 1 feeds inputs 2 and 3, and in each pair one input is on at
// a time. Off gives "BR" and on gives "RB", so relay 0 on with relay 1 off reads "RB" + "BR" =
// "RBBR". The stuck cases give "RRRR" and "BBBB", which working relays cannot produce at rest.
INSTANTIATE_TEST_SUITE_P(
    Dorrik, Readings,
    testing::Values(Reading{"both relays off", true, true, noInputFault, "BRBR"},
                    Reading{"both relays on: DCD and CTS", false, false, noInputFault, "RBRB"},
                    Reading{"relay 0 on", false, true, noInputFault, "RBBR"},
                    Reading{"relay 1 on", true, false, noInputFault, "BRRB"},
                    Reading{"every input stuck on", true, true,
                            [](simulator::Faults& f) {
                                f.inputOn = {true, true, true, true};
                            },
                            "RRRR"},
                    Reading{"every input stuck off", true, true,
                            [](simulator::Faults& f) {
                                f.inputOff = {true, true, true, true};
                            },
                            "BBBB"}),
    ::testsupport::NameOfCase{});

TEST_F(RelaySwitchTest, ThePollReadsTheInputsThenFlipsRelay1AtEveryTickUntilUnticked)
{
    start();
    goOnTheBench();
    bench->clearCallLog();

    // Ticking the box just starts the timer. No status read and no relay change may happen before
    // the first interval has passed.
    form->ReadCheck->Click();
    EXPECT_TRUE(form->ReadTime->Enabled());
    EXPECT_THAT(bench->describedCalls(), IsEmpty()) << "the first reading waits for a tick";

    // Each reading shows relay 1 as the previous tick left it.
    struct Tick {
        std::string colours;
        bool relay1ButtonAfter;
        std::vector<std::string> calls;
    };
    // Tick 1 reads relay 1 off as "BRBR", then lifts its button and clears RTS of C. Tick 2
    // therefore reads "BRRB" and sets the line again, so the pattern repeats every two ticks. "D
    // status" has to come first in each list; flipping before reading would swap the colours.
    const Tick ticks[] = {
        {"BRBR", false, {"D status", "C CLRRTS", "D CLRRTS", "D SETRTS"}},
        {"BRRB", true, {"D status", "C SETRTS", "D CLRRTS", "D SETRTS"}},
        {"BRBR", false, {"D status", "C CLRRTS", "D CLRRTS", "D SETRTS"}},
        {"BRRB", true, {"D status", "C SETRTS", "D CLRRTS", "D SETRTS"}},
    };
    for (std::size_t i = 0; i < std::size(ticks); ++i) {
        SCOPED_TRACE("tick " + std::to_string(i + 1));
        tick();
        EXPECT_EQ(colours(form), ticks[i].colours);
        EXPECT_EQ(form->OutButton1->Down(), ticks[i].relay1ButtonAfter);
        EXPECT_EQ(bench->rts(Uart::C), ticks[i].relay1ButtonAfter);
        EXPECT_THAT(bench->describedCalls(), ElementsAreArray(ticks[i].calls));
        bench->clearCallLog();
    }
    // A fifth tick leaves relay 1 on with its button up. After an even number it would be back in
    // its state after Go, and a poll that reset the relay on stopping would go unnoticed.
    tick();
    ASSERT_FALSE(form->OutButton1->Down());

    form->ReadCheck->Click();
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_FALSE(form->OutButton1->Down()) << "relay 1 stays in its last state";
    advance(std::chrono::milliseconds(5));
    EXPECT_TRUE(bench->relayEnergised(1));
}

TEST_F(RelaySwitchTest, ThePollRunsFromTheMessageLoop)
{
    start();
    bench->setClock(nullptr); // real time: the relays move as the ticks come
    goOnTheBench();
    form->Show();
    bench->clearCallLog();
    form->ReadCheck->Click();

    // Three ticks; the deadline only keeps a broken timer from hanging the run.
    const auto statusReads = [&] {
        // The list is held in a variable so that begin and end belong to the same container.
        const auto calls = bench->describedCalls();
        return std::count(calls.begin(), calls.end(), "D status");
    };
    ASSERT_TRUE(::testsupport::waitUntil([&] { return statusReads() >= 3; }));
    // In real time a reading may catch a relay at different stages, so the exact pattern is left
    // open; each indicator just has to be red or black.
    EXPECT_EQ(colours(form).find_first_of("-?"), std::string::npos);

    form->ReadCheck->Click();
    // The log is emptied after unticking, so anything found later comes from a timer still
    // running. The 300 ms wait spans about three intervals of 100 ms.
    bench->clearCallLog();
    ::testsupport::runFor(std::chrono::milliseconds(300));
    EXPECT_THAT(bench->describedCalls(), IsEmpty()) << "unticked, the poll has stopped";
}

TEST_F(RelaySwitchTest, GoWhileReadingStopsThePollBeforeReopeningAndLeavesItOff)
{
    start();
    goOnTheBench();
    form->ReadCheck->Click();
    tick();
    bench->clearCallLog();

    // Look at the bench at the moment the box is unticked.
    std::vector<std::string> callsAtUntick;
    // Starts as true so that the check below fails if the handler is not called at all.
    bool pollOnAfterUntick = true;
    // The form's own handler is kept and called first from the replacement, so the poll is really
    // stopped by the time the bench log and the timer are examined.
    const forms::TNotifyEvent uncheck = form->ReadCheck->OnClick;
    form->ReadCheck->OnClick = [&](forms::TObject* sender) {
        uncheck(sender);
        callsAtUntick = bench->describedCalls();
        pollOnAfterUntick = form->ReadTime->Enabled();
    };

    goOnTheBench();
    // Go unticks the box between closing the old ports and opening the new ones. With the poll off
    // by then, no tick can read status or drive a line through the reopened ports until the
    // technician ticks the box again.
    EXPECT_THAT(callsAtUntick, ElementsAre("C close", "D close"));
    EXPECT_FALSE(pollOnAfterUntick);
    EXPECT_FALSE(form->ReadCheck->Checked());
    EXPECT_FALSE(form->ReadTime->Enabled());
    EXPECT_TRUE(form->MainPanel->Visible());
    EXPECT_THAT(bench->describedCalls(),
                ElementsAre("C close", "D close", "C open", "D open", "D SETDTR"));
}

// The parameter is the error code that the simulated status read fails with.
class FailedStatusReads : public RelaySwitchTest, public testing::WithParamInterface<win::DWORD> {};

TEST_P(FailedStatusReads, BlankEveryIndicatorWithTheCodeAndStillFlipRelay1)
{
    const win::DWORD code = GetParam();
    start();
    goOnTheBench();
    form->ReadCheck->Click();
    // One good reading first, so the indicators have colours to lose. It also lifts the relay 1
    // button, which is why the failing tick below must press it again.
    tick();
    ASSERT_EQ(colours(form), "BRBR");
    bench->clearCallLog();

    bench->changeFaults([code](simulator::Faults& f) { f.statusError = code; });
    // The failed read must not end the tick early: relay 1 is still flipped and latched, while the
    // indicators drop their old colours, which would otherwise pass for a current reading.
    tick();
    const std::string hint = "Error " + std::to_string(code) + " from GetCommModemStatus.";
    EXPECT_EQ(colours(form), "----");
    for (const forms::TLabel* indicator : indicators(form)) {
        EXPECT_EQ(indicator->Hint(), hint);
        EXPECT_TRUE(indicator->ShowHint());
        EXPECT_EQ(indicator->widget()->toolTip().toStdString(), hint);
    }
    EXPECT_TRUE(form->OutButton1->Down());
    EXPECT_THAT(bench->describedCalls(), ElementsAre("D status error " + std::to_string(code),
                                                     "C SETRTS", "D CLRRTS", "D SETRTS"));

    // Resetting the fault is different from setting it to code 0, which still makes the read fail.
    bench->changeFaults([](simulator::Faults& f) { f.statusError.reset(); });
    tick();
    // The failing tick switched relay 1 off again, so the next good reading is "BRBR" and not
    // "BRRB". Hints and tooltips have to go with the error, or they would contradict the fresh
    // colours.
    EXPECT_EQ(colours(form), "BRBR");
    for (const forms::TLabel* indicator : indicators(form)) {
        EXPECT_FALSE(indicator->ShowHint());
        EXPECT_TRUE(indicator->widget()->toolTip().isEmpty());
    }
    EXPECT_FALSE(form->OutButton1->Down());
}

// Code 0 is included because a failure must be recognised from the call's result, not from a
// nonzero error code; it has to blank the indicators and show "Error 0" like the others.
INSTANTIATE_TEST_SUITE_P(Dorrik, FailedStatusReads, testing::Values(31u, 1167u, 0u));

} // namespace

namespace {

// Keyboard and assistive technology ------------------------------------------

TEST_F(RelaySwitchTest, TabGoesFromThePortsToGoAndNeverToARelayButton)
{
    // Go comes first, so the tab order is taken with the panel and its relay buttons on show.
    start();
    goOnTheBench();
    ::testsupport::showActive(form->widget());
    EXPECT_THAT(::testsupport::tabChain(form->UARTEditC->widget()),
                ElementsAre("UARTEditC", "UARTEditD", "GoButton", "ReadCheck"));
    // NoFocus keeps the buttons from taking focus by mouse click as well as by Tab.
    for (forms::TSpeedButton* button : {form->OutButton0, form->OutButton1})
        EXPECT_EQ(button->widget()->focusPolicy(), Qt::NoFocus) << button->Name();
}

TEST_F(RelaySwitchTest, ReadInputsTickedAnyWayStartsThePollAndUntickedStopsIt)
{
    using ::testsupport::Path;
    // Each path is pressed twice, once to tick and once to untick, so the next one starts again
    // from an unticked box and a stopped timer.
    const Path paths[] = {Path::Mouse, Path::Space, Path::AccessibleToggle};
    start();
    goOnTheBench();
    form->Show();
    for (const Path path : paths) {
        SCOPED_TRACE(::testsupport::nameOf(path));
        ::testsupport::press(form->ReadCheck->widget(), path);
        EXPECT_TRUE(form->ReadCheck->Checked());
        EXPECT_TRUE(form->ReadTime->Enabled()) << "a ticked box that polls nothing would lie";
        ::testsupport::press(form->ReadCheck->widget(), path);
        EXPECT_FALSE(form->ReadCheck->Checked());
        EXPECT_FALSE(form->ReadTime->Enabled());
    }
}

TEST_F(RelaySwitchTest, ARelayButtonToggledByAssistiveTechnologyDrivesItsLineAsAClickDoes)
{
    start();
    goOnTheBench();
    form->Show();
    // The button is down after Go, so the first toggle lifts it and the second presses it. The
    // expected calls are the same as for relay 0 in the click table, including the latching pulse
    // on RTS of D.
    for (const bool down : {false, true}) {
        bench->clearCallLog();
        ::testsupport::doAccessibleAction(form->OutButton0->widget(),
                                          QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(form->OutButton0->Down(), down);
        EXPECT_THAT(bench->describedCalls(),
                    ElementsAre(down ? "C SETDTR" : "C CLRDTR", "D CLRRTS", "D SETRTS"));
    }
}

} // namespace
