#include "startup/startup.h"

#include "report.h"
#include "signals.h"

#include "benchwindow/bench_window.h"
#include "forms/form.h"

#include "platform/real_ports.h"

#include <QApplication>

#include <cstdlib>

namespace startup {

bool chooseBackend(simulator::Fixture benchFixture, std::string& error,
                   std::shared_ptr<simulator::Bench>& bench)
{
    const char* text = std::getenv("PELLIX_SIM");
    if (text == nullptr) {
        platform::installBackend(platform::makeRealPortsBackend());
        bench = nullptr;
        return true;
    }
    auto config = simulator::parseConfig(text, benchFixture, error);
    if (!config)
        return false;
    bench = simulator::installBench(std::move(*config));
    return true;
}

bool wantsBenchWindow(const simulator::Bench* bench, std::string_view platform)
{
    // Qt's offscreen and minimal platforms show nobody anything: the tests
    // and benchmarks run there.
    const bool display =
        platform != "offscreen" && platform != "minimal" && platform != "minimalegl";
    return bench != nullptr && bench->config().window && display;
}

int run(int argc, char** argv, const Program& program)
{
    std::string error;
    std::shared_ptr<simulator::Bench> bench;
    if (!chooseBackend(program.benchFixture, error, bench)) {
        reportFailure(program.title, error);
        return 2;
    }
    const FineTimers fineTimers;
    QApplication qtApplication(argc, argv);
    reportFatalErrors(program.title);
    const auto endingSignals = endOnTerminationSignals();
    auto& application = forms::Application();
    application.Initialize();
    application.SetTitle(program.title);
    application.SetDesktopEntry(program.desktopEntry);
    if (bench && program.onBench)
        program.onBench(*bench);
    program.createForms();
    // For start-up measurements and smoke runs: the program ends by itself
    // once its main window is up.
    if (qEnvironmentVariableIsSet("PELLIX_QUIT_WHEN_SHOWN"))
        application.QuitWhenShown();
    std::unique_ptr<benchwindow::BenchWindow> benchWindow;
    if (wantsBenchWindow(bench.get(), QGuiApplication::platformName().toStdString())) {
        benchWindow = std::make_unique<benchwindow::BenchWindow>(bench);
        // Beside where the main window comes up, and shown before it: a
        // window manager that hands the keyboard to every window it maps (an
        // X one framing Wine's windows, whatever they ask) then hands it
        // last to the main window, and marks the main window's frame as the
        // active one, where the keys go.
        if (forms::TForm* main = forms::Application().MainForm()) {
            main->PlaceOnScreen();
            benchWindow->showBeside(*main->widget());
        }
    }
    const int result = application.Run();
    benchWindow.reset();
    forms::ResetApplication(); // the windows go while Qt is still there
    return result;
}

} // namespace startup
