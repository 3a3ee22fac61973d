// The log memo as the operator and assistive technology use it: lines added
// at the end and followed there, selected by mouse and keyboard, copied,
// edited, read out, over a log long enough that its old lines are packed away.
#include "forms/controls.h"
#include "forms/form.h"
#include "forms/testing.h"
#include "log_view.h"

#include "operator_input.h"
#include "string_list.h"
#include "wait.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace forms;

namespace {

class LogForm : public TForm {
public:
    LogForm() : TForm("LogForm") { SetOuterSize(300, 300); }
};

// A memo in a shown window, and what the operator and a screen reader have
// of it: its scroll area, its viewport and its accessible list of lines.
class Memo : public testing::Test {
protected:
    void SetUp() override
    {
        ResetApplication();
        Application().Initialize();
        Application().CreateForm(form);
        memo = form->Add<TMemo>("LogMemo");
        memo->SetBounds(0, 0, 200, 100);
        memo->SetAccessibleName("Log");
        testsupport::showActive(form->widget());
        QApplication::clipboard()->clear();
    }
    void TearDown() override { ResetApplication(); }

    QAbstractScrollArea* area() const { return static_cast<QAbstractScrollArea*>(memo->widget()); }
    QWidget* viewport() const { return area()->viewport(); }
    QScrollBar* bar() const { return area()->verticalScrollBar(); }
    QAccessibleInterface* accessible() const
    {
        return QAccessible::queryAccessibleInterface(memo->widget());
    }
    QAccessibleTableInterface* table() const { return accessible()->tableInterface(); }

    void add(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            memo->Lines.Add(line);
        waitUntilShown();
    }
    // The memo shows new lines on a later pass of the message loop; this runs
    // the loop until a screen reader would find them all.
    void waitUntilShown()
    {
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return table()->rowCount() == memo->Lines.Count(); }));
        QApplication::processEvents();
    }
    bool onScreen(int line) const
    {
        QAccessibleInterface* cell = table()->cellAt(line, 0);
        return cell && !cell->state().invisible;
    }
    // Where the operator clicks on a line that is on screen.
    QPoint pointOf(int line) const
    {
        QAccessibleInterface* cell = table()->cellAt(line, 0);
        EXPECT_TRUE(cell && !cell->state().invisible) << "line " << line << " is not on screen";
        return cell ? viewport()->mapFromGlobal(cell->rect().center()) : QPoint();
    }
    void click(int line, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, pointOf(line));
    }
    // As a mouse sends it: press, release, double-click, release.
    void doubleClick(int line)
    {
        const QPoint at = pointOf(line);
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport(), Qt::LeftButton, {}, at);
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(memo->widget(), key, modifiers);
    }
    std::string copied()
    {
        key(Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text().toStdString();
    }
    QLineEdit* editor() const
    {
        for (auto* edit : viewport()->findChildren<QLineEdit*>())
            if (edit->isVisible())
                return edit;
        return nullptr;
    }

    LogForm* form = nullptr;
    TMemo* memo = nullptr;
};

std::vector<std::string> numbered(int from, int to, const std::string& text)
{
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i)
        lines.push_back(text + " " + std::to_string(i));
    return lines;
}

TEST_F(Memo, CountsLinesAtOnceAndShowsThemSoon)
{
    memo->SetScrollBars(TMemo::TScrollStyle::ssBoth);
    EXPECT_EQ(memo->Lines.Count(), 0);
    memo->Lines.Add("");
    memo->Lines.Add("Go");
    memo->Lines.Add("");
    EXPECT_EQ(memo->Lines.Count(), 3) << "counted at once, before the view shows them";
    EXPECT_EQ(memo->Lines[1], "Go");
    EXPECT_EQ(memo->Lines.Text(), "\r\nGo\r\n\r\n");
    EXPECT_THROW((void)memo->Lines[3], EStringListError);
    EXPECT_THROW((void)memo->Lines[-1], EStringListError);
    waitUntilShown();
    EXPECT_EQ(accessible()->childCount(), 3);
    EXPECT_EQ(table()->cellAt(1, 0)->text(QAccessible::Name), "Go");
    EXPECT_EQ(table()->cellAt(3, 0), nullptr);
}

TEST_F(Memo, SplitsATextWithLineBreaksIntoLines)
{
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one", {"one"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
        {"one\r\n", {"one", ""}},
        {"\r\n\r\n", {"", "", ""}},
        {"\n\r", {"", "", ""}}, // LF then CR: two breaks, not one
        {"Gr\xc3\xbc\xc3\x9f\x00e"s, {"Gr\xc3\xbc\xc3\x9f\x00e"s}}, // bytes kept as given
    };
    for (const Case& c : cases) {
        auto* log = form->Add<TMemo>("LogMemo");
        log->Lines.Add("before");
        log->Lines.Add(c.text);
        std::vector<std::string> added;
        for (int i = 1; i < log->Lines.Count(); ++i)
            added.push_back(log->Lines[i]);
        EXPECT_EQ(added, c.lines) << "text " << testing::PrintToString(c.text);
    }
}

TEST_F(Memo, FollowsTheEndWhileTheOperatorIsThereAndStaysPutAboveIt)
{
    memo->SetScrollBars(TMemo::TScrollStyle::ssBoth);
    add(numbered(0, 10000, "Mismatch: Expected 0011, got 0000."));
    ASSERT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(onScreen(9999)) << "the newest line is on screen";
    EXPECT_FALSE(onScreen(0));

    // New lines while the operator is at the end: the view follows them,
    // also across a block of lines that is packed away meanwhile.
    add(numbered(10000, 20000, "Mismatch: Expected 0011, got 0000."));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_TRUE(onScreen(19999));

    // The operator reads further up: the view stays where they read.
    memo->widget()->setFocus(Qt::OtherFocusReason);
    bar()->setValue(100);
    add(numbered(20000, 20500, "Pass"));
    EXPECT_EQ(bar()->value(), 100);
    EXPECT_TRUE(onScreen(100));
    EXPECT_FALSE(onScreen(20499));

    // Back at the end (End takes the operator there), the view follows again.
    key(Qt::Key_End);
    EXPECT_TRUE(onScreen(20499));
    add({"Overall: pass"});
    EXPECT_TRUE(onScreen(20500));
    EXPECT_EQ(bar()->value(), bar()->maximum());
    EXPECT_EQ(memo->Lines[20500], "Overall: pass");

    // A line open for a note at the end: new lines wait below it, the view
    // stays under the operator's hands until the note is done.
    key(Qt::Key_F2);
    ASSERT_NE(editor(), nullptr);
    const int atNote = bar()->value();
    add(numbered(20501, 20600, "Pass"));
    EXPECT_EQ(bar()->value(), atNote);
    EXPECT_NE(editor(), nullptr);
    QTest::keyClick(editor(), Qt::Key_Escape);
}

TEST_F(Memo, TheOperatorSelectsByMouseAndKeyboardAndCopies)
{
    add({"one", "two", "three", "four"});
    memo->widget()->setFocus(Qt::OtherFocusReason);
    struct Case {
        const char* how;
        std::function<void()> select;
        std::string copied;
    };
    const Case cases[] = {
        {"click", [&] { click(2); }, "three"},
        {"click, Shift+click", [&] { click(1), click(3, Qt::ShiftModifier); }, "two\nthree\nfour"},
        {"Shift+click upwards", [&] { click(2), click(0, Qt::ShiftModifier); }, "one\ntwo\nthree"},
        // Lines picked out of order are copied top to bottom, each once.
        {"Ctrl+click",
         [&] { click(3), click(0, Qt::ControlModifier), click(1, Qt::ControlModifier); },
         "one\ntwo\nfour"},
        {"Ctrl+click lets go",
         [&] { click(0), click(3, Qt::ShiftModifier), click(2, Qt::ControlModifier); },
         "one\ntwo\nfour"},
        {"Shift+Down",
         [&] {
             click(0), key(Qt::Key_Down, Qt::ShiftModifier), key(Qt::Key_Down, Qt::ShiftModifier);
         },
         "one\ntwo\nthree"},
        {"Down, Up", [&] { click(0), key(Qt::Key_Down), key(Qt::Key_Down), key(Qt::Key_Up); },
         "two"},
        {"Ctrl+Down, Ctrl+Space",
         [&] {
             click(0), key(Qt::Key_Down, Qt::ControlModifier),
                 key(Qt::Key_Down, Qt::ControlModifier), key(Qt::Key_Space, Qt::ControlModifier);
         },
         "one\nthree"},
        {"End, Shift+Home",
         [&] { click(1), key(Qt::Key_End), key(Qt::Key_Home, Qt::ShiftModifier); },
         "one\ntwo\nthree\nfour"},
        {"Ctrl+A", [&] { click(1), key(Qt::Key_A, Qt::ControlModifier); }, "one\ntwo\nthree\nfour"},
    };
    for (const Case& c : cases) {
        QApplication::clipboard()->clear();
        c.select();
        EXPECT_EQ(copied(), c.copied) << c.how;
    }

    // Dragging from a line to another selects the lines between.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, pointOf(3));
    QTest::mouseMove(viewport(), pointOf(1));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, pointOf(1));
    EXPECT_EQ(copied(), "two\nthree\nfour") << "drag";

    // The context menu offers the same.
    QStringList offered;
    for (const QAction* action : memo->widget()->actions())
        offered << action->text();
    EXPECT_EQ(memo->widget()->contextMenuPolicy(), Qt::ActionsContextMenu);
    EXPECT_THAT(offered, testing::ElementsAre("&Copy", "Select &All"));
    memo->widget()->actions().at(1)->trigger();
    memo->widget()->actions().at(0)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "one\ntwo\nthree\nfour") << "context menu";
}

TEST_F(Memo, TheOperatorEditsALineUnlessTheLogIsReadOnly)
{
    add({"one", "two", "three", "four"});

    // A double-click opens the line for a note; Return keeps it.
    doubleClick(1);
    ASSERT_NE(editor(), nullptr) << "no editor opened";
    EXPECT_EQ(editor()->text(), "two");
    editor()->setText("two: relay 1 chattered");
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(memo->Lines[1], "two: relay 1 chattered");
    EXPECT_EQ(table()->cellAt(1, 0)->text(QAccessible::Name), "two: relay 1 chattered");
    EXPECT_TRUE(memo->widget()->hasFocus()) << "the log has the keyboard again";

    // Escape drops the edit; typing on a focused line starts one with that
    // key; F2 opens it as it is; leaving the editor keeps what it holds.
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "gone");
    QTest::keyClick(editor(), Qt::Key_Escape);
    EXPECT_EQ(memo->Lines[2], "three");
    QTest::keyClicks(memo->widget(), "x");
    ASSERT_NE(editor(), nullptr);
    QTest::keyClicks(editor(), "yz");
    QTest::keyClick(editor(), Qt::Key_Enter);
    EXPECT_EQ(memo->Lines[2], "xyz");
    key(Qt::Key_F2);
    ASSERT_NE(editor(), nullptr);
    QTest::keyClick(editor(), Qt::Key_End);
    QTest::keyClicks(editor(), " (checked)");
    click(0);
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(memo->Lines[2], "xyz (checked)");
    EXPECT_EQ(memo->Lines.Count(), 4);

    // Read-only: nothing opens, whatever the operator tries.
    memo->SetReadOnly(true);
    doubleClick(3);
    key(Qt::Key_Return);
    key(Qt::Key_F2);
    QTest::keyClicks(memo->widget(), "x");
    EXPECT_EQ(editor(), nullptr);
    EXPECT_EQ(memo->Lines[3], "four");
}

TEST_F(Memo, SelectsCopiesEditsAndReadsOutLinesFromAllOverALongLog)
{
    // A dead board's hour: the old lines are packed away, and selecting,
    // copying, editing or reading them out gives them exactly.
    std::vector<std::string> lines;
    for (int i = 0; i < 30000; ++i)
        lines.push_back(std::to_string(i) + (i % 3 ? " Expected DSR CTS, got ." : " \xc3\x9c"));
    memo->SetBounds(0, 0, 280, 260);
    add(lines);
    EXPECT_EQ(testsupport::linesOf(memo->Lines), lines);

    // From line 10 to line 25010, blocks apart, and then the last line.
    memo->widget()->setFocus(Qt::OtherFocusReason);
    bar()->setValue(5);
    click(10);
    bar()->setValue(25005);
    click(25010, Qt::ShiftModifier);
    bar()->setValue(bar()->maximum());
    click(29999, Qt::ControlModifier);
    std::string expected;
    for (int i = 10; i <= 25010; ++i)
        expected += lines[static_cast<std::size_t>(i)] + "\n";
    expected += lines.back();
    EXPECT_EQ(copied(), expected);
    EXPECT_EQ(table()->selectedRowCount(), 25002);
    EXPECT_TRUE(table()->isRowSelected(25010));
    EXPECT_FALSE(table()->isRowSelected(25011));

    // A note on a line long packed away.
    bar()->setValue(0);
    doubleClick(5);
    ASSERT_NE(editor(), nullptr);
    editor()->setText("5 checked by hand");
    QTest::keyClick(editor(), Qt::Key_Return);
    lines[5] = "5 checked by hand";
    EXPECT_EQ(testsupport::linesOf(memo->Lines), lines);
    key(Qt::Key_A, Qt::ControlModifier);
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    all.pop_back();
    EXPECT_EQ(copied(), all);

    // Read out from anywhere, on screen or not.
    for (int row : {29999, 0, 5, 15000, 1, 29998}) {
        QAccessibleInterface* cell = table()->cellAt(row, 0);
        ASSERT_NE(cell, nullptr) << "row " << row;
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), lines[static_cast<std::size_t>(row)])
            << "row " << row;
        EXPECT_EQ(cell->state().invisible, row > 100) << "row " << row;
    }
}

TEST_F(Memo, AScreenReaderReadsSelectsAndFollowsTheLines)
{
    add({"Go", "Mismatch: Expected 0011, got 0001.", "Relays and inputs: FAIL"});
    QAccessibleInterface* log = accessible();
    EXPECT_EQ(log->role(), QAccessible::List);
    EXPECT_EQ(log->text(QAccessible::Name), "Log");
    EXPECT_TRUE(log->state().multiSelectable);
    ASSERT_EQ(log->childCount(), 3);
    EXPECT_EQ(table()->columnCount(), 1);
    QAccessibleInterface* line = log->child(1);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->role(), QAccessible::ListItem);
    EXPECT_EQ(line->text(QAccessible::Name), "Mismatch: Expected 0011, got 0001.");
    EXPECT_EQ(line->parent(), log);
    EXPECT_EQ(log->indexOfChild(line), 1);
    EXPECT_EQ(line->tableCellInterface()->rowIndex(), 1);
    EXPECT_TRUE(line->state().editable);
    EXPECT_EQ(log->childAt(line->rect().center().x(), line->rect().center().y()), line);

    // Selected through the accessibility interface, copied by the keyboard.
    ASSERT_NE(line->actionInterface(), nullptr);
    EXPECT_THAT(line->actionInterface()->actionNames(),
                testing::Contains(QAccessibleActionInterface::toggleAction()));
    line->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(table()->selectRow(2));
    EXPECT_TRUE(line->state().selected);
    EXPECT_EQ(table()->selectedRows(), QList<int>({1, 2}));
    memo->widget()->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(copied(), "Mismatch: Expected 0011, got 0001.\nRelays and inputs: FAIL");
    EXPECT_TRUE(table()->unselectRow(2));
    EXPECT_FALSE(table()->isRowSelected(2));
    EXPECT_FALSE(table()->selectRow(3)) << "no such line";

    // The focused line is the one the keyboard moves, and the reader's.
    table()->cellAt(0, 0)->actionInterface()->doAction(
        QAccessibleActionInterface::setFocusAction());
    EXPECT_TRUE(table()->cellAt(0, 0)->state().focused);
    key(Qt::Key_Down);
    EXPECT_EQ(log->focusChild(), line);
    EXPECT_TRUE(line->state().focused);

    memo->SetReadOnly(true);
    EXPECT_FALSE(line->state().editable);
}

// A view counts its lines in ints, as its scroll bar does; a memo holds more
// (a 1 ms burn-in of a dead board passes 2^31 lines in 25 days). Past its
// most, the view shows the newest lines, the oldest leaving it a good many at
// a time, and what the operator and a screen reader had stays on its lines.
// Here as if a view could count to a thousand.
TEST_F(Memo, PastTheMostLinesAViewCountsItShowsTheNewestAndKeepsWhatTheOperatorHad)
{
    auto* view = static_cast<forms::LogView*>(memo->widget());
    view->setMostLines(1000, 250);
    add(numbered(0, 1000, "Pass"));
    memo->widget()->setFocus(Qt::OtherFocusReason);
    for (int row = 700; row <= 705; ++row)
        ASSERT_TRUE(table()->selectRow(row));
    table()->cellAt(703, 0)->actionInterface()->doAction(
        QAccessibleActionInterface::setFocusAction());
    const QAccessible::Id held = QAccessible::uniqueId(table()->cellAt(900, 0));
    const QAccessible::Id dropped = QAccessible::uniqueId(table()->cellAt(100, 0));
    bar()->setValue(bar()->maximum()); // back at the end, the focus frame on 703

    for (const std::string& line : numbered(1000, 1300, "Fail"))
        memo->Lines.Add(line);
    // 300 over: 500 leave, in two steps of 250.
    ASSERT_TRUE(testsupport::waitUntil([&] { return table()->rowCount() == 800; }));
    EXPECT_EQ(table()->cellAt(0, 0)->text(QAccessible::Name), "Pass 500");
    EXPECT_EQ(table()->cellAt(799, 0)->text(QAccessible::Name), "Fail 1299");
    EXPECT_TRUE(onScreen(799)) << "the view follows the end still";
    EXPECT_EQ(table()->selectedRows(), QList<int>({200, 201, 202, 203, 204, 205}));
    EXPECT_EQ(accessible()->focusChild()->tableCellInterface()->rowIndex(), 203);
    QAccessibleInterface* item = QAccessible::accessibleInterface(held);
    ASSERT_NE(item, nullptr) << "an item a client holds keeps its line";
    EXPECT_EQ(item->tableCellInterface()->rowIndex(), 400);
    EXPECT_EQ(item->text(QAccessible::Name), "Pass 900");
    if (QAccessibleInterface* gone = QAccessible::accessibleInterface(dropped)) {
        EXPECT_TRUE(gone->state().invalid) << "the item of a line that left the view";
    }
    EXPECT_EQ(copied(), "Pass 700\nPass 701\nPass 702\nPass 703\nPass 704\nPass 705");
    // The memo keeps every line; no line is shown empty.
    EXPECT_EQ(memo->Lines.Count(), 1300);
    EXPECT_EQ(memo->Lines[0], "Pass 0");
    for (int row : {0, 1, 399, 400, 798, 799})
        EXPECT_FALSE(table()->cellAt(row, 0)->text(QAccessible::Name).isEmpty()) << "row " << row;

    // Far more lines in a burst than the view counts, before it shows any.
    auto* burst = form->Add<TMemo>("Burst");
    auto* burstView = static_cast<forms::LogView*>(burst->widget());
    burstView->setMostLines(1000, 250);
    for (const std::string& line : numbered(0, 2600, "Line"))
        burst->Lines.Add(line);
    QAccessibleTableInterface* lines =
        QAccessible::queryAccessibleInterface(burst->widget())->tableInterface();
    ASSERT_TRUE(
        testsupport::waitUntil([&] { return lines->rowCount() == 850; }, std::chrono::seconds(5)))
        << lines->rowCount() << " lines shown";
    EXPECT_EQ(lines->cellAt(0, 0)->text(QAccessible::Name), "Line 1750");
    EXPECT_EQ(lines->cellAt(849, 0)->text(QAccessible::Name), "Line 2599");
}

// The same at the view's real most, past 2^31 lines: a long run, a minute
// or two, left to PELLIX_LONG_RUNS.
TEST_F(Memo, PastTwoToTheThirtyFirstLinesTheViewShowsTheNewest)
{
    if (!qEnvironmentVariableIsSet("PELLIX_LONG_RUNS"))
        GTEST_SKIP() << "a long run: set PELLIX_LONG_RUNS";
    auto* view = static_cast<forms::LogView*>(memo->widget());
    const std::uint64_t total = (std::uint64_t{1} << 31) + 4096;
    for (std::uint64_t i = 0; i < total; ++i) {
        view->lines().append(i % 1000000 ? std::string_view("x") : std::string_view("tick"));
        if (i % 1000000 == 999999)
            view->linesAdded();
    }
    view->linesAdded();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return view->firstLine() + std::uint64_t(view->shownCount()) == total; }));
    EXPECT_GT(view->firstLine(), 0u);
    EXPECT_GT(table()->rowCount(), 0);
    EXPECT_EQ(memo->Lines.Count(), std::numeric_limits<int>::max());
    EXPECT_EQ(table()->cellAt(table()->rowCount() - 1, 0)->text(QAccessible::Name), "x");
    EXPECT_TRUE(onScreen(table()->rowCount() - 1));
}

TEST_F(Memo, ScrollsSidewaysToTheEndOfALongLine)
{
    memo->SetScrollBars(TMemo::TScrollStyle::ssBoth);
    add({"short"});
    QScrollBar* sideways = area()->horizontalScrollBar();
    EXPECT_EQ(sideways->maximum(), 0);
    // Each wider than the one before: the line that is not ASCII, measured
    // another way, must widen the scroll too.
    for (const std::string& longLine :
         {std::string(300, 'W'), std::string(400, 'W') + "\xc3\x9c"}) {
        add({longLine});
        const int textWidth =
            area()->fontMetrics().horizontalAdvance(QString::fromStdString(longLine));
        EXPECT_GE(sideways->maximum() + viewport()->width(), textWidth);
    }
    EXPECT_EQ(area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(area()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    memo->SetScrollBars(TMemo::TScrollStyle::ssNone);
    EXPECT_EQ(area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(area()->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

} // namespace
