// PellixTest's run on the simulated bench, prompts answered at once, against
// the floor that its timer and its waits set.
//
// The sequencer runs one step per 100 ms tick. A step that takes longer than
// a tick (a relay and input pass: 33 x 5 ms; an RS-422 or RS-485 send: four
// writes each followed by 32 ms) makes the next tick overdue, and it comes as
// soon as the step returns. The floor below plays that schedule through with
// the steps' own waits and nothing else.
//
//   board_test_timing [runs]
#include "MainUnit.h"
#include "bench_cabling.h"

#include "forms/dialogs.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
double timeRun(const std::string& what)
{
    forms::ResetApplication();
    boardtest::ResetUnitState();
    boardtest::FollowCablingPrompts(*simulator::installBench({}));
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

void report(const char* name, const std::string& what, double floor, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs; ++run)
        times.push_back(timeRun(what));
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%s, %d runs\n", name, runs);
    std::printf("  floor  %7.1f ms\n", floor);
    std::printf("  median %7.1f ms  ratio %.3f\n", median, median / floor);
    std::printf("  worst  %7.1f ms  ratio %.3f\n", times.back(), times.back() / floor);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    report("relay and input section (Go to its verdict)", "II/RO Test", floorMs(3), runs);
    report("whole board test (Go to the overall verdict)", "Overall", floorMs(24), runs);
    forms::ResetApplication();
    return 0;
}
