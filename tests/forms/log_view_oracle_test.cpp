// The log view against Qt's list view: both driven by the same random
// sequences of what operators and assistive technology do, and compared after
// every step on what an operator and a screen reader see: the selection, the
// focused line, where the keyboard is, the note open and its text, the top
// line and whether the end is in view, the clipboard after a copy, the text
// of the lines, and what the accessibility interface answers, with the items
// of each call read after the calls that came after it. The list view has had
// years of use; where the two differ, the log view is wrong, unless the
// difference is one of those written down, on purpose: here, and where the
// list view is set up as a log (list_view_log.h).
//
// Each side is a window with a Stop button above the log, as in the burn-in,
// and runs the sequence on its own, the only window in front. A sequence is
// text, one action a line, so that a failure prints it, shrunk, in the form
// that the fixed cases keep. Keys go where the keyboard is; a click on the
// window in the back brings it to the front first, as a window manager does.
//
// Differences on purpose, and so not compared:
// - The log lists at most 4096 selected lines to a client (selectedRows,
//   selectedCells; the count is whole), and keeps an item (what a client
//   holds of a line) at least to the end of the turn of the message loop it
//   was asked for in: once more than 1024 are out, those off screen go on
//   a later turn, where the list view keeps one for every line ever asked
//   for. Across turns a client finds an item by its id, as the platforms'
//   bridges do; the test reads items kept across steps only through their
//   ids, and checks that what it finds is right.
// - A line of the log offers a client the action of taking the keyboard,
//   which the list view's items do not: the test does it by hand on the list
//   view (the keyboard to the view, the line current and in view, the
//   selection kept).
// - A drag held past the edge scrolls on its own in both, on timers of their
//   own; the test releases every drag at once.
//
// PELLIX_RANDOM_RUNS and PELLIX_RANDOM_SEED run more sequences (random_runs.h);
// PELLIX_REPLAY=file runs the sequence of a file, one action a line, and
// PELLIX_TRACE_LOG_VIEW=1 prints what each side shows after every step.
#include "log_view.h"

#include "list_view_log.h"
#include "random_runs.h"
#include "random_sequence.h"
#include "wait.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using forms::LogView;
using testsupport::ListViewLog;
using Sequence = std::vector<std::string>;

// The text of line n: numbered, now and then empty, long or not ASCII.
std::string lineText(int n)
{
    const std::string number = std::to_string(n);
    switch (n % 9) {
    case 2:
        return "";
    case 4:
        return number + " Gr\xc3\xbc\xc3\x9f\x65 \xe2\x82\xac";
    case 7:
        return number + " " + std::string(static_cast<std::size_t>(40 + n % 50), 'W');
    default:
        return number + " Expected DSR CTS, got DSR.";
    }
}

std::string joinRanges(const std::vector<std::pair<int, int>>& ranges)
{
    std::string text;
    for (const auto& [first, last] : ranges)
        text += (text.empty() ? "" : ",") + std::to_string(first) +
                (last != first ? "-" + std::to_string(last) : "");
    return "{" + text + "}";
}

// What an operator and a screen reader see of the log after a step.
struct Seen {
    int lines = 0;
    std::vector<std::pair<int, int>> selected;
    int current = -1;
    int top = 0;
    bool endInView = true;
    std::string focus;
    int noteLine = -1;
    std::string noteText;
    int stopPresses = 0;
    std::string clipboard;
    std::string texts; // every line, or those of a long log around the view
    // The accessibility interface.
    int childCount = 0;
    int rowCount = 0;
    int selectedRowCount = 0;
    std::vector<int> selectedRows;
    int focusChild = -1;
    std::vector<std::string> held; // what the items of this step said

    std::string summary() const
    {
        return "lines " + std::to_string(lines) + " sel " + joinRanges(selected) + " cur " +
               std::to_string(current) + " top " + std::to_string(top) + " focus " + focus +
               " note " + std::to_string(noteLine) + " \"" + noteText + "\"";
    }

    std::vector<std::string> differences(const Seen& o) const
    {
        std::vector<std::string> d;
        auto check = [&](const char* what, const auto& mine, const auto& theirs, auto show) {
            if (!(mine == theirs))
                d.push_back(std::string(what) + ": log " + show(mine) + ", list view " +
                            show(theirs));
        };
        auto number = [](int n) { return std::to_string(n); };
        auto text = [](const std::string& s) { return "\"" + s + "\""; };
        auto flag = [](bool b) { return std::string(b ? "yes" : "no"); };
        auto rows = [](const std::vector<int>& r) {
            std::vector<std::pair<int, int>> ranges;
            for (int row : r)
                if (!ranges.empty() && ranges.back().second == row - 1)
                    ranges.back().second = row;
                else
                    ranges.emplace_back(row, row);
            return joinRanges(ranges);
        };
        auto items = [](const std::vector<std::string>& h) {
            std::string t;
            for (const std::string& s : h)
                t += (t.empty() ? "" : " | ") + s;
            return "[" + t + "]";
        };
        check("lines", lines, o.lines, number);
        check("selection", selected, o.selected, joinRanges);
        check("current line", current, o.current, number);
        check("top line", top, o.top, number);
        check("end in view", endInView, o.endInView, flag);
        check("keyboard focus", focus, o.focus, text);
        check("note's line", noteLine, o.noteLine, number);
        check("note's text", noteText, o.noteText, text);
        check("Stop pressed", stopPresses, o.stopPresses, number);
        check("clipboard", clipboard, o.clipboard, text);
        check("lines' text", texts, o.texts, text);
        check("accessible childCount", childCount, o.childCount, number);
        check("accessible rowCount", rowCount, o.rowCount, number);
        check("accessible selectedRowCount", selectedRowCount, o.selectedRowCount, number);
        check("accessible selectedRows", selectedRows, o.selectedRows, rows);
        check("accessible focusChild", focusChild, o.focusChild, number);
        check("accessible items", held, o.held, items);
        return d;
    }
};

// One side: a window with a Stop button above a log, driven as an operator
// and a screen reader would.
class Side {
public:
    virtual ~Side() = default;

    void build(QAbstractScrollArea* log)
    {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        stop_ = new QPushButton(QStringLiteral("Stop"));
        QObject::connect(stop_, &QPushButton::clicked, [this] { ++stopPresses_; });
        layout->addWidget(stop_);
        layout->addWidget(log);
        log->setAccessibleName(QStringLiteral("Log"));
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        log_ = log;
        QApplication::clipboard()->clear();
        window_->resize(320, 280);
        window_->show();
        window_->activateWindow();
        (void)QTest::qWaitForWindowActive(window_.get());
        log->setFocus(Qt::OtherFocusReason);
        QApplication::processEvents();
    }

    QAbstractScrollArea* log() const { return log_; }
    QWidget* viewport() const { return log_->viewport(); }
    QAccessibleInterface* accessible() const { return QAccessible::queryAccessibleInterface(log_); }
    QAccessibleTableInterface* table() const { return accessible()->tableInterface(); }

    virtual void addLine(const std::string& text) = 0;
    virtual int lineCount() const = 0;
    virtual int shown() const = 0;
    virtual int current() const = 0;
    virtual bool selected(int line) const = 0;
    virtual int noteLine() const = 0;
    virtual QRect rowRect(int line) const = 0;
    virtual std::string text(int line) const = 0;
    // A client gives the keyboard to a line.
    virtual void focusLine(QAccessibleInterface* cell) = 0;

    // The loop runs until the new lines are shown and nothing is left to do.
    void settle()
    {
        QApplication::processEvents();
        (void)testsupport::waitUntil([&] { return shown() == lineCount(); },
                                     std::chrono::seconds(5));
        QApplication::processEvents();
        // What the program's own loop deletes as it goes: closed editors.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }

    void act(const std::string& action, std::vector<std::string>& held);
    Seen seen(std::vector<std::string> held) const;

    QLineEdit* note() const
    {
        if (noteLine() < 0)
            return nullptr;
        const QList<QLineEdit*> edits = viewport()->findChildren<QLineEdit*>();
        return edits.isEmpty() ? nullptr : edits.front();
    }

private:
    void mouse(const std::vector<std::string>& words);
    void key(const std::vector<std::string>& words);
    void accessibility(const std::vector<std::string>& words, std::vector<std::string>& held);
    QWidget* keyboard() const
    {
        QWidget* focused = QApplication::focusWidget();
        return focused ? focused : window_.get();
    }

    std::unique_ptr<QWidget> window_;
    std::unique_ptr<QWidget> elsewhere_;
    QPushButton* stop_ = nullptr;
    QAbstractScrollArea* log_ = nullptr;
    int stopPresses_ = 0;
    std::string clipboard_;
    // Items held across steps: their ids and the lines they were for.
    std::vector<std::pair<QAccessible::Id, int>> kept_;
};

class LogSide final : public Side {
public:
    LogSide()
    {
        view_ = new LogView;
        build(view_);
    }
    void addLine(const std::string& text) override
    {
        view_->lines().append(text);
        view_->linesAdded();
    }
    int lineCount() const override { return static_cast<int>(view_->lines().count()); }
    int shown() const override { return view_->shownCount(); }
    int current() const override { return view_->currentLine(); }
    bool selected(int line) const override { return view_->selection().contains(line); }
    int noteLine() const override { return view_->editedLine(); }
    QRect rowRect(int line) const override { return view_->lineRect(line); }
    std::string text(int line) const override
    {
        return std::string(view_->lines().line(static_cast<std::size_t>(line)));
    }
    void focusLine(QAccessibleInterface* cell) override
    {
        cell->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    }

private:
    LogView* view_;
};

class ListSide final : public Side {
public:
    ListSide()
    {
        view_ = new ListViewLog(ListViewLog::Pacing::AtOnce);
        build(view_);
    }
    void addLine(const std::string& text) override { view_->add(text); }
    int lineCount() const override { return static_cast<int>(view_->count()); }
    int shown() const override { return static_cast<int>(view_->shown()); }
    int current() const override
    {
        return view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
    }
    bool selected(int line) const override
    {
        return view_->selectionModel()->isRowSelected(line, {});
    }
    int noteLine() const override
    {
        return view_->isEditing() && view_->currentIndex().isValid() ? view_->currentIndex().row()
                                                                     : -1;
    }
    QRect rowRect(int line) const override
    {
        return view_->visualRect(view_->model()->index(line, 0));
    }
    std::string text(int line) const override
    {
        return std::string(view_->line(static_cast<std::size_t>(line)));
    }
    // The list view's items offer no such action; by hand, as it would be.
    void focusLine(QAccessibleInterface* cell) override
    {
        view_->setFocus(Qt::OtherFocusReason);
        const QModelIndex line = view_->model()->index(cell->tableCellInterface()->rowIndex(), 0);
        view_->selectionModel()->setCurrentIndex(line, QItemSelectionModel::NoUpdate);
        view_->scrollTo(line);
    }

private:
    ListViewLog* view_;
};

std::vector<std::string> wordsOf(const std::string& action)
{
    std::istringstream in(action);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

bool has(const std::vector<std::string>& words, const char* word)
{
    return std::find(words.begin(), words.end(), word) != words.end();
}

Qt::KeyboardModifiers modifiersOf(const std::vector<std::string>& words)
{
    Qt::KeyboardModifiers modifiers;
    if (has(words, "shift"))
        modifiers |= Qt::ShiftModifier;
    if (has(words, "ctrl"))
        modifiers |= Qt::ControlModifier;
    return modifiers;
}

void Side::act(const std::string& action, std::vector<std::string>& held)
{
    const std::vector<std::string> words = wordsOf(action);
    const std::string& verb = words.at(0);
    if (verb == "lines") {
        const int count = std::stoi(words.at(1));
        for (int i = 0; i < count; ++i)
            addLine(lineText(lineCount()));
    } else if (verb == "click" || verb == "drag" || verb == "double" || verb == "wheel") {
        mouse(words);
    } else if (verb == "key" || verb == "type") {
        key(words);
    } else if (verb == "away") {
        // Another window takes the keyboard, then this one again.
        elsewhere_ = std::make_unique<QWidget>();
        elsewhere_->resize(50, 50);
        elsewhere_->show();
        elsewhere_->activateWindow();
        (void)QTest::qWaitForWindowActive(elsewhere_.get());
    } else if (verb == "back") {
        window_->activateWindow();
        (void)QTest::qWaitForWindowActive(window_.get());
        elsewhere_.reset();
    } else if (verb == "a11y") {
        accessibility(words, held);
    } else {
        ADD_FAILURE() << "no such action: " << action;
    }
}

void Side::mouse(const std::vector<std::string>& words)
{
    const std::string& verb = words[0];
    // A click on a window in the back brings it to the front first, as the
    // window manager does.
    if (verb != "wheel" && !window_->isActiveWindow()) {
        window_->activateWindow();
        (void)QTest::qWaitForWindowActive(window_.get());
    }
    // A press lands on the viewport, the end of a drag anywhere.
    const QPoint at(24, std::clamp(std::stoi(words.at(1)), 0, viewport()->height() - 1));
    const Qt::KeyboardModifiers modifiers = modifiersOf(words);
    if (verb == "wheel") {
        const int notches = std::stoi(words.at(1));
        const QPoint middle = viewport()->rect().center();
        QWheelEvent wheel(middle, viewport()->mapToGlobal(middle), QPoint(),
                          QPoint(0, notches * 120), Qt::NoButton, modifiers, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(viewport(), &wheel);
        return;
    }
    // The press goes to what is under the mouse (a note's editor lies over
    // its line), and the rest of the click to whatever took the press.
    QWidget* target = viewport()->childAt(at);
    if (!target || !target->isVisible())
        target = viewport();
    // On a note's editor a click lands at its end: the two editors lie
    // differently over the text (scrolled sideways or not), and where the
    // text cursor goes inside one is its own business.
    const QPoint onEditor = target != viewport() ? QPoint(target->width() - 2, 0) : QPoint();
    const auto local = [&](QPoint p) {
        const QPoint in = target->mapFrom(viewport(), p);
        return onEditor.isNull() ? in : QPoint(onEditor.x(), in.y());
    };
    if (verb == "double") {
        QTest::mouseClick(target, Qt::LeftButton, {}, local(at));
        QTest::mouseDClick(target, Qt::LeftButton, {}, local(at));
        QTest::mouseRelease(target, Qt::LeftButton, {}, local(at));
        return;
    }
    const Qt::MouseButton button = has(words, "right") ? Qt::RightButton : Qt::LeftButton;
    QPoint to = at;
    if (verb == "drag")
        to = QPoint(at.x(), std::stoi(words.at(2)));
    if (auto move = std::find(words.begin(), words.end(), "move"); move != words.end())
        to = at + QPoint(std::stoi(*(move + 1)), std::stoi(*(move + 2)));
    QTest::mousePress(target, button, modifiers, local(at));
    if (to != at) {
        QMouseEvent moved(QEvent::MouseMove, local(to), target->mapToGlobal(local(to)),
                          Qt::NoButton, button, modifiers);
        QApplication::sendEvent(target, &moved);
    }
    QTest::mouseRelease(target, button, modifiers, local(to));
}

void Side::key(const std::vector<std::string>& words)
{
    // Keys go to the window in front: with another there, none reach this.
    if (!window_->isActiveWindow())
        return;
    if (words[0] == "type") {
        // Each key to whatever has the keyboard then, as the first may open
        // a note.
        for (const QChar c : QString::fromStdString(words.at(1)))
            QTest::keyClicks(keyboard(), QString(c));
        return;
    }
    static const std::map<std::string, Qt::Key> keys = {
        {"Up", Qt::Key_Up},
        {"Down", Qt::Key_Down},
        {"PageUp", Qt::Key_PageUp},
        {"PageDown", Qt::Key_PageDown},
        {"Home", Qt::Key_Home},
        {"End", Qt::Key_End},
        {"Left", Qt::Key_Left},
        {"Right", Qt::Key_Right},
        {"Space", Qt::Key_Space},
        {"Return", Qt::Key_Return},
        {"Enter", Qt::Key_Enter},
        {"Escape", Qt::Key_Escape},
        {"F2", Qt::Key_F2},
        {"Tab", Qt::Key_Tab},
        {"Backtab", Qt::Key_Backtab},
        {"A", Qt::Key_A},
        {"C", Qt::Key_C},
    };
    const Qt::Key key = keys.at(words.at(1));
    const Qt::KeyboardModifiers modifiers = modifiersOf(words);
    QTest::keyClick(keyboard(), key, modifiers);
    if (key == Qt::Key_C && (modifiers & Qt::ControlModifier))
        clipboard_ = QApplication::clipboard()->text().toStdString();
}

std::string describe(QAccessibleInterface* item)
{
    if (!item)
        return "none";
    const QAccessibleTableCellInterface* cell = item->tableCellInterface();
    const QAccessible::State state = item->state();
    return std::to_string(cell ? cell->rowIndex() : -2) + ":" +
           item->text(QAccessible::Name).toStdString() + (state.selected ? " selected" : "") +
           (state.focused ? " focused" : "");
}

void Side::accessibility(const std::vector<std::string>& words, std::vector<std::string>& held)
{
    QAccessibleInterface* log = accessible();
    QAccessibleTableInterface* table = log->tableInterface();
    std::vector<QAccessibleInterface*> items;
    const std::string& what = words.at(1);
    const auto row = [&] { return std::stoi(words.at(2)); };
    if (what == "children") {
        const int count = std::stoi(words.at(3));
        for (int i = row(); i < row() + count; ++i)
            if (QAccessibleInterface* child = log->child(i)) {
                items.push_back(child);
                if (log->indexOfChild(child) != i)
                    held.push_back("indexOfChild(child(" + std::to_string(i) + ")) is " +
                                   std::to_string(log->indexOfChild(child)));
            }
    } else if (what == "selected") {
        // In any order: a list view lists them as they were selected.
        for (QAccessibleInterface* cell : table->selectedCells())
            items.push_back(cell);
        std::sort(items.begin(), items.end(), [](QAccessibleInterface* a, QAccessibleInterface* b) {
            return a->tableCellInterface()->rowIndex() < b->tableCellInterface()->rowIndex();
        });
        // The log lists the first 4096.
        if (items.size() > 4096)
            items.resize(4096);
    } else if (what == "cell") {
        items.push_back(table->cellAt(row(), 0));
    } else if (what == "select") {
        held.push_back(table->selectRow(row()) ? "selected" : "not selected");
    } else if (what == "unselect") {
        held.push_back(table->unselectRow(row()) ? "unselected" : "not unselected");
    } else if (what == "focus") {
        items.push_back(log->focusChild());
    } else if (what == "toggle") {
        if (QAccessibleInterface* cell = table->cellAt(row(), 0)) {
            cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            items.push_back(cell);
        }
    } else if (what == "setfocus") {
        if (QAccessibleInterface* cell = table->cellAt(row(), 0)) {
            focusLine(cell);
            items.push_back(cell);
        }
    }
    // Read after the calls that came after them: an item a call returned
    // lives at least to the end of what the client does in this pass.
    for (QAccessibleInterface* item : items) {
        held.push_back(describe(item));
        if (item)
            kept_.emplace_back(QAccessible::uniqueId(item), item->tableCellInterface()->rowIndex());
    }
    // Items of earlier steps, by their ids: gone, or still the same line.
    for (const auto& [id, line] : kept_)
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(id)) {
            const QAccessibleTableCellInterface* cell = item->tableCellInterface();
            EXPECT_TRUE(cell && cell->rowIndex() == line &&
                        item->text(QAccessible::Name).toStdString() == text(line))
                << "an item kept for line " << line << " now says " << describe(item);
        }
    if (kept_.size() > 200)
        kept_.erase(kept_.begin(), kept_.begin() + 100);
}

Seen Side::seen(std::vector<std::string> held) const
{
    Seen seen;
    seen.lines = shown();
    for (int line = 0; line < seen.lines; ++line)
        if (selected(line)) {
            if (!seen.selected.empty() && seen.selected.back().second == line - 1)
                seen.selected.back().second = line;
            else
                seen.selected.emplace_back(line, line);
        }
    seen.current = current();
    seen.top = log_->verticalScrollBar()->value();
    seen.endInView = seen.lines == 0 || viewport()->rect().contains(rowRect(seen.lines - 1));
    QWidget* focused = QApplication::focusWidget();
    if (!focused)
        seen.focus = "none";
    else if (focused == stop_)
        seen.focus = "Stop";
    else if (focused == log_ || focused == viewport())
        seen.focus = "log";
    else if (viewport()->isAncestorOf(focused))
        seen.focus = "note";
    else
        seen.focus = "elsewhere";
    seen.noteLine = noteLine();
    if (QLineEdit* editor = note())
        seen.noteText = editor->text().toStdString();
    seen.stopPresses = stopPresses_;
    seen.clipboard = clipboard_;
    // Every line of a short log; of a long one those around the view.
    const int first = seen.lines > 600 ? std::max(0, seen.top - 50) : 0;
    const int last = seen.lines > 600 ? std::min(seen.lines, seen.top + 100) : seen.lines;
    for (int line = first; line < last; ++line)
        seen.texts += text(line) + "\n";
    QAccessibleInterface* log = accessible();
    QAccessibleTableInterface* table = log->tableInterface();
    seen.childCount = log->childCount();
    seen.rowCount = table->rowCount();
    seen.selectedRowCount = table->selectedRowCount();
    // The log lists the first 4096 to a client.
    QList<int> rows = table->selectedRows();
    std::sort(rows.begin(), rows.end());
    seen.selectedRows.assign(rows.begin(), rows.begin() + std::min<qsizetype>(rows.size(), 4096));
    QAccessibleInterface* focusChild = log->focusChild();
    seen.focusChild = focusChild && focusChild->tableCellInterface()
                          ? focusChild->tableCellInterface()->rowIndex()
                          : -1;
    seen.held = std::move(held);
    return seen;
}

bool tracing()
{
    return qEnvironmentVariableIsSet("PELLIX_TRACE_LOG_VIEW");
}

// The step a failure happened in, for the sanitizers' report of a crash.
std::string runningStep;

#if defined(__SANITIZE_ADDRESS__)
void sayRunningStep()
{
    std::fprintf(stderr, "\nThe log view's differential run stopped in: %s\n", runningStep.c_str());
}
#endif

struct Divergence {
    std::size_t step;
    std::vector<std::string> differences;
};

// Runs a sequence on both sides; the first step after which they differ.
std::optional<Divergence> divergence(const Sequence& steps, const std::string& name)
{
    std::vector<Seen> list, log;
    std::vector<std::vector<std::string>> failures;
    {
        ListSide side;
        for (const std::string& step : steps) {
            std::vector<std::string> held;
            side.act(step, held);
            side.settle();
            list.push_back(side.seen(std::move(held)));
            if (tracing()) {
                const QRect r = side.rowRect(side.shown() - 1);
                std::fprintf(stderr, "list %s: %s last row at %d+%d viewport %d\n", step.c_str(),
                             list.back().summary().c_str(), r.top(), r.height(),
                             side.viewport()->height());
            }
        }
    }
    {
        LogSide side;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            runningStep = name + ", step " + std::to_string(i + 1) + ": " + steps[i];
            std::vector<std::string> held;
            side.act(steps[i], held);
            side.settle();
            log.push_back(side.seen(std::move(held)));
            if (tracing()) {
                const QRect r = side.rowRect(side.shown() - 1);
                std::fprintf(stderr, "log  %s: %s last row at %d+%d viewport %d\n",
                             steps[i].c_str(), log.back().summary().c_str(), r.top(), r.height(),
                             side.viewport()->height());
            }
        }
    }
    runningStep.clear();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::vector<std::string> d = log[i].differences(list[i]);
        if (!d.empty())
            return Divergence{i, std::move(d)};
    }
    return std::nullopt;
}

// A random sequence: a log of a few lines or a few thousand (across the
// store's blocks), then what an operator and a screen reader do.
Sequence randomSequence(std::uint64_t seed)
{
    testsupport::Random random(seed);
    Sequence steps;
    const int start = random.pick(std::vector<int>{0, 1, 5, 12, 30, 60, 4090, 5000});
    steps.push_back("lines " + std::to_string(start));
    const int length = random.between(10, 40);
    const auto y = [&] { return std::to_string(random.between(0, 200)); };
    const auto anywhere = [&] { return std::to_string(random.between(-40, 240)); };
    const auto modifiers = [&] {
        switch (random.below(5)) {
        case 0:
            return std::string(" shift");
        case 1:
            return std::string(" ctrl");
        case 2:
            return std::string(" shift ctrl");
        default:
            return std::string();
        }
    };
    const std::vector<std::string> keys = {"Up",    "Down",   "PageUp", "PageDown", "Home",
                                           "End",   "Left",   "Right",  "Space",    "Return",
                                           "Enter", "Escape", "F2",     "Tab",      "Backtab"};
    int lines = start;
    for (int i = 0; i < length; ++i) {
        const int rowOrEnd = std::max(0, lines - 1 - random.below(std::min(lines + 1, 40)));
        switch (random.weighted({8, 10, 3, 3, 12, 3, 3, 3, 3, 2, 8})) {
        case 0: {
            const int count = random.pick(std::vector<int>{1, 1, 1, 2, 5, 30});
            steps.push_back("lines " + std::to_string(count));
            lines += count;
            break;
        }
        case 1: {
            std::string click = "click " + y() + modifiers();
            if (random.chance(15))
                click += " right";
            if (random.chance(30))
                click += " move " + std::to_string(random.between(-2, 2)) + " " +
                         std::to_string(random.between(-2, 2));
            steps.push_back(click);
            break;
        }
        case 2:
            steps.push_back("drag " + y() + " " + anywhere() + modifiers());
            break;
        case 3:
            steps.push_back("double " + y());
            break;
        case 4:
            steps.push_back("key " + random.pick(keys) + modifiers());
            break;
        case 5:
            steps.push_back(random.chance(50) ? "key A ctrl" : "key C ctrl");
            break;
        case 6:
            steps.push_back("type " + random.pick(std::vector<std::string>{"x", "note", "7"}));
            break;
        case 7:
            steps.push_back("wheel " + std::to_string(random.pick(std::vector<int>{-3, -1, 1, 2})));
            break;
        case 8:
            steps.push_back(random.chance(50) ? "away" : "back");
            break;
        case 9:
            steps.push_back("key C ctrl");
            break;
        default: {
            const std::string row = std::to_string(rowOrEnd);
            switch (random.below(8)) {
            case 0:
                steps.push_back("a11y children " + std::to_string(random.below(lines + 1)) + " " +
                                std::to_string(random.pick(std::vector<int>{1, 20, 1500})));
                break;
            case 1:
                steps.push_back("a11y selected");
                break;
            case 2:
                steps.push_back("a11y cell " + row);
                break;
            case 3:
                steps.push_back("a11y select " + row);
                break;
            case 4:
                steps.push_back("a11y unselect " + row);
                break;
            case 5:
                steps.push_back("a11y focus");
                break;
            case 6:
                steps.push_back("a11y toggle " + row);
                break;
            default:
                steps.push_back("a11y setfocus " + row);
                break;
            }
        }
        }
    }
    return steps;
}

class LogViewAgainstListView : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The list view's complaints about rows a client asks for beyond
        // the end, and the offscreen platform's about window sizes, are not
        // news here.
        previousHandler = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
                if (message.startsWith(QLatin1String("QAccessibleTable::")) ||
                    message.contains(QLatin1String("propagateSizeHints")))
                    return;
                previousHandler(type, context, message);
            });
        // As when a screen reader runs: the views tell it what changes.
        QAccessible::setActive(true);
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(sayRunningStep);
#endif
    }
    static void TearDownTestSuite()
    {
        QAccessible::setActive(false);
        qInstallMessageHandler(previousHandler);
    }
    static inline QtMessageHandler previousHandler = nullptr;

    // Runs a sequence; on a difference, shrinks it and says what to keep.
    void expectAlike(const Sequence& steps, const std::string& name)
    {
        const std::optional<Divergence> found = divergence(steps, name);
        if (!found)
            return;
        const Sequence shortest = testsupport::shrink<std::string>(
            steps, [&](const Sequence& s) { return divergence(s, name + " shrunk").has_value(); },
            150);
        const std::optional<Divergence> shrunk = divergence(shortest, name + " shrunk");
        std::string what;
        for (const std::string& d : (shrunk ? shrunk->differences : found->differences))
            what += "  " + d + "\n";
        ADD_FAILURE() << name << ": the log and the list view differ after step " << found->step + 1
                      << " (" << steps[found->step] << ").\n"
                      << "Shrunk to " << shortest.size() << " steps, which differ after step "
                      << (shrunk ? shrunk->step + 1 : 0) << ":\n"
                      << what << "Keep it as a fixed case:\n"
                      << testsupport::asFixedCase(shortest);
    }
};

// Sequences that once found the log and the list view apart, each as it was
// shrunk, with what was wrong.
struct Found {
    const char* what;
    Sequence steps;
};
const std::vector<Found> FoundBefore = {
    // What operators and screen readers met.
    {"a screen reader reading the selection of a long log read freed items",
     {"lines 3000", "key A ctrl", "a11y selected"}},
    {"a client walking the lines got items freed within the same call",
     {"lines 4090", "a11y children 0 1500"}},
    {"a note scrolled off screen gave the keyboard to the Stop button, and Space pressed it",
     {"lines 60", "double 100", "wheel 3", "type ab", "key Space", "wheel -3", "type c"}},
    {"after a note the log no longer followed its end",
     {"lines 30", "key End", "key F2", "lines 5", "key Return", "lines 2"}},
    {"Ctrl+click on a selected line, the mouse moved by a pixel, selected it again",
     {"lines 5", "click 10", "click 30 ctrl", "click 30 ctrl move 1 0", "key C ctrl"}},
    // What the random sequences found.
    {"F2 in a note kept it and opened the line again",
     {"lines 2", "click 9 ctrl", "type 7", "key F2"}},
    {"a drag past the top of the log selected up to the first line",
     {"lines 2", "lines 2", "drag 39 -19"}},
    {"a page moved by a whole screen, not a screen less a line",
     {"lines 30", "key Backtab", "key Left shift", "key PageUp ctrl"}},
    {"a Shift+Ctrl+click after new lines lost the lines selected before them",
     {"lines 30", "click 104", "lines 5", "click 40 shift ctrl move 2 0"}},
    {"the end of a note scrolled the view under the mouse before the click was done",
     {"lines 30", "click 157 move 1 0", "type note", "lines 1", "click 40 shift ctrl move 2 0"}},
    {"a Ctrl+drag took the mark of an earlier one",
     {"lines 30", "drag 27 25 ctrl", "lines 1", "click 40 shift ctrl move 2 0"}},
    {"Shift+Escape dropped a note", {"lines 4090", "double 90", "key Escape shift"}},
    {"Space without a focused line did not end the gesture before",
     {"lines 30", "key A ctrl", "key Space shift", "drag 68 222 shift ctrl"}},
    {"the first key without a focused line", {"lines 2", "key Left"}},
    {"a note ended by another window taking the keyboard gave it to Stop on the way back",
     {"lines 12", "key End shift", "type 7", "away", "back"}},
    {"a screen reader lost the focused line while a note was open",
     {"lines 2", "key Down", "key F2"}},
};

TEST_F(LogViewAgainstListView, SequencesThatFoundFaults)
{
    for (const Found& found : FoundBefore)
        expectAlike(found.steps, found.what);
}

TEST_F(LogViewAgainstListView, Replay)
{
    const auto steps = testsupport::replayedSequence();
    if (!steps)
        GTEST_SKIP() << "set PELLIX_REPLAY to a file of actions";
    expectAlike(*steps, "PELLIX_REPLAY");
}

TEST_F(LogViewAgainstListView, RandomOperatorsAndScreenReaders)
{
    const testsupport::RandomRuns runs = testsupport::randomRuns(1, 12);
    for (int i = 0; i < runs.count; ++i) {
        const std::uint64_t seed = runs.firstSeed + static_cast<std::uint64_t>(i);
        expectAlike(randomSequence(seed), "seed " + std::to_string(seed));
        if (HasFailure())
            break;
    }
}

} // namespace
