#include "log_view.h"
#include "qt_text.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace forms {

namespace {

// New lines reach the screen at most this often: a line a millisecond would
// otherwise cost a paint each, and the operator sees no difference.
constexpr qint64 ShowLinesEveryMs = 40;
// And at the latest this long after they came, when no line follows them.
constexpr qint64 ShowLinesWithinMs = 2 * ShowLinesEveryMs;
// While the operator drags a selection past the edge, the view scrolls a
// line this often.
constexpr int AutoScrollMs = 40;

} // namespace

// --- LineSelection --------------------------------------------------------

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

void LineSelection::add(int first, int last)
{
    // The ranges that overlap or touch [first, last] become one.
    auto from = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                 [](const Range& r, int l) { return r.last + 1 < l; });
    auto to = from;
    while (to != ranges_.end() && to->first <= last + 1) {
        first = std::min(first, to->first);
        last = std::max(last, to->last);
        ++to;
    }
    from = ranges_.erase(from, to);
    ranges_.insert(from, Range{first, last});
}

void LineSelection::remove(int first, int last)
{
    std::vector<Range> kept;
    kept.reserve(ranges_.size() + 1);
    for (const Range& range : ranges_) {
        if (range.last < first || range.first > last) {
            kept.push_back(range);
            continue;
        }
        if (range.first < first)
            kept.push_back({range.first, first - 1});
        if (range.last > last)
            kept.push_back({last + 1, range.last});
    }
    ranges_ = std::move(kept);
}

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
    return toQt(lines_.line(static_cast<std::size_t>(line)));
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
    const int count = static_cast<int>(lines_.count());
    QScrollBar* bar = verticalScrollBar();
    // At the end, the view follows the log; further up, where the operator
    // reads, or with a line open for a note, it stays put.
    const bool following = bar->value() >= bar->maximum() && !editor_;
    const int before = shown_;
    shown_ = count;
    updateScrollBars(); // the new count, and the widest line as it has grown
    if (count != before) {
        if (following)
            bar->setValue(bar->maximum());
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

int LogView::lineWidth(std::string_view text) const
{
    qreal width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            return fontMetrics().horizontalAdvance(toQt(text));
        width += asciiAdvance_[byte];
    }
    return static_cast<int>(std::ceil(width));
}

// Each line as it comes, for the horizontal scroll bar: the cost of adding
// a line, whatever the log's length.
void LogView::measureNewLines()
{
    const int count = static_cast<int>(lines_.count());
    int widest = 0, widestLine = -1;
    for (int line = measured_; line < count; ++line) {
        const int width = lineWidth(lines_.line(static_cast<std::size_t>(line)));
        if (width > widest) {
            widest = width;
            widestLine = line;
        }
    }
    measured_ = count;
    if (widest > widest_) {
        widest_ = widest;
        widestLine_ = widestLine;
    }
}

void LogView::widen(int line, int width)
{
    if (width <= widest_)
        return;
    widest_ = width;
    widestLine_ = line;
    updateScrollBars();
}

void LogView::updateScrollBars()
{
    const int page = fullyVisibleLines();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(page);
    vertical->setRange(0, std::max(0, shown_ - page));
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setPageStep(viewport()->width());
    horizontal->setRange(0, std::max(0, contentWidth() - viewport()->width()));
}

void LogView::fontOrStyleChanged()
{
    const QFontMetricsF metrics(font());
    for (int c = 0x20; c < 0x7F; ++c)
        asciiAdvance_[static_cast<std::size_t>(c)] =
            metrics.horizontalAdvance(QLatin1Char(char(c)));
    QStyleOptionViewItem option;
    initItemOption(option);
    option.text = QStringLiteral("Xg");
    rowHeight_ = std::max(
        1, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height());
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    // The widest line stays the widest in another font but for a rare
    // proportional surprise, which painting the line corrects.
    widest_ = 0;
    if (widestLine_ >= 0)
        widest_ = fontMetrics().horizontalAdvance(lineText(widestLine_));
    updateScrollBars();
    placeEditor();
    viewport()->update();
}

// --- Painting ---------------------------------------------------------------

void LogView::initItemOption(QStyleOptionViewItem& option) const
{
    option.initFrom(this);
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.font = font();
    option.fontMetrics = fontMetrics();
    option.widget = this;
    option.features = QStyleOptionViewItem::HasDisplay;
    option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    option.textElideMode = Qt::ElideNone;
    option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
    option.showDecorationSelected = true;
}

void LogView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initItemOption(option);
    const QStyle::State plain = option.state;
    const QRect area = event->rect();
    const int top = topLine();
    const int first = top + std::max(0, area.top()) / rowHeight_;
    const int last = std::min(shown_ - 1, top + area.bottom() / rowHeight_);
    int widest = 0, widestLine = -1;
    for (int line = first; line <= last; ++line) {
        option.text = lineText(line);
        const int width = option.fontMetrics.horizontalAdvance(option.text);
        if (width > widest) {
            widest = width;
            widestLine = line;
        }
        option.rect = lineRect(line);
        option.state = plain;
        if (selection_.contains(line))
            option.state |= QStyle::State_Selected;
        if (line == current_ && hasFocus())
            option.state |= QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_ItemViewItem, &option, &painter, this);
    }
    // A line on screen wider than measured: the scroll bar reaches its end
    // once this paint is over.
    if (widest > widest_)
        QMetaObject::invokeMethod(
            this, [this, widestLine, widest] { widen(widestLine, widest); }, Qt::QueuedConnection);
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    if (atEnd)
        bar->setValue(bar->maximum());
    placeEditor();
}

void LogView::scrollContentsBy(int dx, int dy)
{
    if (std::abs(dy) > fullyVisibleLines())
        viewport()->update();
    else
        viewport()->scroll(dx, dy * rowHeight_);
    placeEditor();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        fontOrStyleChanged();
        break;
    case QEvent::PaletteChange:
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
        viewport()->update();
        break;
    default:
        break;
    }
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

void LogView::makeCurrent(int line)
{
    if (line < 0 || line >= shown_)
        return;
    const int before = current_;
    current_ = line;
    scrollTo(line);
    if (before >= 0)
        viewport()->update(lineRect(before));
    viewport()->update(lineRect(line));
    // A screen reader reads the line that takes the focus.
    if (hasFocus() && QAccessible::isActive()) {
        if (QAccessibleInterface* log = QAccessible::queryAccessibleInterface(this))
            if (QAccessibleInterface* cell = log->tableInterface()->cellAt(line, 0)) {
                QAccessibleEvent focus(cell, QAccessible::Focus);
                QAccessible::updateAccessibility(&focus);
            }
    }
}

void LogView::setLineSelected(int line, bool selected)
{
    if (line < 0 || line >= shown_)
        return;
    if (selected)
        selection_.add(line, line);
    else
        selection_.remove(line, line);
    selectionChanged();
}

void LogView::selectAllLines()
{
    if (shown_ == 0)
        return;
    selection_.clear();
    selection_.add(0, shown_ - 1);
    selectionChanged();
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

void LogView::moveCurrent(int line, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & Qt::ShiftModifier) {
        if (anchor_ < 0)
            anchor_ = current_ >= 0 ? current_ : line;
        selection_.clear();
        selection_.add(std::min(anchor_, line), std::max(anchor_, line));
    } else if (!(modifiers & Qt::ControlModifier)) {
        // Ctrl moves the focus frame alone.
        selection_.clear();
        selection_.add(line, line);
        anchor_ = line;
    }
    makeCurrent(line);
    selectionChanged();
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

void LogView::selectOnPress(int line, Qt::KeyboardModifiers modifiers, Qt::MouseButton button)
{
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool control = modifiers & Qt::ControlModifier;
    if (line < 0) {
        // Below the last line: a plain click lets go of the selection.
        if (!shift && !control && button == Qt::LeftButton && !selection_.empty()) {
            selection_.clear();
            selectionChanged();
        }
        return;
    }
    if (button == Qt::RightButton) {
        // The context menu acts on the selection, the line clicked included.
        if (!selection_.contains(line)) {
            selection_.clear();
            selection_.add(line, line);
            anchor_ = line;
        }
    } else if (shift && anchor_ >= 0) {
        if (!control)
            selection_.clear();
        pressed_ = selection_;
        selection_.add(std::min(anchor_, line), std::max(anchor_, line));
    } else if (control) {
        pressed_ = selection_;
        if (selection_.contains(line))
            selection_.remove(line, line);
        else
            selection_.add(line, line);
        anchor_ = line;
    } else {
        pressed_.clear();
        selection_.clear();
        selection_.add(line, line);
        anchor_ = line;
    }
    makeCurrent(line);
    selectionChanged();
}

void LogView::dragTo(QPoint viewportPoint)
{
    if (shown_ == 0 || anchor_ < 0)
        return;
    const qint64 row = topLine() + (viewportPoint.y() < 0 ? -1 : viewportPoint.y() / rowHeight_);
    const int line = static_cast<int>(std::clamp<qint64>(row, 0, shown_ - 1));
    selection_ = pressed_;
    selection_.add(std::min(anchor_, line), std::max(anchor_, line));
    makeCurrent(line);
    selectionChanged();
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    closeEditor(true);
    const QPoint at = event->position().toPoint();
    const int line = lineAt(at);
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
        return;
    selectOnPress(line, event->modifiers(), event->button());
    dragging_ = event->button() == Qt::LeftButton && line >= 0;
    dragAt_ = at;
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    dragAt_ = event->position().toPoint();
    dragTo(dragAt_);
    // Past the top or the bottom the view scrolls on its own, the selection
    // with it, as long as the button is held there.
    const bool outside = dragAt_.y() < 0 || dragAt_.y() >= viewport()->height();
    if (outside && !autoScroll_.isActive())
        autoScroll_.start(AutoScrollMs, this);
    else if (!outside)
        autoScroll_.stop();
}

void LogView::mouseReleaseEvent(QMouseEvent*)
{
    dragging_ = false;
    autoScroll_.stop();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int line = lineAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && line >= 0)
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
    dragTo(dragAt_);
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int page = fullyVisibleLines();
    // Without a focused line yet, the arrows start at the top of the view.
    const bool focused = current_ >= 0;
    const int from = focused ? current_ : topLine();
    std::optional<int> to;
    switch (event->key()) {
    case Qt::Key_Up:
        to = focused ? from - 1 : from;
        break;
    case Qt::Key_Down:
        to = focused ? from + 1 : from;
        break;
    case Qt::Key_PageUp:
        to = from - page;
        break;
    case Qt::Key_PageDown:
        to = from + page;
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
        if (focused && (modifiers & Qt::ControlModifier))
            setLineSelected(current_, !selection_.contains(current_));
        else if (focused)
            moveCurrent(current_, modifiers);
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
        if (shown_ > 0)
            moveCurrent(std::clamp(*to, 0, shown_ - 1), modifiers);
        event->accept();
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

void LogView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    if (current_ >= 0 && isOnScreen(current_))
        makeCurrent(current_);
    else if (shown_ > 0)
        makeCurrent(std::min(shown_ - 1, topLine() + fullyVisibleLines() - 1));
}

void LogView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    if (current_ >= 0)
        viewport()->update(lineRect(current_));
}

// --- Editing ----------------------------------------------------------------

void LogView::editLine(int line, QKeyEvent* firstKey)
{
    if (readOnly_ || line < 0 || line >= shown_)
        return;
    closeEditor(true);
    makeCurrent(line);
    auto* editor = new QLineEdit(viewport());
    editor->setFrame(style()->styleHint(QStyle::SH_ItemView_DrawDelegateFrame, nullptr, editor));
    editor->setText(lineText(line));
    editor->selectAll();
    editor->installEventFilter(this);
    connect(editor, &QLineEdit::editingFinished, this, [this] { closeEditor(true); });
    editor_ = editor;
    editedLine_ = line;
    placeEditor();
    editor->setFocus(Qt::OtherFocusReason);
    if (firstKey)
        QApplication::sendEvent(editor, firstKey);
}

void LogView::closeEditor(bool commit)
{
    if (!editor_)
        return;
    QLineEdit* editor = editor_;
    editor_ = nullptr;
    const int line = editedLine_;
    editedLine_ = -1;
    QObject::disconnect(editor, nullptr, this, nullptr);
    editor->removeEventFilter(this);
    if (commit && line < static_cast<int>(lines_.count())) {
        const QByteArray text = editor->text().toUtf8();
        const std::string_view edited(text.constData(), static_cast<std::size_t>(text.size()));
        if (edited != lines_.line(static_cast<std::size_t>(line))) {
            lines_.replace(static_cast<std::size_t>(line), edited);
            widen(line, lineWidth(edited));
            if (QAccessible::isActive())
                if (QAccessibleInterface* log = QAccessible::queryAccessibleInterface(this))
                    if (QAccessibleInterface* cell = log->tableInterface()->cellAt(line, 0)) {
                        QAccessibleEvent changed(cell, QAccessible::NameChanged);
                        QAccessible::updateAccessibility(&changed);
                    }
        }
    }
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    editor->deleteLater();
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

void LogView::placeEditor()
{
    if (!editor_)
        return;
    if (!isOnScreen(editedLine_)) {
        editor_->hide();
        return;
    }
    const QRect row = lineRect(editedLine_);
    editor_->setGeometry(0, row.top(), viewport()->width(), row.height());
    editor_->show();
}

bool LogView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Taken here: a line edit lets Return through to the window's
        // default button.
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            closeEditor(key != Qt::Key_Escape);
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

} // namespace forms
