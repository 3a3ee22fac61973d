// The log memo at the length of a weekend's burn-in of a dead board: ten
// million lines, some 47 hours of ticks at 17 ms.
//
// 1. The line store alone against a plain store of packed lines with a record
//    per line (what the memo kept until its lines were packed in compressed
//    blocks), both fed the same lines: the store's own bytes per line, the
//    time per appended line, per line read in order, and per page of 40
//    lines read at a place picked at random (as a scroll bar dragged about
//    reads them).
// 2. The memo in a window as Fennow shows its log, fed the same lines one per
//    pass of the message loop: the process's memory per line (the view's
//    records of its rows included), time per line, the longest pass, and the
//    time for the view to jump to the end of the log and paint it, from the
//    top and from a place picked at random.
//
// Each with Fennow's own lines (taken from Fennow on the simulated bench with
// all inputs stuck off) and with the same lines stamped with their time of
// day, which leaves less for the compression to find.
//
// memo_benchmark [lines, default 10000000] [store|memo|both, default both]
#include "burnin/MainUnit.h"
#include "log_form.h"
#include "process_measures.h"

#include "forms/form.h"
#include "forms/line_store.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using burnin::Form1;

// What the memo kept until its lines were compressed: lines in chunks of
// bytes that never move, and a record per line.
class PlainStore {
public:
    std::size_t count() const { return refs_.size(); }
    std::string_view line(std::size_t index) const
    {
        const Ref& ref = refs_[index];
        return {chunks_[ref.chunk].data() + ref.offset, ref.size};
    }
    void append(std::string_view text)
    {
        if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < text.size()) {
            chunks_.emplace_back();
            chunks_.back().reserve(std::max(ChunkBytes, text.size()));
        }
        std::string& chunk = chunks_.back();
        refs_.push_back({static_cast<std::uint32_t>(chunks_.size() - 1),
                         static_cast<std::uint32_t>(chunk.size()),
                         static_cast<std::uint32_t>(text.size())});
        chunk.append(text);
    }
    std::size_t bytes() const
    {
        std::size_t total =
            chunks_.capacity() * sizeof(std::string) + refs_.capacity() * sizeof(Ref);
        for (const std::string& chunk : chunks_)
            total += chunk.capacity();
        return total;
    }

private:
    static constexpr std::size_t ChunkBytes = 256 * 1024;
    struct Ref {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::vector<std::string> chunks_;
    std::vector<Ref> refs_;
};

using benchmarks::residentBytes;
using benchmarks::runLoopFor;

// One cycle of the lines that Fennow logs for a dead board: its failed ticks,
// called straight away, each as if a period had passed.
std::vector<std::string> fennowCycle()
{
    forms::ResetApplication();
    burnin::ResetUnitState();
    simulator::Config config;
    config.fixture = simulator::Fixture::Burnin;
    config.faults.inputOff = {true, true, true, true};
    auto bench = simulator::installBench(config);
    forms::Application().Initialize();
    forms::Application().SetTitle("Fennow");
    forms::Application().CreateForm(Form1);
    Form1->ComCEdit->SetText("COM3");
    Form1->ComDEdit->SetText("COM4");
    Form1->DelayEdit->SetText("17");
    Form1->StartStopButton->Click();
    auto* log = Form1->LogMemo;
    const int first = log->Lines.Count();
    while (log->Lines.Count() - first < 64) {
        burnin::LastPollCount -= burnin::CounterFrequency;
        Form1->PollTime->Tick();
    }
    std::vector<std::string> lines;
    for (int i = first; i < log->Lines.Count(); ++i)
        lines.push_back(log->Lines[i]);
    Form1->StartStopButton->Click();
    forms::ResetApplication();
    return lines;
}

// The lines of a long log, made one at a time so that they take no memory of
// their own beside the store that holds them.
class LogLines {
public:
    LogLines(std::vector<std::string> cycle, bool stamped)
        : cycle_(std::move(cycle)), stamped_(stamped)
    {
    }
    const char* name() const { return stamped_ ? "stamped" : "Fennow's"; }
    std::string_view operator()(std::size_t index)
    {
        const std::string& line = cycle_[index % cycle_.size()];
        if (!stamped_)
            return line;
        const std::size_t ms = index * 17 + 12 * 3600000; // from noon on
        const int size =
            std::snprintf(buffer_, sizeof buffer_, "%2zu:%02zu:%02zu.%03zu %s", ms / 3600000 % 24,
                          ms / 60000 % 60, ms / 1000 % 60, ms % 1000, line.c_str());
        return {buffer_, static_cast<std::size_t>(size)};
    }

private:
    std::vector<std::string> cycle_;
    bool stamped_;
    char buffer_[256];
};

double elapsedNs(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed());
}

struct StoreCost {
    double bytesPerLine;
    double appendNs;
    double readNs;
    double pageUs;
};

template <class Store> StoreCost measureStore(LogLines& lines, std::size_t count)
{
    StoreCost cost{};
    Store store;
    // The lines' own making, timed apart and taken off.
    QElapsedTimer timer;
    timer.start();
    std::size_t made = 0;
    for (std::size_t i = 0; i < count; ++i)
        made += lines(i).size();
    const double makingNs = elapsedNs(timer);
    timer.restart();
    for (std::size_t i = 0; i < count; ++i)
        store.append(lines(i));
    cost.appendNs = (elapsedNs(timer) - makingNs) / static_cast<double>(count);
    cost.bytesPerLine = static_cast<double>(store.bytes()) / static_cast<double>(count);

    timer.restart();
    std::size_t read = 0;
    for (std::size_t i = 0; i < count; ++i)
        read += store.line(i).size();
    cost.readNs = elapsedNs(timer) / static_cast<double>(count);

    std::mt19937_64 random(17);
    constexpr int pages = 2000, pageLines = 40;
    timer.restart();
    for (int page = 0; page < pages; ++page) {
        const std::size_t top = random() % (count - pageLines);
        for (std::size_t i = top; i < top + pageLines; ++i)
            read += store.line(i).size();
    }
    cost.pageUs = elapsedNs(timer) * 1e-3 / pages;
    if (read < made) {
        std::fprintf(stderr, "a store lost bytes\n");
        std::exit(1);
    }
    for (std::size_t i : {std::size_t{0}, count / 2, count - 1})
        if (store.line(i) != lines(i)) {
            std::fprintf(stderr, "a store changed line %zu\n", i);
            std::exit(1);
        }
    return cost;
}

void compareStores(LogLines& lines, std::size_t count)
{
    std::printf("%zu of %s lines, the stores alone:\n", count, lines.name());
    // Two rounds in turns, the better of each kept: the first use of fresh
    // memory and the machine's other load fall on both alike.
    StoreCost plain = measureStore<PlainStore>(lines, count);
    StoreCost blocks = measureStore<forms::LineStore>(lines, count);
    for (auto [kept, again] : {std::pair{&plain, measureStore<PlainStore>(lines, count)},
                               std::pair{&blocks, measureStore<forms::LineStore>(lines, count)}}) {
        kept->appendNs = std::min(kept->appendNs, again.appendNs);
        kept->readNs = std::min(kept->readNs, again.readNs);
        kept->pageUs = std::min(kept->pageUs, again.pageUs);
    }
    std::printf("  %-14s %10s %12s %12s %14s\n", "", "bytes/line", "append ns", "read ns",
                "random page us");
    for (auto [name, cost] : {std::pair{"plain store", plain}, std::pair{"line store", blocks}})
        std::printf("  %-14s %10.2f %12.1f %12.1f %14.1f\n", name, cost.bytesPerLine, cost.appendNs,
                    cost.readNs, cost.pageUs);
    std::printf("  memory per line, plain / line store: ratio %.1f; a weekend of 10 million "
                "lines: %.0f MB against %.0f MB\n",
                plain.bytesPerLine / blocks.bytesPerLine, plain.bytesPerLine * 10,
                blocks.bytesPerLine * 10);
    std::fflush(stdout);
}

using benchmarks::LogForm;

// Microseconds for the view to move its scroll bar to a place and paint the
// rows found there.
double jumpAndPaintUs(QListView* view, int value)
{
    QElapsedTimer timer;
    timer.start();
    view->verticalScrollBar()->setValue(value);
    view->viewport()->repaint();
    return elapsedNs(timer) * 1e-3;
}

// Runs the loop until the view shows every line.
bool waitShown(QListView* view, std::size_t count)
{
    QElapsedTimer waited;
    waited.start();
    while (static_cast<std::size_t>(view->model()->rowCount()) != count) {
        if (waited.elapsed() > 60000)
            return false;
        runLoopFor(10);
    }
    QApplication::processEvents();
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void measureMemo(LogLines& lines, std::size_t count)
{
    forms::ResetApplication();
    forms::Application().Initialize();
    LogForm* form = nullptr;
    forms::Application().CreateForm(form);
    form->Show();
    runLoopFor(100);
    auto* view = static_cast<QListView*>(form->Memo->widget());

    const std::int64_t before = residentBytes();
    QElapsedTimer total;
    total.start();
    double longestMs = 0;
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        QElapsedTimer pass;
        pass.start();
        line = lines(i);
        form->Memo->Lines.Add(line);
        QApplication::processEvents();
        longestMs = std::max(longestMs, elapsedNs(pass) * 1e-6);
    }
    const double addUs = elapsedNs(total) * 1e-3 / static_cast<double>(count);
    if (!waitShown(view, count)) {
        std::fprintf(stderr, "the view did not catch up\n");
        std::exit(1);
    }
    const double perLine =
        static_cast<double>(residentBytes() - before) / static_cast<double>(count);

    QScrollBar* bar = view->verticalScrollBar();
    const int end = bar->maximum();
    std::mt19937 random(17);
    std::vector<double> fromTop, fromAnywhere, toAnywhere;
    for (int round = 0; round < 15; ++round) {
        jumpAndPaintUs(view, 0);
        fromTop.push_back(jumpAndPaintUs(view, end));
        toAnywhere.push_back(jumpAndPaintUs(view, static_cast<int>(random() % end)));
        fromAnywhere.push_back(jumpAndPaintUs(view, end));
    }
    const QModelIndex last = view->model()->index(static_cast<int>(count - 1), 0);
    if (!view->viewport()->rect().intersects(view->visualRect(last))) {
        std::fprintf(stderr, "the view is not at the end of the log\n");
        std::exit(1);
    }
    if (form->Memo->Lines[static_cast<int>(count - 1)] != lines(count - 1)) {
        std::fprintf(stderr, "the memo changed its last line\n");
        std::exit(1);
    }
    std::printf("%zu of %s lines, the memo in a window, one line per pass of the loop:\n", count,
                lines.name());
    std::printf("  memory %.1f bytes per line (the process's, the view's records of its rows "
                "included); %.2f us per line, longest pass %.1f ms\n",
                perLine, addUs, longestMs);
    std::printf("  to the end and painted: from the top %.0f us (max %.0f), from a random "
                "place %.0f us; to a random place %.0f us (medians of 15)\n",
                median(fromTop), *std::max_element(fromTop.begin(), fromTop.end()),
                median(fromAnywhere), median(toAnywhere));
    std::fflush(stdout);
    forms::ResetApplication();
}

} // namespace

int main(int argc, char** argv)
{
    benchmarks::offscreenUnlessTold();
    QApplication qtApplication(argc, argv);
    const auto count = static_cast<std::size_t>(argc > 1 ? std::atol(argv[1]) : 10000000);
    const char* parts = argc > 2 ? argv[2] : "both";
    const bool stores = std::strcmp(parts, "memo") != 0;
    const bool memo = std::strcmp(parts, "store") != 0;

    const std::vector<std::string> cycle = fennowCycle();
    std::printf("a dead board's log of %zu lines, on Qt's %s platform; Fennow logs a cycle of "
                "%zu lines, e.g. \"%s\"\n",
                count, qPrintable(QGuiApplication::platformName()), cycle.size(),
                cycle.front().c_str());
    for (bool stamped : {false, true}) {
        LogLines lines(cycle, stamped);
        if (stores)
            compareStores(lines, count);
        if (memo)
            measureMemo(lines, count);
    }
    return 0;
}
