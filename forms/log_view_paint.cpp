// Measuring and painting the log's lines: each line measured once as it
// comes, for the sideways scroll bar, and only the lines on screen painted,
// as an item view's rows.
#include "log_view.h"
#include "qt_text.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <cmath>

namespace forms {

// --- Measuring --------------------------------------------------------------

int LogView::lineWidth(std::string_view text) const
{
    // Printable ASCII is summed from asciiAdvance_. The first byte outside 0x20 to 0x7E, such as a
    // tab or part of a multi-byte UTF-8 character, hands the whole text to the font metrics
    // instead, and the partial sum is dropped.
    qreal width = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F)
            return fontMetrics().horizontalAdvance(toQt(text));
        width += asciiAdvance_[byte];
    }
    // The advances are fractional and rounded up once, at the end, so that rounding errors don't
    // add up along a long line.
    return static_cast<int>(std::ceil(width));
}

// Each line as it comes, for the horizontal scroll bar: the cost of adding
// a line, whatever the log's length.
void LogView::measureNewLines()
{
    const std::size_t count = lines_.count();
    int widest = 0;
    std::size_t widestLine = 0;
    // measured_ counts lines of the store, not of the view, so a line already measured is not read
    // again.
    for (std::size_t line = measured_; line < count; ++line) {
        const int width = lineWidth(lines_.line(line));
        if (width > widest) {
            widest = width;
            widestLine = line;
        }
    }
    measured_ = count;
    // On a tie the earlier line stays the widest. widestLine_ is an index into lines_, which
    // fontOrStyleChanged uses to measure that line again.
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
    widestLine_ = first_ + static_cast<std::size_t>(line);
    updateScrollBars();
}

void LogView::updateScrollBars()
{
    const int page = fullyVisibleLines();
    QScrollBar* vertical = verticalScrollBar();
    vertical->setPageStep(page);
    // The vertical bar counts lines, the horizontal one pixels. With 50 lines shown and a page of
    // 20 the top line goes up to 30; when all lines fit, the range is 0 to 0.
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
    // At least 1, because paintEvent and rowUnder divide by the row height.
    rowHeight_ = std::max(
        1, style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height());
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
    // The widest line stays the widest in another font but for a rare
    // proportional surprise, which painting the line corrects.
    widest_ = 0;
    // In an empty log there is no such line, and the width stays 0.
    if (widestLine_ < lines_.count())
        widest_ = fontMetrics().horizontalAdvance(toQt(lines_.line(widestLine_)));
    // Read before the scroll bars change, since a new range can move the bar's value.
    const bool following = following_;
    updateScrollBars();
    if (following)
        scrollToEnd();
    // An open note takes its place and height from its row, so it is laid out again after the row
    // height and scroll position are settled.
    placeEditor();
    viewport()->update();
}

// --- Painting ---------------------------------------------------------------

void LogView::initItemOption(QStyleOptionViewItem& option) const
{
    option.initFrom(this);
    // initFrom takes these from the whole widget; left in, they would mark every row. paintEvent
    // gives the focus frame back to the current line alone.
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
        // Starts afresh for each row, so that one line's selection or focus doesn't carry over to
        // the next.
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

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        fontOrStyleChanged();
        break;
    case QEvent::PaletteChange:
    // Active, inactive and disabled widgets can have different colours, but the measurements stay
    // valid, so a repaint is enough.
    case QEvent::ActivationChange:
    case QEvent::EnabledChange:
        viewport()->update();
        break;
    default:
        break;
    }
}

} // namespace forms
