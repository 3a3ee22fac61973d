/*
 * Paints a caption on a rounded plate, filled with the lamp's colour when on and pale grey when
 * off. setOn changes the state, puts it in words for screen readers and asks for a repaint, which
 * paintEvent then does from the stored state. The first lamp made also registers the factory
 * through which Qt gets a lamp's accessible interface.
 */
#include "indicator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QPainter>

#include <mutex>

namespace benchwindow {

namespace {

// Screen readers hear a lamp as an indicator, not as a blank client area.
QAccessibleInterface* accessibleLamp(const QString&, QObject* object)
{
    // Qt may ask about any object, and null leaves it to other factories. The class has no
    // Q_OBJECT, so its Qt class name is plain QWidget and only a dynamic_cast can tell a lamp.
    if (auto* lamp = dynamic_cast<Indicator*>(object))
        return new QAccessibleWidget(lamp, QAccessible::Indicator);
    return nullptr;
}

} // namespace

Indicator::Indicator(const QString& caption, const QString& name, QColor lit, QWidget* parent)
    : QWidget(parent), caption_(caption), lit_(lit)
{
    static std::once_flag factory;
    std::call_once(factory, [] { QAccessible::installFactory(accessibleLamp); });
    setObjectName(name);
    setAccessibleName(name);
    // Matches the initial on_; setOn(false) on a new lamp returns early and would not set it.
    setAccessibleDescription("off");
    setToolTip(name);
    resize(sizeHint());
}

void Indicator::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    setAccessibleDescription(on ? "on" : "off");
    update();
}

QSize Indicator::sizeHint() const
{
    QFont bold = font(); // lit, the caption is bold
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(caption_) + 12, metrics.height() + 4};
}

void Indicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in, the one-pixel outline falls on whole pixels and is not cut off at the edge.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (on_) {
        painter.setPen(lit_.darker(140));
        painter.setBrush(lit_);
    } else {
        painter.setPen(QColor(150, 150, 150));
        painter.setBrush(QColor(246, 246, 246));
    }
    painter.drawRoundedRect(plate, 4, 4);
    // Dark text on a light lamp, white on a dark one.
    const bool lightPlate = !on_ || lit_.lightness() > 150;
    painter.setPen(on_ ? (lightPlate ? Qt::black : Qt::white) : QColor(110, 110, 110));
    QFont font = painter.font();
    font.setBold(on_);
    painter.setFont(font);
    painter.drawText(rect(), Qt::AlignCenter, caption_);
}

} // namespace benchwindow
