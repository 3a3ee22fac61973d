// The application object: the program's forms, its message loop and its
// standard error box.
#include "forms/form.h"
#include "forms/testing.h"
#include "guard.h"
#include "internal.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>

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

} // namespace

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
    if (quitWhenShown_)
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
