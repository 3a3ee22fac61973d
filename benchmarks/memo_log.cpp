// The log memo at the length of a weekend's burn-in of a dead board: ten
// million lines, some 47 hours of ticks at 17 ms.
//
// 1. The line store alone against a plain store of packed lines with a record
//    per line (what the memo kept until its lines were packed in compressed
//    blocks), both fed the same lines: the store's own bytes per line, the
//    time per appended line, per line read in order, and per page of 40
//    lines read at a place picked at random (as a scroll bar dragged about
//    reads them).
// 2. The memo in a window as Fennow shows its log, against the list view it
//    replaced, both filled to the length as a busy program fills them: the
//    process's memory per line; then, with lines coming one per pass of the
//    message loop, the time per line and the longest pass; and the time for
//    the view to jump to the end of the log and paint it, from the top and
//    from a place picked at random. The list view is measured up to 10
//    million lines: beyond, one run of it takes hours.
//
// Each with Fennow's own lines (taken from Fennow on the simulated bench with
// all inputs stuck off) and with the same lines stamped with their time of
// day, which leaves less for the compression to find.
//
// memo_benchmark [lines, default 10000000] [store|memo|both, default both]
#include "dead_board_log.h"
#include "process_measures.h"

#include "forms/line_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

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

using benchmarks::LogLines;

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

// Microseconds for the view to move its scroll bar to a place and paint the
// lines found there.
double jumpAndPaintUs(QAbstractScrollArea* area, int value)
{
    QElapsedTimer timer;
    timer.start();
    area->verticalScrollBar()->setValue(value);
    area->viewport()->repaint();
    return elapsedNs(timer) * 1e-3;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ViewCost {
    double bytesPerLine;
    double addUs;
    double longestPassMs;
    double endFromTopUs, endFromTopMaxUs, endFromAnywhereUs, toAnywhereUs;
};

// Once the log is long, lines come one per pass of the message loop for this
// long: longer than the list view before ever waited between two catch-ups.
constexpr qint64 LinesComeForMs = 3000;

ViewCost measureView(bool listView, LogLines& lines, std::size_t count)
{
    ViewCost cost{};
    const std::int64_t before = residentBytes();
    auto log = benchmarks::makeLog(listView);
    benchmarks::runLoopFor(100);
    benchmarks::fill(*log, lines, 0, count);
    cost.bytesPerLine = static_cast<double>(residentBytes() - before) / static_cast<double>(count);

    QElapsedTimer total;
    total.start();
    std::size_t next = count;
    while (total.elapsed() < LinesComeForMs) {
        QElapsedTimer pass;
        pass.start();
        log->add(lines(next++));
        QApplication::processEvents();
        cost.longestPassMs = std::max(cost.longestPassMs, elapsedNs(pass) * 1e-6);
    }
    cost.addUs = elapsedNs(total) * 1e-3 / static_cast<double>(next - count);
    benchmarks::waitAllShown(*log);

    QAbstractScrollArea* area = log->area();
    const int end = area->verticalScrollBar()->maximum();
    std::mt19937 random(17);
    std::vector<double> fromTop, fromAnywhere, toAnywhere;
    for (int round = 0; round < 15; ++round) {
        jumpAndPaintUs(area, 0);
        fromTop.push_back(jumpAndPaintUs(area, end));
        toAnywhere.push_back(jumpAndPaintUs(area, static_cast<int>(random() % end)));
        fromAnywhere.push_back(jumpAndPaintUs(area, end));
    }
    cost.endFromTopUs = median(fromTop);
    cost.endFromTopMaxUs = *std::max_element(fromTop.begin(), fromTop.end());
    cost.endFromAnywhereUs = median(fromAnywhere);
    cost.toAnywhereUs = median(toAnywhere);
    if (!log->lastLineOnScreen()) {
        std::fprintf(stderr, "the %s is not at the end of the log\n", log->name());
        std::exit(1);
    }
    if (log->lastLine() != lines(next - 1)) {
        std::fprintf(stderr, "the %s changed its last line\n", log->name());
        std::exit(1);
    }
    return cost;
}

void measureMemo(LogLines& lines, std::size_t count)
{
    std::printf("%zu of %s lines in a window, filled as a busy program fills it, then more "
                "for %.0f s, one per pass of the loop:\n",
                count, lines.name(), static_cast<double>(LinesComeForMs) / 1000);
    std::printf("  %-18s %10s %8s %14s %16s %14s %14s\n", "", "bytes/line", "us/line",
                "longest pass", "end from top", "from anywhere", "to anywhere");
    auto print = [](const char* name, const ViewCost& c) {
        std::printf("  %-18s %10.2f %8.2f %11.2f ms %9.0f (%4.0f) us %11.0f us %11.0f us\n", name,
                    c.bytesPerLine, c.addUs, c.longestPassMs, c.endFromTopUs, c.endFromTopMaxUs,
                    c.endFromAnywhereUs, c.toAnywhereUs);
    };
    const ViewCost memo = measureView(false, lines, count);
    print("log memo", memo);
    if (count > benchmarks::ListViewAtMost) {
        std::printf("  (the list view before is not run beyond %zu lines)\n",
                    benchmarks::ListViewAtMost);
    } else {
        const ViewCost list = measureView(true, lines, count);
        print("list view before", list);
        std::printf("  list view / memo: memory %.1f, longest pass %.1f, to the end %.1f\n",
                    list.bytesPerLine / memo.bytesPerLine, list.longestPassMs / memo.longestPassMs,
                    list.endFromTopUs / memo.endFromTopUs);
    }
    std::fflush(stdout);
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

    const std::vector<std::string> cycle = benchmarks::fennowCycle();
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
