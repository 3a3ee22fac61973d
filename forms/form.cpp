// Forms: the top-level windows, their close box, Enter key, tab order and
// place on the screen.
#include "forms/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace forms {

namespace {

// Searches depth first in the order the controls were made, and the first match wins: a default
// button inside an earlier panel is found before one that stands later on the form itself. Returns
// null when there is none.
TButton* findDefaultButton(const TWinControl& control)
{
    for (const auto& child : control.Controls()) {
        if (auto* button = dynamic_cast<TButton*>(child.get());
            button && button->Default() && button->Visible() && button->Enabled())
            return button;
        if (auto* container = dynamic_cast<TWinControl*>(child.get())) {
            if (TButton* found = findDefaultButton(*container))
                return found;
        }
    }
    return nullptr;
}

} // namespace

// The top-level widget of a form: hands the close box and the Enter key to
// the form.
class FormWidget final : public QWidget {
public:
    FormWidget() = default;
    void setForm(TForm* form) { form_ = form; }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Qt would otherwise hide the window by itself; refusing the event leaves the outcome to
        // the form, whose OnClose may say caNone.
        event->ignore();
        if (form_)
            form_->handleCloseRequest();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // The key gets here only when the child with the focus did not accept it. Without a usable
        // default button it goes on to Qt's own handling.
        if (form_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
            if (TButton* button = findDefaultButton(*form_)) {
                button->Click();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

    void showEvent(QShowEvent* event) override
    {
        if (form_) {
            form_->PlaceOnScreen();
            form_->applyTabOrder();
        }
        QWidget::showEvent(event);
    }

private:
    TForm* form_ = nullptr;
};

// --- TForm ----------------------------------------------------------------

TForm::TForm(std::string name) : TWinControl(nullptr, new FormWidget, std::move(name))
{
    // The widget was made for the base constructor, so it learns of its form only here.
    static_cast<FormWidget*>(widget())->setForm(this);
    SetVisible(false);
    SetColor(clBtnFace);
    installResizeWatch();
}

TForm::~TForm()
{
    // The base destructors run after this body, so the widget must not call back into a form that
    // is already partly destroyed.
    if (auto* formWidget = dynamic_cast<FormWidget*>(widget()))
        formWidget->setForm(nullptr);
}

void TForm::SetCaption(const std::string& caption)
{
    widget()->setWindowTitle(QString::fromStdString(caption));
}

std::string TForm::Caption() const
{
    return widget()->windowTitle().toStdString();
}

void TForm::SetOuterSize(int width, int height)
{
    // An outer size of 416 by 339 gives a client area of 400 by 300.
    widget()->resize(width - FrameWidth, height - FrameHeight);
}

void TForm::SetPosition(TPosition position)
{
    position_ = position;
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    Qt::WindowFlags flags = Qt::Window;
    if (style == TFormBorderStyle::bsSizeToolWin)
        flags =
            Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // Qt hides a window when its flags are set, so choose the style before Show().
    widget()->setWindowFlags(flags);
}

void TForm::PlaceOnScreen()
{
    if (placed_)
        return;
    // Later showings return above, so a window the operator has moved stays where it was put.
    placed_ = true;
    // Its frame is known once it has a window of the system's, as it has
    // when it is shown.
    (void)widget()->winId();
    QRect area;
    if (position_ == TPosition::poScreenCenter) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    } else if (position_ == TPosition::poOwnerFormCenter) {
        const TForm* main = Application().MainForm();
        if (main && main != this)
            area = main->widget()->frameGeometry();
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            area = screen->availableGeometry();
    }
    // The area stays invalid for poDesigned or without a screen, and the window is then not moved.
    if (area.isValid()) {
        QRect frame = widget()->frameGeometry();
        frame.moveCenter(area.center());
        widget()->move(frame.topLeft());
    }
}

void TForm::applyTabOrder() const
{
    // A hidden form is put in order when it is shown.
    if (!widget()->isVisible())
        return;
    std::vector<QWidget*> stops;
    collectTabStops(stops);
    // Links neighbours pairwise: A, B, C become A to B, then B to C. Starting at 1 makes an empty
    // list harmless.
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void TForm::Show()
{
    SetVisible(true);
    BringToFront();
}

void TForm::Hide()
{
    SetVisible(false);
}

void TForm::BringToFront()
{
    widget()->raise();
    widget()->activateWindow();
}

void TForm::Close()
{
    handleCloseRequest();
}

void TForm::handleCloseRequest()
{
    const bool isMain = Application().MainForm() == this;
    TCloseAction action = isMain ? TCloseAction::caFree : TCloseAction::caHide;
    // OnClose may change the action through its reference. If it throws, the guard reports that
    // and closing goes on with the action as it then stands.
    if (OnClose)
        InvokeHandler([&] { OnClose(this, action); });
    if (action == TCloseAction::caNone)
        return;
    if (isMain) {
        // Closing the main window ends the program, whatever else is open.
        Hide();
        Application().Terminate();
        return;
    }
    Hide();
    // Release waits for the current handler to return; freeing at once would destroy the form
    // while its own code is still running.
    if (action == TCloseAction::caFree)
        Application().Release(this);
}

} // namespace forms
