// The relay and input section of the board test on the simulated bench,
// prompts answered at once, against its floor: from Go, a tick of 100 ms to
// the first prompt, a tick to the first pass of 33 x 5 ms, the second prompt
// on the overdue tick right after it, a tick to the second pass, and the
// verdict on the overdue tick right after that.
#include "MainUnit.h"

#include "forms/dialogs.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication qtApplication(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

    constexpr double tickMs = 100, passMs = 33 * 5;
    constexpr double floorMs = tickMs + tickMs + passMs + tickMs + passMs;

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        forms::ResetApplication();
        boardtest::ResetUnitState();
        simulator::installBench({});
        boardtest::FollowPromptsOnBench();
        forms::testhooks::SetMessageBoxScript([](const auto&) { return forms::IDOK; });
        auto& application = forms::Application();
        application.Initialize();
        application.CreateForm(boardtest::MainForm);
        auto* form = boardtest::MainForm;

        const auto start = std::chrono::steady_clock::now();
        form->GoButton->Click();
        auto verdictLogged = [&] {
            const int count = form->LogMemo->Lines.Count();
            return count > 0 && form->LogMemo->Lines[count - 1].starts_with("II/RO Test");
        };
        while (!verdictLogged())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        form->ReadTime->SetEnabled(false);
    }
    forms::ResetApplication();

    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("relay and input section, %d runs\n", runs);
    std::printf("  floor  %7.1f ms\n", floorMs);
    std::printf("  median %7.1f ms  ratio %.3f\n", median, median / floorMs);
    std::printf("  worst  %7.1f ms  ratio %.3f\n", times.back(), times.back() / floorMs);
    return 0;
}
