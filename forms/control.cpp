// The base of every control and of the controls that hold others: place,
// alignment, anchors, colour, hints and the order of the tab stops.
#include "forms/controls.h"
#include "qt_text.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include <algorithm>

namespace forms {

namespace {

// A plain colour keeps red in its lowest byte: 0x00102030 gives red 0x30, green 0x20 and blue
// 0x10. If any of the top eight bits is set, the value stands for a desktop colour and is looked
// up in the application palette on each call.
QColor toQColor(TColor color)
{
    if (static_cast<std::uint32_t>(color) & 0xFF000000u) {
        const QPalette palette = QApplication::palette();
        return (color == clWindow) ? palette.color(QPalette::Base)
                                   : palette.color(QPalette::Window);
    }
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

// Calls back when a widget changes size.
class ResizeWatch final : public QObject {
public:
    // The watched widget is the parent, so Qt deletes the watch together with it and no one has to
    // keep the pointer.
    ResizeWatch(QWidget* watched, std::function<void()> onResize)
        : QObject(watched), onResize_(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            onResize_();
        // False passes the event on to the widget; true would swallow it.
        return false;
    }

private:
    std::function<void()> onResize_;
};

} // namespace

// --- TControl -------------------------------------------------------------

TControl::TControl(TWinControl* parent, QWidget* widget, std::string name)
    : widget_(widget), parent_(parent), name_(std::move(name))
{
    widget->setObjectName(toQt(name_));
    width_ = widget->width();
    height_ = widget->height();
    if (parent) {
        widget->setParent(parent->clientWidget());
        // setParent() hides the widget, so it has to be shown again.
        widget->show();
    }
}

TControl::~TControl()
{
    delete widget_.data();
}

// The gaps are measured before Realign() runs, because Realign() places right and bottom anchored
// controls from them. An aligned control gets the geometry given here only until Realign() moves
// it to its edge.
void TControl::SetBounds(int left, int top, int width, int height)
{
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    if (parent_) {
        rightGap_ = parent_->ClientWidth() - (left + width);
        bottomGap_ = parent_->ClientHeight() - (top + height);
    }
    applyGeometry();
    if (parent_)
        parent_->Realign();
}

void TControl::applyGeometry()
{
    if (widget_)
        widget_->setGeometry(left_, top_, width_, height_);
}

void TControl::SetAlign(TAlign align)
{
    align_ = align;
    if (parent_)
        parent_->Realign();
}

// Measures the gaps again from the stored bounds and the parent's present size. Nothing moves
// until the parent realigns.
void TControl::SetAnchors(TAnchors anchors)
{
    anchors_ = anchors;
    if (parent_) {
        rightGap_ = parent_->ClientWidth() - (left_ + width_);
        bottomGap_ = parent_->ClientHeight() - (top_ + height_);
    }
}

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    widget_->setVisible(visible);
}

void TControl::SetEnabled(bool enabled)
{
    enabled_ = enabled;
    widget_->setEnabled(enabled);
}

void TControl::SetColor(TColor color)
{
    color_ = color;
    parentColor_ = false;
    applyPalette();
}

// Climbs through the parents until one has a colour of its own. A control without a parent answers
// with its own colour, whatever the flag says.
TColor TControl::Color() const
{
    if (parentColor_ && parent_)
        return parent_->Color();
    return color_;
}

void TControl::SetParentColor(bool parentColor)
{
    parentColor_ = parentColor;
    applyPalette();
}

void TControl::applyPalette()
{
    if (parentColor_ && parent_) {
        // Nothing of its own: the parent shows through.
        widget_->setAutoFillBackground(false);
        widget_->setPalette(QPalette());
        return;
    }
    QPalette palette = widget_->palette();
    // Only the Window role is replaced; the other roles stay as they were.
    palette.setColor(QPalette::Window, toQColor(color_));
    widget_->setPalette(palette);
    widget_->setAutoFillBackground(true);
}

void TControl::SetHint(const std::string& hint)
{
    hint_ = hint;
    widget_->setToolTip(showHint_ ? toQt(hint_) : QString());
}

void TControl::SetShowHint(bool showHint)
{
    showHint_ = showHint;
    widget_->setToolTip(showHint_ ? toQt(hint_) : QString());
}

void TControl::SetAccessibleName(const std::string& name)
{
    widget_->setAccessibleName(toQt(name));
}

void TControl::SetAccessibleDescription(const std::string& description)
{
    widget_->setAccessibleDescription(toQt(description));
}

void TControl::collectTabStops(std::vector<QWidget*>& stops) const
{
    if (widget_ && widget_->focusPolicy() != Qt::NoFocus)
        stops.push_back(widget_);
}

// The tab order spans the whole window, so a change anywhere is applied from the topmost control.
void TControl::tabStopsChanged()
{
    const TControl* top = this;
    while (top->parent_)
        top = top->parent_;
    top->applyTabOrder();
}

// --- TWinControl ----------------------------------------------------------

void TWinControl::collectTabStops(std::vector<QWidget*>& stops) const
{
    // Depth first in the order of children_, so a container's stops all come before those of its
    // next sibling.
    for (const auto& child : children_)
        child->collectTabStops(stops);
}

TWinControl::~TWinControl()
{
    // Children go first, while the widget they live in still exists.
    children_.clear();
}

void TWinControl::installResizeWatch()
{
    new ResizeWatch(clientWidget(), [this] { Realign(); });
}

int TWinControl::ClientWidth() const
{
    return clientWidget() ? clientWidget()->width() : 0;
}

int TWinControl::ClientHeight() const
{
    return clientWidget() ? clientWidget()->height() : 0;
}

void TWinControl::Realign()
{
    // Moving the children can lead back here; such a call returns at once and the running pass
    // finishes alone.
    if (realigning_)
        return;
    realigning_ = true;
    // These four edges bound the space still free, and each aligned child cuts its strip off in
    // the order of children_. In a 200 by 100 client area, an alTop child 20 high leaves top at
    // 20, then an alLeft child 50 wide gets height 80 and leaves left at 50. An alClient child
    // then fills 150 by 80 at (50, 20).
    int left = 0, top = 0, right = ClientWidth(), bottom = ClientHeight();
    for (const auto& child : children_) {
        TControl& c = *child;
        switch (c.align_) {
        case TAlign::alTop:
            c.widget_->setGeometry(left, top, right - left, c.height_);
            top += c.height_;
            break;
        case TAlign::alBottom:
            bottom -= c.height_;
            c.widget_->setGeometry(left, bottom, right - left, c.height_);
            break;
        case TAlign::alLeft:
            c.widget_->setGeometry(left, top, c.width_, bottom - top);
            left += c.width_;
            break;
        case TAlign::alRight:
            right -= c.width_;
            c.widget_->setGeometry(right, top, c.width_, bottom - top);
            break;
        default:
            break;
        }
    }
    // A second pass, because alClient takes what is left only when every edge has been served,
    // wherever the child stands in the list.
    for (const auto& child : children_) {
        TControl& c = *child;
        if (c.align_ == TAlign::alClient) {
            c.widget_->setGeometry(left, top, std::max(0, right - left), std::max(0, bottom - top));
        } else if (c.align_ == TAlign::alNone && (c.anchors_ & (akRight | akBottom)) != 0) {
            // Works from the bounds last set, not from the widget's present place, so repeated
            // resizing adds up no error. With left 10, width 80 and a client width of 200 the
            // right gap is 110. At a width of 260, both side anchors stretch the control to 260 -
            // 110 - 10 = 140, while akRight alone moves it to 260 - 110 - 80 = 70.
            int x = c.left_, y = c.top_, w = c.width_, h = c.height_;
            if (c.anchors_ & akRight) {
                if (c.anchors_ & akLeft)
                    w = std::max(0, ClientWidth() - c.rightGap_ - x);
                else
                    x = ClientWidth() - c.rightGap_ - w;
            }
            if (c.anchors_ & akBottom) {
                if (c.anchors_ & akTop)
                    h = std::max(0, ClientHeight() - c.bottomGap_ - y);
                else
                    y = ClientHeight() - c.bottomGap_ - h;
            }
            c.widget_->setGeometry(x, y, w, h);
        }
    }
    realigning_ = false;
}

// --- TPanel ---------------------------------------------------------------

TPanel::TPanel(TWinControl* parent, std::string name)
    : TWinControl(parent, new QWidget, std::move(name))
{
    installResizeWatch();
}

} // namespace forms
