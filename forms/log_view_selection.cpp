// Selecting the log's lines, by mouse and keyboard, as in a list, and
// copying them.
#include "log_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

namespace forms {

namespace {

// While the operator drags a selection past the edge, the view scrolls a
// line this often.
constexpr int AutoScrollMs = 40;

} // namespace

// --- LineSelection --------------------------------------------------------

namespace {

using Ranges = std::vector<LineSelection::Range>;

void addRange(Ranges& ranges, int first, int last)
{
    // The ranges that overlap or touch [first, last] become one.
    auto from =
        std::lower_bound(ranges.begin(), ranges.end(), first,
                         [](const LineSelection::Range& r, int l) { return r.last + 1 < l; });
    auto to = from;
    while (to != ranges.end() && to->first <= last + 1) {
        first = std::min(first, to->first);
        last = std::max(last, to->last);
        ++to;
    }
    from = ranges.erase(from, to);
    ranges.insert(from, LineSelection::Range{first, last});
}

void removeRange(Ranges& ranges, int first, int last)
{
    Ranges kept;
    kept.reserve(ranges.size() + 1);
    for (const LineSelection::Range& range : ranges) {
        if (range.last < first || range.first > last) {
            kept.push_back(range);
            continue;
        }
        if (range.first < first)
            kept.push_back({range.first, first - 1});
        if (range.last > last)
            kept.push_back({last + 1, range.last});
    }
    ranges = std::move(kept);
}

// The lines of [first, last] that are selected let go, the others selected.
void toggleRange(Ranges& ranges, int first, int last)
{
    Ranges inside;
    for (const LineSelection::Range& range : ranges)
        if (range.last >= first && range.first <= last)
            inside.push_back({std::max(range.first, first), std::min(range.last, last)});
    removeRange(ranges, first, last);
    int from = first;
    for (const LineSelection::Range& range : inside) {
        if (range.first > from)
            addRange(ranges, from, range.first - 1);
        from = range.last + 1;
    }
    if (from <= last)
        addRange(ranges, from, last);
}

void apply(Ranges& ranges, LineSelection::Range range, LineSelection::Mark how)
{
    if (range.first > range.last)
        return;
    switch (how) {
    case LineSelection::Mark::Select:
        addRange(ranges, range.first, range.last);
        break;
    case LineSelection::Mark::Deselect:
        removeRange(ranges, range.first, range.last);
        break;
    case LineSelection::Mark::Toggle:
        toggleRange(ranges, range.first, range.last);
        break;
    }
}

} // namespace

bool LineSelection::contains(int line) const
{
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), line,
                                        [](int l, const Range& r) { return l < r.first; });
    return after != ranges_.begin() && std::prev(after)->last >= line;
}

std::int64_t LineSelection::count() const
{
    std::int64_t count = 0;
    for (const Range& range : ranges_)
        count += std::int64_t{range.last} - range.first + 1;
    return count;
}

void LineSelection::clear()
{
    kept_.clear();
    gesture_ = {0, -1};
    ranges_.clear();
}

void LineSelection::dropFirst(int count)
{
    const auto shift = [count](Ranges& ranges) {
        removeRange(ranges, 0, count - 1);
        for (Range& range : ranges) {
            range.first -= count;
            range.last -= count;
        }
    };
    shift(kept_);
    shift(ranges_);
    if (gesture_.first <= gesture_.last) {
        gesture_ = {std::max(gesture_.first - count, 0), gesture_.last - count};
    }
}

void LineSelection::commit()
{
    kept_ = ranges_;
    gesture_ = {0, -1};
}

void LineSelection::mark(int first, int last, Mark how)
{
    gesture_ = {first, last};
    how_ = how;
    merge();
}

void LineSelection::merge()
{
    ranges_ = kept_;
    apply(ranges_, gesture_, how_);
}

// --- Selecting --------------------------------------------------------------

void LogView::selectionChanged()
{
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::SelectionWithin);
        QAccessible::updateAccessibility(&event);
    }
}

// The line that takes the focus frame; scrolled into view, but for a mouse
// press, which leaves the line under the mouse where it is.
void LogView::makeCurrent(int line, bool scroll)
{
    if (line < 0 || line >= shown_)
        return;
    // Another line taking the focus frame ends the note, kept.
    if (editor_ && line != editedLine_)
        closeEditor(true);
    const int before = current_;
    current_ = line;
    if (scroll && !autoScroll_.isActive())
        scrollTo(line);
    if (before >= 0)
        viewport()->update(lineRect(before));
    viewport()->update(lineRect(line));
    announceCurrent();
}

void LogView::announceCurrent()
{
    // A screen reader reads the line that takes the focus.
    if (current_ < 0 || !hasFocus() || !QAccessible::isActive())
        return;
    if (QAccessibleInterface* log = QAccessible::queryAccessibleInterface(this))
        if (QAccessibleInterface* cell = log->tableInterface()->cellAt(current_, 0)) {
            QAccessibleEvent focus(cell, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
}

// Clear lets go of every line; without Current the gesture before is done,
// and Select, Deselect or Toggle mark the lines of this one.
void LogView::select(int first, int last, unsigned command)
{
    if (command == NoUpdate)
        return;
    if (command & Clear)
        selection_.clear();
    if (!(command & Current))
        selection_.commit();
    if (command & (Select | Deselect | Toggle)) {
        const auto how = (command & Select)     ? LineSelection::Mark::Select
                         : (command & Deselect) ? LineSelection::Mark::Deselect
                                                : LineSelection::Mark::Toggle;
        selection_.mark(std::max(first, 0), std::min(last, shown_ - 1), how);
    }
    selectionChanged();
}

void LogView::setLineSelected(int line, bool selected)
{
    if (line < 0 || line >= shown_)
        return;
    select(line, line, selected ? Select : Deselect);
}

void LogView::selectAllLines()
{
    if (shown_ > 0)
        select(0, shown_ - 1, Clear | Select);
}

void LogView::scrollTo(int line)
{
    const int top = topLine();
    const int page = fullyVisibleLines();
    if (line < top)
        verticalScrollBar()->setValue(line);
    else if (line >= top + page)
        verticalScrollBar()->setValue(line - page + 1);
}

void LogView::copySelection()
{
    if (selection_.empty())
        return;
    QString text;
    bool first = true;
    for (const LineSelection::Range& range : selection_.ranges())
        for (int line = range.first; line <= range.last; ++line) {
            if (!first)
                text += QLatin1Char('\n');
            first = false;
            text += lineText(line);
        }
    QApplication::clipboard()->setText(text);
}

// --- The mouse ----------------------------------------------------------------
//
// As in a list: a click selects its line; Ctrl+click selects or lets go of
// one more and a drag with Ctrl does the same to the lines it passes; a
// Shift+click selects from the line of the last click (or the current one)
// to the line clicked; a drag selects from the line pressed to the line
// under the mouse, moving the focus frame with it, and scrolls the view
// while the mouse is past its edge. A press on a line already selected
// waits for the release to select it alone, so that a drag from it or the
// context menu keeps the selection.

qint64 LogView::rowUnder(QPoint viewportPoint) const
{
    // Rows go on past the view's edges, each a line of the log.
    const int y = viewportPoint.y();
    const int rows = y >= 0 ? y / rowHeight_ : -((-y + rowHeight_ - 1) / rowHeight_);
    return qint64{topLine()} + rows;
}

int LogView::lineUnder(QPoint viewportPoint) const
{
    const qint64 row = rowUnder(viewportPoint);
    return row >= 0 && row < shown_ ? static_cast<int>(row) : -1;
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    const int line = lineUnder(at);
    const Qt::MouseButton button = event->button();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    pressClosedNote_ = editor_ && editedLine_ == line;
    closeEditor(true);
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    const bool right = button == Qt::RightButton;
    unsigned command = Clear | Select;
    if (right && (shift || control))
        command = NoUpdate;
    else if (line >= 0 && !shift && !control && selection_.contains(line))
        command = NoUpdate; // decided at the release
    else if (line < 0)
        command = !right && !shift && !control ? Clear : NoUpdate;
    else if (shift)
        command = Select | Current;
    else if (control)
        command = Toggle;
    pressedLine_ = line;
    selectOnRelease_ = command == NoUpdate || line < 0;
    if (!(command & Current)) {
        pressedRow_ = rowUnder(at);
        anchor_ = line;
    } else if (anchor_ < 0) {
        anchor_ = current_;
    }
    dragging_ = false;
    dragAt_ = at;
    if (line < 0) {
        selection_.commit(); // what is below the lines is decided at the release
        return;
    }
    makeCurrent(line, false);
    if (command & Toggle) {
        // A drag with Ctrl then does to its lines what the press did to this one.
        dragMark_ = selection_.contains(line) ? Deselect : Select;
        command = dragMark_;
    }
    if (command & Current) {
        const int from = anchor_ >= 0 ? anchor_ : topLine();
        select(std::min(from, line), std::max(from, line), command);
    } else {
        select(line, line, command);
    }
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    dragAt_ = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || (editor_ && editedLine_ == pressedLine_))
        return;
    dragTo(dragAt_, event->modifiers());
}

void LogView::dragTo(QPoint viewportPoint, Qt::KeyboardModifiers modifiers)
{
    const int line = lineUnder(viewportPoint);
    if (line < 0)
        return;
    dragging_ = true;
    unsigned command = Clear | Select | Current;
    if (modifiers & Qt::ControlModifier)
        command = (dragMark_ != NoUpdate ? dragMark_ : Toggle) | Current;
    else if (modifiers & Qt::ShiftModifier)
        command = Select | Current;
    const qint64 first = std::min<qint64>(pressedRow_, line);
    const qint64 last = std::max<qint64>(pressedRow_, line);
    select(static_cast<int>(std::max<qint64>(first, 0)),
           static_cast<int>(std::min<qint64>(last, shown_ - 1)), command);
    // Past the top or the bottom the view scrolls on its own, the selection
    // with it, as long as the button is held there.
    const bool outside = viewportPoint.y() < 0 || viewportPoint.y() >= viewport()->height();
    if (line != current_)
        makeCurrent(line);
    else if (outside && !autoScroll_.isActive())
        autoScroll_.start(AutoScrollMs, this);
    if (!outside)
        autoScroll_.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    const bool wasDragging = dragging_;
    dragging_ = false;
    autoScroll_.stop();
    if (editor_)
        return;
    // The next drag with Ctrl takes its mark from its own press.
    const QPoint at = event->position().toPoint();
    const int line = lineUnder(at);
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (selectOnRelease_ && !pressClosedNote_) {
        // A plain click on a line that was selected: that line alone now.
        // Below the lines: none.
        const bool plain = !(modifiers & (Qt::ShiftModifier | Qt::ControlModifier));
        const bool onPressed = line >= 0 && line == pressedLine_ && selection_.contains(line);
        if ((onPressed || line < 0) && !wasDragging && plain &&
            (event->button() != Qt::RightButton || line < 0))
            select(line, line, Clear | Select);
    }
    selectOnRelease_ = false;
    pressClosedNote_ = false;
    dragMark_ = NoUpdate;
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int line = lineUnder(event->position().toPoint());
    if (line < 0 || line != pressedLine_) {
        mousePressEvent(event);
        return;
    }
    editLine(line);
}

void LogView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != autoScroll_.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + (dragAt_.y() < 0 ? -1 : 1));
    dragTo(dragAt_, QGuiApplication::keyboardModifiers());
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (editor_ && keyForTheNote(event))
        return;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // A page keeps one line of the last in view, as in a list.
    const int page = std::max(1, fullyVisibleLines() - 1);
    const bool focused = current_ >= 0;
    std::optional<int> to;
    switch (event->key()) {
    case Qt::Key_Up:
        to = current_ - 1;
        break;
    case Qt::Key_Down:
        to = current_ + 1;
        break;
    case Qt::Key_PageUp:
        to = current_ - page;
        break;
    case Qt::Key_PageDown:
        to = current_ + page;
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = shown_ - 1;
        break;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + (event->key() == Qt::Key_Left ? -1 : 1) * bar->singleStep());
        event->accept();
        return;
    }
    case Qt::Key_Space:
        // Space adds the focused line to the selection, Ctrl+Space toggles it;
        // without one, it still ends the gesture before, as in a list.
        select(current_, current_, (modifiers & Qt::ControlModifier) ? Toggle : Select);
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        // The log is an edit: Return opens the focused line for a note (or
        // does nothing when the log is read-only) and never falls through
        // to the window's default button, which would start a run.
        editLine(current_);
        event->accept();
        return;
    default:
        break;
    }
    if (to) {
        event->accept();
        // Without a focused line yet, the keyboard starts on the last line on
        // screen, where the operator of a log that follows its end looks;
        // Home and End go to the ends all the same.
        const bool toAnEnd = event->key() == Qt::Key_Home || event->key() == Qt::Key_End;
        const int line = focused || toAnEnd ? std::clamp(*to, 0, shown_ - 1) : lastLineOnScreen();
        if (shown_ == 0 || line == current_) {
            event->ignore();
            return;
        }
        moveCurrent(line, modifiers);
        return;
    }
    // Typing opens the focused line for editing, the key its first.
    const QString text = event->text();
    if (!readOnly_ && focused && !text.isEmpty() && text.at(0).isPrint() &&
        !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        editLine(current_, event);
        event->accept();
        return;
    }
    event->ignore();
}

// A note is open, and its editor passed a key on to the log. The keys that
// open a note have nothing more to do; the arrows and pages move the current
// line, which ends the note (kept), as in any list.
bool LogView::keyForTheNote(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
        event->accept();
        return true;
    default:
        return false;
    }
}

// The arrows and pages move the focus frame: alone with Ctrl, selecting from
// where the last move or click started with Shift, selecting its line alone
// without either.
void LogView::moveCurrent(int line, Qt::KeyboardModifiers modifiers)
{
    const int before = current_;
    makeCurrent(line);
    if (modifiers & Qt::ControlModifier) {
        anchor_ = line;
    } else if (modifiers & Qt::ShiftModifier) {
        if (anchor_ < 0)
            anchor_ = before;
        const int from = anchor_ >= 0 ? anchor_ : topLine();
        select(std::min(from, line), std::max(from, line), Select | Current);
    } else {
        anchor_ = line;
        select(line, line, Clear | Select);
    }
}

int LogView::lastLineOnScreen() const
{
    return std::min(shown_ - 1, topLine() + fullyVisibleLines() - 1);
}

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (current_ < 0 && shown_ > 0 && event->reason() != Qt::MouseFocusReason)
        current_ = lastLineOnScreen();
    if (current_ >= 0)
        viewport()->update(lineRect(current_));
    // A screen reader reads the line that has the keyboard.
    announceCurrent();
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (current_ >= 0)
        viewport()->update(lineRect(current_));
}

} // namespace forms
