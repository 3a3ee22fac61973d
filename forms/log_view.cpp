// The log's view as a widget: its lines as they come, and the end of the
// log followed while the operator is there. Measuring and painting, the
// selection by mouse and keyboard, the note's editor and what a screen
// reader sees are each in a file of their own (log_view_*.cpp).
#include "log_view.h"
#include "qt_text.h"

#include <QAccessible>
#include <QAction>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstdlib>

namespace forms {

namespace {

// New lines reach the screen at most this often: a line a millisecond would
// otherwise cost a paint each, and the operator sees no difference.
constexpr qint64 ShowLinesEveryMs = 40;
// And at the latest this long after they came, when no line follows them.
constexpr qint64 ShowLinesWithinMs = 2 * ShowLinesEveryMs;

} // namespace

// --- LogView --------------------------------------------------------------

LogView::LogView()
{
    installLogViewAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    showTimer_.setSingleShot(true);
    connect(&showTimer_, &QTimer::timeout, this, [this] { showNewLines(); });
    shownAgo_.start();

    auto* copy = new QAction(tr("&Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { copySelection(); });
    auto* selectAll = new QAction(tr("Select &All"), this);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetShortcut);
    connect(selectAll, &QAction::triggered, this, [this] { selectAllLines(); });
    addActions({copy, selectAll});
    setContextMenuPolicy(Qt::ActionsContextMenu);

    fontOrStyleChanged();
}

LogView::~LogView()
{
    closeEditor(false);
}

void LogView::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    if (readOnly)
        closeEditor(false);
}

// New lines are shown on the pass of the message loop right after the one
// that added them, so the painting follows a burn-in's tick at once and never
// falls on the next one; a line that none follows is shown all the same.
void LogView::linesAdded()
{
    measureNewLines();
    const qint64 ago = shownAgo_.elapsed();
    if (ago >= ShowLinesEveryMs)
        showTimer_.start(0);
    else if (!showTimer_.isActive())
        showTimer_.start(static_cast<int>(ShowLinesWithinMs - ago));
}

QString LogView::lineText(int line) const
{
    return toQt(lines_.line(first_ + static_cast<std::size_t>(line)));
}

void LogView::setMostLines(int lines, int droppedAtOnce)
{
    mostLines_ = lines;
    droppedAtOnce_ = std::clamp(droppedAtOnce, 1, lines);
}

int LogView::topLine() const
{
    return verticalScrollBar()->value();
}

int LogView::fullyVisibleLines() const
{
    return std::max(1, viewport()->height() / rowHeight_);
}

int LogView::contentWidth() const
{
    // The text's margins inside a row, as the style draws them.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return widest_ + 2 * margin + 1;
}

QRect LogView::lineRect(int line) const
{
    const int left = -horizontalScrollBar()->value();
    const qint64 top = (qint64{line} - topLine()) * rowHeight_;
    // Far off screen a line is placed just past the edge: only its side counts.
    const int y = static_cast<int>(std::clamp<qint64>(top, -rowHeight_, viewport()->height()));
    return {left, y, std::max(contentWidth(), viewport()->width() - left), rowHeight_};
}

int LogView::lineAt(QPoint viewportPoint) const
{
    if (viewportPoint.y() < 0 || viewportPoint.y() >= viewport()->height())
        return -1;
    const int line = topLine() + viewportPoint.y() / rowHeight_;
    return line < shown_ ? line : -1;
}

bool LogView::isOnScreen(int line) const
{
    const int top = topLine();
    const int rows = (viewport()->height() + rowHeight_ - 1) / rowHeight_;
    return line >= top && line < std::min(shown_, top + rows);
}

// --- Lines coming -----------------------------------------------------------

void LogView::showNewLines()
{
    // A view counts its lines in ints, as its scroll bar does; a memo holds
    // more (a 1 ms burn-in of a dead board passes 2^31 lines in 25 days).
    // The view then shows the newest lines, the oldest dropping out of it a
    // good many at a time (the memo keeps them all).
    const std::size_t total = lines_.count();
    const auto most = static_cast<std::size_t>(mostLines_);
    if (total - first_ > most) {
        const auto step = static_cast<std::size_t>(droppedAtOnce_);
        dropOldestLines((total - first_ - most + step - 1) / step * step);
    }
    const int count = static_cast<int>(
        std::min<std::size_t>(total - first_, static_cast<std::size_t>(mostLines_)));
    const int before = shown_;
    shown_ = count;
    updateScrollBars(); // the new count, and the widest line as it has grown
    if (count != before) {
        // New lines end the gesture under way, as new rows do in a list: a
        // drag or Shift+click after them starts afresh on what is selected.
        selection_.commit();
        // At the end, the view follows the log; further up, where the
        // operator reads, it stays put. With a line open for a note it stays
        // under the operator's hands, and catches up when the note ends.
        if (following_ && !editor_)
            scrollToEnd();
        // The new lines, where the view did not scroll to them.
        const QRect added = lineRect(before);
        if (added.top() < viewport()->height())
            viewport()->update(0, added.top(), viewport()->width(),
                               viewport()->height() - added.top());
        if (QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent event(this,
                                                   QAccessibleTableModelChangeEvent::RowsInserted);
            event.setFirstRow(before);
            event.setLastRow(count - 1);
            event.setFirstColumn(0);
            event.setLastColumn(0);
            QAccessible::updateAccessibility(&event);
        }
    }
    shownAgo_.restart();
}

// The oldest lines leave the view; whatever the operator had on the lines
// that stay (the selection, the focus frame, a note, the place read) stays
// on them.
void LogView::dropOldestLines(std::size_t count)
{
    // The lines shown that leave: all of them, when a burst of lines came
    // before the view showed any.
    const int gone = static_cast<int>(std::min(count, static_cast<std::size_t>(shown_)));
    if (editor_ && editedLine_ < gone)
        closeEditor(true);
    const bool following = following_;
    const int top = std::max(0, topLine() - gone);
    first_ += count;
    shown_ -= gone;
    const auto shift = [gone](int& line) { line = line >= gone ? line - gone : -1; };
    shift(current_);
    shift(anchor_);
    shift(pressedLine_);
    if (editor_)
        editedLine_ -= gone;
    pressedRow_ -= gone;
    if (gone > 0)
        selection_.dropFirst(gone);
    updateScrollBars();
    verticalScrollBar()->setValue(top);
    following_ = following;
    placeEditor();
    viewport()->update();
    if (gone > 0 && QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::RowsRemoved);
        event.setFirstRow(0);
        event.setLastRow(gone - 1);
        event.setFirstColumn(0);
        event.setLastColumn(0);
        QAccessible::updateAccessibility(&event);
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    const bool following = following_;
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (following)
        scrollToEnd();
    placeEditor();
}

void LogView::scrollToEnd()
{
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    following_ = true;
}

void LogView::scrollContentsBy(int dx, int dy)
{
    if (dy != 0) {
        QScrollBar* bar = verticalScrollBar();
        following_ = bar->value() >= bar->maximum();
    }
    if (std::abs(dy) > fullyVisibleLines())
        viewport()->update();
    else
        viewport()->scroll(dx, dy * rowHeight_);
    placeEditor();
}

} // namespace forms
