#include "forms/form.h"
#include "forms/testing.h"
#include "guard.h"
#include "internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <functional>

namespace forms {

namespace {

// The dialogs' test hooks live with the error box they share.
struct DialogHooks {
    bool captureErrors = false;
    std::vector<ErrorBoxRecord> errors;
};

DialogHooks& hooks()
{
    static DialogHooks instance;
    return instance;
}

std::unique_ptr<TApplication>& applicationSlot()
{
    static std::unique_ptr<TApplication> instance;
    return instance;
}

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
        event->ignore();
        if (form_)
            form_->handleCloseRequest();
    }

    void keyPressEvent(QKeyEvent* event) override
    {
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
            form_->placeOnFirstShow();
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
    static_cast<FormWidget*>(widget())->setForm(this);
    SetVisible(false);
    SetColor(clBtnFace);
    installResizeWatch();
}

TForm::~TForm()
{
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
    widget()->setWindowFlags(flags);
}

void TForm::placeOnFirstShow()
{
    if (placed_)
        return;
    placed_ = true;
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
    if (action == TCloseAction::caFree)
        Application().Release(this);
}

// --- TApplication ---------------------------------------------------------

TApplication::TApplication() = default;

TApplication::~TApplication()
{
    if (!QCoreApplication::instance()) {
        // Qt has already gone (the process is ending): its windows cannot be
        // destroyed any more, and the system takes them back.
        for (auto& form : forms_)
            (void)form.release();
        (void)handle_.release();
        return;
    }
    // Forms in the reverse order of their making, the main form last.
    while (!forms_.empty())
        forms_.pop_back();
}

void TApplication::Initialize()
{
    if (!handle_) {
        handle_ = std::make_unique<QWidget>();
        handle_->setObjectName("Application");
    }
    QApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::SetTitle(const std::string& title)
{
    title_ = title;
    QApplication::setApplicationName(QString::fromStdString(title));
    if (handle_)
        handle_->setWindowTitle(QString::fromStdString(title));
}

namespace {

// The copy of the icon built into the program (dist/): its SVG, or the PNG
// renderings of it that a build for a Qt without SVG support carries.
QIcon builtInIcon(const QString& name)
{
    QIcon icon;
    const QDir renderings(QStringLiteral(":/icons/") + name);
    for (const QString& file : renderings.entryList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(renderings.filePath(file));
    if (icon.isNull())
        icon = QIcon(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
    return icon;
}

} // namespace

void TApplication::SetDesktopEntry(const std::string& id)
{
    if (id.empty())
        return; // a program without a desktop entry keeps Qt's own icon
    const QString name = QString::fromStdString(id);
    QGuiApplication::setDesktopFileName(name);
    QApplication::setWindowIcon(QIcon::fromTheme(name, builtInIcon(name)));
}

void TApplication::adopt(std::unique_ptr<TForm> form)
{
    Initialize();
    TForm* raw = form.get();
    forms_.push_back(std::move(form));
    if (!mainForm_)
        mainForm_ = raw;
    FireNotify(raw->OnCreate, raw);
}

int TApplication::Run()
{
    if (mainForm_)
        mainForm_->Show();
    // For start-up measurements and smoke runs: end as soon as the main
    // window is up and the queued work of its showing is done.
    if (qEnvironmentVariableIsSet("PELLIX_QUIT_WHEN_SHOWN"))
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}

void TApplication::Terminate()
{
    // The message loop ends whatever other windows are open: Qt's quit()
    // would first ask each of them to close, and one that stays (the bench
    // window) would keep the program running.
    QCoreApplication::exit(0);
}

void TApplication::ProcessMessages()
{
    QApplication::sendPostedEvents();
    QApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowException(const std::exception& error)
{
    std::string text = error.what();
    if (!text.empty() && text.back() != '.')
        text += '.';
    if (hooks().captureErrors) {
        hooks().errors.push_back({title_, text});
        return;
    }
    Initialize();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title_),
                    QString::fromStdString(text), QMessageBox::Ok, handle_.get());
    box.setWindowModality(Qt::WindowModal);
    box.exec();
}

void TApplication::Release(TForm* form)
{
    // Later, when the handler that asked has returned and no longer runs
    // code of the form.
    QTimer::singleShot(0, handle_.get(), [this, form] { Free(form); });
}

void TApplication::Free(TForm* form)
{
    for (auto it = forms_.begin(); it != forms_.end(); ++it) {
        if (it->get() == form) {
            auto dying = std::move(*it);
            forms_.erase(it);
            if (mainForm_ == form)
                mainForm_ = nullptr;
            return;
        }
    }
}

TApplication& Application()
{
    auto& slot = applicationSlot();
    if (!slot)
        slot = std::make_unique<TApplication>();
    return *slot;
}

namespace {

void showInErrorBox(const std::exception& error)
{
    Application().ShowException(error);
}

// What escapes a handler of any control, timer or port is shown in the
// application's standard error box. Set as the program starts, before any
// handler can run; the first error makes the application if nothing has.
[[maybe_unused]] const bool handlerErrorsShown = (SetHandlerErrorReport(showInErrorBox), true);

} // namespace

void ResetApplication()
{
    applicationSlot().reset();
}

namespace testhooks {

void CaptureErrorBoxes(bool capture)
{
    hooks().captureErrors = capture;
}

const std::vector<ErrorBoxRecord>& ErrorBoxes()
{
    return hooks().errors;
}

void ResetErrorBoxesForTest()
{
    hooks().captureErrors = false;
    hooks().errors.clear();
}

void ProcessMessages()
{
    Application().ProcessMessages();
}

} // namespace testhooks

} // namespace forms
