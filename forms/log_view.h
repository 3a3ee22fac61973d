// The view of the log memo: a scroll area that paints only the lines on
// screen, straight from the line store. A weekend's burn-in of a dead board
// logs tens of millions of lines, and the GUI thread that shows them also
// paces the burn-in; so nothing here keeps a record per line or walks the
// log. The vertical scroll bar counts lines, every row is as high as one line
// of text, and the widest line's width is kept as lines come. Only copying
// costs what the operator selected.
#pragma once

#include "forms/line_store.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <vector>

class QLineEdit;
class QStyleOptionViewItem;

namespace forms {

// The lines the operator selected, as a few ranges of line numbers, however
// long the log: a click, a Shift+click or Select All each leave one range,
// each Ctrl+click one more at most.
class LineSelection {
public:
    struct Range {
        int first;
        int last;
    };
    bool contains(int line) const;
    bool empty() const { return ranges_.empty(); }
    // Top to bottom, apart and not touching.
    const std::vector<Range>& ranges() const { return ranges_; }
    std::int64_t count() const;
    void clear() { ranges_.clear(); }
    void add(int first, int last);
    void remove(int first, int last);

private:
    std::vector<Range> ranges_;
};

class LogView final : public QAbstractScrollArea {
public:
    LogView();
    ~LogView() override;

    LineStore& lines() { return lines_; }
    const LineStore& lines() const { return lines_; }
    // New lines are in the store: the view shows them soon, on a later pass
    // of the message loop, and follows them while it is at the end.
    void linesAdded();

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return readOnly_; }

    // What the view shows and the operator does, for the accessibility
    // interface, which speaks of the same lines.
    int shownCount() const { return shown_; }
    QString lineText(int line) const;
    int currentLine() const { return current_; }
    const LineSelection& selection() const { return selection_; }
    void setLineSelected(int line, bool selected);
    void makeCurrent(int line); // and scrolls it into view
    // Where a line is, in the viewport's coordinates, shown or not.
    QRect lineRect(int line) const;
    int lineAt(QPoint viewportPoint) const; // -1: no line there
    bool isOnScreen(int line) const;

    void copySelection();
    void selectAllLines();
    // Opens a line for editing, as a double-click does.
    void editLine(int line, QKeyEvent* firstKey = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int topLine() const;
    int fullyVisibleLines() const;
    int contentWidth() const;
    void showNewLines();
    void measureNewLines();
    void fontOrStyleChanged();
    int lineWidth(std::string_view text) const;
    void widen(int line, int width);
    void updateScrollBars();
    void scrollTo(int line);
    void moveCurrent(int line, Qt::KeyboardModifiers modifiers);
    void selectionChanged();
    void selectOnPress(int line, Qt::KeyboardModifiers modifiers, Qt::MouseButton button);
    void dragTo(QPoint viewportPoint);
    void closeEditor(bool commit);
    void placeEditor();
    void initItemOption(QStyleOptionViewItem& option) const;

    LineStore lines_;
    bool readOnly_ = false;

    int shown_ = 0;    // the lines the view shows: its scroll bar's range
    int measured_ = 0; // the lines whose width counts in widest_
    int rowHeight_ = 1;
    int widest_ = 0;      // pixels, of the lines measured and painted
    int widestLine_ = -1; // measured again when the font changes
    // The advance of each printable ASCII character in the font: a log line
    // is nearly always ASCII, and adding up is far cheaper than laying out.
    std::array<qreal, 128> asciiAdvance_{};
    QTimer showTimer_;
    QElapsedTimer shownAgo_;

    LineSelection selection_;
    int current_ = -1;      // the line with the focus frame
    int anchor_ = -1;       // where a Shift+click or Shift+arrow selects from
    LineSelection pressed_; // the selection a mouse drag adds to
    bool dragging_ = false;
    QPoint dragAt_;
    QBasicTimer autoScroll_;

    QPointer<QLineEdit> editor_;
    int editedLine_ = -1;
};

// Hands the accessibility interface of the log to screen readers and
// automation clients; the view installs it once.
void installLogViewAccessibility();

} // namespace forms
