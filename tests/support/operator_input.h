// What the operator and assistive technology do to a window: Tab through it,
// and press or toggle a control through the accessibility interface, as a
// screen reader or an automation client on the accessibility bus does.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testsupport {

// The control a widget belongs to: the nearest widget, itself or up its
// parents, that a form gave a name (a radio button belongs to its group).
inline std::string controlName(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (!widget->objectName().isEmpty())
            return widget->objectName().toStdString();
    }
    return {};
}

// Shows a window and makes it the active one, so that it has keyboard focus.
inline void showActive(QWidget* window)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// Gives first the focus and presses Tab until the focus comes back to it:
// the controls in the order the operator meets them.
inline std::vector<std::string> tabChain(QWidget* first, int limit = 20)
{
    first->setFocus(Qt::TabFocusReason);
    QWidget* window = first->window();
    std::vector<std::string> chain;
    for (QWidget* focused = window->focusWidget(); focused && chain.size() < std::size_t(limit);) {
        chain.push_back(controlName(focused));
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = window->focusWidget();
        if (focused == first)
            break;
    }
    return chain;
}

// The actions that the control offers through the accessibility interface,
// beyond taking the focus, which every focusable widget offers.
inline QStringList accessibleActions(QWidget* widget)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    if (!accessible || !accessible->actionInterface())
        return {};
    QStringList actions = accessible->actionInterface()->actionNames();
    actions.removeAll(QAccessibleActionInterface::setFocusAction());
    return actions;
}

// Performs one of them. A press is delivered as a click once the button has
// been seen down for a moment: this waits until then.
inline void doAccessibleAction(QWidget* widget, const QString& action)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    ASSERT_TRUE(accessible && accessible->actionInterface());
    ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(action))
        << action.toStdString() << " is not offered";
    accessible->actionInterface()->doAction(action);
    if (action == QAccessibleActionInterface::pressAction()) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        ASSERT_TRUE(QTest::qWaitFor([button] { return !button || !button->isDown(); }));
    }
}

// The ways an operator, a keyboard user or assistive technology presses a
// control; each must end where a mouse click does. Code: set from the
// program, which some controls answer as a click too.
enum class Path { Mouse, Space, Return, AccessiblePress, AccessibleToggle, Code };

inline std::string nameOf(Path path)
{
    switch (path) {
    case Path::Mouse:
        return "mouse click";
    case Path::Space:
        return "Space";
    case Path::Return:
        return "Return";
    case Path::AccessiblePress:
        return "accessible press";
    case Path::AccessibleToggle:
        return "accessible toggle";
    case Path::Code:
        return "set from code";
    }
    return {};
}

// Where a mouse click lands on a control: on the box of a check box or radio
// button (a layout may stretch the widget far beyond its box and text),
// elsewhere in the middle.
inline QPoint clickPoint(QWidget* widget)
{
    const auto boxOf = [widget](QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(widget);
        return widget->style()->subElementRect(element, &option, widget).center();
    };
    if (qobject_cast<QCheckBox*>(widget))
        return boxOf(QStyle::SE_CheckBoxIndicator);
    if (qobject_cast<QRadioButton*>(widget))
        return boxOf(QStyle::SE_RadioButtonIndicator);
    return widget->rect().center();
}

// Types a text (UTF-8) as keys: an ASCII character by its key, any other
// as a key that carries the character, as a keyboard layout gives it.
inline void typeText(QWidget* widget, const std::string& text)
{
    for (const QChar c : QString::fromStdString(text)) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F)
            QTest::keyClick(widget, static_cast<char>(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::KeyAction::Click, widget, Qt::Key_unknown, QString(c),
                                Qt::NoModifier);
    }
}

// Presses the control along a path; Code does nothing here.
inline void press(QWidget* widget, Path path)
{
    switch (path) {
    case Path::Mouse:
        QTest::mouseClick(widget, Qt::LeftButton, {}, clickPoint(widget));
        break;
    case Path::Space:
        QTest::keyClick(widget, Qt::Key_Space);
        break;
    case Path::Return:
        QTest::keyClick(widget, Qt::Key_Return);
        break;
    case Path::AccessiblePress:
        doAccessibleAction(widget, QAccessibleActionInterface::pressAction());
        break;
    case Path::AccessibleToggle:
        doAccessibleAction(widget, QAccessibleActionInterface::toggleAction());
        break;
    case Path::Code:
        break;
    }
}

} // namespace testsupport
