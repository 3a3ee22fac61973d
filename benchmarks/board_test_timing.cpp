// PellixTest's run on the simulated bench, prompts answered at once, against
// the floor that its timer and its waits set.
//
// Each run is timed with the bench window shut and open (shown and
// refreshing, as beside a program on a display), in turns, and the ratio of
// the two medians says what the window costs the run. Under xvfb-run with
// QT_QPA_PLATFORM=xcb the window is drawn on a real X display; otherwise on
// Qt's offscreen platform.
//
// The sequencer runs one step per 100 ms tick. A step that takes longer than
// a tick (a relay and input pass: 33 x 5 ms; an RS-422 or RS-485 send: four
// writes each followed by 32 ms) makes the next tick overdue, and it comes as
// soon as the step returns. The floor below plays that schedule through with
// the steps' own waits and nothing else.
//
//   board_test_timing [runs] [both|shut|open]
#include "boardtest/MainUnit.h"
#include "boardtest/bench_cabling.h"
#include "process_measures.h"

#include "benchwindow/bench_window.h"
#include "forms/dialogs.h"
#include "forms/testing.h"
#include "simulator/bench.h"
#include "startup/startup.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double TickMs = 100;

// The waits inside each step of a run without jumps, steps -1 to 24.
double stepWaitMs(int step)
{
    switch (step) {
    case 0:
    case 2:
        return 33 * 5; // a relay and input pass
    case 9:
        return 32; // RS-232 send: one pause after all four writes
    case 15:
    case 21:
        return 4 * 32; // RS-422 and RS-485 sends: a pause after each write
    default:
        return 0;
    }
}

// From Go to the end of the given step.
double floorMs(int lastStep)
{
    double now = 0, due = TickMs;
    for (int step = -1; step <= lastStep; ++step) {
        now = std::max(now, due);
        due = now + TickMs;
        now += stepWaitMs(step);
    }
    return now;
}

// Milliseconds from Go until the last log line starts with what.
double timeRun(const std::string& what, bool window)
{
    forms::ResetApplication();
    boardtest::ResetUnitState();
    const auto bench = simulator::installBench({});
    boardtest::FollowCablingPrompts(*bench);
    std::unique_ptr<benchwindow::BenchWindow> benchWindow;
    if (window) {
        benchWindow = std::make_unique<benchwindow::BenchWindow>(bench);
        benchWindow->show();
    }
    forms::testhooks::SetMessageBoxScript([](const auto&) { return forms::IDOK; });
    forms::Application().Initialize();
    boardtest::CreateForms();
    auto* form = boardtest::MainForm;

    const auto start = std::chrono::steady_clock::now();
    form->GoButton->Click();
    auto reached = [&] {
        const int count = form->LogMemo->Lines.Count();
        return count > 0 && form->LogMemo->Lines[count - 1].starts_with(what);
    };
    while (!reached())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto end = std::chrono::steady_clock::now();
    form->ReadTime->SetEnabled(false);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Times {
    double median;
    double worst;
};

Times summary(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

void report(const char* name, const std::string& what, double floor, int runs, bool shut, bool open)
{
    std::vector<double> shutTimes, openTimes;
    for (int run = 0; run < runs; ++run) {
        if (shut)
            shutTimes.push_back(timeRun(what, false));
        if (open)
            openTimes.push_back(timeRun(what, true));
    }
    std::printf("%s, %d runs\n", name, runs);
    std::printf("  floor  %7.1f ms\n", floor);
    const auto line = [&](const char* window, const std::vector<double>& times) {
        const Times t = summary(times);
        std::printf("  window %s: median %7.1f ms  ratio %.3f   worst %7.1f ms  ratio %.3f\n",
                    window, t.median, t.median / floor, t.worst, t.worst / floor);
        return t;
    };
    if (shut && open) {
        const Times withoutWindow = line("shut", shutTimes);
        const Times withWindow = line("open", openTimes);
        std::printf("  window open / shut: median ratio %.3f\n",
                    withWindow.median / withoutWindow.median);
    } else {
        line(shut ? "shut" : "open", shut ? shutTimes : openTimes);
    }
}

} // namespace

int main(int argc, char** argv)
{
    benchmarks::offscreenUnlessTold();
    const startup::FineTimers fineTimers; // as the program runs
    QApplication qtApplication(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const char* window = argc > 2 ? argv[2] : "both";
    const bool shut = std::strcmp(window, "open") != 0;
    const bool open = std::strcmp(window, "shut") != 0;
    std::printf("on Qt's %s platform\n", qPrintable(QGuiApplication::platformName()));
    report("relay and input section (Go to its verdict)", "II/RO Test", floorMs(3), runs, shut,
           open);
    report("whole board test (Go to the overall verdict)", "Overall", floorMs(24), runs, shut,
           open);
    forms::ResetApplication();
    return 0;
}
