// The board and the fixture cabled to it, drawn from a view of the bench.
#pragma once

#include "simulator/bench.h"

#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <array>
#include <vector>

namespace benchwindow {

class Indicator;

// What a fixture's cables join, as drawn: a relay contact that powers inputs,
// or a UART's transmitter and the receivers it reaches.
struct Net {
    bool power = false; // a relay contact; else data from a UART
    int from = 0;       // the UART, or relay * 2 + contact (0 break, 1 make)
    unsigned to = 0;    // bit N: input N, or UART N
    bool live = false;  // the contact is closed, or data flows
};
std::vector<Net> netsOf(const simulator::BenchView& view);

// The board drawn on the left (its UARTs, lines, relays and inputs, each
// state a lamp), the fixture's cables on the right, from the contact or
// transmitter that feeds them to the inputs or receivers they reach.
class BoardDrawing final : public QWidget {
public:
    explicit BoardDrawing(QWidget* parent);

    void setView(const simulator::BenchView& view);

    // All of it in words: the drawing's accessible description.
    static QString describe(const simulator::BenchView& view);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintBoard(QPainter& painter) const;
    void paintLive(QPainter& painter) const;
    QPixmap board_;
    std::array<unsigned, simulator::UartCount> boardComs_{};
    struct UartLamps {
        Indicator* open = nullptr;
        Indicator* dtr = nullptr;
        Indicator* rts = nullptr;
    };
    std::array<UartLamps, simulator::UartCount> uarts_{};
    Indicator* enable_ = nullptr;
    std::array<Indicator*, 2> latched_{};
    std::array<Indicator*, 2> energised_{};
    std::array<Indicator*, 4> inputs_{};
    simulator::BenchView view_;
};

} // namespace benchwindow
