// The bench window's life: put together from its controls, refreshed while
// it is shown, minimised rather than closed, and taking the keyboard once the
// operator has clicked it.
#include "benchwindow/bench_window.h"

#include "window_controls.h"

#include <QApplication>
#include <QCloseEvent>
#include <QWindow>

namespace benchwindow {

BenchWindow::BenchWindow(std::shared_ptr<simulator::Bench> bench)
    : parts_(std::make_unique<Parts>())
{
    Parts& p = *parts_;
    p.bench = std::move(bench);
    setObjectName("BenchWindow");
    setWindowTitle("Pellix bench");
    setAttribute(Qt::WA_QuitOnClose, false); // closing it only minimises it

    p.build(*this);
    p.takeOperatorChanges(*this);

    p.timer.setInterval(refreshMs);
    connect(&p.timer, &QTimer::timeout, this, [&p] { p.poll(); });
    p.show(p.bench->view(callsShown));
}

BenchWindow::~BenchWindow() = default;

void BenchWindow::showEvent(QShowEvent* event)
{
    parts_->timer.start();
    parts_->poll();
    QWidget::showEvent(event);
}

void BenchWindow::hideEvent(QHideEvent* event)
{
    parts_->timer.stop(); // nobody looks
    QWidget::hideEvent(event);
}

void BenchWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    showMinimized();
}

bool BenchWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        acceptKeyboard();
    return QWidget::eventFilter(watched, event);
}

void BenchWindow::acceptKeyboard()
{
    qApp->removeEventFilter(this);
    overrideWindowFlags(windowFlags() & ~Qt::WindowDoesNotAcceptFocus);
    if (QWindow* window = windowHandle())
        window->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    activateWindow();
}

} // namespace benchwindow
