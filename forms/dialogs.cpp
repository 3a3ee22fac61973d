/*
 * Shows message boxes with Windows-style type flags and answers on top of QMessageBox. A script,
 * if one is set, answers in place of the screen, and each such call is recorded. The observer
 * hears of the answer either way, after it is known. Script, observer and records share one static
 * object.
 */
#include "forms/dialogs.h"
#include "forms/testing.h"
#include "internal.h"

#include <QMessageBox>
#include <QPushButton>

namespace forms {

namespace {

struct MessageBoxHooks {
    MessageBoxObserver observer;
    testhooks::MessageBoxScript script;
    std::vector<testhooks::MessageBoxCall> calls;
};

MessageBoxHooks& hooks()
{
    static MessageBoxHooks instance;
    return instance;
}

// The second hex digit of the type picks the icon and the lowest one the buttons: 0x24 is read as
// 0x20 here and as 0x04 in showBox().
QMessageBox::Icon iconOf(UINT type)
{
    switch (type & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int showBox(QWidget* owner, const std::string& text, const std::string& caption, UINT type)
{
    QMessageBox box(iconOf(type), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, owner);
    struct Choice {
        QMessageBox::StandardButton button;
        int id;
    };
    // The order matters: the first entry becomes the default button and the last one the answer to
    // Esc. MB_YESNO thus gives Yes on Return and No on Esc.
    std::vector<Choice> choices;
    switch (type & 0x0F) {
    case MB_OKCANCEL:
        choices = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
        break;
    case MB_YESNO:
        choices = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
        break;
    default:
        choices = {{QMessageBox::Ok, IDOK}};
        break;
    }
    for (const Choice& choice : choices)
        box.addButton(choice.button);
    box.setDefaultButton(choices.front().button);
    // Esc and the close box: Cancel where there is one, else the only button.
    box.setEscapeButton(choices.back().button);
    // Blocks the owner's window only; without an owner, exec() blocks the whole application.
    if (owner)
        box.setWindowModality(Qt::WindowModal);
    box.exec();
    const auto* clicked = box.clickedButton();
    for (const Choice& choice : choices) {
        if (clicked == box.button(choice.button))
            return choice.id;
    }
    // Reached when no button was clicked, and answers as Esc would.
    return choices.back().id;
}

} // namespace

int MessageBoxA(QWidget* owner, const std::string& text, const std::string& caption, UINT type)
{
    int answer = 0;
    if (hooks().script) {
        hooks().calls.push_back({text, caption, type});
        // A copy: the script may replace itself while it answers.
        const auto script = hooks().script;
        answer = script(hooks().calls.back());
    } else {
        answer = showBox(owner, text, caption, type);
    }
    if (hooks().observer) {
        // Copied for the same reason as the script: the observer may set another one while it
        // runs.
        const auto observer = hooks().observer;
        observer(text, caption, answer);
    }
    return answer;
}

void SetMessageBoxObserver(MessageBoxObserver observer)
{
    hooks().observer = std::move(observer);
}

namespace testhooks {

void SetMessageBoxScript(MessageBoxScript script)
{
    hooks().script = std::move(script);
}

// Refers to the live list, which grows with each scripted call and is emptied by ResetDialogs().
const std::vector<MessageBoxCall>& MessageBoxCalls()
{
    return hooks().calls;
}

// Clears the script and the records; the observer stays set.
void ResetDialogs()
{
    hooks().script = nullptr;
    hooks().calls.clear();
    ResetErrorBoxesForTest();
}

} // namespace testhooks

} // namespace forms
