// A Dorrik window on a fresh simulated bench with the burn-in fixture, its
// relay operate times measured on a clock that the test moves by hand.
#pragma once

#include "relayswitch/MainUnit.h"

#include "burnin_fixture_program.h"
#include "program_test.h"

#include <chrono>
#include <string>

namespace relayswitch::testsupport {

struct DorrikProgram
    : ::testsupport::BurninFixtureProgram<TMainForm, MainForm, HandleC, HandleD, ResetUnitState> {
    static constexpr const char* Title = "Dorrik";
};

class RelaySwitchTest : public ::testsupport::ProgramTest<DorrikProgram> {
protected:
    // Types the port names over the edits and presses Go.
    void go(const std::string& portC, const std::string& portD)
    {
        form->UARTEditC->SetText(portC);
        form->UARTEditD->SetText(portD);
        form->GoButton->Click();
    }

    // UART C and UART D of the bench are COM3 and COM4.
    void goOnTheBench() { go("COM3", "COM4"); }

    // One poll, a timer interval after the previous one.
    void tick()
    {
        advance(std::chrono::milliseconds(form->ReadTime->Interval()));
        form->ReadTime->Tick();
    }
};

} // namespace relayswitch::testsupport
