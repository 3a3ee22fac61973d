// The bench window: its controls change the bench through every input path
// an operator has, and the bench's changes, wherever they come from, show in
// it, lamps and drawing in words as well as in colour.
#include "bench_window_fixture.h"
#include "case_name.h"
#include "com_port.h"
#include "operator_input.h"
#include "placement.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <vector>

using benchwindow::BenchWindow;
using simulator::Fixture;
using simulator::Jumper;
using simulator::Uart;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testsupport::accessibleText;
using testsupport::BenchWindowTest;

namespace {

// The rows of the call list, oldest first.
QStringList rows(QListWidget* list)
{
    // A copy of the texts as they are now. The window's refresh may change the list later, so a
    // predicate that waits for a row calls this anew each time.
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

using testsupport::Path;

// How an operator works a check box or a radio button; a keyboard user
// first brings the focus to it.
void use(QAbstractButton* button, Path path)
{
    if (path == Path::Space)
        button->setFocus(Qt::TabFocusReason);
    testsupport::press(button, path);
}

// Runs each TEST_P below once for each Path, so that a control that answers the mouse but not the
// keyboard or an accessibility client fails under that path's name.
class ByEveryInputPath : public BenchWindowTest, public testing::WithParamInterface<Path> {
protected:
    // The :: is needed: inside the class this member hides the function of the same name above,
    // and the call would not find it. QAbstractButton is the common base of check boxes and radio
    // buttons, so one helper works both; a name that no control has makes find throw, which fails
    // the test.
    void use(const QString& name) { ::use(find<QAbstractButton>(name), GetParam()); }
};

// The names come from the simulator, so a fault flag added there is tested here at once, and fails
// until the window has a check box with that very name, both as its object name and as its text.
TEST_P(ByEveryInputPath, EachFaultBoxSwitchesTheFaultOfItsName)
{
    open();
    for (const std::string& name : simulator::faultFlagNames()) {
        const QString control = QString::fromStdString(name);
        EXPECT_EQ(find<QCheckBox>(control)->text(), control);
        // The first use ticks the box and the second unticks it. One bench serves all the names,
        // so each round must leave it without faults, or the comparison of the next name would
        // fail as well.
        use(control);
        EXPECT_TRUE(simulator::faultFlag(bench->faults(), name)) << name << " not set";
        // A Faults with this one flag set. Comparing the whole structure, not just the flag,
        // catches a box that switches a second fault along with its own.
        simulator::Faults only;
        simulator::setFaultFlag(only, name, true);
        EXPECT_TRUE(bench->faults() == only) << name << " set more than itself";
        use(control);
        EXPECT_TRUE(bench->faults() == simulator::Faults{}) << name << " not cleared";
    }
}

// The bench is read straight after each use, without shows(): a control has to write to the bench
// while it handles the input, not at the window's next refresh. The steps build on each other, so
// their order matters.
TEST_P(ByEveryInputPath, TheCablingAndFollowChangeTheBenchAtOnce)
{
    open();
    use("fixture rs485");
    EXPECT_EQ(bench->fixture(), Fixture::Rs485);
    use("fixture 0101");
    EXPECT_EQ(bench->fixture(), Fixture::Cabling0101);
    // The jumper can be set apart from the cabling: the fixture chosen before, 0101, is still in
    // force when it is read again below.
    use("jumper 422");
    EXPECT_EQ(bench->jumper(), Jumper::Rs422);
    // Following is on when a bench starts, so this first use turns it off and the next one turns
    // it on again.
    use("follow");
    EXPECT_FALSE(bench->follow());
    // With follow off, the operator's answers to cabling prompts change
    // nothing: the cabling is the technician's.
    bench->followOperator(Fixture::Rs232, Jumper::Rs232);
    // Both values differ from the 232 settings just offered, so an answer that got through would
    // show in either line.
    EXPECT_EQ(bench->fixture(), Fixture::Cabling0101);
    EXPECT_EQ(bench->jumper(), Jumper::Rs422);
    use("follow");
    EXPECT_TRUE(bench->follow());
    // No code has been typed in this window, so ticking the box takes the one its field starts
    // with, 31.
    use("status-error");
    EXPECT_EQ(bench->faults().statusError, 31u) << "the code beside the box";
    use("jumper");
    EXPECT_EQ(bench->faults().jumperStuck, Jumper::Rs232) << "the setting beside the box";
    // The fault overrides what was chosen: the jumper was put to 422 above, and jumper() now
    // reports the 232 at which it is stuck.
    EXPECT_EQ(bench->jumper(), Jumper::Rs232) << "a stuck jumper wins";
}

INSTANTIATE_TEST_SUITE_P(BenchWindow, ByEveryInputPath,
                         testing::Values(Path::Mouse, Path::Space, Path::AccessibleToggle),
                         [](const testing::TestParamInfo<Path>& path) {
                             // GoogleTest accepts only letters, digits and underscores in such a
                             // name, and no two of them may be the same.
                             return testsupport::caseName(testsupport::nameOf(path.param));
                         });

// Closing must leave the window within reach, since the program goes on running on the bench. The
// fixture is changed while the window is minimised, to show that it catches up once it is
// restored.
TEST_F(BenchWindowTest, TheWindowIsThePellixBench)
{
    open();
    EXPECT_EQ(window->windowTitle(), "Pellix bench");
    window->close();
    EXPECT_TRUE(window->isMinimized()) << "closing minimises it, on the task bar";
    EXPECT_TRUE(window->isVisible()) << "not gone where nobody finds it";
    bench->setFixture(Fixture::Rs422);
    window->showNormal();
    EXPECT_FALSE(window->isMinimized());
    // The change came from the bench, not from a control, so it reaches the radio button with a
    // refresh; shows() gives that up to five seconds.
    EXPECT_TRUE(shows([&] { return find<QRadioButton>("fixture rs422")->isChecked(); }))
        << "shown again, it shows the bench as it is now";
}

// The window and PELLIX_SIM say the same: a bench started with a fault shows
// that box ticked and no other.
TEST_F(BenchWindowTest, TheFaultsOfPellixSimShowTicked)
{
    // Each round opens a new bench and window with one fault and then looks at all the boxes, so
    // every pair of names is tried: a box tied to the wrong flag shows up both as missing and as
    // ticked too many.
    for (const std::string& name : simulator::faultFlagNames()) {
        open("fault=" + name);
        for (const std::string& other : simulator::faultFlagNames()) {
            EXPECT_EQ(find<QCheckBox>(QString::fromStdString(other))->isChecked(), other == name)
                << "started with " << name << ", " << other << " shows wrong";
        }
        // These two faults carry a value and are not among the flag names, so the loop above does
        // not reach them.
        EXPECT_FALSE(find<QCheckBox>("status-error")->isChecked()) << name;
        EXPECT_FALSE(find<QCheckBox>("jumper")->isChecked()) << name;
        EXPECT_EQ(find<QLineEdit>("fault text")->text().toStdString(), "fault=" + name);
    }

    // Everything at once, the faults with values included. The fixture puts the jumper at 422
    // while the fault holds it at 485, and the window shows both: the radio button the cables'
    // setting, the combo box the one it is stuck at.
    open("fixture=rs422;follow=off;fault=status-error=1167,jumper=485,loopD");
    EXPECT_TRUE(find<QRadioButton>("fixture rs422")->isChecked());
    EXPECT_TRUE(find<QRadioButton>("jumper 422")->isChecked()) << "the cables' jumper";
    EXPECT_FALSE(find<QCheckBox>("follow")->isChecked());
    EXPECT_TRUE(find<QCheckBox>("status-error")->isChecked());
    EXPECT_EQ(find<QLineEdit>("status-error code")->text(), "1167");
    EXPECT_TRUE(find<QCheckBox>("jumper")->isChecked());
    EXPECT_EQ(find<QComboBox>("jumper stuck at")->currentText(), "485");
    EXPECT_TRUE(find<QCheckBox>("loopD")->isChecked());
    // The text is written anew from the faults, not echoed: loopD was given last and comes first
    // here, ahead of the faults with values.
    EXPECT_EQ(find<QLineEdit>("fault text")->text(), "fault=loopD,status-error=1167,jumper=485");
}

// An input cannot be stuck both on and off, nor a contact both held and missing, so the fault
// ticked last wins and the other goes. Index 0 is input 0, and index 2 stands for C.
TEST_F(BenchWindowTest, AFaultTickedClearsTheOneItContradicts)
{
    open("fault=input0-off,heldC");
    // The point lies near the left edge, on the box itself. By default QTest clicks the middle of
    // the widget, which in a wide check box can fall beyond its text, where Qt takes no click.
    QTest::mouseClick(find<QCheckBox>("input0-on"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(bench->faults().inputOn[0]);
    EXPECT_FALSE(bench->faults().inputOff[0]);
    QTest::mouseClick(find<QCheckBox>("missingC"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(bench->faults().missing[2]);
    EXPECT_FALSE(bench->faults().held[2]);
    // The bench has dropped the contradicted faults already; their boxes lose the tick only when
    // the window next takes over the bench's state.
    EXPECT_TRUE(shows([&] {
        return !find<QCheckBox>("input0-off")->isChecked() &&
               !find<QCheckBox>("heldC")->isChecked();
    }));
    EXPECT_EQ(find<QLineEdit>("fault text")->text(), "fault=input0-on,missingC");
}

// Follows the two values through three stages: chosen while their boxes are clear, in force once
// these are ticked, and changed while in force. The code goes from 5 to 4294967294, the jumper
// from 485 to 422.
TEST_F(BenchWindowTest, TheValuesBesideStatusErrorAndJumperAreTheirs)
{
    open();
    auto* code = find<QLineEdit>("status-error code");
    auto* stuckAt = find<QComboBox>("jumper stuck at");

    // Chosen before the box is ticked, they wait for it.
    code->selectAll();
    // The x is refused and leaves the selection alone, so the 5 replaces the old code instead of
    // joining it.
    QTest::keyClicks(code, "x5");
    EXPECT_EQ(code->text(), "5") << "a code is decimal digits";
    QTest::keyClick(code, Qt::Key_Return);
    // The list starts at 232, so two steps down pass 422 and stop at 485; the single step up
    // further below returns to 422.
    QTest::keyClick(stuckAt, Qt::Key_Down);
    QTest::keyClick(stuckAt, Qt::Key_Down);
    EXPECT_TRUE(bench->faults() == simulator::Faults{});

    QTest::mouseClick(find<QCheckBox>("status-error"), Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseClick(find<QCheckBox>("jumper"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_EQ(bench->faults().statusError, 5u);
    EXPECT_EQ(bench->faults().jumperStuck, Jumper::Rs485);

    // Changed while ticked, the fault takes a code once it is typed, and a
    // jumper setting at once.
    code->selectAll();
    QTest::keyClicks(code, "4294967294");
    // Taking each digit as it comes would put 4, 42, 429 and so on in force, codes that nobody
    // asked for.
    EXPECT_EQ(bench->faults().statusError, 5u) << "not digit by digit";
    QTest::keyClick(code, Qt::Key_Return);
    EXPECT_EQ(bench->faults().statusError, 4294967294u);
    QTest::keyClick(stuckAt, Qt::Key_Up);
    EXPECT_EQ(bench->faults().jumperStuck, Jumper::Rs422);
    // A code too big for the bench is not taken: the one in force comes back.
    for (const char* tooBig : {"4294967296", "4294967295"}) {
        // 4294967296 is 2 to the power of 32 and does not fit in 32 bits. 4294967295 does fit but
        // is refused too, which makes the 4294967294 set above the largest code that is taken.
        code->selectAll();
        QTest::keyClicks(code, tooBig);
        QTest::keyClick(code, Qt::Key_Return);
        EXPECT_EQ(bench->faults().statusError, 4294967294u) << tooBig;
        EXPECT_EQ(code->text(), "4294967294") << tooBig;
    }

    QTest::mouseClick(find<QCheckBox>("status-error"), Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(bench->faults().statusError);
}

// Each delay box sets the delay of its name: a typed value once confirmed,
// an arrow at once; and a bench started with a delay shows it there.
TEST_F(BenchWindowTest, EachDelayBoxSetsTheDelayOfItsName)
{
    // One bench is used for all the names: each round types 25, steps to 26 with the arrow and
    // goes back to 0, so that the next delay starts from a bench without faults.
    open();
    for (const std::string& name : simulator::delayNames()) {
        auto* box = find<QSpinBox>(QString::fromStdString(name));
        box->setFocus(Qt::TabFocusReason);
        box->selectAll();
        QTest::keyClicks(box, "25");
        EXPECT_TRUE(bench->faults() == simulator::Faults{}) << name << ": not digit by digit";
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_EQ(simulator::delay(bench->faults(), name), std::chrono::milliseconds(25)) << name;
        QTest::keyClick(box, Qt::Key_Up);
        simulator::Faults only;
        // 26 is the typed 25 and one step of the arrow, which needs no Return. As with the flags,
        // the whole structure is compared, so a box that sets a neighbour's delay fails.
        simulator::setDelay(only, name, std::chrono::milliseconds(26));
        EXPECT_TRUE(bench->faults() == only) << name << " set more than itself";
        EXPECT_TRUE(shows([&] {
            return find<QLineEdit>("fault text")->text().toStdString() == "fault=" + name + "=26";
        }));
        box->selectAll();
        // Zero is the same as no delay: the faults must equal a fresh Faults again. It is
        // confirmed with the keypad's Enter, where the 25 was confirmed with Return, so both keys
        // are covered.
        QTest::keyClicks(box, "0");
        QTest::keyClick(box, Qt::Key_Enter);
        EXPECT_TRUE(bench->faults() == simulator::Faults{}) << name << " not cleared";
    }

    // A spin box cuts a value down to its range, so the box for data-delay must reach at least
    // 60000 to show this one.
    open("fault=status-delay=40,data-delay=60000");
    EXPECT_EQ(find<QSpinBox>("status-delay")->value(), 40);
    EXPECT_EQ(find<QSpinBox>("data-delay")->value(), 60000);
    EXPECT_EQ(find<QSpinBox>("line-delay")->value(), 0);
    bench->changeFaults([](simulator::Faults& f) { f.lineDelay = std::chrono::milliseconds(7); });
    EXPECT_TRUE(shows([&] { return find<QSpinBox>("line-delay")->value() == 7; }));
    // Showing 7 sets the box's value, which must not count as the operator's input and must leave
    // the bench's delay as it was.
    EXPECT_EQ(bench->faults().lineDelay, std::chrono::milliseconds(7)) << "written back";
}

// Whoever changes the bench (the program's cabling prompts, a test, the
// PELLIX_SIM text), the controls come to show it, and showing it changes
// nothing back.
TEST_F(BenchWindowTest, ControlsFollowTheBenchWithoutWritingBack)
{
    open();
    // This has to come before setFollow(false): once following is off, the bench ignores the
    // operator's answers and both radio buttons would stay where they were.
    bench->followOperator(Fixture::Rs485, Jumper::Rs485);
    simulator::Faults faults;
    faults.relaySlow[1] = true;
    faults.statusError = 87;
    bench->setFaults(faults);
    bench->setFollow(false);
    // Taken after the last change made here, so that whatever is added to the count from now on
    // comes from the window.
    const auto changes = bench->changes();
    EXPECT_TRUE(shows([&] {
        return find<QRadioButton>("fixture rs485")->isChecked() &&
               find<QRadioButton>("jumper 485")->isChecked() &&
               !find<QCheckBox>("follow")->isChecked() &&
               find<QCheckBox>("relay1-slow")->isChecked() &&
               find<QCheckBox>("status-error")->isChecked() &&
               find<QLineEdit>("status-error code")->text() == "87";
    }));
    // Three refresh periods more, since a window that writes back what it shows might do so only
    // at a later refresh. The counter also catches a write that leaves the values the same, which
    // comparing the faults would miss.
    testsupport::runFor(std::chrono::milliseconds(3 * BenchWindow::refreshMs));
    EXPECT_EQ(bench->changes(), changes) << "the window wrote to the bench";
    EXPECT_TRUE(bench->faults() == faults);
}

TEST_F(BenchWindowTest, LampsShowTheLinesRelaysAndInputsInWords)
{
    open("fixture=0011");
    // Each name serves twice: find() looks the lamp up by it, and the accessible name has to be
    // the same, so that a screen reader says which line, relay or input the lamp stands for.
    const QStringList lamps = {"UART A open",
                               "UART B open",
                               "UART C open",
                               "UART D open",
                               "UART C DTR",
                               "UART C RTS",
                               "UART D DTR",
                               "UART D RTS",
                               "relay enable",
                               "relay 0 latched on",
                               "relay 0 energised",
                               "relay 1 latched on",
                               "relay 1 energised",
                               "input 0, DCD of UART D",
                               "input 1, DSR of UART D",
                               "input 2, CTS of UART D",
                               "input 3, RI of UART D"};
    for (const QString& name : lamps) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(find(name));
        EXPECT_EQ(accessible->role(), QAccessible::Indicator) << name.toStdString();
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
        EXPECT_EQ(lamp(name), "off") << name.toStdString();
    }

    const win::HANDLE c = testsupport::openCom(3), d = testsupport::openCom(4);
    // Relay 0 on: C DTR cleared, latched by the strobe on D RTS.
    win::EscapeCommFunction(c, win::CLRDTR);
    // The strobe comes after the line it latches: C's DTR must be down already when D's RTS is
    // cleared and set again. C's RTS stays on, and so relay 1 stays off.
    win::EscapeCommFunction(d, win::CLRRTS);
    win::EscapeCommFunction(d, win::SETRTS);
    // Input 1 comes last in the chain of latch, relay and contact, so once its lamp is on the
    // others can be read without waiting.
    EXPECT_TRUE(shows([&] { return lamp("input 1, DSR of UART D") == "on"; }));
    for (const QString& name : lamps) {
        // Seven of the 17 lamps stay off: the ports A and B, the cleared DTR of C, both lamps of
        // relay 1, and inputs 2 and 3, which relay 0 does not feed. The other ten are on.
        const bool on = !name.startsWith("UART A") && !name.startsWith("UART B") &&
                        name != "UART C DTR" && !name.startsWith("relay 1") &&
                        !name.startsWith("input 2") && !name.startsWith("input 3");
        EXPECT_EQ(lamp(name), on ? "on" : "off") << name.toStdString();
    }
    EXPECT_THAT(accessibleText(find("board"), QAccessible::Description).toStdString(),
                HasSubstr("Relay 0 make contact feeds inputs 0 and 1, closed."));

    win::CloseHandle(d); // the enable goes: relay 0 drops, the latch stays
    // The relay has one lamp for its latch and one for its coil because they can differ, as here:
    // without the enable the coil drops, its make contact opens and input 0 goes off.
    EXPECT_TRUE(shows([&] { return lamp("relay 0 energised") == "off"; }));
    EXPECT_EQ(lamp("relay 0 latched on"), "on");
    EXPECT_EQ(lamp("input 0, DCD of UART D"), "off");
    EXPECT_EQ(lamp("UART D open"), "off");
    win::CloseHandle(c);
}

TEST_F(BenchWindowTest, BytesAndCallsShowNewestLast)
{
    open("fixture=rs232");
    const win::HANDLE a = testsupport::openCom(1), b = testsupport::openCom(2);
    // Two literals, because a hex escape takes in every hex digit that follows: in one piece,
    // \xFFAB would be read as a single number too big for a char. Together they are 10 bytes, two
    // more than the window shows.
    const std::string bytes = "Pellix\x01\xFF"
                              "AB";
    win::OVERLAPPED write{};
    write.hEvent = win::CreateEventA(nullptr, win::TRUE, win::FALSE, nullptr);
    win::WriteFile(a, bytes.data(), static_cast<win::DWORD>(bytes.size()), nullptr, &write);
    win::DWORD count = 0;
    // Waits until the write is done, since the event and the OVERLAPPED must stay until then. The
    // result of WriteFile is not looked at: an overlapped write still under way makes it return
    // false without having failed.
    ASSERT_TRUE(win::GetOverlappedResult(a, &write, &count, win::TRUE));
    win::CloseHandle(write.hEvent);
    win::EscapeCommFunction(b, win::CLRRTS);
    win::DWORD status = 0;
    win::GetCommModemStatus(b, &status);

    // The receiver gets its last byte at the very end, so when B has counted 10, A's numbers are
    // final too.
    EXPECT_TRUE(shows([&] { return find<QLabel>("B received")->text() == "10"; }));
    EXPECT_EQ(find<QLabel>("A sent")->text(), "10");
    // P and e, the first two of the 10 bytes, have dropped out; 6C 6C 69 78 is llix.
    EXPECT_EQ(find<QLabel>("A last sent")->text(), "6C 6C 69 78 01 FF 41 42") << "the last 8";
    EXPECT_EQ(find<QLabel>("B last received")->text(), "6C 6C 69 78 01 FF 41 42");
    EXPECT_EQ(find<QLabel>("B sent")->text(), "0");
    EXPECT_EQ(find<QLabel>("A last received")->text(), "");
    EXPECT_EQ(accessibleText(find("A sent"), QAccessible::Description), "UART A, sent");

    auto* calls = find<QListWidget>("calls");
    const QStringList lines = rows(calls);
    // Two opens, CLRRTS and the status call. The write and the wait for it make no rows, as bytes
    // have counters of their own. Only the ends of the rows are compared, not what stands before
    // the port.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].endsWith("  A open"));
    EXPECT_TRUE(lines[1].endsWith("  B open"));
    EXPECT_TRUE(lines[2].endsWith("  B CLRRTS"));
    EXPECT_TRUE(lines[3].endsWith("  B status"));
    win::CloseHandle(a);
    win::CloseHandle(b);
    EXPECT_TRUE(shows([&] { return rows(calls).back().endsWith("  B close"); }));
    EXPECT_EQ(rows(calls).size(), 6);

    // These changes must not use up room in the list or push calls out of it.
    for (int i = 0; i < 20; ++i)
        bench->setFollow(i % 2 == 0); // a change, but no call
    const win::HANDLE c = testsupport::openCom(3);
    // Starts with CLRDTR and ends with SETDTR, and is long enough to push every earlier call out
    // of the list.
    for (int i = 0; i < 20; ++i)
        win::EscapeCommFunction(c, i % 2 ? win::SETDTR : win::CLRDTR);
    EXPECT_TRUE(shows([&] { return rows(calls).back().endsWith("  C SETDTR"); }));
    ASSERT_EQ(rows(calls).size(), static_cast<int>(BenchWindow::callsShown));
    // The two calls alternate and the last is SETDTR, so the oldest row is CLRDTR only while
    // callsShown is even and at most 20. Another value there needs another loop here.
    EXPECT_TRUE(rows(calls).front().endsWith("  C CLRDTR")) << "the latest calls, in order";
    EXPECT_TRUE(rows(calls)[1].endsWith("  C SETDTR"));
    win::CloseHandle(c);
}

// The drawing says in words which contact feeds which input and which UART
// talks to which, and whether power or data gets there.
TEST_F(BenchWindowTest, TheDrawingDescribesTheCablingInWords)
{
    // A description has to contain each part of says and no part of never. The parts are pieces of
    // it, so other sentences may be added without breaking a case.
    struct Case {
        const char* text; // PELLIX_SIM
        std::vector<const char*> says;
        std::vector<const char*> never;
    };
    // No port is opened, so the words tell what the cabling would carry, not traffic. With both
    // relays off the break contacts are closed, which is why burnin has inputs 1 and 3 on. A fault
    // on a loop removes or adds its sentence, while a dead sender or a wrong jumper keeps the
    // sentence and turns its end into no data.
    const Case cases[] = {
        {"", {"Fixture none, jumper 232.", "Relay 0 off.", "No input on."}, {"feeds", "sends"}},
        {"fixture=burnin",
         {"Relay 0 break contact feeds input 1, closed.",
          "Relay 0 make contact feeds input 0, open.",
          "Relay 1 break contact feeds input 3, closed.", "Inputs 1 and 3 on."},
         {"UART"}},
        {"fixture=0101;fault=input2-on",
         {"Relay 0 make contact feeds inputs 0 and 2, open.",
          "Relay 1 make contact feeds inputs 1 and 3, open.", "Input 2 on."},
         {"break contact"}},
        {"fixture=rs232",
         {"UART A sends to B, data flows.", "UART B sends to A, data flows.",
          "UART C sends to C, data flows."},
         {"UART D", "Relay 0 make"}},
        {"fixture=rs232;fault=noloopC,loopD,txB-dead",
         {"UART A sends to B, data flows.", "UART B sends to A, no data.",
          "UART D sends to D, data flows."},
         {"UART C sends"}},
        {"fixture=rs422",
         {"Fixture rs422, jumper 422.", "UART A sends to B and C, data flows.",
          "UART B sends to A, data flows.", "UART C sends to A, data flows."},
         {}},
        {"fixture=rs485;fault=jumper=232",
         {"Fixture rs485, jumper 232 (stuck).", "UART A sends to B and C, no data.",
          "UART C sends to A and B, no data."},
         {"data flows"}},
        {"fixture=nullmodem",
         {"UART A sends to B, data flows.", "DTR to the other side's DSR and DCD"},
         {"UART C"}},
    };
    for (const Case& k : cases) {
        // The description is read without waiting, so a new window has to describe its bench from
        // the start, before any refresh.
        open(k.text);
        const std::string said =
            accessibleText(find("board"), QAccessible::Description).toStdString();
        for (const char* part : k.says)
            EXPECT_THAT(said, HasSubstr(part)) << "'" << k.text << "'";
        for (const char* part : k.never)
            EXPECT_THAT(said, Not(HasSubstr(part))) << "'" << k.text << "'";
    }
}

TEST_F(BenchWindowTest, TabReachesEveryControl)
{
    open();
    // Tab moves the focus only within the active window.
    testsupport::showActive(window.get());
    const auto chain = testsupport::tabChain(find("board"), 100);
    // One radio button stands for each group, since Tab stops at the checked one and the arrow
    // keys reach the rest. On a bench opened without text these are fixture none and jumper 232.
    std::vector<std::string> wanted = {
        "board",          "calls",        "fixture none",      "jumper 232",
        "follow",         "status-error", "status-error code", "jumper",
        "jumper stuck at"};
    for (const std::string& name : simulator::faultFlagNames())
        wanted.push_back(name);
    for (const std::string& name : simulator::delayNames())
        wanted.push_back(name);
    // The order is left open and further controls are allowed; only a name that Tab never reaches
    // fails.
    for (const std::string& name : wanted)
        EXPECT_THAT(chain, Contains(name));
}

// Beside the main window, never over it, whatever side has the room.
TEST(Placement, BesideTheMainWindowNeverOverIt)
{
    struct Case {
        const char* name;
        QRect main;
        QRect expected;
    };
    const QRect screen(0, 0, 1920, 1080);
    const QSize wanted(660, 980), least(340, 260);
    // The first case by numbers: the main window ends at 745 + 430 = 1175, and the gap of 12 gives
    // 1187, which leaves 733 for the 660 wanted. The top moves up from 326 to 1080 - 980 = 100 so
    // that the whole height fits. In the third, 588 are free on the left and 508 on the right, so
    // the wider side is taken and the width cut to 588. In the fifth, the 208 on the right are
    // under the least width of 340, so the window goes below.
    const Case cases[] = {
        {"room on the right", QRect(745, 326, 430, 428), QRect(1187, 100, 660, 980)},
        {"room only on the left", QRect(1300, 0, 430, 428), QRect(628, 0, 660, 980)},
        {"narrowed into the wider side", QRect(600, 500, 800, 428), QRect(0, 100, 588, 980)},
        {"narrowed on the right", QRect(520, 500, 800, 428), QRect(1332, 100, 588, 980)},
        {"below when neither side has room", QRect(0, 0, 1700, 400), QRect(0, 412, 660, 668)},
        {"top kept on the screen", QRect(100, 900, 430, 170), QRect(542, 100, 660, 980)},
    };
    for (const Case& k : cases) {
        const QRect place = benchwindow::placeBeside(k.main, wanted, least, screen, 12);
        EXPECT_EQ(place, k.expected) << k.name;
        // Checked apart from the expected place, so a case added with a wrong expectation cannot
        // pass with the windows overlapping or partly off the screen.
        EXPECT_FALSE(place.intersects(k.main)) << k.name;
        EXPECT_TRUE(screen.contains(place)) << k.name;
    }
}

} // namespace
