// The pace a long log leaves a burn-in: a log already N lines long gets a
// line on every tick of a 17 ms window timer (the programs' own, precise to
// a fraction of a millisecond), as Fennow's log of a dead board does, and the
// ticks are timed: how many came of those due (a tick is due a period after
// the one before, so a gap of two periods held one back), the 99th
// percentile of the gaps between them and the longest. Side by side, the
// memo in a window as Fennow shows it, the list view it replaced (up to 10
// million lines; beyond, filling it takes hours), and the timer alone with no
// log, which is what the machine and Qt's timer give at best.
//
// log_pace_benchmark [seconds per run, default 20] [lengths, default
//                    1000000 10000000 100000000]
#include "dead_board_log.h"
#include "process_measures.h"

#include "forms/timer.h"
#include "startup/startup.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int PeriodMs = 17;

struct Pace {
    std::size_t came;
    std::size_t due;
    double p99Ms;
    double longestMs;
};

enum class Log { None, Memo, ListView };

Pace pace(Log kind, benchmarks::LogLines& lines, std::size_t length, int seconds)
{
    std::unique_ptr<benchmarks::MeasuredLog> log;
    if (kind != Log::None) {
        log = benchmarks::makeLog(kind == Log::ListView);
        benchmarks::runLoopFor(100);
        benchmarks::fill(*log, lines, 0, length);
    }

    std::vector<Clock::time_point> ticks;
    ticks.reserve(static_cast<std::size_t>(seconds) * 1000 / PeriodMs + 16);
    std::size_t next = length;
    forms::TTimer timer("PollTime");
    timer.SetEnabled(false);
    timer.SetInterval(PeriodMs);
    timer.OnTimer = [&](forms::TObject*) {
        ticks.push_back(Clock::now());
        if (log)
            log->add(lines(next++));
    };
    timer.SetEnabled(true);
    benchmarks::runLoopFor(seconds * 1000);
    timer.SetEnabled(false);
    if (ticks.size() < 2) {
        std::fprintf(stderr, "no tick came\n");
        std::exit(1);
    }
    // A tick is due a period after the one before; a gap of two periods or
    // more held back the ticks due in it, which came late as one.
    std::vector<double> gaps;
    std::size_t due = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(ticks[i] - ticks[i - 1]).count());
        due += std::max<std::size_t>(1, static_cast<std::size_t>(gaps.back() / PeriodMs));
    }
    std::sort(gaps.begin(), gaps.end());
    return {gaps.size(), due, gaps[gaps.size() * 99 / 100], gaps.back()};
}

} // namespace

int main(int argc, char** argv)
{
    benchmarks::offscreenUnlessTold();
    const startup::FineTimers fineTimers; // as the programs run
    QApplication qtApplication(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    std::vector<std::size_t> lengths;
    for (int i = 2; i < argc; ++i)
        lengths.push_back(static_cast<std::size_t>(std::atoll(argv[i])));
    if (lengths.empty())
        lengths = {1000000, 10000000, 100000000};

    benchmarks::LogLines lines(benchmarks::fennowCycle(), false);
    std::printf("a line on every tick of a %d ms window timer, %d s a run, on Qt's %s platform\n",
                PeriodMs, seconds, qPrintable(QGuiApplication::platformName()));
    std::printf("  %-12s %-18s %18s %12s %12s\n", "lines before", "log", "ticks came / due",
                "99th pct gap", "longest gap");
    auto print = [](const char* length, const char* log, const Pace& p) {
        std::printf("  %-12s %-18s %7zu / %-7zu %3.0f%% %9.1f ms %9.1f ms\n", length, log, p.came,
                    p.due, 100.0 * static_cast<double>(p.came) / static_cast<double>(p.due),
                    p.p99Ms, p.longestMs);
        std::fflush(stdout);
    };
    print("-", "no log", pace(Log::None, lines, 0, seconds));
    for (const std::size_t length : lengths) {
        const std::string lengthText = std::to_string(length);
        print(lengthText.c_str(), "log memo", pace(Log::Memo, lines, length, seconds));
        if (length > benchmarks::ListViewAtMost)
            std::printf("  %-12zu %-18s (not run beyond %zu lines)\n", length, "list view before",
                        benchmarks::ListViewAtMost);
        else
            print(lengthText.c_str(), "list view before",
                  pace(Log::ListView, lines, length, seconds));
    }
    return 0;
}
