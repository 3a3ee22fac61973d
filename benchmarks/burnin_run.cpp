// Fennow's burn-in on the simulated bench with the burn-in fixture, driven
// through its window: the port and period edits, Start, the real poll timer.
//
// 1. The period between acting ticks (status reads of UART D in the bench's
//    call log) against the period asked for, at 17 ms and at 50 ms, each
//    with the bench window shut and open (shown and refreshing, as beside
//    the program on a display), and the ratio of the two.
// 2. The process's CPU time per hour of burn-in, for a good board and for a
//    dead one that fails and logs every tick, window shut and open.
// 3. A dead board's log: memory and time per logged line of the log memo
//    against a bare QPlainTextEdit, which is what the memo used to be, both
//    fed the same lines, one per pass of the message loop as ticks feed them.
//
// burnin_run_benchmark [seconds per timed run, default 10] [lines, default 100000]
//                      [both|shut|open, default both]
//
// burnin_run_benchmark settle [seconds per run, default 10] runs only this:
//
// 4. The relays' settle time, from each step's relay write strobe to the
//    status read that tests it (both from the bench's call log), against the
//    relay's operate time, with the failures counted: a good board at 1, 2
//    and 3 ms, and with relay 0 slow at 17, 20, 21 and 22 ms. Window shut.
//
// Under xvfb-run with QT_QPA_PLATFORM=xcb the window is drawn on a real X
// display; otherwise on Qt's offscreen platform.
#include "burnin/MainUnit.h"
#include "dead_board_log.h"
#include "log_form.h"
#include "process_measures.h"

#include "benchwindow/bench_window.h"
#include "forms/form.h"
#include "forms/testing.h"
#include "simulator/bench.h"
#include "startup/startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using burnin::Form1;
using simulator::Uart;

using benchmarks::cpuSeconds;
using benchmarks::residentBytes;
using benchmarks::runLoopFor;

// A fresh Fennow window on a fresh bench.
std::shared_ptr<simulator::Bench> openWindow(const simulator::Faults& faults)
{
    forms::ResetApplication();
    burnin::ResetUnitState();
    simulator::Config config;
    config.fixture = simulator::Fixture::Burnin;
    config.faults = faults;
    auto bench = simulator::installBench(config);
    forms::Application().Initialize();
    forms::Application().SetTitle("Fennow");
    forms::Application().CreateForm(Form1);
    Form1->Show();
    return bench;
}

void start(unsigned periodMs)
{
    Form1->ComCEdit->SetText("COM3");
    Form1->ComDEdit->SetText("COM4");
    Form1->DelayEdit->SetText(std::to_string(periodMs));
    Form1->StartStopButton->Click();
    if (!Form1->PollTime->Enabled()) {
        std::fprintf(stderr, "the burn-in did not start\n");
        std::exit(1);
    }
}

simulator::Faults deadInputs()
{
    simulator::Faults faults;
    faults.inputOff = {true, true, true, true};
    return faults;
}

struct TimedRun {
    unsigned periodMs;
    bool dead;
};

struct Measured {
    double meanPeriodMs;
    double cpuPerHour;
};

// The lines a dead board's burn-in logs, for a log that one left behind.
std::vector<std::string> deadBoardCycle;

// Fennow's log as a long burn-in of a dead board leaves it, shown.
void prefillLog(std::size_t lines)
{
    forms::TMemo* log = Form1->LogMemo;
    for (std::size_t i = 0; i < lines; ++i) {
        log->Lines.Add(deadBoardCycle[i % deadBoardCycle.size()]);
        if (i % 4096 == 4095)
            QApplication::processEvents();
    }
    runLoopFor(200);
}

Measured timedRun(const TimedRun& run, int seconds, bool window, std::size_t logLines = 0)
{
    auto bench = openWindow(run.dead ? deadInputs() : simulator::Faults{});
    prefillLog(logLines);
    std::unique_ptr<benchwindow::BenchWindow> benchWindow;
    if (window) {
        benchWindow = std::make_unique<benchwindow::BenchWindow>(bench);
        benchWindow->show();
    }
    const double cpuBefore = cpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    start(run.periodMs);
    runLoopFor(seconds * 1000);
    Form1->StartStopButton->Click();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double cpu = cpuSeconds() - cpuBefore;

    std::vector<double> reads; // ms since the first call
    const std::vector<simulator::Call> calls = bench->callLog();
    for (const simulator::Call& call : calls)
        if (call.kind == simulator::Call::Kind::ModemStatus && call.uart == Uart::D)
            reads.push_back(
                std::chrono::duration<double, std::milli>(call.time - calls.front().time).count());
    if (reads.size() < 3) {
        std::fprintf(stderr, "too few ticks acted: %zu\n", reads.size());
        std::exit(1);
    }
    std::vector<double> gaps;
    for (std::size_t i = 1; i < reads.size(); ++i)
        gaps.push_back(reads[i] - reads[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const double mean = (reads.back() - reads.front()) / static_cast<double>(gaps.size());
    std::printf("%u ms period, %s board, window %s, log of %zu lines before, %.1f s, %zu acting "
                "ticks, pass %d fail %d\n",
                run.periodMs, run.dead ? "dead" : "good", window ? "open" : "shut", logLines, wall,
                reads.size(), static_cast<int>(burnin::CtPass), static_cast<int>(burnin::CtFail));
    std::printf("  between acting ticks: mean %.3f ms  ratio %.4f  (min %.3f, median %.3f, "
                "max %.3f)\n",
                mean, mean / run.periodMs, gaps.front(), gaps[gaps.size() / 2], gaps.back());
    std::printf("  CPU time: %.3f s in %.1f s = %.1f s per hour of burn-in (%.2f %% of a core)\n",
                cpu, wall, cpu / wall * 3600, cpu / wall * 100);
    return {mean, cpu / wall * 3600};
}

// The bench's relays take this long to switch, a slow one (relayN-slow) 20 ms.
constexpr double RelayOperateMs = 1.0;
constexpr double SlowRelayOperateMs = 20.0;

void settleRun(unsigned periodMs, bool slowRelay, int seconds)
{
    simulator::Faults faults;
    faults.relaySlow[0] = slowRelay;
    auto bench = openWindow(faults);
    start(periodMs);
    runLoopFor(seconds * 1000);
    Form1->StartStopButton->Click();

    // Each status read of UART D after a strobe (RTS of UART D set) tests the
    // step that strobe latched; the call log may have lost the run's start.
    std::vector<double> settles; // ms
    simulator::Clock::time_point strobe{};
    bool strobed = false; // a strobe waits for the read that tests its step
    for (const simulator::Call& call : bench->callLog()) {
        if (call.uart != Uart::D)
            continue;
        if (call.kind == simulator::Call::Kind::Escape && call.function == win::SETRTS) {
            strobe = call.time;
            strobed = true;
        } else if (call.kind == simulator::Call::Kind::ModemStatus && strobed) {
            settles.push_back(
                std::chrono::duration<double, std::milli>(call.time - strobe).count());
            strobed = false;
        }
    }
    if (settles.size() < 3) {
        std::fprintf(stderr, "too few steps tested: %zu\n", settles.size());
        std::exit(1);
    }
    std::sort(settles.begin(), settles.end());
    const double operateMs = slowRelay ? SlowRelayOperateMs : RelayOperateMs;
    const double tests = burnin::CtPass + burnin::CtFail;
    std::printf("%2u ms period, %s: pass %d fail %d (%.2f per 1000 tests)\n", periodMs,
                slowRelay ? "relay 0 slow (20 ms)" : "good board (1 ms relays)",
                static_cast<int>(burnin::CtPass), static_cast<int>(burnin::CtFail),
                tests > 0 ? burnin::CtFail * 1000.0 / tests : 0.0);
    std::printf("   settle time, strobe to read: min %.3f ms, 0.1%% %.3f ms, median %.3f ms "
                "(%zu steps); shortest / operate time: ratio %.3f\n",
                settles.front(), settles[settles.size() / 1000], settles[settles.size() / 2],
                settles.size(), settles.front() / operateMs);
    forms::ResetApplication();
}

// Feeds lines one per pass of the message loop and reports what they cost.
struct LogCost {
    double bytesPerLine;
    double microsecondsPerLine;
    double longestPassMs;
};

template <class AddLine> LogCost feed(const std::vector<std::string>& lines, AddLine addLine)
{
    const std::int64_t before = residentBytes();
    QElapsedTimer total;
    total.start();
    double longest = 0;
    for (const std::string& line : lines) {
        QElapsedTimer pass;
        pass.start();
        addLine(line);
        QApplication::processEvents();
        longest = std::max(longest, static_cast<double>(pass.nsecsElapsed()) * 1e-6);
    }
    runLoopFor(100); // whatever the widget still had to do
    const double micros = static_cast<double>(total.nsecsElapsed()) * 1e-3;
    const std::int64_t after = residentBytes();
    const auto count = static_cast<double>(lines.size());
    return {static_cast<double>(after - before) / count, (micros - 100e3) / count, longest};
}

void deadBoardLog(std::size_t lineCount)
{
    // The lines a dead board logs, from Fennow itself: ticks called straight
    // away, each as if a period had passed.
    auto bench = openWindow(deadInputs());
    start(17);
    auto* log = Form1->LogMemo;
    const std::int64_t before = residentBytes();
    const int first = log->Lines.Count();
    while (static_cast<std::size_t>(log->Lines.Count() - first) < lineCount) {
        burnin::LastPollCount -= burnin::CounterFrequency;
        Form1->PollTime->Tick();
        if (log->Lines.Count() % 1000 == 0)
            QApplication::processEvents();
    }
    runLoopFor(100);
    const std::int64_t grown = residentBytes() - before;
    const int logged = log->Lines.Count() - first;
    std::printf("dead board, %d failed ticks logged by Fennow: RSS +%.1f MB, %.0f bytes per "
                "line (the bench's own call log included)\n",
                logged, static_cast<double>(grown) / 1e6, static_cast<double>(grown) / logged);

    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (int i = first; i < log->Lines.Count(); ++i) {
        lines.push_back(log->Lines[i]);
        bytes += lines.back().size();
    }
    Form1->StartStopButton->Click();
    forms::ResetApplication();
    bench.reset();
    std::printf("the same %zu lines (%.1f bytes of text each) added one per pass of the loop:\n",
                lines.size(), static_cast<double>(bytes) / static_cast<double>(lines.size()));

    // Both widgets as Fennow shows its log: in a window, both scroll bars.
    forms::ResetApplication();
    forms::Application().Initialize();
    benchmarks::LogForm* form = nullptr;
    forms::Application().CreateForm(form);
    form->Show();
    const LogCost memo = feed(lines, [&](const std::string& line) { form->Memo->Lines.Add(line); });

    QPlainTextEdit edit;
    edit.resize(500, 400);
    edit.setUndoRedoEnabled(false);
    edit.setLineWrapMode(QPlainTextEdit::NoWrap);
    edit.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.show();
    bool firstLine = true;
    const LogCost plain = feed(lines, [&](const std::string& line) {
        QTextCursor cursor(edit.document());
        cursor.movePosition(QTextCursor::End);
        if (!firstLine)
            cursor.insertBlock();
        firstLine = false;
        cursor.insertText(QString::fromStdString(line));
        edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
    });
    if (form->Memo->Lines.Count() != static_cast<int>(lines.size()) ||
        edit.document()->blockCount() != static_cast<int>(lines.size())) {
        std::fprintf(stderr, "a widget lost lines\n");
        std::exit(1);
    }

    std::printf("  %-16s %8s %10s %14s\n", "", "bytes", "us/line", "longest pass");
    std::printf("  %-16s %8.0f %10.2f %11.2f ms\n", "log memo", memo.bytesPerLine,
                memo.microsecondsPerLine, memo.longestPassMs);
    std::printf("  %-16s %8.0f %10.2f %11.2f ms\n", "QPlainTextEdit", plain.bytesPerLine,
                plain.microsecondsPerLine, plain.longestPassMs);
    std::printf("  memory per line, QPlainTextEdit / log memo: ratio %.1f\n",
                plain.bytesPerLine / memo.bytesPerLine);
    std::printf("  time per line, QPlainTextEdit / log memo: ratio %.1f\n",
                plain.microsecondsPerLine / memo.microsecondsPerLine);
    forms::ResetApplication();
}

} // namespace

int main(int argc, char** argv)
{
    benchmarks::offscreenUnlessTold();
    const startup::FineTimers fineTimers; // as the program runs
    QApplication qtApplication(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "settle") == 0) {
        const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
        std::printf("Fennow's relay settle time on the simulated bench, burn-in fixture, %d s "
                    "per run, window shut\n",
                    seconds);
        for (const unsigned period : {1u, 2u, 3u})
            settleRun(period, false, seconds);
        for (const unsigned period : {17u, 20u, 21u, 22u})
            settleRun(period, true, seconds);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "prefilled") == 0) {
        const auto lines = static_cast<std::size_t>(argc > 2 ? std::atoll(argv[2]) : 10000000);
        const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
        deadBoardCycle = benchmarks::fennowCycle();
        std::printf("Fennow on the simulated bench, a dead board at 17 ms, window shut, %d s per "
                    "run, an empty log against one of %zu lines\n",
                    seconds, lines);
        const Measured empty = timedRun({17, true}, seconds, false);
        const Measured full = timedRun({17, true}, seconds, false, lines);
        std::printf("  log of %zu lines / empty log: mean period ratio %.4f, CPU ratio %.2f\n",
                    lines, full.meanPeriodMs / empty.meanPeriodMs,
                    full.cpuPerHour / empty.cpuPerHour);
        return 0;
    }
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const auto lines = static_cast<std::size_t>(argc > 2 ? std::atol(argv[2]) : 100000);
    const char* window = argc > 3 ? argv[3] : "both";
    const bool shut = std::strcmp(window, "open") != 0;
    const bool open = std::strcmp(window, "shut") != 0;

    std::printf("Fennow on the simulated bench, burn-in fixture, %d s per run, on Qt's %s "
                "platform\n",
                seconds, qPrintable(QGuiApplication::platformName()));
    for (const TimedRun& run : {TimedRun{17, false}, TimedRun{50, false}, TimedRun{17, true}}) {
        Measured withoutWindow{}, withWindow{};
        if (shut)
            withoutWindow = timedRun(run, seconds, false);
        if (open)
            withWindow = timedRun(run, seconds, true);
        if (shut && open)
            std::printf("  window open / shut: mean period ratio %.4f, CPU ratio %.2f\n",
                        withWindow.meanPeriodMs / withoutWindow.meanPeriodMs,
                        withWindow.cpuPerHour / withoutWindow.cpuPerHour);
    }
    deadBoardLog(lines);
    return 0;
}
