// Dorrik driven by random operators on a random board: seeded sequences of
// what a technician does in its window (the port names typed, Go, Read
// Inputs, the relay buttons by mouse, keyboard and assistive technology,
// polls let pass, the window closed) mixed with the bench's faults, cabling
// and late answers switched at random moments. After every handler, tick
// and step, what must always hold is checked with the bench as the witness.
//
// What must hold, and where the program's own rules make an exception:
// - Each handler drives exactly the calls its rules give, on the ports the
//   technician named, in their order: Go closes both ports, opens C then D
//   and switches the relay enable on, or closes again the one that opened; a
//   relay button drives its line of UART C, then the latch pulse on UART D;
//   a poll reads UART D, then flips relay 1 and pulses the latch. Exception:
//   a port pulled out while open (missingX) has no lines left; its calls
//   fail without reaching the board, and its status read fails with 1167.
// - The caption names each port that failed to open, with its code.
// - The relay buttons show the lines of the port opened as UART C (down:
//   line set), and the hidden enable button the relay enable, whenever the
//   panel shows. Exception: a pulled-out port's lines are gone.
// - After each poll the indicators show the reading the bench gave: red or
//   black by its bits, or blank with the hint "Error N from
//   GetCommModemStatus." after a failed read.
// - Both handles open or both invalid once Go returns, the panel shown only
//   while they are open, no handle kept after it was closed (a later port
//   would be driven through it where the system reuses handle values), and
//   every port open on the bench held by the program, so none is lost.
// - A ticked Read Inputs polls and an unticked one does not; Go unticks it.
// - No call reaches the board outside a handler.
// - The window closed, the program has ended: no line is driven on the way
//   out, and the ports are closed by the system as the process ends (the
//   suite's teardown closes the two handles, as the system would): after
//   that no port of the bench is open.
// - The GUI thread comes back from every step within ten times a bound made
//   of the 100 ms poll and the bench's late answers; a step that does not
//   come back in a minute ends the run as a hang, its step named.
//
// The poll's timer is driven by hand, a tick a poll 100 ms later on the
// relays' clock; ticks that the message loop delivers while a step waits
// (an accessible press takes its time) are not run, so that a sequence
// always does the same. The relay buttons take no keyboard focus, so Space
// reaches them only where the focus is, which is never on them.
#include "random_operator.h"
#include "relay_switch_fixture.h"

#include "boardio/boardio.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace relayswitch;
using simulator::Uart;
using ::testsupport::FoundBefore;
using ::testsupport::isLive;
using ::testsupport::letterOf;
using ::testsupport::Sequence;

namespace {

using namespace std::chrono_literals;
using relayswitch::testsupport::DorrikProgram;

// The texts a technician types into a port edit: good names most often,
// then the other ports, junk, nothing, very long and not ASCII.
const std::vector<std::string> goodNames = {"COM3", "COM4"};
const std::vector<std::string> otherNames = {"COM1",
                                             "COM2",
                                             "com4",
                                             "COM",
                                             "COM9",
                                             "COM03",
                                             "COM0",
                                             "COM256",
                                             "\\\\.\\COM3",
                                             "COM3 ",
                                             " COM4",
                                             "3",
                                             "",
                                             "COM4294967299",
                                             "COM" + std::string(200, '3'),
                                             std::string(300, 'x'),
                                             "COM\xef\xbc\x93",
                                             "COM\xc3\xa9",
                                             "\xce\xa9"};

class RandomOperator : public ::testsupport::RandomOperatorTest<DorrikProgram> {
protected:
    void onStart() override
    {
        portC_.reset();
        portD_.reset();
        watchHandlers();
    }

    // Actions -----------------------------------------------------------

    std::map<std::string, forms::TControl*> controls() const override
    {
        return {{"Go", form->GoButton},           {"ReadCheck", form->ReadCheck},
                {"OutButton0", form->OutButton0}, {"OutButton1", form->OutButton1},
                {"C", form->UARTEditC},           {"D", form->UARTEditD}};
    }

    void act(const std::string& step) override
    {
        const std::vector<std::string> words = ::testsupport::wordsOf(step);
        const std::string& verb = words.at(0);
        if (verb == "type") {
            typeOver(control(words.at(1)), typedText(step));
        } else if (verb == "click" || verb == "press" || verb == "toggle") {
            use(control(words.at(1)), verb);
        } else if (verb == "key") {
            const std::map<std::string, Qt::Key> keys = {{"Space", Qt::Key_Space},
                                                         {"Tab", Qt::Key_Tab},
                                                         {"Backtab", Qt::Key_Backtab},
                                                         {"Return", Qt::Key_Return}};
            keyWhereTheFocusIs(keys.at(words.at(1)));
        } else if (verb == "ticks") {
            for (int i = std::stoi(words.at(1)); i > 0 && !failed(); --i)
                poll();
        } else if (verb == "close") {
            closeTheWindow();
        } else {
            fail("no such action: " + step);
        }
    }

    // A tick of the poll timer, 100 ms after the last one on the relays'
    // clock; none comes while the timer is off.
    void poll()
    {
        advance(std::chrono::milliseconds(form->ReadTime->Interval()));
        if (!form->ReadTime->Enabled())
            return;
        polling_ = true;
        form->ReadTime->Tick();
        polling_ = false;
        checkAlways();
    }

    // A poll's 100 ms for each tick, and the bench's late answers for each
    // call the step may make.
    std::chrono::milliseconds boundOf(const std::string& step) const override
    {
        const simulator::Faults f = bench->faults();
        const auto words = ::testsupport::wordsOf(step);
        const int ticks = words.size() == 2 && words[0] == "ticks" ? std::stoi(words[1]) : 1;
        const auto perTick = 100ms + f.statusDelay + 3 * f.lineDelay;
        return 300ms + ticks * perTick + 2 * f.openDelay + 4 * f.lineDelay;
    }

    // Handlers watched -----------------------------------------------------

    void watchHandlers()
    {
        around(form->GoButton->OnClick, [this](const forms::TNotifyEvent& go, forms::TObject* s) {
            const GoPlan plan = planGo();
            go(s);
            afterGo(plan);
        });
        for (forms::TSpeedButton* button : {form->OutButton0, form->OutButton1}) {
            around(button->OnClick,
                   [this, button](const forms::TNotifyEvent& click, forms::TObject* s) {
                       const bool portsOpen = isLive(HandleC) && isLive(HandleD);
                       click(s);
                       if (!portsOpen)
                           fail(button->Name() + " drove a line with the ports closed");
                       theCallsWere(relayCalls(button == form->OutButton0 ? 0 : 1), button->Name());
                   });
        }
        around(form->ReadCheck->OnClick,
               [this](const forms::TNotifyEvent& click, forms::TObject* s) {
                   click(s);
                   theCallsWere({}, "Read Inputs");
               });
        around(form->ReadTime->OnTimer, [this](const forms::TNotifyEvent& tick, forms::TObject* s) {
            // A tick of the real timer while a step waits: time that
            // the sequence does not count.
            if (!polling_)
                return;
            if (!isLive(HandleC) || !isLive(HandleD))
                fail("a poll ran with the ports closed");
            const bool wasDown = form->OutButton1->Down();
            tick(s);
            afterPoll(wasDown);
        });
    }

    // Go -------------------------------------------------------------------

    struct GoPlan {
        std::vector<std::string> calls;
        std::string caption = "Dorrik";
        bool opens = false;
        std::optional<Uart> portC, portD;
    };

    // What Go must do, from the names typed and the board as it is.
    GoPlan planGo() const
    {
        GoPlan plan;
        for (const auto& [handle, port] : {std::pair(HandleC, portC_), std::pair(HandleD, portD_)})
            if (isLive(handle) && port)
                plan.calls.push_back(letterOf(*port) + " close");
        ::testsupport::PlannedOpens opens =
            planOpens(form->UARTEditC->Text(), form->UARTEditD->Text());
        plan.opens = opens.bothOpen();
        if (plan.opens) {
            opens.calls.push_back(letterOf(*opens.uartD) + " SETDTR");
            plan.portC = opens.uartC;
            plan.portD = opens.uartD;
        } else {
            opens.closeWhatOpened();
            if (opens.errorC != 0)
                plan.caption += ", error " + std::to_string(opens.errorC) + " opening UART C";
            if (opens.errorD != 0)
                plan.caption += ", error " + std::to_string(opens.errorD) + " opening UART D";
        }
        plan.calls.insert(plan.calls.end(), opens.calls.begin(), opens.calls.end());
        return plan;
    }

    void afterGo(const GoPlan& plan)
    {
        theCallsWere(plan.calls, "Go");
        if (form->Caption() != plan.caption)
            fail("the caption after Go is \"" + form->Caption() + "\", not \"" + plan.caption +
                 "\"");
        if (form->ReadCheck->Checked() || form->ReadTime->Enabled())
            fail("the poll runs on after Go");
        if (form->MainPanel->Visible() != plan.opens)
            fail(std::string("the panel is ") + (plan.opens ? "hidden" : "shown") +
                 " after a Go that " + (plan.opens ? "opened both ports" : "failed"));
        if (plan.opens &&
            !(form->OutButton0->Down() && form->OutButton1->Down() && form->OutButton2->Down()))
            fail("a relay button is up after Go, whose opens set every line");
        portC_ = plan.portC;
        portD_ = plan.portD;
    }

    // Relay buttons and polls ---------------------------------------------

    // The line of a relay button, then the latch pulse.
    std::vector<std::string> relayCalls(int relay) const
    {
        std::vector<std::string> calls;
        const bool down = (relay == 0 ? form->OutButton0 : form->OutButton1)->Down();
        if (portC_ && !pulled(portC_))
            calls.push_back(letterOf(*portC_) + (relay == 0 ? (down ? " SETDTR" : " CLRDTR")
                                                            : (down ? " SETRTS" : " CLRRTS")));
        if (portD_ && !pulled(portD_)) {
            calls.push_back(letterOf(*portD_) + " CLRRTS");
            calls.push_back(letterOf(*portD_) + " SETRTS");
        }
        return calls;
    }

    void afterPoll(bool wasDown)
    {
        const std::vector<simulator::Call> log = handlerCalls();
        std::vector<std::string> calls;
        // The reading: the bench's answer, or the pulled-out port's.
        std::optional<win::DWORD> bits;
        win::DWORD error = win::ERROR_DEVICE_NOT_CONNECTED;
        if (portD_ && !pulled(portD_)) {
            if (log.empty() || log[0].kind != simulator::Call::Kind::ModemStatus ||
                log[0].uart != *portD_) {
                theCallsWere({letterOf(*portD_) + " status"}, "the poll");
                return;
            }
            calls.push_back(simulator::describe(log[0]));
            if (log[0].failed)
                error = log[0].error;
            else
                bits = log[0].status;
        }
        if (form->OutButton1->Down() == wasDown)
            fail("the poll did not flip relay 1");
        const std::vector<std::string> flip = relayCalls(1);
        calls.insert(calls.end(), flip.begin(), flip.end());
        theCallsWere(calls, "the poll");
        theIndicatorsShowTheReading(bits, error);
    }

    // Invariants -----------------------------------------------------------

    // Red or black as the bits say, or blank with the error as the hint: a
    // technician who reads a stale colour chases a fault that is not there.
    void theIndicatorsShowTheReading(std::optional<win::DWORD> bits, win::DWORD error)
    {
        const std::array<forms::TLabel*, 4> indicators{form->InLabel0, form->InLabel1,
                                                       form->InLabel2, form->InLabel3};
        for (int i = 0; i < 4; ++i) {
            const forms::TLabel& indicator = *indicators[i];
            const std::string name = "input " + std::to_string(i);
            if (bits) {
                const bool on = (*bits & boardio::InputStatusBits[i]) != 0;
                if (indicator.ParentColor() ||
                    indicator.Color() != (on ? forms::clRed : forms::clBlack) ||
                    indicator.ShowHint())
                    fail(name + " does not show the reading " + std::to_string(*bits));
            } else if (!indicator.ParentColor() || !indicator.ShowHint() ||
                       indicator.Hint() != boardio::StatusReadError(error)) {
                fail(name + " is not blank with the hint of error " + std::to_string(error) +
                     " (hint \"" + indicator.Hint() + "\")");
            }
        }
    }

    // Down shows a set line: a technician who sees a relay's button down
    // takes the relay as off.
    void theRelayButtonsShowTheLines()
    {
        if (!form->MainPanel->Visible())
            return;
        if (portC_ && !pulled(portC_)) {
            if (form->OutButton0->Down() != bench->dtr(*portC_))
                fail("relay 0's button shows DTR of UART " + letterOf(*portC_) + " wrong");
            if (form->OutButton1->Down() != bench->rts(*portC_))
                fail("relay 1's button shows RTS of UART " + letterOf(*portC_) + " wrong");
        }
        if (portD_ && !pulled(portD_) && form->OutButton2->Down() != bench->dtr(*portD_))
            fail("the relay enable's button shows DTR of UART " + letterOf(*portD_) + " wrong");
    }

    // Both ports or neither, and the panel only with them: its controls on
    // closed ports would drive nothing while showing a change.
    void bothPortsOrNeither()
    {
        if (isLive(HandleC) != isLive(HandleD))
            fail("one port is open without the other");
        if (form->MainPanel->Visible() != (isLive(HandleC) && isLive(HandleD)))
            fail("the panel shows with the ports closed, or hides with them open");
        theProgramHoldsItsPortsAndNoOther(HandleC, HandleD, portC_, portD_);
    }

    // A ticked box that polls nothing, or a poll behind an unticked box,
    // tells the technician the wrong thing about the inputs.
    void aTickedBoxPolls()
    {
        if (form->ReadCheck->Checked() != form->ReadTime->Enabled())
            fail("Read Inputs is " + std::string(form->ReadCheck->Checked() ? "" : "un") +
                 "ticked and the poll " + (form->ReadTime->Enabled() ? "runs" : "does not run"));
    }

    void checkAlways() override
    {
        bothPortsOrNeither();
        theRelayButtonsShowTheLines();
        aTickedBoxPolls();
    }

    std::optional<Uart> portC_, portD_; // the bench's UARTs of the open handles
    bool polling_ = false;
};

// A random technician's sequence on a random board.
Sequence randomSequence(std::uint64_t seed)
{
    ::testsupport::Random random(seed);
    const ::testsupport::BoardLeaning leaning{::testsupport::relayAndInputFaults(),
                                              simulator::Fixture::Burnin, 12};
    const auto name = [&] {
        return random.chance(65) ? random.pick(goodNames) : random.pick(otherNames);
    };
    Sequence steps;
    // Most runs begin as a technician does: the two ports named and Go.
    if (random.chance(70)) {
        steps.push_back("type C " + std::string(random.chance(85) ? "COM3" : name()));
        steps.push_back("type D " + std::string(random.chance(85) ? "COM4" : name()));
        steps.push_back("click Go");
    }
    const int length = random.between(10, 45);
    for (int i = 0; i < length; ++i) {
        switch (random.weighted({5, 5, 8, 2, 6, 2, 6, 6, 2, 2, 3, 3, 1, 1, 14, 12})) {
        case 0:
            steps.push_back("type C " + name());
            break;
        case 1:
            steps.push_back("type D " + name());
            break;
        case 2:
            steps.push_back("click Go");
            break;
        case 3:
            steps.push_back("press Go");
            break;
        case 4:
            steps.push_back("click ReadCheck");
            break;
        case 5:
            steps.push_back("toggle ReadCheck");
            break;
        case 6:
            steps.push_back("click OutButton0");
            break;
        case 7:
            steps.push_back("click OutButton1");
            break;
        case 8:
            steps.push_back(random.chance(50) ? "press OutButton0" : "press OutButton1");
            break;
        case 9:
            steps.push_back(random.chance(50) ? "toggle OutButton0" : "toggle OutButton1");
            break;
        case 10:
            steps.push_back("key Space");
            break;
        case 11:
            steps.push_back("key Tab");
            break;
        case 12:
            steps.push_back("key Backtab");
            break;
        case 13:
            steps.push_back("key Return");
            break;
        case 14:
            steps.push_back("ticks " + std::to_string(random.between(1, 8)));
            break;
        default:
            steps.push_back(::testsupport::randomBoardAction(random, leaning));
            break;
        }
    }
    if (random.chance(30))
        steps.push_back("close");
    return steps;
}

// Sequences that once found a fault, each as it was shrunk.
const std::vector<FoundBefore> foundBefore = {};

TEST_F(RandomOperator, SequencesThatFoundFaults)
{
    ::testsupport::expectFixed(foundBefore, runner());
}

TEST_F(RandomOperator, RandomOperatorsOnARandomBoard)
{
    ::testsupport::expectRandomRunsClean(1, 30, randomSequence, runner());
}

} // namespace
