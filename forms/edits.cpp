// One-line edits.
#include "forms/controls.h"
#include "qt_text.h"

#include <QFocusEvent>
#include <QLineEdit>

namespace forms {

namespace {

// An edit that leaves its caret alone when it takes the focus, unless it
// selects all of its text on purpose.
class LineEdit final : public QLineEdit {
public:
    explicit LineEdit(const bool& autoSelect) : autoSelect_(autoSelect) {}

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        const int caret = cursorPosition();
        QLineEdit::focusInEvent(event);
        if (autoSelect_)
            selectAll();
        else {
            deselect();
            setCursorPosition(caret);
        }
    }

private:
    const bool& autoSelect_;
};

} // namespace

TEdit::TEdit(TWinControl* parent, std::string name, const std::string& text)
    : TControl(parent, new LineEdit(AutoSelect), std::move(name))
{
    SetText(text);
}

QLineEdit* TEdit::edit() const
{
    return static_cast<QLineEdit*>(widget());
}

void TEdit::SetText(const std::string& text)
{
    edit()->setText(toQt(text));
}

std::string TEdit::Text() const
{
    return fromQt(edit()->text());
}

void TEdit::SetSelStart(int position)
{
    edit()->deselect();
    edit()->setCursorPosition(position);
}

int TEdit::SelStart() const
{
    return edit()->hasSelectedText() ? edit()->selectionStart() : edit()->cursorPosition();
}

} // namespace forms
