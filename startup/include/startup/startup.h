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

// While it lives, the system's timers and waits count in single
// milliseconds for this process. The window timer waits out the last two
// milliseconds before each tick on the spot, and the programs' periods are a
// few milliseconds to 100 ms; Windows counts such waits in steps of up to
// 15.6 ms unless the program asks for finer ones, and Windows 11 takes the
// finer steps away from a program whose windows nobody sees (a burn-in left
// minimised for the night) unless it says its timers matter. Linux lets the
// waits of a thread end up to its timer slack late (50 us unless asked): the
// thread that makes one, the GUI thread, asks for the finest. A program holds
// one for as long as it runs.
class FineTimers {
public:
    FineTimers();
    ~FineTimers();
    FineTimers(const FineTimers&) = delete;
    FineTimers& operator=(const FineTimers&) = delete;

private:
    bool raised_ = false;
    unsigned long previousSlackNs_ = 0; // Linux: the thread's timer slack before
};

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
// message loop until the main window closes (or, with PELLIX_QUIT_WHEN_SHOWN
// set, as soon as it has been shown). A PELLIX_SIM text that is not
// understood ends it at once with status 2 and the reason on standard error.
// Returns the exit status.
int run(int argc, char** argv, const Program& program);

} // namespace startup
