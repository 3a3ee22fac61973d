// The bench window beside the program's main window: placed where it hides
// nothing of it, and shown without taking the keyboard from it.
#include "placement.h"

#include "benchwindow/bench_window.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace benchwindow {

namespace {

QMargins marginsOf(const QWidget& window)
{
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

// Watches the bench window and the main window while the window manager
// frames them, and has the bench window placed again whenever a frame comes
// to be known or the main window moves, unless the operator has moved the
// bench window; then goes.
class Settling : public QObject {
public:
    Settling(QWidget& bench, const QWidget& main, std::function<void(const QWidget&)> place)
        : QObject(&bench), bench_(bench), main_(&main), place_(std::move(place))
    {
        noteThePlace();
        shiftByFrame_ = frameSize();
        bench.installEventFilter(this);
        const_cast<QWidget&>(main).installEventFilter(this);
        QTimer::singleShot(std::chrono::seconds(3), this, &QObject::deleteLater);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Move || type == QEvent::Resize) && !placing_ && !moved_ && main_ &&
            main_->isVisible()) {
            if ((bench_.pos() - placedAt_).manhattanLength() > std::max(shiftByFrame_, frameSize()))
                moved_ = true; // by the operator: it stays where they put it
            else if (main_->frameGeometry() != mainFrame_ || marginsOf(bench_) != frame_) {
                placing_ = true;
                place_(*main_);
                placing_ = false;
                noteThePlace();
            }
        }
        return false;
    }

private:
    // A frame shifts the window by at most its own size, or by a few pixels
    // more than the system told Qt it would be (an X window manager framing
    // Wine's windows); an operator's move goes further.
    int frameSize() const
    {
        const QMargins frame = marginsOf(bench_);
        return std::max(0, frame.top()) + std::max(0, frame.left());
    }

    void noteThePlace()
    {
        placedAt_ = bench_.pos();
        mainFrame_ = main_->frameGeometry();
        frame_ = marginsOf(bench_);
    }

    QWidget& bench_;
    QPointer<const QWidget> main_;
    std::function<void(const QWidget&)> place_;
    QPoint placedAt_;
    QRect mainFrame_;
    QMargins frame_;
    int shiftByFrame_ = 0;
    bool placing_ = false;
    bool moved_ = false;
};

} // namespace

void BenchWindow::showBeside(QWidget& main)
{
    placeBesideMain(main);
    // Shown without taking the keyboard: Windows shows it so, and an X
    // window manager is asked not to focus it. A manager that hands the
    // focus to every new window all the same (an X one framing Wine's
    // windows does, and again whenever the window changes) is refused it
    // too, until the operator first clicks the window (acceptKeyboard).
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    qApp->installEventFilter(this);
    show();
    // A window manager frames a window only once it is shown (the main
    // window too, when it comes up after this one), and that takes a while
    // on a loaded machine: placed again as the frames come to be known.
    new Settling(*this, main, [this](const QWidget& settled) { placeBesideMain(settled); });
}

void BenchWindow::placeBesideMain(const QWidget& main)
{
    const QScreen* screen = main.screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    // Frames as this window has them, else as the main window has them.
    QMargins frame = marginsOf(*this);
    if (frame.isNull())
        frame = marginsOf(main);
    const QSize extra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QWidget* content = findChild<QScrollArea*>()->widget();
    QSize wanted = content->sizeHint() + extra;
    if (wanted.height() > area.height()) // room for the scroll bar it will need
        wanted.rwidth() += style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize least = QSize(320, 240) + extra;
    const QRect place = placeBeside(main.frameGeometry(), wanted, least, area, 12);
    resize(place.size() - extra);
    move(place.topLeft());
}

QRect placeBeside(const QRect& main, const QSize& wanted, const QSize& least, const QRect& screen,
                  int gap)
{
    const int roomRight = screen.right() - main.right() - gap;
    const int roomLeft = main.left() - gap - screen.left();
    const int height = std::min(wanted.height(), screen.height());
    const int top = std::clamp(main.top(), screen.top(), screen.bottom() + 1 - height);
    const auto beside = [&](bool right, int width) {
        return QRect(right ? main.right() + 1 + gap : main.left() - gap - width, top, width,
                     height);
    };
    if (roomRight >= wanted.width())
        return beside(true, wanted.width());
    if (roomLeft >= wanted.width())
        return beside(false, wanted.width());
    const bool right = roomRight >= roomLeft;
    if (std::max(roomRight, roomLeft) >= least.width())
        return beside(right, std::max(roomRight, roomLeft));

    const int roomBelow = screen.bottom() - main.bottom() - gap;
    const int roomAbove = main.top() - gap - screen.top();
    const int width = std::min(wanted.width(), screen.width());
    const int left = std::clamp(main.left(), screen.left(), screen.right() + 1 - width);
    if (std::max(roomBelow, roomAbove) >= least.height()) {
        const bool below = roomBelow >= roomAbove;
        const int h = std::min(wanted.height(), std::max(roomBelow, roomAbove));
        return QRect(left, below ? main.bottom() + 1 + gap : main.top() - gap - h, width, h);
    }
    // A screen too small for both: the far side of the screen, at the least size.
    const QRect last = beside(right, least.width());
    return last.translated(
        std::clamp(last.left(), screen.left(), screen.right() + 1 - last.width()) - last.left(), 0);
}

} // namespace benchwindow
