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
#include <limits>
#include <vector>

class QLineEdit;
class QStyleOptionViewItem;

namespace forms {

// The lines the operator selected, as a few ranges of line numbers, however
// long the log. As in an item view's selection, a gesture (a click, a drag,
// Shift+arrows) selects, lets go of or toggles one range, which its later
// steps replace (a drag growing, a Shift+click moving its end), on top of
// the lines that earlier gestures left.
class LineSelection {
public:
    struct Range {
        int first;
        int last;
    };
    enum class Mark { Select, Deselect, Toggle };

    bool contains(int line) const;
    bool empty() const { return ranges_.empty(); }
    // Top to bottom, apart and not touching: what the operator sees.
    const std::vector<Range>& ranges() const { return ranges_; }
    std::int64_t count() const;

    void clear();
    // The first lines are gone, the others numbered down by as many.
    void dropFirst(int count);
    // The gesture under way is done: its range joins the lines kept.
    void commit();
    // The range of the gesture under way, in place of its last one.
    void mark(int first, int last, Mark how);

private:
    void merge();

    std::vector<Range> kept_;
    Range gesture_{0, -1}; // empty: none
    Mark how_ = Mark::Select;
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
    // The lines are numbered from the oldest the view shows, which is this
    // line of the memo: the first but for a log of billions of lines.
    std::size_t firstLine() const { return first_; }
    QString lineText(int line) const;
    // The most lines the view shows, and how many of the oldest leave it at
    // once when more come: a scroll bar's int and a million, unless a test
    // sets a few.
    void setMostLines(int lines, int droppedAtOnce);
    int currentLine() const { return current_; }
    int editedLine() const { return editor_.isNull() ? -1 : editedLine_; } // -1: no note open
    const LineSelection& selection() const { return selection_; }
    void setLineSelected(int line, bool selected);
    void makeCurrent(int line, bool scroll = true);
    // Where a line is, in the viewport's coordinates, shown or not.
    QRect lineRect(int line) const;
    int lineAt(QPoint viewportPoint) const; // -1: no line there
    // The line under a point, rows counted on past the view's edges; -1 past
    // the log's ends.
    int lineUnder(QPoint viewportPoint) const;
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
    int lastLineOnScreen() const;
    void announceCurrent();
    int fullyVisibleLines() const;
    int contentWidth() const;
    void showNewLines();
    void dropOldestLines(std::size_t count);
    void measureNewLines();
    void fontOrStyleChanged();
    int lineWidth(std::string_view text) const;
    void widen(int line, int width);
    void updateScrollBars();
    void scrollTo(int line);
    void scrollToEnd();
    bool keyForTheNote(QKeyEvent* event);
    void moveCurrent(int line, Qt::KeyboardModifiers modifiers);
    void selectionChanged();
    // What a step does to the selection, as an item view's selection model
    // takes it.
    enum Command : unsigned {
        NoUpdate = 0,
        Clear = 1,
        Select = 2,
        Deselect = 4,
        Toggle = 8,
        Current = 16, // the gesture under way goes on: its lines replace its last
    };
    void select(int first, int last, unsigned command);
    qint64 rowUnder(QPoint viewportPoint) const;
    void dragTo(QPoint viewportPoint, Qt::KeyboardModifiers modifiers);
    void closeEditor(bool commit);
    void placeEditor();
    void initItemOption(QStyleOptionViewItem& option) const;

    LineStore lines_;
    bool readOnly_ = false;

    std::size_t first_ = 0; // the memo's line that the view's line 0 is
    int shown_ = 0;         // the lines the view shows: its scroll bar's range
    int mostLines_ = std::numeric_limits<int>::max() - (1 << 20);
    int droppedAtOnce_ = 1 << 20;
    std::size_t measured_ = 0; // the memo's lines whose width counts in widest_
    int rowHeight_ = 1;
    int widest_ = 0;                    // pixels, of the lines measured and painted
    std::size_t widestLine_ = SIZE_MAX; // of the memo, measured again when the font changes
    // The advance of each printable ASCII character in the font: a log line
    // is nearly always ASCII, and adding up is far cheaper than laying out.
    std::array<qreal, 128> asciiAdvance_{};
    QTimer showTimer_;
    QElapsedTimer shownAgo_;
    // Whether the view follows the end: it is there, or was when a note
    // opened and the view stayed put for it.
    bool following_ = true;

    LineSelection selection_;
    int current_ = -1; // the line with the focus frame
    int anchor_ = -1;  // where a Shift+click or Shift+arrow selects from
    // The mouse: the line pressed, the row pressed (a drag selects from it,
    // and it may lie past the last line), what a drag with Ctrl does.
    int pressedLine_ = -1;
    qint64 pressedRow_ = 0;
    unsigned dragMark_ = NoUpdate;
    bool selectOnRelease_ = false;
    bool pressClosedNote_ = false;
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
