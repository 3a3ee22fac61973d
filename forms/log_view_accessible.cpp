// The log as screen readers and automation clients see it: a list whose
// items are the lines, each readable by its text, selectable and focusable,
// as a standard list view offers them. An item exists only while a client
// holds it, so a log of millions of lines costs the clients what they ask.
#include "log_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include <unordered_map>

namespace forms {

namespace {

// A selection listed to a client (select all of a weekend's log, say) is
// cut at this many lines; the count says how many there are.
constexpr int ListedAtMost = 4096;
// A client that walks far through the log leaves items behind it: beyond
// this many, those off screen are let go, on the next pass of the message
// loop. Never sooner: what a call returns (a selection of thousands, say)
// and what the client asked for before in the same turn stay valid while
// the client reads them, as a list view's items do. A client that keeps an
// item longer finds it again by its id, as the platforms' bridges do.
constexpr std::size_t KeptItems = 1024;

class LogLineAccessible final : public QAccessibleInterface,
                                public QAccessibleTableCellInterface,
                                public QAccessibleActionInterface {
public:
    // The line of the memo: it keeps its text while the view numbers its
    // lines anew, as the oldest leave a log of billions of lines.
    LogLineAccessible(LogView* view, std::size_t line) : view_(view), line_(line) {}

    LogView* view() const { return view_; }
    std::size_t line() const { return line_; }

    bool isValid() const override
    {
        return view_ && line_ >= view_->firstLine() &&
               line_ - view_->firstLine() < static_cast<std::size_t>(view_->shownCount());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        return isValid() && t == QAccessible::Name ? view_->lineText(row()) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid() || !view_->isOnScreen(row()))
            return {};
        const QRect line = view_->lineRect(row()).intersected(view_->viewport()->rect());
        return {view_->viewport()->mapToGlobal(line.topLeft()), line.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.focusable = true;
        state.selected = view_->selection().contains(row());
        // The current line, whether or not the log has the keyboard, as in
        // any list: the reader says where the keyboard would be.
        state.focused = view_->currentLine() == row();
        state.invisible = !view_->isOnScreen(row());
        state.offscreen = state.invisible;
        state.editable = !view_->isReadOnly();
        state.readOnly = view_->isReadOnly();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    // The line as a cell of a table of one column.
    bool isSelected() const override { return isValid() && view_->selection().contains(row()); }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return isValid() ? row() : -1; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // Toggle selects or lets go of the line; focus makes it the focused
    // line and scrolls it into view, as the arrow keys would.
    QStringList actionNames() const override { return {toggleAction(), setFocusAction()}; }
    void doAction(const QString& action) override
    {
        if (!isValid())
            return;
        if (action == toggleAction())
            view_->setLineSelected(row(), !view_->selection().contains(row()));
        else if (action == setFocusAction()) {
            view_->setFocus(Qt::OtherFocusReason);
            view_->makeCurrent(row());
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    int row() const { return static_cast<int>(line_ - view_->firstLine()); }

    QPointer<LogView> view_;
    std::size_t line_;
};

class LogAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit LogAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::List) {}
    ~LogAccessible() override
    {
        for (const auto& [line, id] : items_)
            QAccessible::deleteAccessibleInterface(id);
    }

    LogView* view() const { return static_cast<LogView*>(widget()); }

    int childCount() const override { return view()->shownCount(); }
    QAccessibleInterface* child(int index) const override { return cellAt(index, 0); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* line = dynamic_cast<const LogLineAccessible*>(child);
        return line && line->view() == view() ? line->rowIndex() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        return cellAt(view()->lineAt(view()->viewport()->mapFromGlobal(QPoint(x, y))), 0);
    }
    QAccessibleInterface* focusChild() const override { return cellAt(view()->currentLine(), 0); }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiSelectable = true;
        state.extSelectable = true;
        return state;
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override
    {
        if (column != 0 || row < 0 || row >= view()->shownCount())
            return nullptr;
        const std::size_t line = view()->firstLine() + static_cast<std::size_t>(row);
        if (auto it = items_.find(line); it != items_.end())
            return QAccessible::accessibleInterface(it->second);
        if (items_.size() >= KeptItems && !sweepPosted_) {
            sweepPosted_ = true;
            QMetaObject::invokeMethod(
                view(),
                [view = QPointer<LogView>(view())] {
                    if (!view)
                        return;
                    if (auto* log = dynamic_cast<LogAccessible*>(
                            QAccessible::queryAccessibleInterface(view)))
                        log->letGoOffScreen();
                },
                Qt::QueuedConnection);
        }
        auto* item = new LogLineAccessible(view(), line);
        items_.emplace(line, QAccessible::registerAccessibleInterface(item));
        return item;
    }
    int selectedCellCount() const override { return selectedRowCount(); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells;
        for (int row : selectedRows())
            cells.append(cellAt(row, 0));
        return cells;
    }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override
    {
        return static_cast<int>(std::min<std::int64_t>(view()->selection().count(), INT_MAX));
    }
    int columnCount() const override { return 1; }
    int rowCount() const override { return view()->shownCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override
    {
        QList<int> rows;
        for (const LineSelection::Range& range : view()->selection().ranges())
            for (int row = range.first; row <= range.last; ++row) {
                if (rows.size() == ListedAtMost)
                    return rows;
                rows.append(row);
            }
        return rows;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override { return view()->selection().contains(row); }
    bool selectRow(int row) override { return selectLine(row, true); }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int row) override { return selectLine(row, false); }
    bool unselectColumn(int) override { return false; }
    // Lines are only ever added at the end, and keep their numbers: the
    // items a client holds stay right.
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

private:
    bool selectLine(int row, bool selected)
    {
        if (row < 0 || row >= view()->shownCount())
            return false;
        view()->setLineSelected(row, selected);
        return true;
    }

    void letGoOffScreen() const
    {
        sweepPosted_ = false;
        const std::size_t first = view()->firstLine();
        const auto shown = static_cast<std::size_t>(view()->shownCount());
        for (auto it = items_.begin(); it != items_.end();) {
            const bool inView = it->first >= first && it->first - first < shown;
            const int row = inView ? static_cast<int>(it->first - first) : -1;
            if (inView && (view()->isOnScreen(row) || row == view()->currentLine())) {
                ++it;
                continue;
            }
            QAccessible::deleteAccessibleInterface(it->second);
            it = items_.erase(it);
        }
    }

    mutable std::unordered_map<std::size_t, QAccessible::Id> items_; // by the memo's line
    mutable bool sweepPosted_ = false;
};

QAccessibleInterface* logViewFactory(const QString&, QObject* object)
{
    if (auto* view = dynamic_cast<LogView*>(object))
        return new LogAccessible(view);
    return nullptr;
}

} // namespace

void installLogViewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(logViewFactory);
        return true;
    }();
    (void)installed;
}

} // namespace forms
