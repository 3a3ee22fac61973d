// A standard list view set up as the log: Qt's QListView over a list model
// of the same line store, multi-line selection, editable lines. It is the
// yardstick of the log benchmarks (the view the memo had before) and the
// oracle of the log view's differential test: what it shows, selects,
// copies and answers to a screen reader is what the log view must do too.
//
// Where it is set up beyond Qt's defaults, it does what the log asks of any
// view of it:
// - Return, Enter and F2 open the current line for a note, and the note
//   takes them: a list view lets Return through to the window's default
//   button, which would start a run. Typing a letter opens it too, but Space
//   selects the current line, as it does in a list.
// - Ctrl+C copies the selected lines, top to bottom, one a line (a list view
//   copies the current one alone).
// - Typing without a current line does nothing (a list view searches).
// - A drag upwards selects the line pressed too (see setSelection).
// - A drag's scrolling past the edge stops at the release (mouseReleaseEvent).
// - Opening a note scrolls its line into view (a list view opens its editor
//   off screen as well).
// - Left and Right scroll sideways, along the log's long lines.
// - Without a current line, the keyboard starts on the last line fully on
//   screen (where the operator of a log that follows its end looks), where a
//   list view starts on the first line; Home and End go to the ends.
// - New lines come at the end and are shown soon, all at once; the view
//   follows them while the operator is at the end (also when a note was open
//   meanwhile: the view catches up when it ends), and stays put further up.
// Pacing::Adaptive is the memo as it was: laying its rows out costs the whole
// log whenever it shows new lines, so its catch-ups are spaced to take at
// most a fiftieth of the time, between 40 ms and 2 s apart.
#pragma once

#include "forms/line_store.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QListView>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>
#include <string_view>

namespace testsupport {

class ListViewLog final : public QListView {
public:
    enum class Pacing { Adaptive, AtOnce };

    explicit ListViewLog(Pacing pacing = Pacing::Adaptive) : pacing_(pacing)
    {
        setUniformItemSizes(true);
        setSelectionMode(ExtendedSelection);
        setHorizontalScrollMode(ScrollPerPixel);
        setTextElideMode(Qt::ElideNone);
        setWordWrap(false);
        setEditTriggers(DoubleClicked | EditKeyPressed | AnyKeyPressed);
        setItemDelegate(new Delegate(widest_, this));
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setModel(&model_);
        resize(500, 400);
        showTimer_.setSingleShot(true);
        connect(&showTimer_, &QTimer::timeout, this, [this] { showNewLines(); });
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            if (!catchingUp_)
                following_ = value >= verticalScrollBar()->maximum();
        });
        connect(itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
            if (following_)
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        if (following_ && !isEditing())
                            scrollToEnd();
                    },
                    Qt::QueuedConnection);
        });
        shownAgo_.start();
    }

    std::size_t count() const { return model_.lines.count(); }
    std::size_t shown() const { return static_cast<std::size_t>(model_.shown); }
    std::string_view line(std::size_t index) const { return model_.lines.line(index); }

    void add(std::string_view line)
    {
        model_.lines.append(line);
        if (showTimer_.isActive())
            return;
        const qint64 ago = shownAgo_.elapsed();
        showTimer_.start(ago >= showEveryMs_ ? 0 : static_cast<int>(showEveryMs_ - ago));
    }

    bool lastLineOnScreen() const
    {
        const QModelIndex last = model_.index(model_.shown - 1, 0);
        return viewport()->rect().intersects(visualRect(last));
    }

    bool isEditing() const { return state() == EditingState; }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->matches(QKeySequence::Copy)) {
            copySelection();
            event->accept();
            return;
        }
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (state() != EditingState && currentIndex().isValid())
                edit(currentIndex(), AllEditTriggers, nullptr);
            event->accept();
            return;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            QScrollBar* bar = horizontalScrollBar();
            bar->setValue(bar->value() +
                          (event->key() == Qt::Key_Left ? -1 : 1) * bar->singleStep());
            event->accept();
            return;
        }
        case Qt::Key_Space: {
            // Selects the current line; a note starts with a letter.
            const EditTriggers triggers = editTriggers();
            setEditTriggers(triggers & ~AnyKeyPressed);
            QListView::keyPressEvent(event);
            setEditTriggers(triggers);
            return;
        }
        default:
            QListView::keyPressEvent(event);
        }
    }

    // The scrolling of a drag past the edge ends with the drag: a list view's
    // goes on for a tick after the release, during which a key's move does
    // not scroll.
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        QListView::mouseReleaseEvent(event);
        stopAutoScroll();
    }

    // A note opens where the operator sees it: its line scrolls into view.
    using QListView::edit;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override
    {
        if (opensEditor(index, trigger, event))
            scrollTo(index);
        return QListView::edit(index, trigger, event);
    }

    // A drag selects from the line pressed to the line under the mouse, both
    // included, whichever way it goes: a list view's rectangle from the
    // press to a point above it comes out a pixel short at each end, and an
    // upward drag leaves the line pressed out.
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override
    {
        const QPoint a = rect.topLeft(), b = rect.bottomRight();
        QListView::setSelection(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                                      QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))),
                                command);
    }

    // Typing opens the current line for a note; the log has no search as you
    // type, which a list view does without a current line.
    void keyboardSearch(const QString&) override {}

    // Without a current line, the keyboard starts on the last line on
    // screen, where the operator of a log looks, not on the first one.
    // Home and End go to the ends all the same.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override
    {
        if (!currentIndex().isValid() && model_.shown > 0) {
            if (action == MoveHome)
                return model_.index(0, 0);
            if (action == MoveEnd)
                return model_.index(model_.shown - 1, 0);
            return lastLineOnScreenIndex();
        }
        return QListView::moveCursor(action, modifiers);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
            const QModelIndex last = lastLineOnScreenIndex();
            if (last.isValid())
                selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        }
        QListView::focusInEvent(event);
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
            if (!index.isValid() || index.row() >= shown ||
                (role != Qt::DisplayRole && role != Qt::EditRole))
                return {};
            const std::string_view text = lines.line(static_cast<std::size_t>(index.row()));
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        Qt::ItemFlags flags(const QModelIndex& index) const override
        {
            return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
        }
        bool setData(const QModelIndex& index, const QVariant& value, int role) override
        {
            if (!index.isValid() || role != Qt::EditRole)
                return false;
            const QByteArray text = value.toString().toUtf8();
            const std::string_view edited(text.constData(), static_cast<std::size_t>(text.size()));
            if (edited == lines.line(static_cast<std::size_t>(index.row())))
                return false;
            lines.replace(static_cast<std::size_t>(index.row()), edited);
            emit dataChanged(index, index);
            return true;
        }
        void showNew()
        {
            const int count = static_cast<int>(lines.count());
            if (count == shown)
                return;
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

    bool opensEditor(const QModelIndex& index, EditTrigger trigger, QEvent* event) const
    {
        if (!index.isValid() || state() == EditingState)
            return false;
        if (trigger == AllEditTriggers)
            return true;
        if (!(editTriggers() & trigger))
            return false;
        if (trigger != AnyKeyPressed)
            return true;
        const auto* key = event && event->type() == QEvent::KeyPress
                              ? static_cast<const QKeyEvent*>(event)
                              : nullptr;
        return key && !key->text().isEmpty() && key->text().at(0).isPrint() &&
               !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    }

    QModelIndex lastLineOnScreenIndex() const
    {
        if (model_.shown == 0)
            return {};
        const int rowHeight = std::max(1, sizeHintForRow(0));
        const int rows = std::max(1, viewport()->height() / rowHeight);
        const int last = std::min(model_.shown - 1, verticalScrollBar()->value() + rows - 1);
        return model_.index(last, 0);
    }

    void copySelection()
    {
        QModelIndexList rows = selectionModel()->selectedIndexes();
        if (rows.isEmpty())
            return;
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
        QStringList text;
        for (const QModelIndex& row : rows)
            text << row.data().toString();
        QApplication::clipboard()->setText(text.join(QLatin1Char('\n')));
    }

    void scrollToEnd()
    {
        catchingUp_ = true;
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        catchingUp_ = false;
        following_ = true;
    }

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
        catchingUp_ = true;
        model_.showNew();
        doItemsLayout();
        catchingUp_ = false;
        if (following_ && !isEditing())
            scrollToEnd();
        if (pacing_ == Pacing::Adaptive)
            showEveryMs_ = std::clamp<qint64>(cost.elapsed() * 50, 40, 2000);
        shownAgo_.restart();
    }

    Pacing pacing_;
    Model model_;
    int widest_ = 0;
    QTimer showTimer_;
    QElapsedTimer shownAgo_;
    qint64 showEveryMs_ = 40;
    bool following_ = true;
    bool catchingUp_ = false;
};

} // namespace testsupport
