// The log memo. A burn-in of a dead board logs a line per tick for a whole
// weekend, so a line must cost a few bytes and an append must not grow slower
// as the log grows: the lines live compressed in a line store behind a list
// model, and a standard list view (with its accessible interface, so screen
// readers read the log line by line) shows them, unpacking only the lines it
// shows or copies.
#include "forms/controls.h"
#include "forms/line_store.h"
#include "qt_text.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace forms {

namespace {

// New lines reach the view at most this often. Laying out the view costs the
// same for one line as for many, and the operator sees no difference.
constexpr qint64 ShowLinesEveryMs = 40;
// The list view lays out every row again when rows are added, which takes
// tens of milliseconds once a night's log holds a million lines; the view then
// catches up less often, so that this never takes more than a fiftieth of the
// time and the ticks of a burn-in keep their pace.
constexpr qint64 ShowingShareDivisor = 50;
// But a new line is on screen within this, however long the log.
constexpr qint64 ShowLinesAtLeastEveryMs = 2000;

} // namespace

class MemoModel final : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    LineStore lines;
    bool readOnly = false;

    int shown() const { return shown_; }
    // Tells the view of the lines added since it last heard.
    void showNewLines()
    {
        const int count = static_cast<int>(lines.count());
        if (count == shown_)
            return;
        beginInsertRows({}, shown_, count - 1);
        shown_ = count;
        endInsertRows();
    }

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : shown_;
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= shown_ ||
            (role != Qt::DisplayRole && role != Qt::EditRole))
            return {};
        return toQt(lines.line(static_cast<std::size_t>(index.row())));
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QAbstractListModel::flags(index) | Qt::ItemNeverHasChildren;
        if (!readOnly && index.isValid())
            flags |= Qt::ItemIsEditable;
        return flags;
    }

    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (readOnly || role != Qt::EditRole || !index.isValid() || index.row() >= shown_)
            return false;
        const QByteArray text = value.toString().toUtf8();
        lines.replace(static_cast<std::size_t>(index.row()),
                      std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
        emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
        return true;
    }

private:
    int shown_ = 0;
};

namespace {

// Every row is as wide as the widest line, so the horizontal scroll bar
// reaches the end of a long line, and as high as one line of text.
class LineDelegate final : public QStyledItemDelegate {
public:
    LineDelegate(const int& widest, QObject* parent) : QStyledItemDelegate(parent), widest_(widest)
    {
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 1;
        size.setWidth(std::max(size.width(), widest_ + margins));
        return size;
    }

private:
    const int& widest_;
};

class MemoView final : public QListView {
public:
    MemoView()
    {
        // One row height for all: the view never asks each line for its size.
        setUniformItemSizes(true);
        setSelectionMode(ExtendedSelection);
        setHorizontalScrollMode(ScrollPerPixel);
        setTextElideMode(Qt::ElideNone);
        setWordWrap(false);
        setItemDelegate(new LineDelegate(widest_, this));
        showTimer_.setSingleShot(true);
        connect(&showTimer_, &QTimer::timeout, this, [this] { showNewLines(); });

        // The view alone would copy only the current line.
        auto* copy = new QAction(tr("&Copy"), this);
        copy->setShortcut(QKeySequence::Copy);
        copy->setShortcutContext(Qt::WidgetShortcut);
        connect(copy, &QAction::triggered, this, [this] { copySelection(); });
        auto* selectAllLines = new QAction(tr("Select &All"), this);
        selectAllLines->setShortcut(QKeySequence::SelectAll);
        selectAllLines->setShortcutContext(Qt::WidgetShortcut);
        connect(selectAllLines, &QAction::triggered, this, [this] { selectAll(); });
        addActions({copy, selectAllLines});
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    void attach(MemoModel* model)
    {
        model_ = model;
        setModel(model);
        shownAgo_.start();
    }

    void lineAdded()
    {
        if (showTimer_.isActive())
            return;
        const qint64 ago = shownAgo_.elapsed();
        showTimer_.start(ago >= showEveryMs_ ? 0 : static_cast<int>(showEveryMs_ - ago));
    }

    // The selected lines, top to bottom, one per text line.
    void copySelection()
    {
        std::vector<std::pair<int, int>> ranges;
        for (const QItemSelectionRange& range : selectionModel()->selection())
            ranges.emplace_back(range.top(), range.bottom());
        std::sort(ranges.begin(), ranges.end());
        std::string text;
        int next = 0; // rows above this one are copied already
        for (auto [top, bottom] : ranges) {
            for (int row = std::max(top, next); row <= bottom; ++row) {
                if (!text.empty())
                    text += '\n';
                text += model_->lines.line(static_cast<std::size_t>(row));
            }
            next = std::max(next, bottom + 1);
        }
        if (!ranges.empty())
            QApplication::clipboard()->setText(toQt(text));
    }

protected:
    // The log is an edit: Return opens the current line for editing (or does
    // nothing when the log is read-only) and never falls through to the
    // window's default button, which would start a run.
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            if (state() != EditingState && currentIndex().isValid() && !model_->readOnly)
                edit(currentIndex());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        QListView::changeEvent(event);
        if (event->type() == QEvent::FontChange) {
            widest_ = 0;
            measure(0, model_ ? model_->shown() : 0);
            doItemsLayout();
        }
    }

private:
    void measure(int from, int to)
    {
        const QFontMetrics metrics(font());
        for (int row = from; row < to; ++row)
            widest_ = std::max(widest_, metrics.horizontalAdvance(toQt(
                                            model_->lines.line(static_cast<std::size_t>(row)))));
    }

    void showNewLines()
    {
        const int from = model_->shown();
        const int to = static_cast<int>(model_->lines.count());
        if (from == to)
            return;
        QElapsedTimer cost;
        cost.start();
        measure(from, to);
        model_->showNewLines();
        // Laid out now rather than on the next pass of the loop, so that the
        // scroll range already covers the new lines.
        doItemsLayout();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->maximum());
        showEveryMs_ = std::clamp(cost.elapsed() * ShowingShareDivisor, ShowLinesEveryMs,
                                  ShowLinesAtLeastEveryMs);
        shownAgo_.restart();
    }

    MemoModel* model_ = nullptr;
    int widest_ = 0; // of the lines shown, in pixels
    QTimer showTimer_;
    QElapsedTimer shownAgo_;
    qint64 showEveryMs_ = ShowLinesEveryMs;
};

MemoView* memoView(QWidget* widget)
{
    return static_cast<MemoView*>(widget);
}

} // namespace

TMemo::TMemo(TWinControl* parent, std::string name)
    : TControl(parent, new MemoView, std::move(name))
{
    model_ = new MemoModel(view());
    memoView(view())->attach(model_);
    SetReadOnly(false);
    SetScrollBars(TScrollStyle::ssNone);
}

QListView* TMemo::view() const
{
    return static_cast<QListView*>(widget());
}

void TMemo::SetScrollBars(TScrollStyle style)
{
    const bool horizontal = style == TScrollStyle::ssHorizontal || style == TScrollStyle::ssBoth;
    const bool vertical = style == TScrollStyle::ssVertical || style == TScrollStyle::ssBoth;
    view()->setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
    view()->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void TMemo::SetReadOnly(bool readOnly)
{
    model_->readOnly = readOnly;
    view()->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                     : QAbstractItemView::DoubleClicked |
                                           QAbstractItemView::EditKeyPressed |
                                           QAbstractItemView::AnyKeyPressed);
}

int TMemo::MemoLines::Count() const
{
    return static_cast<int>(memo_.model_->lines.count());
}

std::string TMemo::MemoLines::Strings(int index) const
{
    if (index < 0 || index >= Count())
        IndexError(index);
    return std::string(memo_.model_->lines.line(static_cast<std::size_t>(index)));
}

void TMemo::MemoLines::Add(const std::string& line)
{
    auto& lines = memo_.model_->lines;
    std::string_view rest = line;
    for (auto end = rest.find_first_of("\r\n"); end != std::string_view::npos;
         end = rest.find_first_of("\r\n")) {
        lines.append(rest.substr(0, end));
        rest.remove_prefix(end + (rest.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    lines.append(rest);
    memoView(memo_.view())->lineAdded();
}

} // namespace forms
