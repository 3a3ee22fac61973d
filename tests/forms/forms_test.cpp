// The window components where their behaviour is subtle: what the programs
// rely on beyond plain Qt widgets.
#include "forms/controls.h"
#include "forms/form.h"
#include "forms/messages.h"
#include "forms/testing.h"
#include "forms/timer.h"

#include "operator_input.h"
#include "string_list.h"
#include "wait.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

using namespace forms;
using testing::Contains;
using testing::ElementsAre;

namespace {

// Runs the message loop for a while, as the program's loop would.
void runFor(int milliseconds)
{
    testsupport::runFor(std::chrono::milliseconds(milliseconds));
}

class TestForm : public TForm {
public:
    TestForm() : TForm("TestForm") { SetOuterSize(300, 300); }
};

class Components : public testing::Test {
protected:
    void SetUp() override
    {
        ResetApplication();
        Application().Initialize();
        Application().SetTitle("Bench");
        Application().CreateForm(form);
        testhooks::ResetDialogs();
        testhooks::CaptureErrorBoxes(true);
    }
    void TearDown() override
    {
        testhooks::ResetDialogs();
        ResetApplication();
    }
    TestForm* form = nullptr;
};

TEST(Timer, IntervalZeroAndTheLongestIntervalNeverTick)
{
    for (const std::uint32_t interval : {0u, 4294967295u, 2147483648u}) {
        TTimer timer("Timer");
        int ticks = 0;
        timer.OnTimer = [&](TObject*) { ++ticks; };
        timer.SetInterval(interval);
        timer.SetEnabled(true);
        runFor(60);
        EXPECT_EQ(ticks, 0) << "interval " << interval;
        EXPECT_EQ(timer.Interval(), interval) << "held as given, not wrapped";
    }
}

// The gaps between ticks are taken from the moments the timer dated its ticks
// with: a clock read in the handler would also count the time the system may
// hold the test's thread up between the timer's read and the handler's.
TEST(Timer, TicksNeverComeEarlyAndStopWhenDisabled)
{
    TTimer timer("Timer");
    timer.SetEnabled(false);
    timer.SetInterval(15);
    std::vector<std::chrono::steady_clock::time_point> ticks;
    std::chrono::steady_clock::time_point handled{};
    timer.OnTimer = [&](TObject*) {
        // Each tick dated anew, after the handler of the one before was done.
        EXPECT_GE(timer.TickedAt(), handled);
        ticks.push_back(timer.TickedAt());
        if (ticks.size() == 6)
            timer.SetEnabled(false);
        handled = std::chrono::steady_clock::now();
    };
    const auto start = std::chrono::steady_clock::now();
    timer.SetEnabled(true);
    (void)testsupport::waitUntil([&] { return ticks.size() >= 6; }, std::chrono::seconds(4));
    runFor(100); // and no tick after the timer was switched off
    ASSERT_EQ(ticks.size(), 6u) << "the handler switched the timer off at the sixth tick";
    auto previous = start;
    for (const auto tick : ticks) {
        EXPECT_GE(tick - previous, std::chrono::milliseconds(15));
        previous = tick;
    }
}

// A step that outlasts the interval leaves the next tick overdue; what the
// ports posted during that step must be in before the tick that reads it.
TEST(Timer, AnOverdueTickComesAfterTheMessagesPostedBeforeIt)
{
    for (const int interval : {15, 100}) {
        std::vector<std::string> order;
        TMessageWindow window([&](UINT, WPARAM, LPARAM) { order.emplace_back("message"); });
        TTimer timer("Timer");
        timer.SetInterval(static_cast<std::uint32_t>(interval));
        timer.OnTimer = [&](TObject*) {
            order.emplace_back("tick");
            if (order.size() == 1) {
                // Past the next tick's time, then a byte comes in.
                std::this_thread::sleep_for(std::chrono::milliseconds(interval + 20));
                std::thread port([&] { PostMessageA(window.Handle(), WM_USER, 0, 0); });
                port.join();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else {
                timer.SetEnabled(false);
            }
        };
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return !timer.Enabled(); }, std::chrono::seconds(4)));
        runFor(20);
        EXPECT_THAT(order, ElementsAre("tick", "message", "tick")) << "interval " << interval;
    }
}

// Those messages come first, and a handler of theirs that switches the timer
// off (a port's error ending a burn-in, say) leaves no tick behind it. A
// port's reader posts at any moment: before the loop next looks at its
// messages, or after it has, while the timers that are due run. A timer due
// just before this one posts it there, which puts the message behind this
// timer's expiry on every platform, as Windows's queue may always put it.
TEST(Timer, AMessageThatSwitchesTheTimerOffLeavesNoTickBehindIt)
{
    for (const bool amongTheDueTimers : {false, true}) {
        TTimer timer("Timer");
        std::vector<std::string> order;
        TMessageWindow window([&](UINT, WPARAM, LPARAM) {
            order.emplace_back("message");
            timer.SetEnabled(false);
        });
        QTimer reader;
        reader.setSingleShot(true);
        reader.setTimerType(Qt::PreciseTimer);
        QObject::connect(&reader, &QTimer::timeout,
                         [&] { PostMessageA(window.Handle(), WM_USER, 0, 0); });
        timer.SetInterval(15);
        timer.OnTimer = [&](TObject*) {
            order.emplace_back("tick");
            if (order.size() == 1) {
                if (amongTheDueTimers)
                    reader.start(1); // due before this timer's next tick
                std::this_thread::sleep_for(std::chrono::milliseconds(35)); // both are due
                if (!amongTheDueTimers)
                    PostMessageA(window.Handle(), WM_USER, 0, 0);
            }
        };
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return !timer.Enabled(); }, std::chrono::seconds(4)));
        runFor(60);
        EXPECT_THAT(order, ElementsAre("tick", "message"))
            << (amongTheDueTimers ? "posted while the due timers run" : "posted by the tick");
    }
}

// One of those messages may open a modal loop (a prompt, an error box) in
// which the timer goes on ticking: a tick there stands for the one that was
// due, and none comes after the loop less than an interval after the last.
// Which comes first of a message and an overdue tick is the platform's
// (Windows queues the tick among the messages); Tick() delivers the messages
// first everywhere, as the loop does there.
TEST(Timer, ATickInsideAMessagesModalLoopStandsForTheOneThatWasDue)
{
    constexpr auto interval = std::chrono::milliseconds(20);
    TTimer timer("Timer");
    std::vector<std::chrono::steady_clock::time_point> ticks;
    bool inModalLoop = false;
    int ticksInModalLoop = 0;
    TMessageWindow window([&](UINT, WPARAM, LPARAM) {
        inModalLoop = true;
        runFor(90);
        inModalLoop = false;
    });
    timer.SetInterval(static_cast<std::uint32_t>(interval.count()));
    timer.OnTimer = [&](TObject*) {
        ticks.push_back(timer.TickedAt());
        ticksInModalLoop += inModalLoop;
        if (ticks.size() == 1) {
            std::this_thread::sleep_for(interval + std::chrono::milliseconds(10));
            PostMessageA(window.Handle(), WM_USER, 0, 0); // before the overdue tick
        } else if (!inModalLoop && ticks.size() >= 6) {
            timer.SetEnabled(false);
        }
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return !timer.Enabled(); }, std::chrono::seconds(4)));
    EXPECT_GE(ticksInModalLoop, 2);
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_GE(ticks[i] - ticks[i - 1], interval) << "tick " << i;

    // Tick(), as the loop ticks: the posted messages first, and no tick of
    // its own after one whose modal loop the timer ticked in.
    std::vector<std::string> order;
    TMessageWindow port([&](UINT, WPARAM, LPARAM opensBox) {
        order.emplace_back("message");
        if (opensBox) {
            runFor(5 * interval.count());
            order.emplace_back("box closed");
        }
    });
    timer.OnTimer = [&](TObject*) { order.emplace_back("tick"); };
    PostMessageA(port.Handle(), WM_USER, 0, 0);
    timer.Tick();
    EXPECT_THAT(order, ElementsAre("message", "tick"));

    order.clear();
    timer.SetEnabled(true);
    PostMessageA(port.Handle(), WM_USER, 0, 1);
    timer.Tick();
    timer.SetEnabled(false);
    ASSERT_THAT(order, Contains("tick")) << "the timer ticks inside the box's loop";
    EXPECT_EQ(order.front(), "message");
    EXPECT_EQ(order.back(), "box closed") << "and that tick stood for the one of Tick()";
}

TEST_F(Components, SpeedButtonAloneInItsGroupTogglesAndThenCallsOnClick)
{
    auto* button = form->Add<TSpeedButton>("RelayButton");
    button->GroupIndex = 1;
    button->AllowAllUp = true;
    button->SetDown(true);
    std::vector<bool> seen;
    button->OnClick = [&](TObject* sender) {
        EXPECT_EQ(sender, button);
        seen.push_back(button->Down());
    };

    button->Click();
    button->Click();
    button->SetDown(false); // from code: no OnClick
    button->SetDown(true);
    EXPECT_THAT(seen, ElementsAre(false, true));

    static_cast<QAbstractButton*>(button->widget())->click(); // the operator's click
    EXPECT_THAT(seen, ElementsAre(false, true, false));
    EXPECT_FALSE(static_cast<QAbstractButton*>(button->widget())->isChecked());
}

TEST_F(Components, SpeedButtonsOfOneGroupReleaseEachOther)
{
    auto* first = form->Add<TSpeedButton>("First");
    auto* second = form->Add<TSpeedButton>("Second");
    first->GroupIndex = second->GroupIndex = 3;
    first->SetDown(true);
    second->Click();
    EXPECT_FALSE(first->Down());
    EXPECT_TRUE(second->Down());
    second->Click(); // all up is not allowed: stays down
    EXPECT_TRUE(second->Down());
}

TEST_F(Components, CheckBoxSetFromCodeCallsOnClickOnlyWhenItChanges)
{
    auto* box = form->Add<TCheckBox>("ReadCheck", "Read Inputs");
    int clicks = 0;
    box->OnClick = [&](TObject*) { ++clicks; };
    box->SetChecked(false);
    EXPECT_EQ(clicks, 0);
    box->SetChecked(true);
    box->SetChecked(true);
    EXPECT_EQ(clicks, 1);
    static_cast<QAbstractButton*>(box->widget())->click();
    EXPECT_EQ(clicks, 2);
    EXPECT_FALSE(box->Checked());
}

TEST_F(Components, RadioGroupItemsFromCrLfTextAndTheListIndexError)
{
    auto* group = form->Add<TRadioGroup>("ComRadiosA", "UART A");
    group->Items.SetText("COM1\r\nCOM3\r\nCOM4\r\n");
    EXPECT_EQ(group->Items.Count(), 3) << "the final line break makes no empty item";
    EXPECT_EQ(group->Items[1], "COM3");
    EXPECT_EQ(group->ItemIndex(), -1);
    group->SetItemIndex(2);
    EXPECT_EQ(group->Items[group->ItemIndex()], "COM4");
    group->SetBounds(0, 0, 80, 89);
    form->Show();
    QApplication::processEvents(); // the items are shown and laid out
    QTest::mouseClick(group->widget()->findChildren<QAbstractButton*>().at(0), Qt::LeftButton);
    EXPECT_EQ(group->ItemIndex(), 0);
    group->SetItemIndex(-1);
    EXPECT_EQ(group->ItemIndex(), -1);

    try {
        (void)group->Items[group->ItemIndex()];
        FAIL() << "reading the item of a group without a selection must raise";
    } catch (const EStringListError& error) {
        EXPECT_STREQ(error.what(), "List index out of bounds (-1)");
    }

    group->Items.SetText("");
    EXPECT_EQ(group->Items.Count(), 0);
}

TEST_F(Components, AnErrorEscapingAHandlerShowsTheErrorBoxAndTheProgramGoesOn)
{
    auto* button = form->Add<TButton>("GoButton", "Go");
    int clicks = 0;
    button->OnClick = [&](TObject*) {
        if (++clicks == 1)
            throw EConvertError("'abc' is not a valid integer value");
    };
    static_cast<QAbstractButton*>(button->widget())->click();
    static_cast<QAbstractButton*>(button->widget())->click();
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(testhooks::ErrorBoxes().size(), 1u);
    EXPECT_EQ(testhooks::ErrorBoxes()[0].caption, "Bench");
    EXPECT_EQ(testhooks::ErrorBoxes()[0].text, "'abc' is not a valid integer value.");
}

TEST_F(Components, MessageBoxesAreAnsweredByTheScriptAndReported)
{
    std::vector<std::string> observed;
    SetMessageBoxObserver([&](const std::string&, const std::string& caption, int answer) {
        observed.push_back(caption + "=" + std::to_string(answer));
    });
    testhooks::SetMessageBoxScript([](const testhooks::MessageBoxCall& call) {
        return call.caption == "Second" ? IDCANCEL : IDOK;
    });
    EXPECT_EQ(MessageBoxA(Application().Handle(), "Connect it.", "First", 0x21), IDOK);
    EXPECT_EQ(MessageBoxA(Application().Handle(), "And this.", "Second", 0x21), IDCANCEL);
    SetMessageBoxObserver(nullptr);

    ASSERT_EQ(testhooks::MessageBoxCalls().size(), 2u);
    EXPECT_EQ(testhooks::MessageBoxCalls()[0].text, "Connect it.");
    EXPECT_EQ(testhooks::MessageBoxCalls()[0].type, 0x21u);
    EXPECT_THAT(observed, ElementsAre("First=1", "Second=2"));
}

TEST_F(Components, EditWithoutAutoSelectKeepsItsCaretWhenFocused)
{
    auto* edit = form->Add<TEdit>("UARTEditC", "COM");
    auto* other = form->Add<TEdit>("Other", "x");
    edit->AutoSelect = false;
    edit->SetSelStart(3);
    form->Show();
    other->widget()->setFocus(Qt::OtherFocusReason);
    edit->widget()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(static_cast<QLineEdit*>(edit->widget())->hasSelectedText());
    EXPECT_EQ(edit->SelStart(), 3);
}

TEST_F(Components, AnchoredControlsFollowTheirParent)
{
    auto* panel = form->Add<TPanel>("LogPanel");
    panel->SetAlign(TAlign::alClient);
    auto* memo = panel->Add<TMemo>("LogMemo");
    memo->SetBounds(4, 4, panel->ClientWidth() - 8, panel->ClientHeight() - 8);
    memo->SetAnchors(akLeft | akTop | akRight | akBottom);
    form->Show();
    form->widget()->resize(400, 500);
    QApplication::processEvents();
    EXPECT_EQ(memo->widget()->geometry(), QRect(4, 4, 392, 492));
}

TEST(StrToInt, FollowsTheFrameworksRules)
{
    struct Case {
        const char* text;
        bool accepted;
        std::int32_t value;
    };
    const Case cases[] = {
        {"17", true, 17},
        {" 17", true, 17},
        {"+17", true, 17},
        {"-1", true, -1},
        {"0", true, 0},
        {"$11", true, 17},
        {"0x11", true, 17},
        {"0X1f", true, 31},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"", false, 0},
        {"abc", false, 0},
        {"17ms", false, 0},
        {"17 ", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"$100000000", false, 0},
        {"1 7", false, 0},
        {"--1", false, 0},
        {"\t17", false, 0},
    };
    for (const Case& c : cases) {
        std::int32_t value = 12345;
        EXPECT_EQ(TryStrToInt(c.text, value), c.accepted) << '"' << c.text << '"';
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    try {
        StrToInt("17ms");
        FAIL();
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "'17ms' is not a valid integer value");
    }
}

TEST(MessageWindow, DeliversMessagesFromOtherThreadsInOrderOnTheGuiThread)
{
    std::vector<std::pair<WPARAM, bool>> received;
    const auto guiThread = std::this_thread::get_id();
    auto window = std::make_unique<TMessageWindow>([&](UINT message, WPARAM w, LPARAM l) {
        EXPECT_EQ(message, WM_USER + 192);
        EXPECT_EQ(l, 0);
        received.emplace_back(w, std::this_thread::get_id() == guiThread);
    });
    const forms::HWND handle = window->Handle();
    std::thread poster([&] {
        for (WPARAM w = 0; w < 100; ++w)
            EXPECT_TRUE(PostMessageA(handle, WM_USER + 192, w, 0));
    });
    poster.join();
    EXPECT_TRUE(received.empty()) << "nothing runs before the GUI thread handles its messages";
    testhooks::ProcessMessages();
    ASSERT_EQ(received.size(), 100u);
    for (WPARAM w = 0; w < 100; ++w) {
        EXPECT_EQ(received[w].first, w);
        EXPECT_TRUE(received[w].second);
    }

    // Queued, then the window goes: the message is dropped, and a later post
    // to the old handle fails.
    EXPECT_TRUE(PostMessageA(handle, WM_USER + 192, 7, 0));
    window.reset();
    testhooks::ProcessMessages();
    EXPECT_EQ(received.size(), 100u);
    EXPECT_FALSE(PostMessageA(handle, WM_USER + 192, 8, 0));
}

TEST_F(Components, ClosingAFormWithCaFreeFreesIt)
{
    TestForm* second = nullptr;
    Application().CreateForm(second);
    bool closed = false;
    second->OnClose = [&](TObject*, TCloseAction& action) {
        closed = true;
        action = TCloseAction::caFree;
    };
    second->Show();
    second->Close();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(second->widget()->isVisible());
    QPointer<QWidget> watch = second->widget();
    testhooks::ProcessMessages();
    EXPECT_TRUE(watch.isNull()) << "freed once the handler returned";
    EXPECT_EQ(Application().MainForm(), form) << "the first form stays the main window";
}

// A handler that keeps its window (caNone: a run still going) leaves it
// shown; caHide hides it for the next Show.
TEST_F(Components, ClosingAFormItsHandlerKeepsOrHidesLeavesItThere)
{
    for (const auto& [action, shown] :
         {std::pair{TCloseAction::caNone, true}, std::pair{TCloseAction::caHide, false}}) {
        TestForm* second = nullptr;
        Application().CreateForm(second);
        second->OnClose = [action = action](TObject*, TCloseAction& asked) { asked = action; };
        second->Show();
        second->Close();
        QPointer<QWidget> watch = second->widget();
        testhooks::ProcessMessages();
        ASSERT_FALSE(watch.isNull()) << "freed, though its handler did not ask for it";
        EXPECT_EQ(second->widget()->isVisible(), shown) << static_cast<int>(action);
        EXPECT_EQ(Application().MainForm(), form);
    }
}

// How the start-up is timed: the program ends by itself, status 0, once its
// main window is up.
TEST_F(Components, RunEndsOnceTheMainFormIsShownWhenAskedTo)
{
    QTimer tooLate; // a loop that never ends on its own fails, not hangs
    tooLate.setSingleShot(true);
    QObject::connect(&tooLate, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    tooLate.start(5000);
    Application().QuitWhenShown();
    EXPECT_EQ(Application().Run(), 0);
    EXPECT_TRUE(form->widget()->isVisible());
}

} // namespace

// Every input path acts alike -----------------------------------------------
//
// A mouse click, the keyboard and each action of the accessibility interface
// must end in the same state and the same single OnClick: a screen reader
// that ticks a box must not see it ticked while nothing happens.

namespace {

using testsupport::accessibleActions;
using testsupport::doAccessibleAction;

using testsupport::nameOf;
using testsupport::Path;
using testsupport::press;

} // namespace

TEST_F(Components, EveryInputPathTicksACheckBoxAndCallsOnClickOnce)
{
    auto* box = form->Add<TCheckBox>("ReadCheck", "Read Inputs");
    box->SetBounds(0, 0, 120, 20);
    form->Show();
    EXPECT_EQ(accessibleActions(box->widget()),
              QStringList{QAccessibleActionInterface::toggleAction()});
    for (const Path path : {Path::Mouse, Path::Space, Path::AccessibleToggle, Path::Code}) {
        SCOPED_TRACE(nameOf(path));
        for (const bool ticked : {true, false}) {
            std::vector<bool> seen;
            box->OnClick = [&](TObject*) { seen.push_back(box->Checked()); };
            if (path == Path::Code)
                box->SetChecked(ticked);
            else
                press(box->widget(), path);
            EXPECT_EQ(box->Checked(), ticked);
            EXPECT_THAT(seen, ElementsAre(ticked)) << "one OnClick that sees the new state";
        }
    }
}

TEST_F(Components, EveryInputPathPressesAButtonOnce)
{
    auto* button = form->Add<TButton>("DebugButton", "Debug");
    button->SetBounds(0, 0, 75, 25);
    int clicks = 0;
    button->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    EXPECT_EQ(accessibleActions(button->widget()),
              QStringList{QAccessibleActionInterface::pressAction()});
    for (const Path path : {Path::Mouse, Path::Space, Path::Return, Path::AccessiblePress}) {
        clicks = 0;
        press(button->widget(), path);
        EXPECT_EQ(clicks, 1) << nameOf(path);
    }
}

TEST_F(Components, SpeedButtonsTakeNoFocusAndEveryPathTogglesThemAsAClickDoes)
{
    auto* button = form->Add<TSpeedButton>("RelayButton0");
    button->SetBounds(0, 0, 24, 24);
    button->GroupIndex = 1;
    button->AllowAllUp = true;
    button->SetDown(true);
    form->Show();
    EXPECT_EQ(button->widget()->focusPolicy(), Qt::NoFocus);
    const QStringList actions = accessibleActions(button->widget());
    ASSERT_FALSE(actions.isEmpty());
    std::vector<Path> paths{Path::Mouse};
    for (const QString& action : actions) {
        if (action == QAccessibleActionInterface::pressAction())
            paths.push_back(Path::AccessiblePress);
        else if (action == QAccessibleActionInterface::toggleAction())
            paths.push_back(Path::AccessibleToggle);
        else
            ADD_FAILURE() << "an action nobody tested: " << action.toStdString();
    }
    for (const Path path : paths) {
        SCOPED_TRACE(nameOf(path));
        for (const bool down : {false, true}) {
            std::vector<bool> seen;
            button->OnClick = [&](TObject*) { seen.push_back(button->Down()); };
            press(button->widget(), path);
            EXPECT_EQ(button->Down(), down);
            EXPECT_EQ(static_cast<QAbstractButton*>(button->widget())->isChecked(), down)
                << "what the operator sees is what Down says";
            EXPECT_THAT(seen, ElementsAre(down));
        }
    }

    // In a group without all-up, the down button stays down whichever way
    // it is pressed, and OnClick still runs.
    button->AllowAllUp = false;
    for (const Path path : paths) {
        int clicks = 0;
        button->OnClick = [&](TObject*) { ++clicks; };
        press(button->widget(), path);
        EXPECT_TRUE(button->Down()) << nameOf(path);
        EXPECT_TRUE(static_cast<QAbstractButton*>(button->widget())->isChecked());
        EXPECT_EQ(clicks, 1) << nameOf(path);
    }
}

TEST_F(Components, EveryInputPathChoosesTheRadioItemThatItemIndexReturns)
{
    auto* group = form->Add<TRadioGroup>("ComRadiosA", "UART A");
    group->SetBounds(0, 0, 80, 89);
    group->Items.SetText("COM1\r\nCOM3\r\nCOM4\r\n");
    testsupport::showActive(form->widget());
    const auto item = [group](int index) {
        return group->widget()->findChildren<QAbstractButton*>().at(index);
    };
    for (const Path path : {Path::Mouse, Path::AccessibleToggle}) {
        group->SetItemIndex(0);
        press(item(2), path);
        EXPECT_EQ(group->ItemIndex(), 2) << nameOf(path);
        // A checked item cannot be unchecked: the group keeps its port.
        press(item(2), path);
        EXPECT_EQ(group->ItemIndex(), 2) << nameOf(path);
    }
    group->SetItemIndex(0);
    item(0)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(item(0), Qt::Key_Down);
    EXPECT_EQ(group->ItemIndex(), 1) << "the arrow keys move the choice";
}

TEST_F(Components, ReturnGoesToTheDefaultButtonOnlyWhenNoControlWantsIt)
{
    auto* group = form->Add<TRadioGroup>("ComRadiosA", "UART A");
    group->SetBounds(0, 0, 80, 89);
    auto* edit = form->Add<TEdit>("UARTEditC", "COM");
    edit->SetBounds(90, 0, 80, 24);
    auto* go = form->Add<TButton>("GoButton", "Go");
    go->SetBounds(180, 0, 75, 25);
    go->SetDefault(true);
    auto* debug = form->Add<TButton>("DebugButton", "Debug");
    debug->SetBounds(180, 30, 75, 25);
    auto* memo = form->Add<TMemo>("LogMemo");
    memo->SetBounds(0, 100, 280, 150);
    memo->Lines.Add("Overall: pass");
    group->Items.SetText("COM1\r\nCOM2\r\n");
    group->SetItemIndex(0);
    testsupport::showActive(form->widget());

    std::vector<std::string> clicked;
    go->OnClick = [&](TObject*) { clicked.push_back("Go"); };
    debug->OnClick = [&](TObject*) { clicked.push_back("Debug"); };
    const struct {
        const char* where;
        QWidget* widget;
        std::vector<std::string> clicked;
    } cases[] = {
        {"a radio item", group->widget()->findChildren<QAbstractButton*>().at(0), {"Go"}},
        {"an edit", edit->widget(), {"Go"}},
        {"the Debug button", debug->widget(), {"Debug"}},
        {"the log", memo->widget(), {}},
    };
    for (const auto& c : cases) {
        clicked.clear();
        c.widget->setFocus(Qt::TabFocusReason);
        QTest::keyClick(c.widget, Qt::Key_Return);
        EXPECT_EQ(clicked, c.clicked) << "Return in " << c.where;
    }
    EXPECT_EQ(memo->Lines[0], "Overall: pass") << "the log kept its line";
}

TEST_F(Components, TabFollowsTheOrderTheFormMadeItsControls)
{
    // The radio items come into being last, when the port list is known, as
    // PellixTest fills its groups; the speed button takes no focus.
    auto* top = form->Add<TPanel>("Panel1");
    top->SetBounds(0, 0, 280, 90);
    auto* groupA = top->Add<TRadioGroup>("ComRadiosA", "UART A");
    groupA->SetBounds(0, 0, 80, 89);
    auto* groupB = top->Add<TRadioGroup>("ComRadiosB", "UART B");
    groupB->SetBounds(80, 0, 80, 89);
    auto* relay = top->Add<TSpeedButton>("RelayButton0");
    relay->SetBounds(170, 0, 24, 24);
    auto* go = top->Add<TButton>("GoButton", "Go");
    go->SetBounds(200, 0, 75, 25);
    auto* memo = form->Add<TMemo>("LogMemo");
    memo->SetBounds(0, 100, 280, 150);
    testsupport::showActive(form->widget());
    for (TRadioGroup* group : {groupA, groupB}) {
        group->Items.SetText("COM1\r\nCOM2\r\n");
        group->SetItemIndex(0);
    }
    QApplication::processEvents(); // the new items are shown
    EXPECT_THAT(testsupport::tabChain(go->widget()),
                ElementsAre("GoButton", "LogMemo", "ComRadiosA", "ComRadiosB"));
}
