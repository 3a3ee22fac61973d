// A lamp of the board drawing.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace benchwindow {

// A caption on a plate that is lit (filled with its colour) or dark (an
// outline). Its state is also its accessible description, "on" or "off":
// colour tells a screen reader nothing.
class Indicator final : public QWidget {
public:
    Indicator(const QString& caption, const QString& name, QColor lit, QWidget* parent);

    void setOn(bool on);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QColor lit_;
    bool on_ = false;
};

} // namespace benchwindow
