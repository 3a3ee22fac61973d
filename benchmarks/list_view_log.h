// The yardstick of the log benchmarks: the log view the memo had before, a
// standard list view over a list model of the same line store, kept here as
// it was so that both are measured side by side in one run. Laying its rows
// out costs the whole log whenever it shows new lines; its catch-ups are
// spaced so that they take at most a fiftieth of the time, between 40 ms and
// 2 s apart.
#pragma once

#include "forms/line_store.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace benchmarks {

// Keeps lines and shows them in two separate steps. Each added line goes straight into the model's
// store, while the view knows only the first `shown` rows until a single-shot timer fires. That
// catch-up measures the new lines, announces their rows, lays out, scrolls to the end and sets the
// wait before the next one from its own cost. The delegate shares the running widest width with
// the view by reference, so the width must be up to date before the layout asks for sizes.
class ListViewLog final : public QListView {
public:
    ListViewLog()
    {
        // The view takes one row's size for all rows, so the delegate has to answer with the
        // widest line, not the row's own.
        setUniformItemSizes(true);
        setSelectionMode(ExtendedSelection);
        setHorizontalScrollMode(ScrollPerPixel);
        setTextElideMode(Qt::ElideNone);
        setWordWrap(false);
        setItemDelegate(new Delegate(widest_, this));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setModel(&model_);
        resize(500, 400);
        showTimer_.setSingleShot(true);
        connect(&showTimer_, &QTimer::timeout, this, [this] { showNewLines(); });
        shownAgo_.start();
    }

    std::size_t count() const { return model_.lines.count(); }
    std::size_t shown() const { return static_cast<std::size_t>(model_.shown); }
    std::string_view line(std::size_t index) const { return model_.lines.line(index); }

    void add(std::string_view line)
    {
        model_.lines.append(line);
        // A pending catch-up will take this line too; restarting the timer here would let a steady
        // stream of lines put it off again and again.
        if (showTimer_.isActive())
            return;
        const qint64 ago = shownAgo_.elapsed();
        // With a spacing of 40 ms and 15 ms gone, the wait is 25 ms; from 40 ms on it is 0, which
        // still waits for the event loop, so lines added in one go appear together.
        showTimer_.start(ago >= showEveryMs_ ? 0 : static_cast<int>(showEveryMs_ - ago));
    }

    bool lastLineOnScreen() const
    {
        // Judges the last row shown, not the last line stored. With no rows the index is invalid,
        // its rectangle empty and the answer false.
        const QModelIndex last = model_.index(model_.shown - 1, 0);
        return viewport()->rect().intersects(visualRect(last));
    }

private:
    struct Model final : QAbstractListModel {
        forms::LineStore lines;
        int shown = 0;
        int rowCount(const QModelIndex& parent = {}) const override
        {
            return parent.isValid() ? 0 : shown;
        }
        QVariant data(const QModelIndex& index, int role) const override
        {
            if (!index.isValid() || index.row() >= shown || role != Qt::DisplayRole)
                return {};
            const std::string_view text = lines.line(static_cast<std::size_t>(index.row()));
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        void showNew()
        {
            const int count = static_cast<int>(lines.count());
            if (count == shown)
                return;
            // The range is inclusive: going from 100 to 250 lines announces rows 100 to 249.
            // `shown` may change only between the begin and end calls.
            beginInsertRows({}, shown, count - 1);
            shown = count;
            endInsertRows();
        }
    };

    struct Delegate final : QStyledItemDelegate {
        Delegate(const int& widestLine, QObject* parent)
            : QStyledItemDelegate(parent), widest(widestLine)
        {
        }
        QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            QSize size = QStyledItemDelegate::sizeHint(option, index);
            const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
            const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 1;
            size.setWidth(std::max(size.width(), widest + margins));
            return size;
        }
        const int& widest;
    };

    void showNewLines()
    {
        const int from = model_.shown;
        const int to = static_cast<int>(model_.lines.count());
        if (from == to)
            return;
        QElapsedTimer cost;
        cost.start();
        const QFontMetrics metrics(font());
        for (int row = from; row < to; ++row) {
            const std::string_view text = model_.lines.line(static_cast<std::size_t>(row));
            widest_ = std::max(widest_, metrics.horizontalAdvance(QString::fromUtf8(
                                            text.data(), static_cast<qsizetype>(text.size()))));
        }
        model_.showNew();
        // Lays out at once, so that the scroll bar's maximum below already counts the new rows and
        // the cost includes the layout.
        doItemsLayout();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        // 10 ms of work gives 500 ms, 0 ms gives 40, and 60 ms would give 3000 but is held at
        // 2000.
        showEveryMs_ = std::clamp<qint64>(cost.elapsed() * 50, 40, 2000);
        shownAgo_.restart();
    }

    Model model_;
    int widest_ = 0;
    QTimer showTimer_;
    QElapsedTimer shownAgo_;
    qint64 showEveryMs_ = 40;
};

} // namespace benchmarks
