// A dead board's log for the log benchmarks: the lines Fennow logs when
// every input is stuck off, made one at a time at any length, and the two
// logs they are fed to side by side: the memo in a window as Fennow shows it,
// and the list view it replaced (list_view_log.h).
#pragma once

#include "burnin/MainUnit.h"
#include "list_view_log.h"
#include "log_form.h"
#include "process_measures.h"

#include "forms/form.h"
#include "forms/testing.h"
#include "simulator/bench.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace benchmarks {

// One cycle of the lines that Fennow logs for a dead board: its failed ticks,
// called straight away, each as if a period had passed.
inline std::vector<std::string> fennowCycle()
{
    forms::ResetApplication();
    burnin::ResetUnitState();
    simulator::Config config;
    config.fixture = simulator::Fixture::Burnin;
    config.faults.inputOff = {true, true, true, true};
    auto bench = simulator::installBench(config);
    forms::Application().Initialize();
    forms::Application().SetTitle("Fennow");
    forms::Application().CreateForm(burnin::Form1);
    auto* form = burnin::Form1;
    form->ComCEdit->SetText("COM3");
    form->ComDEdit->SetText("COM4");
    form->DelayEdit->SetText("17");
    form->StartStopButton->Click();
    auto* log = form->LogMemo;
    const int first = log->Lines.Count();
    while (log->Lines.Count() - first < 64) {
        burnin::LastPollCount -= burnin::CounterFrequency;
        form->PollTime->Tick();
    }
    std::vector<std::string> lines;
    for (int i = first; i < log->Lines.Count(); ++i)
        lines.push_back(log->Lines[i]);
    form->StartStopButton->Click();
    forms::ResetApplication();
    return lines;
}

// The lines of a long log, made one at a time so that they take no memory of
// their own beside the log that holds them: Fennow's own, or the same with
// their time of day in front, which leaves less for the compression to find.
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

// A log in a window of 500 x 400, both scroll bars, shown.
class MeasuredLog {
public:
    virtual ~MeasuredLog() = default;
    virtual const char* name() const = 0;
    virtual void add(std::string_view line) = 0;
    virtual std::size_t count() const = 0;
    virtual bool allShown() const = 0;
    virtual bool lastLineOnScreen() const = 0;
    virtual std::string lastLine() const = 0;
    virtual QAbstractScrollArea* area() const = 0;
};

class MemoLog final : public MeasuredLog {
public:
    MemoLog()
    {
        forms::ResetApplication();
        forms::Application().Initialize();
        forms::Application().CreateForm(form_);
        form_->Show();
    }
    ~MemoLog() override { forms::ResetApplication(); }
    const char* name() const override { return "log memo"; }
    void add(std::string_view line) override
    {
        line_.assign(line);
        form_->Memo->Lines.Add(line_);
    }
    std::size_t count() const override
    {
        return static_cast<std::size_t>(form_->Memo->Lines.Count());
    }
    // As a screen reader finds the lines.
    bool allShown() const override
    {
        return static_cast<std::size_t>(table()->rowCount()) == count();
    }
    bool lastLineOnScreen() const override
    {
        QAccessibleInterface* last = table()->cellAt(static_cast<int>(count() - 1), 0);
        return last && !last->state().invisible;
    }
    std::string lastLine() const override
    {
        return form_->Memo->Lines[form_->Memo->Lines.Count() - 1];
    }
    QAbstractScrollArea* area() const override
    {
        return static_cast<QAbstractScrollArea*>(form_->Memo->widget());
    }

private:
    QAccessibleTableInterface* table() const
    {
        return QAccessible::queryAccessibleInterface(form_->Memo->widget())->tableInterface();
    }
    LogForm* form_ = nullptr;
    std::string line_;
};

class ListViewLogUnderTest final : public MeasuredLog {
public:
    ListViewLogUnderTest() { view_.show(); }
    const char* name() const override { return "list view before"; }
    void add(std::string_view line) override { view_.add(line); }
    std::size_t count() const override { return view_.count(); }
    bool allShown() const override { return view_.shown() == view_.count(); }
    bool lastLineOnScreen() const override { return view_.lastLineOnScreen(); }
    std::string lastLine() const override { return std::string(view_.line(view_.count() - 1)); }
    QAbstractScrollArea* area() const override
    {
        return const_cast<testsupport::ListViewLog*>(&view_);
    }

private:
    testsupport::ListViewLog view_;
};

// The list view lays out every row when it shows new ones: beyond this many
// a run of it takes hours, and only the memo is measured.
constexpr std::size_t ListViewAtMost = 10000000;

inline std::unique_ptr<MeasuredLog> makeLog(bool listView)
{
    if (listView)
        return std::make_unique<ListViewLogUnderTest>();
    return std::make_unique<MemoLog>();
}

// Runs the loop until the log shows every line it has.
inline void waitAllShown(const MeasuredLog& log)
{
    QElapsedTimer waited;
    waited.start();
    while (!log.allShown()) {
        if (waited.elapsed() > 600000) {
            std::fprintf(stderr, "the %s did not catch up in ten minutes\n", log.name());
            std::exit(1);
        }
        runLoopFor(10);
    }
    QApplication::processEvents();
}

// Lines as a busy program logs them, the loop given a turn every few
// thousand; then until the log has shown them all.
inline void fill(MeasuredLog& log, LogLines& lines, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) {
        log.add(lines(i));
        if (i % 4096 == 4095)
            QApplication::processEvents();
    }
    waitAllShown(log);
}

} // namespace benchmarks
