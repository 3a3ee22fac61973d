// How each program's executable starts: the one place that chooses where the
// serial calls go (the simulated bench or the real ports), and the only code
// besides the executables' own start-up that knows the simulator exists.
#pragma once

#include "simulator/bench.h"

#include <functional>
#include <string>
#include <string_view>

namespace startup {

// The simulated bench when PELLIX_SIM is set, configured by its text, else
// the real serial ports of this system. Installed as the OS layer's backend;
// the bench, when it is one. False, with a message for the operator, when
// the text of PELLIX_SIM is not understood.
bool chooseBackend(simulator::Fixture benchFixture, std::string& error,
                   std::shared_ptr<simulator::Bench>& bench);

// Whether a program opens the bench window beside its main window: on the
// bench, unless PELLIX_SIM says window=off, on a Qt platform that shows
// windows to somebody.
bool wantsBenchWindow(const simulator::Bench* bench, std::string_view platform);

struct Program {
    const char* title;                 // the application title, and of messages
    const char* desktopEntry;          // its desktop entry, for the task bar's icon
    simulator::Fixture benchFixture;   // what the bench is cabled to at start
    std::function<void()> createForms; // the program's windows, main window first
    // Run once the program runs on the bench, before its windows are made.
    std::function<void(simulator::Bench&)> onBench;
};

// Runs a program as its executable does: the backend chosen, the application
// and its windows made (and the bench window, when it is wanted), the
// message loop until the main window closes. A
// PELLIX_SIM text that is not understood ends it at once with status 2 and
// the reason on standard error. Returns the exit status.
int run(int argc, char** argv, const Program& program);

} // namespace startup
