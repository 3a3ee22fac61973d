// What Dorrik and Fennow have alike for ProgramTest (program_test.h): one
// window on UART C and D, started on the burn-in fixture with relays on the
// test's clock, and a unit of their own that holds the window, both ports'
// handles and the state a new window starts from. Each names its own, as
// tests/relayswitch/relay_switch_fixture.h does for Dorrik.
#pragma once

#include "forms/form.h"
#include "platform/win.h"
#include "simulator/bench.h"

namespace testsupport {

template <class FormT, FormT*& TheForm, win::HANDLE& PortC, win::HANDLE& PortD, void (*Reset)()>
struct BurninFixtureProgram {
    using Form = FormT;
    static constexpr bool HandClock = true;

    static simulator::Config bench()
    {
        simulator::Config config;
        config.fixture = simulator::Fixture::Burnin;
        return config;
    }

    static void onBench(simulator::Bench&) {}

    static Form* create()
    {
        Reset();
        forms::Application().CreateForm(TheForm);
        return TheForm;
    }

    // The ports a test left open are closed as the program would leave them
    // to the system, and the next window starts afresh.
    static void release()
    {
        win::CloseHandle(PortC);
        win::CloseHandle(PortD);
        Reset();
        TheForm = nullptr;
    }
};

} // namespace testsupport
