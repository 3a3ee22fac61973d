// Push buttons and speed buttons.
#include "forms/controls.h"
#include "qt_text.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

namespace forms {

namespace {

// A push button with the focus takes Return and Enter itself, as Space: the
// form's default button gets only the Return that no control wants.
class PushButton final : public QPushButton {
protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

} // namespace

// --- TButton --------------------------------------------------------------

TButton::TButton(TWinControl* parent, std::string name, const std::string& caption)
    : TControl(parent, new PushButton, std::move(name))
{
    auto* button = static_cast<QPushButton*>(widget());
    button->setText(toQt(caption));
    QObject::connect(button, &QPushButton::clicked, [this] { FireNotify(OnClick, this); });
}

void TButton::SetCaption(const std::string& caption)
{
    static_cast<QPushButton*>(widget())->setText(toQt(caption));
}

std::string TButton::Caption() const
{
    return fromQt(static_cast<QPushButton*>(widget())->text());
}

void TButton::SetDefault(bool isDefault)
{
    static_cast<QPushButton*>(widget())->setDefault(isDefault);
}

bool TButton::Default() const
{
    return static_cast<QPushButton*>(widget())->isDefault();
}

void TButton::Click()
{
    FireNotify(OnClick, this);
}

// --- TSpeedButton ---------------------------------------------------------

TSpeedButton::TSpeedButton(TWinControl* parent, std::string name)
    : TControl(parent, new QToolButton, std::move(name))
{
    auto* button = static_cast<QToolButton*>(widget());
    button->setCheckable(true);
    // A speed button is a mouse tool: Tab passes it by, and Space never
    // switches a relay that the operator did not point at.
    button->setFocusPolicy(Qt::NoFocus);
    // Down must read at a glance across the room: sunken and dark, not the
    // faint shade of the desktop style.
    button->setStyleSheet("QToolButton { border: 1px solid #8a8a8a; border-radius: 2px;"
                          " background: palette(button); }"
                          "QToolButton:checked { border: 2px inset #3c4a5c;"
                          " background: #5b7fa8; }");
    // Every way of pressing it (a click, the toggle action of a screen reader
    // or an automation client) flips Qt's check state first. The button's own
    // rule decides instead: the state is put back and Click() applies it, so
    // that OnClick always runs and Down never differs from what is shown.
    // Changes made from code come with signals blocked and do not get here.
    QObject::connect(button, &QToolButton::toggled, [this] {
        showState();
        Click();
    });
}

void TSpeedButton::Click()
{
    if (GroupIndex != 0) {
        if (!down_)
            SetDown(true);
        else if (AllowAllUp)
            SetDown(false);
    }
    FireNotify(OnClick, this);
}

void TSpeedButton::SetDown(bool down)
{
    down_ = down;
    showState();
    if (!down || GroupIndex == 0 || !Parent())
        return;
    for (const auto& sibling : Parent()->Controls()) {
        auto* other = dynamic_cast<TSpeedButton*>(sibling.get());
        if (other && other != this && other->GroupIndex == GroupIndex && other->down_) {
            other->down_ = false;
            other->showState();
        }
    }
}

void TSpeedButton::showState()
{
    auto* button = static_cast<QToolButton*>(widget());
    const QSignalBlocker block(button);
    button->setChecked(down_);
}

} // namespace forms
